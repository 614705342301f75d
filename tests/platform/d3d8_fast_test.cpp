// The device's fast paths against its general rasteriser: the same random quads and
// triangles under each state combination the engine draws with must give the same pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/host/testing.h"
#include "tests/platform/d3d8fixture.h"

namespace {

// A vertex already in screen space. The fields follow the order the kFvf flags imply: position
// with rhw, diffuse, then one pair of texture coordinates. sizeof(TLVertex), 28 bytes, is passed
// as the stride, so a field added or moved here must be matched in the flags.
struct TLVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
// The same without rhw, to match kFvf3D: the device transforms these positions itself. The stride
// is 24 bytes.
struct Vertex3D {
    float x, y, z;
    uint32_t diffuse;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr DWORD kFvf3D = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;
constexpr UINT kW = 96, kH = 64;

// One state combination. Both lists are applied from front to back, so a state named twice keeps
// its last value and a state left out keeps the device's default.
struct Case {
    const char* name;
    D3DFORMAT backBuffer;
    D3DFORMAT texture;  // D3DFMT_UNKNOWN: none
    UINT texW, texH;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    std::vector<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>> stage;
    bool untransformed = false;
};

// The alpha test here drops just alpha 0, as 0 >= 1 fails and 1 >= 1 passes. This list must stay
// above kCases, which copies it: objects in one source file are initialised from top to bottom.
const std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> k2D = {
    {D3DRS_CULLMODE, D3DCULL_CCW},         {D3DRS_ZENABLE, TRUE},
    {D3DRS_LIGHTING, FALSE},               {D3DRS_ALPHABLENDENABLE, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},   {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
    {D3DRS_ALPHAREF, 1},                   {D3DRS_ALPHATESTENABLE, TRUE},
    {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL}};
const std::vector<std::pair<D3DTEXTURESTAGESTATETYPE, DWORD>> kModulateBoth = {
    {D3DTSS_COLOROP, D3DTOP_MODULATE}, {D3DTSS_COLORARG1, D3DTA_TEXTURE}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE},
    {D3DTSS_ALPHAOP, D3DTOP_MODULATE}, {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}};

// Fog distances are floats but SetRenderState takes a DWORD, so the bits are passed unconverted:
// 0.5f becomes 0x3F000000, where a cast would give 0.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

// The overrides go at the end because Device sets states in list order: ALPHAREF in k2D is set to
// 1 first and then, for example, to 200. base is a copy, so k2D itself is not changed.
std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> With(std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> base,
                                                        std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// UntexturedAlphaEqual sets a reference of 0x180, wider than an 8-bit alpha; its low byte, 0x80,
// is the alpha of one colour that Primitives::Colour returns. The fogged case runs its fog from
// 0.5 to 3, inside the -0.2 to 3.8 range of z in Triangle3D, so vertices can fall before, within
// and beyond it.
const Case kCases[] = {
    {"Sprites", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 64, 64, k2D, kModulateBoth},
    {"DefaultStageNoDepth", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 32, 16,
     {{D3DRS_ZENABLE, FALSE}, {D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}, {D3DRS_CULLMODE, D3DCULL_NONE}},
     {}},
    {"OpaqueClampedOddSize", D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 48, 40,
     {{D3DRS_ZFUNC, D3DCMP_GREATER}, {D3DRS_CULLMODE, D3DCULL_NONE}},
     {{D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP}, {D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP}}},
    {"AlphaBelowAndDepthNotEqualUnwritten", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 16, 64,
     With(k2D, {{D3DRS_ALPHAFUNC, D3DCMP_LESS}, {D3DRS_ALPHAREF, 200}, {D3DRS_ZFUNC, D3DCMP_NOTEQUAL},
                {D3DRS_ZWRITEENABLE, FALSE}}),
     kModulateBoth},
    {"AlphaNotEqualAdditive", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 64, 32,
     With(k2D, {{D3DRS_ALPHAFUNC, D3DCMP_NOTEQUAL}, {D3DRS_ALPHAREF, 0}, {D3DRS_SRCBLEND, D3DBLEND_ONE},
                {D3DRS_DESTBLEND, D3DBLEND_ONE}}),
     kModulateBoth},
    {"UntexturedAlphaEqual", D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, 0, 0,
     With(k2D, {{D3DRS_ALPHAFUNC, D3DCMP_EQUAL}, {D3DRS_ALPHAREF, 0x180}, {D3DRS_ZFUNC, D3DCMP_ALWAYS}}), {}},
    {"StageSelectsAndMixedAddressing", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 24, 32,
     With(k2D, {{D3DRS_ZFUNC, D3DCMP_LESS}, {D3DRS_CULLMODE, D3DCULL_NONE}}),
     {{D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
      {D3DTSS_ALPHAARG1, D3DTA_TEXTURE}, {D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP}}},
    {"StageDisabledDepthGreaterEqual", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 64, 64,
     With(k2D, {{D3DRS_ZFUNC, D3DCMP_GREATEREQUAL}, {D3DRS_ALPHATESTENABLE, FALSE}}),
     {{D3DTSS_COLOROP, D3DTOP_DISABLE}}},
    {"CulledClockwise", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 64, 64, With(k2D, {{D3DRS_CULLMODE, D3DCULL_CW}}),
     kModulateBoth},
    {"DepthNever", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 64, 64, With(k2D, {{D3DRS_ZFUNC, D3DCMP_NEVER}}),
     kModulateBoth},
    {"SixteenBit", D3DFMT_R5G6B5, D3DFMT_R5G6B5, 32, 32, k2D, kModulateBoth},
    {"Untransformed", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 32, 32,
     With(k2D, {{D3DRS_CULLMODE, D3DCULL_NONE}}), kModulateBoth, true},
    {"UntransformedFogged", D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 32, 32,
     With(k2D, {{D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_FOGENABLE, TRUE}, {D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR},
                {D3DRS_FOGSTART, FloatBits(0.5f)}, {D3DRS_FOGEND, FloatBits(3.0f)}, {D3DRS_FOGCOLOR, 0xFF80C040u}}),
     {{D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP}}, true},
};

// One device and its texture, set to a case's states.
struct Device {
    // The two devices of a test differ in the fast flag alone, so a differing pixel points to the
    // path taken.
    Device(IDirect3D8* d3d, const Case& c, bool fast) {
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = kW;
        p.BackBufferHeight = kH;
        p.BackBufferFormat = c.backBuffer;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = TRUE;
        // With a depth buffer asked for, ZENABLE is on by default. OpaqueClampedOddSize relies on
        // that, as it sets ZFUNC alone.
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &dev),
                  D3D_OK);
        dev->UseFastPaths(fast);
        for (auto [state, value] : c.states) dev->SetRenderState(state, value);
        for (auto [type, value] : c.stage) dev->SetTextureStageState(0, type, value);
        if (c.untransformed) {
            // With row vectors this gives w = z and depth = (1.2 z - 0.5) / z, which is 0 near z =
            // 0.417 and 1 at z = 2.5. The z range of Triangle3D reaches past both ends, and also
            // behind the eye.
            D3DMATRIX proj{};
            proj.m[0][0] = 1.5f, proj.m[1][1] = 2.0f, proj.m[2][2] = 1.2f, proj.m[2][3] = 1.0f, proj.m[3][2] = -0.5f;
            dev->SetTransform(D3DTS_PROJECTION, &proj);  // depth beyond 1 from z = 2.5 on
            // Vertex3D has no normal to light, so its diffuse colour has to pass through as given.
            dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        }
        if (c.texture == D3DFMT_UNKNOWN) return;
        EXPECT_EQ(dev->CreateTexture(c.texW, c.texH, 1, 0, c.texture, D3DPOOL_MANAGED, &texture), D3D_OK);
        D3DLOCKED_RECT r;
        texture->LockRect(0, &r, nullptr, 0);
        // The fixed seed gives both devices the same texels.
        std::mt19937 texels(7);
        const UINT bytes = D3DFormatBytes(c.texture);
        // Rows are found through Pitch, which may exceed texW * bytes. In four-byte formats, byte
        // 3 of each texel, the alpha byte in little-endian order, becomes 0x00 in rows 0, 10, 20
        // and 0xFF in rows 5, 15, 25; other rows keep random alpha.
        for (UINT y = 0; y < c.texH; ++y) {
            auto* row = static_cast<uint8_t*>(r.pBits) + y * r.Pitch;
            for (UINT x = 0; x < c.texW * bytes; ++x) row[x] = static_cast<uint8_t>(texels());
            // Whole rows of clear and of opaque texels, as sprites have.
            if (bytes == 4 && y % 5 == 0)
                for (UINT x = 0; x < c.texW; ++x) row[4 * x + 3] = y % 10 == 0 ? 0x00 : 0xFF;
        }
        texture->UnlockRect(0);
        dev->SetTexture(0, texture);
    }
    // Both pointers start as null, so an untextured case, whose constructor returns early, is
    // released correctly too.
    ~Device() {
        if (texture) texture->Release();
        if (dev) dev->Release();
    }
    // Copies the back buffer as raw bytes in its own format, without presenting it. The copy comes
    // before UnlockRect because r.pBits is valid only during the lock, and back is released
    // because GetBackBuffer adds a reference.
    std::vector<uint8_t> Pixels() {
        IDirect3DSurface8* back = nullptr;
        dev->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
        D3DLOCKED_RECT r;
        back->LockRect(&r, nullptr, D3DLOCK_READONLY);
        D3DSURFACE_DESC desc;
        back->GetDesc(&desc);
        const auto* bits = static_cast<const uint8_t*>(r.pBits);
        std::vector<uint8_t> out(bits, bits + desc.Size);
        back->UnlockRect();
        back->Release();
        return out;
    }

    IDirect3DDevice8* dev = nullptr;
    IDirect3DTexture8* texture = nullptr;
};

// Random primitives: axis-aligned quads mapped texel to pixel (on fractions of a pixel, partly
// off the viewport, some scaled, mirrored, skewed or of several colours) and free triangles.
class Primitives {
public:
    // c is held by reference and must outlive the generator. The same seed repeats the same
    // primitives, so a failing batch can be reproduced.
    Primitives(const Case& c, uint32_t seed) : c_(c), rnd_(seed) {}

