// Vertex blending, index buffers and specular light of the software device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8.h"
#include "platform/host/testing.h"
#include "tests/platform/d3d8fixture.h"

namespace {

constexpr int kSize = 64;
constexpr uint32_t kBlack = 0xFF000000u;

struct Box {
    // Starts inside out, so the first covered pixel sets all four sides. With none covered r stays
    // -1, which is how a refused draw is recognised.
    int l = kSize, t = kSize, r = -1, b = -1;
};

// A 64 x 64 device looking along +z from the origin with a 90-degree lens: a point (x, y, z)
// lands at (32 + 32 x / z, 32 - 32 y / z).
class D3d8Stages : public D3d8DeviceTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(OpenDevice(kSize, kSize));
        Lens(1.5707964f);
        dev_->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    void Lens(float fov) {
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, fov, 1.0f, 1.0f, 100.0f);
        dev_->SetTransform(D3DTS_PROJECTION, &projection);
    }
    std::vector<uint32_t> Frame() {
        EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        std::vector<uint32_t> f = host::test::LastFrame().pixels;
        // Clears colour and depth once the pixels are copied, so whatever is drawn after a Frame
        // starts from black and isn't hidden by earlier surfaces.
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0);
        return f;
    }
    static uint32_t At(const std::vector<uint32_t>& f, int x, int y) { return f[static_cast<size_t>(y) * kSize + x]; }
    static Box Covered(const std::vector<uint32_t>& f) {
        Box box;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                if (At(f, x, y) != kBlack)
                    box.l = std::min(box.l, x), box.t = std::min(box.t, y), box.r = std::max(box.r, x),
                    box.b = std::max(box.b, y);
        return box;
    }
};

// ---- vertex blending

// Position, three blend values (two weights and the index bytes), diffuse.
struct BlendVertex {
    float x, y, z;
    // kBlendFvf puts three blend values after the position, and LASTBETA_UBYTE4 turns the third
    // into the four index bytes. That leaves two real weights, and the 28-byte layout has to
    // match.
    float w1, w2;
    uint8_t index[4];
    uint32_t diffuse;
};
constexpr DWORD kBlendFvf = D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_DIFFUSE;

