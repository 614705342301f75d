/*
 * Draws small quads on a device with a headless host and compares the presented pixels with exact
 * values worked out by hand; further tests cover device loss, refused calls, the hardware cursor
 * and some D3DX maths that needs no device. The fixture opens a new device for each test. A test
 * sets states, draws with Quad, which opens and closes its own scene, and reads the picture with
 * Frame, which presents first. States and back buffer contents carry over from one call to the
 * next, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/d3dx/d3dx8.h"
#include "platform/host/testing.h"
#include "platform/win32/user.h"
#include "tests/platform/d3d8fixture.h"

namespace {

// The fields must stay in the order kFvf describes, and the size of 28 bytes serves as the stride
// for both the draw calls and the vertex buffers below.
struct TLVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// A windowed 16 x 8 device on a fresh headless host.
class D3d8 : public D3d8DeviceTest {
protected:
    // Runs before each test, so states changed by one test are not seen by the next.
    void SetUp() override { OpenDevice(kW, kH); }

    // Draws a quad as a clockwise strip (top left, top right, bottom left, bottom right).
    void Quad(float l, float t, float r, float b, uint32_t colour, float z = 0.5f, float u0 = 0, float v0 = 0,
              float u1 = 1, float v1 = 1) {
        // An rhw of 1 at all corners keeps the texture mapping linear across the quad. Passing l
        // greater than r mirrors the quad and reverses its winding, which the culling test uses.
        TLVertex v[4] = {{l, t, z, 1, colour, u0, v0},
                         {r, t, z, 1, colour, u1, v0},
                         {l, b, z, 1, colour, u0, v1},
                         {r, b, z, 1, colour, u1, v1}};
        dev_->SetVertexShader(kFvf);
        dev_->BeginScene();
        // A failed ASSERT returns from Quad alone; the calling test goes on.
        ASSERT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
        dev_->EndScene();
    }
    // Returns one 32-bit value per pixel, row by row, so pixel (x, y) is at y * kW + x. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<uint32_t> Frame() {
        EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        host::test::Frame f = host::test::LastFrame();
        EXPECT_EQ(f.width, kW);
        EXPECT_EQ(f.height, kH);
        return f.pixels;
    }
    // Fills level 0 from texels, which must hold at least w * h values. The copy goes row by row
    // because Pitch may be larger than w * 4. The caller owns the returned reference and has to
    // release it.
    IDirect3DTexture8* Texture(UINT w, UINT h, D3DPOOL pool, const std::vector<uint32_t>& texels) {
        IDirect3DTexture8* t = nullptr;
        EXPECT_EQ(D3DXCreateTexture(dev_, w, h, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8, pool, &t), D3D_OK);
        D3DLOCKED_RECT l;
        EXPECT_EQ(t->LockRect(0, &l, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(l.pBits) + y * l.Pitch, texels.data() + y * w, w * 4);
        t->UnlockRect(0);
        return t;
    }
    // Source-alpha blending with an alpha test that drops alpha 0 and lets 1 through.
    void Use2DStates() {
        dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        dev_->SetRenderState(D3DRS_ALPHAREF, 1);
        dev_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    }

    static constexpr int kW = 16, kH = 8;
};

TEST_F(D3d8, OneToOneQuadCopiesEveryTexelToItsPixel) {
    std::vector<uint32_t> texels(8 * 4);
    // Each texel gets its own colour. The largest index, 31, gives 0x1F3E5D, so no channel
    // overflows into the next or into the alpha.
    for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203);
    IDirect3DTexture8* t = Texture(8, 4, D3DPOOL_MANAGED, texels);
    Use2DStates();
    dev_->SetTexture(0, t);
    // The quad is 8 by 4 pixels, the size of the texture. The centre of pixel (3, 2) is half a
    // pixel in from the corner and so falls on the centre of texel (0, 0); pixel (10, 5) takes the
    // last, texel 31.
    Quad(3, 2, 11, 6, 0xFFFFFFFFu);
    std::vector<uint32_t> f = Frame();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            bool in = x >= 3 && x < 11 && y >= 2 && y < 6;
            uint32_t want = in ? texels[(y - 2) * 8 + (x - 3)] : 0xFF000000u;
            ASSERT_EQ(f[y * kW + x], want) << x << "," << y;
        }
    t->Release();
}

TEST_F(D3d8, TopLeftRuleCoversEachPixelOnceAcrossSharedEdges) {
    // Additive blending of 1 per covering triangle shows every double or missing cover.
    dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
    // With both factors at ONE a pixel covered twice would read 0x020202 and a missed one would
    // stay black.
    dev_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    dev_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // The edge at x = 5.5 runs through the centres of column 5 and the one at y = 4.5 through
    // those of row 4. Each centre must go to the quad that has it on its left or top edge, not to
    // both quads or neither.
    Quad(0.5f, 0.5f, 5.5f, 4.5f, 0xFF010101u);
    Quad(5.5f, 0.5f, 9.25f, 4.5f, 0xFF010101u);
    Quad(0.5f, 4.5f, 9.25f, 7.0f, 0xFF010101u);
    std::vector<uint32_t> f = Frame();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Centres x + 0.5 from 0.5 (on the left edge, inside) to 8.5 (< 9.25); rows 0..6.
            uint32_t want = (x <= 8 && y <= 6) ? 0xFF010101u : 0xFF000000u;
            ASSERT_EQ(f[y * kW + x], want) << x << "," << y;
        }
}

// src is the colour of the quad, dst the colour the target is cleared to, and want the presented
// pixel.
struct BlendCase {
    uint32_t src, dst, want;
};
class D3d8Blend : public D3d8, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(D3d8Blend, SourceAlphaOverDestinationRoundsToNearest) {
    const BlendCase& c = GetParam();
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, c.dst, 1.0f, 0);
    Use2DStates();
    // One pixel is enough: the quad covers just the centre at (0.5, 0.5), which is element 0 of
    // the frame.
    Quad(0, 0, 1, 1, c.src);
    EXPECT_EQ(Frame()[0], c.want);
}

// In the last case each channel is (64 * 64 + 192 * 191 + 127) / 255 = 160, or 0xA0. Adding 127
// before the division is what rounds to nearest.
INSTANTIATE_TEST_SUITE_P(Cases, D3d8Blend,
                         ::testing::Values(BlendCase{0x80FF0000u, 0xFF0000FFu, 0xFF80007Fu},  // (255*128+127)/255
                                           BlendCase{0xFFFFFFFFu, 0xFF123456u, 0xFFFFFFFFu},  // opaque replaces
                                           BlendCase{0x01FF0000u, 0xFF000000u, 0xFF010000u},  // alpha 1 passes the test
                                           BlendCase{0x00FFFFFFu, 0xFF102030u, 0xFF102030u},  // alpha 0 is tested away
                                           BlendCase{0x40404040u, 0xFFC0C0C0u, 0xFFA0A0A0u}));

TEST_F(D3d8, BackFacesAreCulledCounterClockwiseByDefault) {
    Quad(0, 0, 4, 4, 0xFFFFFFFFu);
    // The same quad mirrored left to right winds the other way.
    Quad(12, 0, 8, 4, 0xFFFFFFFFu);
    // Element 9 is pixel (9, 0), inside the mirrored quad, which spans columns 8 to 11.
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(f[0], 0xFFFFFFFFu);
    EXPECT_EQ(f[9], 0xFF000000u);
    dev_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    Quad(12, 0, 8, 4, 0xFFFFFFFFu);
    EXPECT_EQ(Frame()[9], 0xFFFFFFFFu);
}

TEST_F(D3d8, DepthTestKeepsTheNearerQuad) {
    // The nearer quad is drawn first, so green can remain only if the depth test rejects the later
    // red one. With ZENABLE off the last quad drawn wins.
    Quad(0, 0, 4, 4, 0xFF00FF00u, 0.25f);
    Quad(0, 0, 4, 4, 0xFFFF0000u, 0.75f);
    EXPECT_EQ(Frame()[0], 0xFF00FF00u);
    dev_->SetRenderState(D3DRS_ZENABLE, FALSE);
    Quad(0, 0, 4, 4, 0xFFFF0000u, 0.75f);
    EXPECT_EQ(Frame()[0], 0xFFFF0000u);
}

TEST_F(D3d8, StatesStayAcrossFramesAndResetRestoresTheDefaults) {
    DWORD v = 0;
    dev_->GetRenderState(D3DRS_ZENABLE, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DZB_TRUE));  // a depth buffer was asked for
    dev_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    // This and SRCBLEND above are moved away from their defaults, so finding the defaults after
    // Reset shows that it restored them.
    dev_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    // Presents one frame, to show that a state outlives it.
    Frame();
    dev_->GetRenderState(D3DRS_SRCBLEND, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DBLEND_SRCALPHA));
    ASSERT_EQ(dev_->Reset(&params_), D3D_OK);
    const std::pair<D3DRENDERSTATETYPE, DWORD> defaults[] = {
        {D3DRS_CULLMODE, D3DCULL_CCW},       {D3DRS_LIGHTING, TRUE},        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},      {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},    {D3DRS_ALPHAREF, 0},           {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ZWRITEENABLE, TRUE},          {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}};
    for (auto [state, want] : defaults) {
        dev_->GetRenderState(state, &v);
        EXPECT_EQ(v, want) << state;
    }
    dev_->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_SELECTARG1));
    dev_->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
}

TEST_F(D3d8, DefaultStageModulatesColourAndTakesTheTexturesAlpha) {
    IDirect3DTexture8* t = Texture(1, 1, D3DPOOL_MANAGED, {0xFF808080u});
    dev_->SetTexture(0, t);
    Quad(0, 0, 1, 1, 0x40FF0000u);
    // (128 * 255 + 127) / 255 = 128 red; green and blue times 0; the vertex alpha is not used.
    EXPECT_EQ(Frame()[0], 0xFF800000u);
    t->Release();
    // A released texture is no longer bound: the quad shows its vertex colour.
    Quad(0, 0, 1, 1, 0xFF00FF00u);
    EXPECT_EQ(Frame()[0], 0xFF00FF00u);
}

TEST_F(D3d8, DeviceLossOverwritesDefaultPoolResourcesAndResetWaitsForTheirRelease) {
    // UpdateTexture copies from system memory to the default pool, so the source has to be in
    // D3DPOOL_SYSTEMMEM and the target in D3DPOOL_DEFAULT.
    IDirect3DTexture8* sys = Texture(4, 4, D3DPOOL_SYSTEMMEM, std::vector<uint32_t>(16, 0xFF336699u));
    IDirect3DTexture8* vid = nullptr;
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid), D3D_OK);
    ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK);
    dev_->SetTexture(0, vid);
    Quad(0, 0, 4, 4, 0xFFFFFFFFu);
    EXPECT_EQ(Frame()[0], 0xFF336699u);

    // After this call the first query reports the device as lost and the second as ready to be
    // reset. Present goes on failing until a Reset succeeds.
    dev_->SimulateLoss(1);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(dev_->Reset(&params_), D3DERR_INVALIDCALL);  // the default-pool texture still exists
    // Reset accepts the device once this last default-pool resource is gone. sys may stay, as
    // system-memory resources are not tied to the reset.
    vid->Release();
    ASSERT_EQ(dev_->Reset(&params_), D3D_OK);
    EXPECT_EQ(dev_->TestCooperativeLevel(), D3D_OK);
    // The system-memory copy survived; a new default-pool texture is filled from it.
    ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &vid), D3D_OK);
    ASSERT_EQ(dev_->UpdateTexture(sys, vid), D3D_OK);
    // Reset made a new depth buffer, so it is cleared to 1 to let the quad at depth 0.5 pass.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    dev_->SetTexture(0, vid);
    Quad(0, 0, 4, 4, 0xFFFFFFFFu);
    // Element kW + 1 is pixel (1, 1), inside the 4 by 4 quad.
    EXPECT_EQ(Frame()[kW + 1], 0xFF336699u);
    vid->Release();
    sys->Release();
}

TEST_F(D3d8, LostDefaultPoolVertexBufferHoldsNoVertices) {
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(TLVertex), 0, kFvf, D3DPOOL_DEFAULT, &vb), D3D_OK);
    BYTE* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    // The fill differs from 0xCD, so finding 0xCD after the loss shows that the contents were
    // overwritten. The buffer can still be locked while the device is lost.
    std::memset(p, 0x11, 4 * sizeof(TLVertex));
    vb->Unlock();
    dev_->SimulateLoss(0);
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    EXPECT_EQ(p[0], 0xCD);
    vb->Unlock();
    vb->Release();
}

TEST_F(D3d8, HostileCallsAreRefused) {
    IDirect3DVertexBuffer8* vb = nullptr;
    ASSERT_EQ(dev_->CreateVertexBuffer(4 * sizeof(TLVertex), 0, kFvf, D3DPOOL_DEFAULT, &vb), D3D_OK);
    BYTE* p = nullptr;
    // The buffer holds 4 * 28 = 112 bytes. This range would end at 28 + 112 = 140, and the next
    // call already starts at 140.
    EXPECT_EQ(vb->Lock(sizeof(TLVertex), 4 * sizeof(TLVertex), &p, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Lock(5 * sizeof(TLVertex), 0, &p, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3DERR_INVALIDCALL);  // already locked
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The strip makes two triangles, (0, 1, 2) and (1, 2, 3). The first has a NaN corner, and both
    // have coordinates far beyond the integer range, yet the draw call must return D3D_OK.
    TLVertex v[4] = {{nan, 0, 0, 1, 0, 0, 0}, {1e30f, 0, 0, 1, 0, 0, 0}, {0, -1e30f, 0, 1, 0, 0, 0}, {4, 4, 0, 1, 0, 0, 0}};
    std::memcpy(p, v, sizeof v);
    vb->Unlock();
    dev_->SetStreamSource(0, vb, sizeof(TLVertex));
    dev_->SetVertexShader(kFvf);
    dev_->BeginScene();
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
    // Three triangles of a strip need 3 + 2 = 5 vertices and the buffer has 4. The next call
    // starts at vertex 9, beyond all of them.
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 3), D3DERR_INVALIDCALL);  // past the end
    EXPECT_EQ(dev_->DrawPrimitive(D3DPT_TRIANGLESTRIP, 9, 1), D3DERR_INVALIDCALL);
    dev_->EndScene();
    EXPECT_EQ(Frame()[0], 0xFF000000u);
    vb->Release();

    IDirect3DTexture8* t = nullptr;
    EXPECT_EQ(dev_->CreateTexture(8192, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
    ASSERT_EQ(dev_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    D3DLOCKED_RECT l;
    // The right edge of 9 is one past the 8-texel width. Level 4 is refused as well, since the
    // texture was created with a single level.
    RECT outside{4, 4, 9, 6};
    EXPECT_EQ(t->LockRect(0, &l, &outside, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(t->LockRect(4, &l, nullptr, 0), D3DERR_INVALIDCALL);
    t->Release();
}

// The hardware cursor shows a copy of its surface while shown, and hidden gives the pointer
// back to the window's cursor.
TEST_F(D3d8, HardwareCursorIsACopyOfItsSurfaceInPlaceOfTheWindowCursor) {
    IDirect3DSurface8* s = nullptr;
    ASSERT_EQ(dev_->CreateImageSurface(3, 2, D3DFMT_A8R8G8B8, &s), D3D_OK);
    const std::vector<uint32_t> px = {0xFF000001, 0xFF000002, 0x00000000, 0x80FFFFFF, 0xFF102030, 0xFFFFFFFF};
    D3DLOCKED_RECT l;
    ASSERT_EQ(s->LockRect(&l, nullptr, 0), D3D_OK);
    // 12 bytes are three pixels of four bytes, one row of the surface.
    for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(l.pBits) + y * l.Pitch, &px[y * 3], 12);
    s->UnlockRect();
    EXPECT_EQ(dev_->SetCursorProperties(0, 0, nullptr), D3DERR_INVALIDCALL);
    // The hot spot must lie on the 3 by 2 picture, so x may be 0 to 2 and y 0 or 1.
    EXPECT_EQ(dev_->SetCursorProperties(3, 0, s), D3DERR_INVALIDCALL);  // hot spot outside
    EXPECT_EQ(dev_->SetCursorProperties(0, 2, s), D3DERR_INVALIDCALL);

    // With no window cursor, a visible cursor can come only from the device. ShowCursor returns
    // the previous setting, hence FALSE here and TRUE when it is hidden again.
    SetCursor(nullptr);
    EXPECT_EQ(dev_->ShowCursor(TRUE), FALSE);
    EXPECT_FALSE(host::test::Window().cursorVisible);  // no picture yet
    ASSERT_EQ(dev_->SetCursorProperties(2, 1, s), D3D_OK);
    ASSERT_EQ(s->LockRect(&l, nullptr, 0), D3D_OK);
    static_cast<uint32_t*>(l.pBits)[0] = 0xFFABCDEF;  // later changes stay out of the cursor
    s->UnlockRect();
    host::test::WindowState w = host::test::Window();
    EXPECT_TRUE(w.cursorVisible);
    EXPECT_EQ(w.cursor.pixels, px);
    EXPECT_EQ(w.cursor.width, 3);
    EXPECT_EQ(w.cursor.hotX, 2);
    EXPECT_EQ(w.cursor.hotY, 1);
    EXPECT_EQ(dev_->ShowCursor(FALSE), TRUE);
    EXPECT_FALSE(host::test::Window().cursorVisible);  // the window's cursor is none

    // Now the window has a cursor of its own: the device's picture replaces it while shown, and
    // hiding that brings the arrow back.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    dev_->ShowCursor(TRUE);
    EXPECT_EQ(host::test::Window().cursor.pixels, px);
    dev_->ShowCursor(FALSE);
    w = host::test::Window();
    EXPECT_TRUE(w.cursorVisible);
    EXPECT_TRUE(w.cursor.pixels.empty());  // the arrow
    s->Release();
}

TEST_F(D3d8, SixteenBitBackBufferKeepsFiveSixFiveColours) {
    params_.BackBufferFormat = D3DFMT_R5G6B5;
    ASSERT_EQ(dev_->Reset(&params_), D3D_OK);
    // The channels widen by repeating their top bits: six-bit 32 gives 128 + 2 = 130 (0x82) and
    // five-bit 8 gives 64 + 2 = 66 (0x42).
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFF8040u, 1.0f, 0);
    // 0xFF >> 3 = 31 -> 0xFF; 0x80 >> 2 = 32 -> 0x82; 0x40 >> 3 = 8 -> 0x42 (top bits repeated).
    EXPECT_EQ(Frame()[0], 0xFFFF8242u);
}

TEST(D3dx, QuaternionProductAppliesTheFirstRotationFirst) {
    D3DXVECTOR3 x{1, 0, 0}, z{0, 0, 1};
    D3DXQUATERNION rx, rz, q;
    D3DXQuaternionRotationAxis(&rx, &x, D3DX_PI / 2);
    D3DXQuaternionRotationAxis(&rz, &z, D3DX_PI / 2);
    // The order of the factors matters: turning about z first would take (0, 1, 0) to (-1, 0, 0),
    // which the turn about x then keeps.
    D3DXQuaternionMultiply(&q, &rx, &rz);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    // (0, 1, 0): about x by 90 degrees gives (0, 0, 1), which the turn about z keeps.
    D3DXVECTOR3 p{0, 1, 0}, out;
    D3DXVec3TransformCoord(&out, &p, &m);
    EXPECT_NEAR(out.x, 0, 1e-6);
    EXPECT_NEAR(out.y, 0, 1e-6);
    EXPECT_NEAR(out.z, 1, 1e-6);
}

TEST(D3dx, TransformationScalesAboutItsCentreThenTurnsThenMoves) {
    D3DXVECTOR3 sc{10, 10, 0}, s{2, 2, 1}, rc{0, 0, 0}, t{5, 0, 0};
    D3DXQUATERNION q;
    D3DXQuaternionIdentity(&q);
    D3DXMATRIX m;
    // The point (11, 10) is 1 from the centre in x, scaling makes that 2 and gives 12, and the
    // move by 5 gives 17. Moving before scaling would give (16 - 10) * 2 + 10 = 22. The identity
    // quaternion leaves the turn without effect.
    D3DXMatrixTransformation(&m, &sc, nullptr, &s, &rc, &q, &t);
    D3DXVECTOR3 p{11, 10, 0}, out;
    D3DXVec3TransformCoord(&out, &p, &m);
    EXPECT_FLOAT_EQ(out.x, 17);
    EXPECT_FLOAT_EQ(out.y, 10);
}

}  // namespace