    // Fills a strip of 4 * quads vertices or a list of triangles; returns the primitive count.
    UINT Quads(std::vector<TLVertex>* v) {
        const UINT quads = 1 + Pick(3);
        v->clear();
        for (UINT q = 0; q < quads; ++q) {
            // The width can be 0, which gives quads without area; the height is at least 1.
            const float w = static_cast<float>(Pick(50)), h = static_cast<float>(1 + Pick(40));
            const float x = Coord(-30, kW + 5), y = Coord(-30, kH + 5);
            // An untextured case has size 0, so 1 is used to keep the divisions below defined.
            const float tw = c_.texW ? static_cast<float>(c_.texW) : 1.0f, th = c_.texH ? static_cast<float>(c_.texH) : 1.0f;
            // Offsets of -80 to 79 texels plus a fraction take coordinates below 0 and above 1,
            // where the addressing modes matter.
            float u0 = (static_cast<float>(Pick(160)) - 80 + Fraction()) / tw, v0 = (static_cast<float>(Pick(160)) - 80 + Fraction()) / th;
            // A step of 1 advances one texel per pixel: 32 pixels on a 64-texel texture span 0.5
            // in u.
            float su = 1, sv = 1;
            if (Pick(8) == 0) su = Pick(2) ? 1.5f : -1.0f;
            if (Pick(8) == 0) sv = 0.5f;
            const float u1 = u0 + w * su / tw, v1 = v0 + h * sv / th;
            const uint32_t colour = Colour();
            const float z = Unit();
            TLVertex corners[4] = {{x, y, z, 1, colour, u0, v0},
                                   {x + w, y, z, 1, colour, u1, v0},
                                   {x, y + h, z, 1, colour, u0, v1},
                                   {x + w, y + h, z, 1, colour, u1, v1}};
            // Cases 0 to 2 disturb what a plain quad has: one colour, one depth, upright edges.
            // Case 3 swaps the left and right corners together with their texture coordinates, so
            // the picture stays and the winding reverses. Eight results in twelve leave the quad
            // plain.
            switch (Pick(12)) {
            case 0: corners[Pick(4)].diffuse = Colour(); break;
            case 1: corners[Pick(4)].z = Unit(); break;
            case 2: corners[Pick(4)].x += 0.25f; break;
            case 3: std::swap(corners[0], corners[1]), std::swap(corners[2], corners[3]); break;
            default: break;
            }
            v->insert(v->end(), corners, corners + 4);
        }
        // Three quads make 12 vertices and so 10 triangles, 6 of them in the quads and 4 between.
        // Each quad starts at an even vertex, which keeps its winding the same wherever it stands
        // in the strip.
        return 4 * quads - 2;  // one strip: the triangles between quads join them
    }
    void Triangle(TLVertex v[3]) {
        for (int i = 0; i < 3; ++i)
            v[i] = TLVertex{Coord(-20, kW + 20), Coord(-20, kH + 20), Unit(), 1, Colour(), Unit() * 4 - 2, Unit() * 4 - 2};
        if (Pick(4) == 0) v[1].y = v[0].y;  // a flat edge
    }
    void Triangle3D(Vertex3D v[3]) {
        for (int i = 0; i < 3; ++i)
            v[i] = Vertex3D{Unit() * 4 - 2, Unit() * 4 - 2, Unit() * 4 - 0.2f, Colour(), Unit() * 2, Unit() * 2};
    }
    // Each margin is at most 19, so the smallest viewport is 96 - 19 - 19 = 58 wide and 64 - 19 -
    // 19 = 26 high, and the unsigned subtractions cannot wrap.
    D3DVIEWPORT8 Viewport() {
        if (Pick(2)) return D3DVIEWPORT8{0, 0, kW, kH, 0, 1};
        DWORD x = Pick(20), y = Pick(20);
        return D3DVIEWPORT8{x, y, kW - x - Pick(20), kH - y - Pick(20), 0, 1};
    }
    // Gives 0 to n - 1. n must be at least 1, as n - 1 would wrap for 0.
    UINT Pick(UINT n) { return std::uniform_int_distribution<UINT>(0, n - 1)(rnd_); }

private:
    float Unit() { return std::uniform_real_distribution<float>(0, 1)(rnd_); }
    // Five times in six this is a listed fraction. A half puts an edge exactly on pixel centres,
    // where the fill rule decides, and 1/1024 puts it just off a pixel boundary.
    float Fraction() {
        static constexpr float kFractions[] = {0, 0.5f, 0.25f, 0.375f, 1.0f / 1024};
        return Pick(6) ? kFractions[Pick(5)] : Unit();
    }
    // The inner cast keeps the sum signed: -30 plus a picked 10 is -20, where unsigned arithmetic
    // would wrap to a huge value. hi must be greater than lo.
    float Coord(int lo, int hi) { return static_cast<float>(lo + static_cast<int>(Pick(hi - lo))) + Fraction(); }
    uint32_t Colour() {
        switch (Pick(4)) {
        case 0: return static_cast<uint32_t>(rnd_());
        case 1: return 0x80FFFFFFu;
        default: return 0xFFFFFFFFu;
        }
    }