TEST_F(D3d8Stages, BlendedPositionsWeighTheWorldMatrices) {
    // World matrix i moves by (0.25 i, -0.125 i, 0).
    for (DWORD i = 0; i < 8; ++i) {
        D3DXMATRIX m;
        D3DXMatrixTranslation(&m, 0.25f * i, -0.125f * i, 0);
        // Distinct offsets make a wrong matrix or weight show as a shifted triangle.
        ASSERT_EQ(dev_->SetTransform(D3DTS_WORLDMATRIX(i), &m), D3D_OK);
    }
    // The last matrix takes what the stored weights leave of 1. With two weights of 0.25 and
    // indices 2, 3, 0, matrices 2 and 3 get 0.25 each and matrix 0 gets 0.5; the fourth index, 7,
    // isn't used. Weights aren't clamped: 1.5 on matrix 4 leaves -0.5 for matrix 6, a shift of 1.5
    // x 1 - 0.5 x 1.5 = 0.75 to the right. Without indexing the matrices are taken in order from
    // 0, whatever the index bytes say.
    struct Case {
        DWORD blend;
        BOOL indexed;
        float w1, w2;
        uint8_t index[4];
        float matrices[8];  // the weight of each world matrix; unused when refused
        HRESULT result;
    } cases[] = {
        {D3DVBF_DISABLE, FALSE, 0.3f, 0.3f, {1, 2, 3, 0}, {1}, D3D_OK},
        {D3DVBF_1WEIGHTS, FALSE, 0.25f, 0, {5, 5, 5, 5}, {0.25f, 0.75f}, D3D_OK},
        {D3DVBF_2WEIGHTS, FALSE, 0.5f, 0.25f, {}, {0.5f, 0.25f, 0.25f}, D3D_OK},
        {D3DVBF_2WEIGHTS, TRUE, 0.25f, 0.25f, {2, 3, 0, 7}, {0.5f, 0, 0.25f, 0.25f}, D3D_OK},
        {D3DVBF_0WEIGHTS, TRUE, 0, 0, {5, 1, 1, 1}, {0, 0, 0, 0, 0, 1}, D3D_OK},
        {D3DVBF_1WEIGHTS, TRUE, 1.5f, 0, {4, 6, 0, 0}, {0, 0, 0, 0, 1.5f, 0, -0.5f}, D3D_OK},
        {D3DVBF_3WEIGHTS, FALSE, 0, 0, {}, {}, D3DERR_INVALIDCALL},  // only two weights stored
        {D3DVBF_0WEIGHTS, FALSE, 0, 0, {}, {}, D3DERR_INVALIDCALL},
        {4, FALSE, 0, 0, {}, {}, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blend << " " << c.indexed << " " << c.w1);
        dev_->SetRenderState(D3DRS_VERTEXBLEND, c.blend);
        dev_->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, c.indexed);
        // A right-angled triangle 0.5 wide at z 2, so 8 pixels, small enough to stay on screen at
        // each tested shift.
        BlendVertex v[3] = {{-0.25f, 0.25f, 2, c.w1, c.w2, {}, 0xFFFFFFFFu},
                            {0.25f, 0.25f, 2, c.w1, c.w2, {}, 0xFFFFFFFFu},
                            {-0.25f, -0.25f, 2, c.w1, c.w2, {}, 0xFFFFFFFFu}};
        for (BlendVertex& b : v) std::memcpy(b.index, c.index, 4);
        dev_->SetVertexShader(kBlendFvf);
        dev_->BeginScene();
        EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(BlendVertex)), c.result);
        dev_->EndScene();
        Box box = Covered(Frame());
        if (c.result != D3D_OK) {
            EXPECT_LT(box.r, 0);
            continue;
        }
        float dx = 0, dy = 0;
        // The expected shift is the weighted sum of the offsets. For 0.25 on matrix 0 and 0.75 on
        // matrix 1, dx = 0.1875 and dy = -0.09375, which puts the left edge at 32 + 16 x (0.1875 -
        // 0.25) = 31 and the top at 29.5. One pixel of tolerance covers edges that fall between
        // pixels.
        for (int i = 0; i < 8; ++i) dx += c.matrices[i] * 0.25f * i, dy -= c.matrices[i] * 0.125f * i;
        // The triangle's left and top edges in pixels (16 pixels a unit at z 2).
        EXPECT_NEAR(box.l, 32 + 16 * (dx - 0.25f), 1.0);
        EXPECT_NEAR(box.t, 32 - 16 * (dy + 0.25f), 1.0);
        // r is the last covered column, so the edge lies one further.
        EXPECT_NEAR(box.r + 1, 32 + 16 * (dx + 0.25f), 1.0);
    }
    // Indexed blending needs the index bytes.
    dev_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
    dev_->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
    BlendVertex v[3] = {};
    // The vertex size is the same, but without LASTBETA_UBYTE4 the third blend value is a plain
    // weight and there are no indices to read.
    dev_->SetVertexShader(D3DFVF_XYZB3 | D3DFVF_DIFFUSE);
    dev_->BeginScene();
    EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(BlendVertex)), D3DERR_INVALIDCALL);
    dev_->EndScene();
}

