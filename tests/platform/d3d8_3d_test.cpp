/*
 * Draws small scenes through the Direct3D 8 device and compares pixels of the presented frame with
 * values worked out by hand. The fixture sets a simple lens, so screen positions follow from a
 * short sum; Square draws, Frame presents and hands back the pixels, and At and Count read them.
 * Render states stay on the device until they are changed, so a test sets what it depends on, and
 * the table-driven tests clear colour and depth before each case. The last test needs no device:
 * it checks the camera matrices and takes a point to the screen and back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8.h"
#include "platform/host/testing.h"
#include "tests/platform/d3d8fixture.h"

namespace {

// The members follow the order that kFvf implies: position, normal, diffuse colour, one texture
// coordinate pair, 36 bytes in all. A change to one needs the same change to the other, or the
// device reads the wrong bytes.
struct Vertex {
    float x, y, z, nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr int kSize = 64;
constexpr uint32_t kBlack = 0xFF000000u;

DWORD Bits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// A 64 x 64 device looking along +z from the origin with a 90-degree lens: a point (x, y, z)
// lands at (32 + 32 x / z, 32 - 32 y / z).
class D3d8World : public D3d8DeviceTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize));
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 100.0f);
        dev_->SetTransform(D3DTS_PROJECTION, &projection);
        // Lighting is on by default in Direct3D 8; with it off, the vertex colour reaches the
        // screen unchanged.
        dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev_->SetVertexShader(kFvf);
    }
    // A square of half-size h at depth z facing -z, clockwise on screen unless reversed.
    void Square(float h, float z, uint32_t colour, bool reversed = false) {
        Vertex v[4] = {{-h, h, z, 0, 0, -1, colour, 0, 0},
                       {h, h, z, 0, 0, -1, colour, 1, 0},
                       {-h, -h, z, 0, 0, -1, colour, 0, 1},
                       {h, -h, z, 0, 0, -1, colour, 1, 1}};
        // Swapping the middle two corners of the strip reverses both triangles and covers the same
        // square.
        if (reversed) std::swap(v[1], v[2]);
        dev_->BeginScene();
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        dev_->EndScene();
    }
    // Doesn't clear, so a caller that draws again has to clear colour and depth itself.
    std::vector<uint32_t> Frame() {
        EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        host::test::Frame f = host::test::LastFrame();
        return f.pixels;
    }
    static uint32_t At(const std::vector<uint32_t>& f, int x, int y) { return f[static_cast<size_t>(y) * kSize + x]; }
    static int Count(const std::vector<uint32_t>& f, uint32_t colour) {
        int n = 0;
        for (uint32_t p : f) n += p == colour;
        return n;
    }
};

TEST_F(D3d8World, TransformedSquareCoversItsProjectionExactly) {
    Square(1, 2, 0xFF00FF00u);  // x and y -1..1 at z 2: pixels 16..47
    std::vector<uint32_t> f = Frame();
    // The edge at 16 is taken and the edge at 48 left out, by the top-left rule, which gives 32
    // columns and 32 rows. A gap along the shared diagonal would lower the count.
    EXPECT_EQ(Count(f, 0xFF00FF00u), 32 * 32);
    EXPECT_EQ(At(f, 16, 16), 0xFF00FF00u);
    EXPECT_EQ(At(f, 47, 47), 0xFF00FF00u);
    EXPECT_EQ(At(f, 15, 16), kBlack);
    EXPECT_EQ(At(f, 48, 47), kBlack);
}

TEST_F(D3d8World, CullModesDropOneWinding) {
    struct Case {
        DWORD cull;
        bool reversed;
        bool drawn;
    } cases[] = {{D3DCULL_CCW, false, true}, {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, false},
                 {D3DCULL_CW, true, true},   {D3DCULL_NONE, false, true}, {D3DCULL_NONE, true, true}};
    for (const Case& c : cases) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
        dev_->SetRenderState(D3DRS_CULLMODE, c.cull);
        Square(1, 2, 0xFFFFFFFFu, c.reversed);
        EXPECT_EQ(At(Frame(), 32, 32), c.drawn ? 0xFFFFFFFFu : kBlack) << c.cull << " " << c.reversed;
    }
}

TEST_F(D3d8World, DepthBufferKeepsTheNearerSurface) {
    // A w-buffer is refused, and the failed call must leave the earlier setting in place.
    EXPECT_EQ(dev_->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW), D3DERR_INVALIDCALL);
    DWORD z = 0;
    dev_->GetRenderState(D3DRS_ZENABLE, &z);
    EXPECT_EQ(z, static_cast<DWORD>(D3DZB_TRUE));
    Square(1, 2, 0xFFFF0000u);   // near, first
    // Covers the full screen, 32 x 4 / 4 = 32 pixels each way from the centre. Drawn last, it
    // would hide the red square if depths weren't compared.
    Square(4, 4, 0xFF0000FFu);   // far and larger, after
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 32, 32), 0xFFFF0000u);
    EXPECT_EQ(At(f, 2, 2), 0xFF0000FFu);
    // Beyond the far plane nothing is drawn.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
    // Without the far plane at 100 this would cover the middle of the screen, as 32 x 500 / 1000 =
    // 16 pixels each way.
    Square(500, 1000, 0xFFFFFFFFu);
    EXPECT_EQ(Count(Frame(), 0xFFFFFFFFu), 0);
}

TEST_F(D3d8World, NearPlaneClipsATriangleThatReachesBehindTheEye) {
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The third corner is behind the eye. Divided by its negative depth it would land at (32,
    // 38.4), and the triangle would cover (32, 40). Clipped at z 1, the sides instead end near
    // (4.6, 54.9) and (59.4, 54.9), which puts both white samples inside.
    Vertex v[3] = {{-1, -1, 2, 0, 0, -1, 0xFFFFFFFFu, 0, 0},
                   {1, -1, 2, 0, 0, -1, 0xFFFFFFFFu, 0, 0},
                   {0, 1, -5, 0, 0, -1, 0xFFFFFFFFu, 0, 0}};
    dev_->BeginScene();
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex)), D3D_OK);
    dev_->EndScene();
    std::vector<uint32_t> f = Frame();
    // What lies in front of the near plane widens below the base at row 48.
    EXPECT_EQ(At(f, 32, 50), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 8, 54), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 32, 40), kBlack);
}

TEST_F(D3d8World, LightingUsesTheMaterialAndEachLightType) {
    dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
    // Takes the colours from the material; otherwise Square's white vertex colour would serve as
    // the diffuse.
    dev_->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    D3DMATERIAL8 m{};
    m.Diffuse = D3DCOLORVALUE{1.0f, 0.5f, 0.0f, 1.0f};
    m.Ambient = D3DCOLORVALUE{0.0f, 0.0f, 1.0f, 1.0f};
    dev_->SetMaterial(&m);
    D3DLIGHT8 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    // The alpha of 0 doesn't show: the lit alpha comes from the material's diffuse, so the wanted
    // colours begin with FF.
    l.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
    l.Direction = D3DVECTOR{0, 0, 1};  // straight onto the square's normal (0, 0, -1)
    struct Case {
        D3DLIGHTTYPE type;
        D3DVECTOR position, direction;
        float range, a0, a1, theta, phi;
        DWORD ambient;
        uint32_t want;
    } cases[] = {
        // Head-on: diffuse (255, 128, 0); the ambient 0x40 on blue.
        {D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, 0, 1}, 0, 0, 0, 0, 0, 0x000040, 0xFFFF8040u},
        // At 60 degrees: half of it.
        {D3DLIGHT_DIRECTIONAL, {0, 0, 0}, {0, -0.8660254f, 0.5f}, 0, 0, 0, 0, 0, 0, 0xFF804000u},
        // A point light at the eye, lit per vertex: at a corner d = sqrt 6, N.L = 2 / d and
        // attenuation 1 / (0.5 d), together 2/3.
        {D3DLIGHT_POINT, {0, 0, 0}, {0, 0, 0}, 10, 0, 0.5f, 0, 0, 0, 0xFFAA5500u},
        // Out of range.
        {D3DLIGHT_POINT, {0, 0, 0}, {0, 0, 0}, 1.5f, 1, 0, 0, 0, 0, kBlack},
        // A spot pointing away.
        {D3DLIGHT_SPOT, {0, 0, 0}, {0, 0, -1}, 10, 1, 0, 0.5f, 1.0f, 0, kBlack},
    };
    for (const Case& c : cases) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
        // One light is reused, so the fields that vary are written for every case and nothing of
        // the last one lingers.
        l.Type = c.type;
        l.Position = c.position;
        l.Direction = c.direction;
        l.Range = c.range;
        l.Attenuation0 = c.a0;
        l.Attenuation1 = c.a1;
        l.Theta = c.theta;
        l.Phi = c.phi;
        l.Falloff = 1;
        ASSERT_EQ(dev_->SetLight(0, &l), D3D_OK);
        dev_->LightEnable(0, TRUE);
        dev_->SetRenderState(D3DRS_AMBIENT, c.ambient);
        Square(1, 2, 0xFFFFFFFFu);
        EXPECT_EQ(At(Frame(), 32, 32), c.want) << c.type;
    }
    // An all-zero light has type 0, which isn't a light type. Index 8 is then refused with a light
    // that was accepted at index 0.
    D3DLIGHT8 bad{};
    EXPECT_EQ(dev_->SetLight(1, &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->SetLight(8, &l), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->LightEnable(8, TRUE), D3DERR_INVALIDCALL);
    // A reset loses the lights and the ambient colour.
    ASSERT_EQ(dev_->Reset(&params_), D3D_OK);
    // Starts opposite to the expected answer, as ambient does below, so a getter that wrote
    // nothing would fail the test.
    BOOL on = TRUE;
    dev_->GetLightEnable(0, &on);
    EXPECT_FALSE(on);
    DWORD ambient = 1;
    dev_->GetRenderState(D3DRS_AMBIENT, &ambient);
    EXPECT_EQ(ambient, 0u);
}

TEST_F(D3d8World, VertexFogBlendsByViewDepth) {
    dev_->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev_->SetRenderState(D3DRS_FOGCOLOR, 0x000000FFu);
    dev_->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    // a serves as fog start and as density, b as fog end; the mode decides which of them count.
    // White blended with blue fog keeps blue at 255 and scales red and green by the factor: 0.5 x
    // 255 = 127.5 gives 0x80.
    struct Case {
        DWORD mode;
        float a, b;
        uint32_t want;
    } cases[] = {
        {D3DFOG_LINEAR, 0, 4, 0xFF8080FFu},               // (4 - 2) / 4 = 0.5
        {D3DFOG_LINEAR, 3, 10, 0xFFFFFFFFu},              // before the start
        {D3DFOG_EXP, 0.5f, 0, 0xFF5E5EFFu},               // e^-1 x 255 = 93.8
        {D3DFOG_EXP2, 0.5f, 0, 0xFF5E5EFFu},              // e^-(1^2)
        {7, 1, 1, 0xFFFFFFFFu},                           // no such mode: no fog
    };
    for (const Case& c : cases) {
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
        dev_->SetRenderState(D3DRS_FOGVERTEXMODE, c.mode);
        dev_->SetRenderState(D3DRS_FOGSTART, Bits(c.a));
        dev_->SetRenderState(D3DRS_FOGEND, Bits(c.b));
        dev_->SetRenderState(D3DRS_FOGDENSITY, Bits(c.a));
        Square(1, 2, 0xFFFFFFFFu);
        EXPECT_EQ(At(Frame(), 32, 32), c.want) << c.mode;
    }
}

TEST_F(D3d8World, HostileGeometryDrawsNothingWithoutFault) {
    const float nan = std::nanf(""), inf = INFINITY;
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    float values[] = {nan, inf, -inf, 1e30f, -1e30f, 0};
    for (float x : values) {
        // Each value goes through positions, normals and texture coordinates. Four vertices are
        // enough for two primitives of each type used: two separate lines or a strip of two
        // triangles read all 4.
        Vertex v[4] = {{x, 0, 2, 0, 0, -1, ~0u, x, 0}, {1, x, 2, 0, 0, -1, ~0u, 0, 0},
                       {0, 1, x, 0, 0, -1, ~0u, 0, 0}, {x, x, x, x, x, x, ~0u, x, x}};
        dev_->BeginScene();
        for (D3DPRIMITIVETYPE t : {D3DPT_POINTLIST, D3DPT_LINELIST, D3DPT_LINESTRIP, D3DPT_TRIANGLESTRIP})
            dev_->DrawPrimitiveUP(t, t == D3DPT_TRIANGLESTRIP ? 2 : 2, v, sizeof(Vertex));
        dev_->EndScene();
    }
    // A degenerate projection (zero lens) makes no vertex visible.
    D3DXMATRIX zero;
    // A zero matrix turns each position into (0, 0, 0, 0), w included, so there is no valid
    // divide.
    std::memset(&zero, 0, sizeof zero);
    dev_->SetTransform(D3DTS_PROJECTION, &zero);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
    Square(1, 2, 0xFFFFFFFFu);
    EXPECT_EQ(Count(Frame(), 0xFFFFFFFFu), 0);
}

TEST(D3dxCamera, LookAtProjectAndUnproject) {
    D3DXMATRIX view, projection, world, inverse;
    D3DXVECTOR3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    EXPECT_FLOAT_EQ(view.m[3][2], 10.0f);
    EXPECT_FLOAT_EQ(view.m[0][0], 1.0f);
    D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 100.0f);
    EXPECT_FLOAT_EQ(projection.m[2][3], 1.0f);
    EXPECT_FLOAT_EQ(projection.m[2][2], 100.0f / 99.0f);
    D3DXMatrixTranslation(&world, 1, 2, 3);
    D3DVIEWPORT8 vp{0, 0, 640, 480, 0, 1};
    D3DXVECTOR3 p{0.5f, -0.25f, 0}, s, back;
    D3DXVec3Project(&s, &p, &vp, &projection, &view, &world);
    // (1.5, 1.75, 13) seen from 10 back: x 320 + 320 x 1.5 / 13, y 240 - 240 x 1.75 / 13.
    EXPECT_NEAR(s.x, 320 + 320 * 1.5 / 13, 1e-3);
    EXPECT_NEAR(s.y, 240 - 240 * 1.75 / 13, 1e-3);
    // Goes back through the depth in s.z, about 0.93 for a view depth of 13, so the matrices and
    // viewport have to be those used above.
    ASSERT_NE(D3DXVec3Unproject(&back, &s, &vp, &projection, &view, &world), nullptr);
    EXPECT_NEAR(back.x, p.x, 1e-4);
    EXPECT_NEAR(back.y, p.y, 1e-4);
    EXPECT_NEAR(back.z, p.z, 1e-3);
    D3DXMATRIX singular;
    std::memset(&singular, 0, sizeof singular);
    EXPECT_EQ(D3DXMatrixInverse(&inverse, nullptr, &singular), nullptr);
    float det = 0;
    ASSERT_NE(D3DXMatrixInverse(&inverse, &det, &world), nullptr);
    EXPECT_FLOAT_EQ(det, 1.0f);
    // The inverse of a move by (1, 2, 3) is a move by (-1, -2, -3), kept in the last row.
    EXPECT_FLOAT_EQ(inverse.m[3][1], -2.0f);
}

}  // namespace