    const Case& c_;
    std::mt19937 rnd_;
};

class D3d8FastPaths : public ::testing::TestWithParam<Case> {};

TEST_P(D3d8FastPaths, DrawWhatTheGeneralPathDraws) {
    const Case& c = GetParam();
    host::test::Reset();
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    {
        // The enclosing block destroys both devices before d3d is released at the end.
        Device fast(d3d, c, true), general(d3d, c, false);
        ASSERT_TRUE(fast.dev && general.dev);
        Primitives gen(c, 1234);
        std::vector<TLVertex> strip;
        for (int batch = 0; batch < 12; ++batch) {
            const D3DVIEWPORT8 vp = gen.Viewport();
            for (Device* d : {&fast, &general}) {
                // The viewport is set first because Clear without rectangles fills only the
                // viewport. Pixels outside keep what earlier batches left, so drawing past the
                // viewport's edges shows up as well.
                d->dev->SetViewport(&vp);
                // A depth of 0.75 lies inside the range of the random depths, so LESS and GREATER
                // both have pixels that pass and pixels that fail.
                d->dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF302010u, 0.75f, 0);
                d->dev->BeginScene();
            }
            for (int p = 0; p < 40; ++p) {
                TLVertex tri[3];
                Vertex3D tri3[3];
                UINT count = 0;
                // Each primitive is generated once and then drawn on both devices, so they get
                // identical vertices. Untransformed cases skip the Pick; the others draw quads two
                // times in three.
                const bool quads = !c.untransformed && gen.Pick(3) != 0;
                if (quads) count = gen.Quads(&strip);
                else if (c.untransformed) gen.Triangle3D(tri3);
                else gen.Triangle(tri);
                for (Device* d : {&fast, &general}) {
                    if (quads) {
                        d->dev->SetVertexShader(kFvf);
                        ASSERT_EQ(d->dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, count, strip.data(), sizeof(TLVertex)), D3D_OK);
                    } else if (c.untransformed) {
                        d->dev->SetVertexShader(kFvf3D);
                        ASSERT_EQ(d->dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri3, sizeof(Vertex3D)), D3D_OK);
                    } else {
                        d->dev->SetVertexShader(kFvf);
                        ASSERT_EQ(d->dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TLVertex)), D3D_OK);
                    }
                }
            }
            for (Device* d : {&fast, &general}) d->dev->EndScene();
            const std::vector<uint8_t> a = fast.Pixels(), b = general.Pixels();
            ASSERT_EQ(a.size(), b.size());
            // Stops at the first differing byte, or at a.size() if there is none. At four bytes a
            // pixel, byte 390 is reported as pixel 97.
            size_t at = 0;
            while (at < a.size() && a[at] == b[at]) ++at;
            ASSERT_EQ(at, a.size()) << "batch " << batch << ": first difference at pixel "
                                    << at / D3DFormatBytes(c.backBuffer);
        }
    }
    d3d->Release();
}