TEST_F(D3d8Stages, WorldMatrixPaletteAndCaps) {
    D3DXMATRIX a, b, out, expect;
    D3DXMatrixTranslation(&a, 1, 2, 3);
    D3DXMatrixScaling(&b, 2, 2, 2);
    EXPECT_EQ(dev_->SetTransform(D3DTS_WORLDMATRIX(0), &a), D3D_OK);
    // World matrix 0 and D3DTS_WORLD are the same slot, so what is written through one name is
    // read through the other.
    EXPECT_EQ(dev_->GetTransform(D3DTS_WORLD, &out), D3D_OK);
    EXPECT_EQ(std::memcmp(&out, &a, sizeof out), 0);
    EXPECT_EQ(dev_->SetTransform(D3DTS_WORLDMATRIX(255), &a), D3D_OK);
    EXPECT_EQ(dev_->SetTransform(D3DTS_WORLDMATRIX(256), &a), D3DERR_INVALIDCALL);
    // MultiplyTransform puts its matrix first: scale, then the translation already there.
    EXPECT_EQ(dev_->MultiplyTransform(D3DTS_WORLDMATRIX(255), &b), D3D_OK);
    dev_->GetTransform(D3DTS_WORLDMATRIX(255), &out);
    // Row vectors make the left factor act first. Scaling before moving keeps the translation at
    // (1, 2, 3); the other order would give (2, 4, 6).
    D3DXMatrixMultiply(&expect, &b, &a);
    EXPECT_EQ(std::memcmp(&out, &expect, sizeof out), 0);
    EXPECT_EQ(dev_->GetTransform(D3DTS_WORLDMATRIX(17), &out), D3D_OK);
    // Slot 17 wasn't set, so this shows that the palette starts as identity. expect keeps that
    // identity for the check after the reset.
    D3DXMatrixIdentity(&expect);
    EXPECT_EQ(std::memcmp(&out, &expect, sizeof out), 0);
    D3DCAPS8 caps;
    dev_->GetDeviceCaps(&caps);
    EXPECT_EQ(caps.MaxVertexBlendMatrices, 4u);
    EXPECT_EQ(caps.MaxVertexBlendMatrixIndex, 255u);
    // The blend states start off and come back off after a reset.
    dev_->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_2WEIGHTS);
    dev_->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, TRUE);
    ASSERT_EQ(dev_->Reset(&params_), D3D_OK);
    for (D3DRENDERSTATETYPE s : {D3DRS_VERTEXBLEND, D3DRS_INDEXEDVERTEXBLENDENABLE, D3DRS_SOFTWAREVERTEXPROCESSING,
                                 D3DRS_SPECULARENABLE}) {
        DWORD value = 1;
        dev_->GetRenderState(s, &value);
        EXPECT_EQ(value, 0u) << s;
    }
    // Slot 255 held a product before the reset and has to come back as identity too.
    dev_->GetTransform(D3DTS_WORLDMATRIX(255), &out);
    EXPECT_EQ(std::memcmp(&out, &expect, sizeof out), 0);
}

// ---- index buffers

struct ColourVertex {
    float x, y, z;
    uint32_t diffuse;
};