// GoogleTest makes the test names from these, so each case name must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(States, D3d8FastPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
namespace {

// Present hands the host opaque pixels whatever a lock left in the back buffer's unused byte,
// on a new buffer, and after a clear made while a lock was out.
TEST_F(D3d8DeviceTest, PresentedPixelsAreOpaqueWhateverALockWroteIntoTheUnusedByte) {
    OpenDevice(4, 2);
    // Every call presents again, then reads pixel i, counted row by row, from the frame the host
    // received.
    auto presented = [&](size_t i) {
        EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        return host::test::LastFrame().pixels.at(i);
    };
    EXPECT_EQ(presented(0), 0xFF000000u);
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(dev_->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DLOCKED_RECT r;
    ASSERT_EQ(back->LockRect(&r, nullptr, 0), D3D_OK);
    // The clear happens during the lock and the write follows it, so pixel 0 shows the clear and
    // pixel 1 the write, with 0x12 replaced by 0xFF.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233u, 1.0f, 0);
    static_cast<uint32_t*>(r.pBits)[1] = 0x12445566u;
    back->UnlockRect();
    EXPECT_EQ(presented(0), 0xFF112233u);
    EXPECT_EQ(presented(1), 0xFF445566u);
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233u, 1.0f, 0);
    EXPECT_EQ(presented(1), 0xFF112233u);
    ASSERT_EQ(back->LockRect(&r, nullptr, 0), D3D_OK);
    static_cast<uint32_t*>(r.pBits)[2] = 0x00778899u;
    back->UnlockRect();
    EXPECT_EQ(presented(2), 0xFF778899u);
    // Direct3D refuses a Reset while a back buffer reference is held, so this one goes first.
    back->Release();
    ASSERT_EQ(dev_->Reset(&params_), D3D_OK);  // new buffers, zeroed
    EXPECT_EQ(presented(3), 0xFF000000u);
}

// A clear of whole depth rows and one of parts of rows both hold, drawn either way.
TEST_F(D3d8DeviceTest, DepthClearsOfWholeRowsAndOfPartsOfRowsHold) {
    OpenDevice(8, 4);
    for (bool fast : {true, false}) {
        dev_->UseFastPaths(fast);
        // Depth becomes 0.25 everywhere and then 1.0 inside the rectangles, so the quad at 0.5
        // passes the default LESSEQUAL test only there. The result has eight characters for each
        // of the four rows.
        auto drawn = [&](const std::vector<D3DRECT>& nearer) {
            dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 0.25f, 0);
            dev_->Clear(static_cast<DWORD>(nearer.size()), nearer.data(), D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            TLVertex v[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                             {8, 0, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                             {0, 4, 0.5f, 1, 0xFFFFFFFFu, 0, 0},
                             {8, 4, 0.5f, 1, 0xFFFFFFFFu, 0, 0}};
            dev_->SetVertexShader(kFvf);
            dev_->BeginScene();
            EXPECT_EQ(dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
            dev_->EndScene();
            EXPECT_EQ(dev_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            std::string rows;
            for (uint32_t p : host::test::LastFrame().pixels) rows += p == 0xFFFFFFFFu ? '#' : '.';
            return rows;
        };
        // Right and bottom edges are exclusive: columns 2 to 5 of rows 1 and 2 are marked, after 8
        // + 2 dots.
        EXPECT_EQ(drawn({{2, 1, 6, 3}}), "..........####....####..........") << fast;
        // Row 2 is cleared whole; the second rectangle runs one column past the target and is cut
        // to pixel 7 of row 0.
        EXPECT_EQ(drawn({{0, 2, 8, 3}, {7, 0, 9, 1}}), ".......#........########........") << fast;
    }
}

}  // namespace