TEST_F(D3d8Stages, IndexedPrimitivesReadTheStreamThroughTheIndices) {
    // Two squares in one buffer: red at vertices 0..3, green at 4..7, half-size 1 at z 2.
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(8 * sizeof(ColourVertex), 0, D3DFVF_XYZ | D3DFVF_DIFFUSE, D3DPOOL_DEFAULT,
                                       &vb),
              D3D_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    ColourVertex square[8];
    for (int k = 0; k < 2; ++k) {
        const uint32_t c = k ? 0xFF00FF00u : 0xFFFF0000u;
        square[4 * k + 0] = {-1, 1, 2, c}, square[4 * k + 1] = {1, 1, 2, c};
        square[4 * k + 2] = {-1, -1, 2, c}, square[4 * k + 3] = {1, -1, 2, c};
    }
    std::memcpy(p, square, sizeof square);
    vb->Unlock();
    const uint16_t list16[6] = {0, 1, 2, 1, 3, 2};
    // The leading 9 lies outside the eight vertices. Draws that start at index 1 step over it; one
    // that starts at 0 has to be refused.
    const uint32_t list32[7] = {9, 4, 5, 6, 5, 7, 6};
    IDirect3DIndexBuffer8 *ib16 = nullptr, *ib32 = nullptr;
    ASSERT_EQ(dev_->CreateIndexBuffer(sizeof list16, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib16), D3D_OK);
    ASSERT_EQ(dev_->CreateIndexBuffer(sizeof list32, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib32), D3D_OK);
    // Holds a live pointer beforehand, to show that a failed create clears it.
    IDirect3DIndexBuffer8* refused = ib16;
    EXPECT_EQ(dev_->CreateIndexBuffer(8, 0, D3DFMT_D16, D3DPOOL_DEFAULT, &refused), D3DERR_INVALIDCALL);
    EXPECT_EQ(refused, nullptr);
    for (auto [ib, data, size] : {std::tuple{ib16, static_cast<const void*>(list16), sizeof list16},
                                  {ib32, static_cast<const void*>(list32), sizeof list32}}) {
        ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, data, size);
        ib->Unlock();
    }
    D3DINDEXBUFFER_DESC desc;
    ib32->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_INDEX32);
    EXPECT_EQ(desc.Size, sizeof list32);
    dev_->SetStreamSource(0, vb, sizeof(ColourVertex));
    dev_->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev_->BeginScene();
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no indices yet
    // 16-bit indices from base vertex 4: the green square.
    dev_->SetIndices(ib16, 4);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    dev_->EndScene();
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 32, 32), 0xFF00FF00u);
    EXPECT_EQ(At(f, 16, 16), 0xFF00FF00u);
    EXPECT_EQ(At(f, 15, 15), kBlack);
    // 32-bit indices from index 1 with a range of 4..7; refused: an index outside the range,
    // more indices than the buffer holds, a range beyond the stream.
    dev_->SetIndices(ib32, 0);
    dev_->BeginScene();
    // Reads indices 4, 5, 6, 5. The next calls are refused for one reason each: starting at 0
    // reads the 9; three triangles need 9 indices where 6 are left after the first; five vertices
    // from 4 reach vertex 8 of a stream that ends at 7.
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 4, 4, 1, 2), D3D_OK);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 4, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 4, 1, 3), D3DERR_INVALIDCALL);
    EXPECT_EQ(dev_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 5, 1, 2), D3DERR_INVALIDCALL);
    dev_->EndScene();
    f = Frame();
    // The strip 4, 5, 6, 5 takes triangles (4, 5, 6) and (6, 5, 5): the upper left half.
    EXPECT_EQ(At(f, 20, 20), 0xFF00FF00u);
    EXPECT_EQ(At(f, 44, 44), kBlack);
    // A lost device overwrites default-pool indices, and a reset waits for them to go.
    dev_->SimulateLoss(0);
    // The lock still succeeds on a lost device, but the contents are gone, so default-pool buffers
    // have to be filled again.
    ASSERT_EQ(ib16->Lock(0, 0, &p, 0), D3D_OK);
    EXPECT_NE(std::memcmp(p, list16, sizeof list16), 0);
    ib16->Unlock();
    // vb goes first, so ib16 is the last default-pool buffer still held here and its release lets
    // the second Reset through. ib32 is in the managed pool and doesn't stand in the way.
    vb->Release();
    EXPECT_EQ(dev_->Reset(&params_), D3DERR_INVALIDCALL);
    ib16->Release();
    EXPECT_EQ(dev_->Reset(&params_), D3D_OK);
    ib32->Release();
}

// ---- specular light

struct LitVertex {
    float x, y, z, nx, ny, nz;
};

TEST_F(D3d8Stages, SpecularLightFollowsTheHalfwayVector) {
    // A small quad far off fills the screen through a narrow lens, so that every vertex sees
    // the eye along nearly -z and takes the same colour.
    Lens(0.0004f);
    const float h = 0.002f, z = 10;
    const LitVertex quad[4] = {{-h, h, z, 0, 0, -1}, {h, h, z, 0, 0, -1}, {-h, -h, z, 0, 0, -1}, {h, -h, z, 0, 0, -1}};
    // The light comes from above and in front: L = (0, sin 30, -cos 30).
    const double s30 = 0.5, c30 = std::sqrt(3.0) / 2;
    D3DLIGHT8 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 0};
    light.Specular = {1, 1, 1, 0};
    light.Direction = {0, static_cast<float>(-s30), static_cast<float>(c30)};
    dev_->SetLight(0, &light);
    dev_->LightEnable(0, TRUE);
    dev_->SetRenderState(D3DRS_LIGHTING, TRUE);
    dev_->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    dev_->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL);
    // Turns a colour share into 0..255, clamped and rounded to the nearest: 0.2 x cos 30 = 0.1732
    // gives 44.
    auto byte = [](double c) { return static_cast<uint32_t>(std::floor(std::clamp(c, 0.0, 1.0) * 255 + 0.5)); };
    struct Case {
        float power;
        D3DCOLORVALUE specular;
        BOOL enable;
    } cases[] = {{10, {1, 0.5f, 0, 1}, TRUE}, {50, {1, 1, 1, 1}, TRUE}, {0, {0.25f, 0.5f, 1, 1}, TRUE},
                 {10, {1, 1, 1, 1}, FALSE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.power);
        D3DMATERIAL8 m{};
        m.Diffuse = {0.2f, 0.2f, 0.2f, 1};
        m.Specular = c.specular;
        m.Power = c.power;
        dev_->SetMaterial(&m);
        dev_->SetRenderState(D3DRS_SPECULARENABLE, c.enable);
        dev_->BeginScene();
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), D3D_OK);
        dev_->EndScene();
        std::vector<uint32_t> f = Frame();
        // Each vertex: N.L = cos 30; H = normalise(L + V), V the unit vector to the eye.
        uint32_t colours[4];
        for (int i = 0; i < 4; ++i) {
            const double len = std::sqrt(double{quad[i].x} * quad[i].x + double{quad[i].y} * quad[i].y + z * z);
            // V is the negated position over its length. At the centre H lies 15 degrees off the
            // normal, so N.H is about 0.966; to the power 10 that is 0.707, or 180, and with the
            // diffuse 44 the first case's red comes to 224. nh needs just the z part on top, since
            // the normal is (0, 0, -1).
            const double hv[3] = {-quad[i].x / len, s30 - quad[i].y / len, -c30 - z / len};
            const double nh = -hv[2] / std::sqrt(hv[0] * hv[0] + hv[1] * hv[1] + hv[2] * hv[2]);
            // A power of 0 makes this 1, so the full specular colour is added whatever the angle.
            const double k = std::pow(nh, c.power);
            const uint32_t d = byte(0.2 * c30);
            const float spec[3] = {c.specular.r, c.specular.g, c.specular.b};
            uint32_t out = 0xFF000000u;
            // Diffuse and specular are rounded to bytes separately, then added and held at 255;
            // rounding the sum once could differ by 1.
            for (int ch = 0; ch < 3; ++ch)
                out |= std::min(255u, d + (c.enable ? byte(spec[ch] * k) : 0u)) << (16 - 8 * ch);
            colours[i] = out;
        }
        // The samples are compared with one corner's colour, so all four corners have to round to
        // the same value. A wider lens or a larger quad could break that.
        ASSERT_TRUE(std::all_of(colours, colours + 4, [&](uint32_t x) { return x == colours[0]; }));
        EXPECT_EQ(At(f, 32, 32), colours[0]);
        EXPECT_EQ(At(f, 3, 60), colours[0]);
    }
}

TEST_F(D3d8Stages, SpecularVertexColourIsAddedWhileEnabled) {
    struct Vertex {
        float x, y, z;
        uint32_t diffuse, specular;
    };
    const uint32_t diffuse = 0xFF804020u, specular = 0x00A0F010u;
    const Vertex v[4] = {{-1, 1, 2, diffuse, specular}, {1, 1, 2, diffuse, specular}, {-1, -1, 2, diffuse, specular},
                         {1, -1, 2, diffuse, specular}};
    struct Screen {
        float x, y, z, rhw;
        uint32_t diffuse, specular;
    };
    // These are screen coordinates already, so no matrix touches them. The 8 x 8 square in the
    // corner stays clear of the transformed one at 16..47, and each gets its own sample below.
    const Screen s[4] = {{0, 0, 0.5f, 1, diffuse, specular}, {8, 0, 0.5f, 1, diffuse, specular},
                         {0, 8, 0.5f, 1, diffuse, specular}, {8, 8, 0.5f, 1, diffuse, specular}};
    for (BOOL enable : {FALSE, TRUE}) {
        dev_->SetRenderState(D3DRS_SPECULARENABLE, enable);
        dev_->BeginScene();
        dev_->SetVertexShader(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
        // The vertex format has to change between the draws, as Screen has one more float than
        // Vertex and a stride of 24 instead of 20.
        dev_->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s, sizeof(Screen)), D3D_OK);
        dev_->EndScene();
        std::vector<uint32_t> f = Frame();
        // Red 0x80 + 0xA0 holds at 255; green 0x40 + 0xF0 too; blue 0x20 + 0x10.
        const uint32_t expect = enable ? 0xFFFFFF30u : diffuse;
        EXPECT_EQ(At(f, 32, 32), expect);
        EXPECT_EQ(At(f, 4, 4), expect);
    }
}

}  // namespace
