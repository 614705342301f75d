// One 640 x 480 frame of 200 blended 64 x 64 sprites on the software device (headless host)
// beside pixman compositing the same sprites onto the same frame and a memcpy of the frame;
// then the same sprites turned and scaled. The device runs once with its fast paths and once
// with the general path only, as it drew before it had them.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/d3d8/d3d8.h"
#include "platform/host/testing.h"
#include "tools/bench/ratios.h"

namespace {

// Draws the same 200 sprites through the software Direct3D device and through pixman, and times
// whole frames of each beside a memcpy of one frame. Texel and Place feed both scenes, so they
// work on the same pixels at the same positions. Each scene does its set-up once in its
// constructor, and the timed loops call only Frame. At the end main looks the times up by
// benchmark name and prints the ratios.
constexpr int kW = 640, kH = 480, kSprites = 200, kSize = 64;
constexpr uint32_t kBackground = 0xFF204060u;

// Transparent border, opaque cross, graded alpha elsewhere.
uint32_t Texel(int x, int y) {
    // The border is tested first, so the arms of the cross stop 4 texels short of the edge. The
    // graded part starts at 48 in texel (4, 4) and is capped at 254, which leaves full opacity to
    // the cross alone.
    uint32_t a;
    if (x < 4 || y < 4 || x >= kSize - 4 || y >= kSize - 4) a = 0;
    else if (std::abs(x - 32) < 4 || std::abs(y - 32) < 4) a = 255;
    else a = static_cast<uint32_t>(std::min(254, 24 + 3 * (x + y)));
    return a << 24 | static_cast<uint32_t>(x * 4) << 16 | static_cast<uint32_t>(y * 4) << 8 | 0x80u;
}

struct Placement {
    double cx, cy, scale, angle;
};

Placement Place(int i, bool turned) {
    // Centres fall in 32..607 by 32..447, so an unturned sprite lies wholly inside the frame.
    // Sprite 20 gets 740 % 576 + 32 = 196 and 1060 % 416 + 32 = 260.
    Placement p{static_cast<double>((i * 37) % (kW - kSize) + kSize / 2),
                static_cast<double>((i * 53) % (kH - kSize) + kSize / 2), 1.0, 0.0};
    // The comma keeps both assignments under the if. Scales run from 0.75 to 1.25 in six steps and
    // the angle is in radians; sprites changed this way can reach over the frame's edge.
    if (turned) p.scale = 0.75 + (i % 6) * 0.1, p.angle = i * 0.37;
    return p;
}

// Field order and sizes must match the vertex format given to SetVertexShader: position with rhw,
// diffuse colour, one texture coordinate pair. DrawPrimitiveUP steps by sizeof this struct.
struct SpriteVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// The device with the states the engine draws its 2D sprites with.
struct DeviceScene {
    explicit DeviceScene(bool turned) {
        host::test::Reset();
        d3d = Direct3DCreate8(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = kW;
        p.BackBufferHeight = kH;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.BackBufferCount = 1;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = TRUE;
        p.EnableAutoDepthStencil = TRUE;
        p.AutoDepthStencilFormat = D3DFMT_D16;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p, &dev);
        dev->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture);
        D3DLOCKED_RECT r;
        texture->LockRect(0, &r, nullptr, 0);
        // Rows are stepped by the Pitch the lock returned, which need not equal kSize * 4.
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r.pBits) + y * r.Pitch)[x] = Texel(x, y);
        texture->UnlockRect(0);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        // Together with GREATEREQUAL a reference of 1 rejects just the texels of alpha 0, so the
        // transparent border writes neither colour nor depth.
        dev->SetRenderState(D3DRS_ALPHAREF, 1);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        // The vertices are opaque white, so modulating leaves the texel as it is and the blended
        // result stays comparable with pixman's.
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        dev->SetTexture(0, texture);
        // XYZRHW marks the positions as finished screen coordinates, so no matrices have to be
        // set.
        dev->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        for (int i = 0; i < kSprites; ++i) {
            Placement pl = Place(i, turned);
            // Both factors already carry the scale, so the rotation of a corner below scales it
            // too.
            const double c = std::cos(pl.angle) * pl.scale, s = std::sin(pl.angle) * pl.scale;
            // Depth falls from 1.0 to about 0.806. The step of 1/1024 is some 64 levels of a
            // 16-bit depth buffer, so neighbouring sprites stay distinct.
            const float z = 1.0f - static_cast<float>(i) / 1024;  // later sprites nearer
            for (int k = 0; k < 4; ++k) {
                // Bit 0 of k chooses left or right and bit 1 top or bottom, giving the strip order
                // top left, top right, bottom left, bottom right. The first triangle is then
                // clockwise on screen and survives the culling of counter-clockwise ones.
                const double u = (k & 1) * kSize - kSize / 2, v = (k >> 1) * kSize - kSize / 2;
                quads[i][k] = SpriteVertex{static_cast<float>(pl.cx + c * u - s * v),
                                           static_cast<float>(pl.cy + s * u + c * v), z, 1.0f, 0xFFFFFFFFu,
                                           static_cast<float>(k & 1), static_cast<float>(k >> 1)};
            }
        }
    }
    ~DeviceScene() {
        texture->Release();
        dev->Release();
        d3d->Release();
    }
    void Frame(int sprites) {
        // Depth must be cleared with the colour in every frame: against the depths left by the
        // last frame, the farther early sprites would fail the depth test.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
        dev->BeginScene();
        for (int i = 0; i < sprites; ++i) dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quads[i], sizeof(SpriteVertex));
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }

    IDirect3D8* d3d = nullptr;
    IDirect3DDevice8* dev = nullptr;
    IDirect3DTexture8* texture = nullptr;
    SpriteVertex quads[kSprites][4];
};

// pixman's OVER of the same sprites (premultiplied, nearest texel) onto an x8r8g8b8 frame.
struct PixmanScene {
    explicit PixmanScene(bool turned) : frame(kW * kH), sprite(kSize * kSize) {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                uint32_t t = Texel(x, y), a = t >> 24, out = a << 24;
                // Premultiplies each colour channel by alpha, rounding to nearest. Texel (4, 4)
                // has blue 128 and alpha 48, so its blue becomes (6144 + 127) / 255 = 24.
                for (int shift = 0; shift < 24; shift += 8) out |= (((t >> shift) & 0xFF) * a + 127) / 255 << shift;
                sprite[y * kSize + x] = out;
            }
        // pixman draws straight into the vector's memory and does not own it, so frame and sprite
        // must not be resized while the images exist.
        dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, frame.data(), kW * 4);
        src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSize, kSize, sprite.data(), kSize * 4);
        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
        for (int i = 0; i < kSprites; ++i) {
            Placement pl = Place(i, turned);
            // pixman's transform maps frame positions back to sprite positions, the reverse of the
            // device's corner calculation, hence the division by the scale and the opposite signs
            // of s below.
            const double c = std::cos(pl.angle) / pl.scale, s = std::sin(pl.angle) / pl.scale;
            pixman_f_transform f{};
            // The last column moves the sprite's centre in the frame to (32, 32) in the source.
            // Unturned sprite 1 is centred at (69, 85), so its offsets are -37 and -53.
            f.m[0][0] = c, f.m[0][1] = s, f.m[0][2] = kSize / 2 - (c * pl.cx + s * pl.cy);
            f.m[1][0] = -s, f.m[1][1] = c, f.m[1][2] = kSize / 2 - (-s * pl.cx + c * pl.cy);
            f.m[2][2] = 1;
            pixman_transform_from_pixman_f_transform(&transforms[i], &f);
            // Half the side of the square that encloses the turned sprite: 32 when upright at
            // scale 1, about 45 at 45 degrees.
            const double reach = kSize / 2 * pl.scale * (std::fabs(std::cos(pl.angle)) + std::fabs(std::sin(pl.angle)));
            boxes[i][0] = std::max(0, static_cast<int>(std::floor(pl.cx - reach)));
            boxes[i][1] = std::max(0, static_cast<int>(std::floor(pl.cy - reach)));
            // Entries 2 and 3 are a width and a height, so they need the clamped left and top
            // computed just above.
            boxes[i][2] = std::min(kW, static_cast<int>(std::ceil(pl.cx + reach))) - boxes[i][0];
            boxes[i][3] = std::min(kH, static_cast<int>(std::ceil(pl.cy + reach))) - boxes[i][1];
        }
    }
    ~PixmanScene() {
        pixman_image_unref(src);
        pixman_image_unref(dst);
    }
    void Frame() {
        // pixman colours have 16 bits a channel; doubling each byte gives exactly the colour of
        // kBackground.
        pixman_color_t bg{0x2020, 0x4040, 0x6060, 0xFFFF};
        pixman_rectangle16_t all{0, 0, kW, kH};
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, dst, &bg, 1, &all);
        for (int i = 0; i < kSprites; ++i) {
            const int* b = boxes[i];
            pixman_image_set_transform(src, &transforms[i]);
            // The source origin repeats the destination origin because the transform expects frame
            // coordinates. Box corners outside the turned sprite sample as transparent and leave
            // the frame unchanged.
            pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, b[0], b[1], 0, 0, b[0], b[1], b[2], b[3]);
        }
    }

    std::vector<uint32_t> frame, sprite;
    pixman_image_t *dst = nullptr, *src = nullptr;
    pixman_transform_t transforms[kSprites];
    int boxes[kSprites][4];
};

// range(0): sprites turned and scaled; range(1): the fast paths on.
void BM_DeviceFrame(benchmark::State& state) {
    DeviceScene scene(state.range(0) != 0);
    scene.dev->UseFastPaths(state.range(1) != 0);
    for (auto _ : state) scene.Frame(kSprites);
}
// The arguments become part of the names, such as BM_DeviceFrame/0/1, and main looks the results
// up by these, so both places must change together.
BENCHMARK(BM_DeviceFrame)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMicrosecond);

void BM_DeviceEmptyFrame(benchmark::State& state) {
    DeviceScene scene(false);
    for (auto _ : state) scene.Frame(0);
}
BENCHMARK(BM_DeviceEmptyFrame)->Unit(benchmark::kMicrosecond);

void BM_PixmanFrame(benchmark::State& state) {
    PixmanScene scene(state.range(0) != 0);
    for (auto _ : state) {
        scene.Frame();
        benchmark::DoNotOptimize(scene.frame.data());
    }
}
BENCHMARK(BM_PixmanFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint32_t> a(kW * kH, kBackground), b(kW * kH);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        // Makes the compiler treat the copied memory as read, so that it cannot drop the memcpy.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    const double device = report.Ns("BM_DeviceFrame/0/1"), general = report.Ns("BM_DeviceFrame/0/0");
    const double turned = report.Ns("BM_DeviceFrame/1/1"), turnedGeneral = report.Ns("BM_DeviceFrame/1/0");
    const double pixman = report.Ns("BM_PixmanFrame/0"), pixmanTurned = report.Ns("BM_PixmanFrame/1");
    const double empty = report.Ns("BM_DeviceEmptyFrame"), copy = report.Ns("BM_MemcpyFrame");
    // Each summary line is printed only if the times it divides are above zero, so a run limited
    // to some benchmarks leaves out the others' lines. Times are in nanoseconds, hence the 1e3 for
    // microseconds.
    if (device > 0 && pixman > 0 && copy > 0)
        std::printf("%d sprites: device %.0f us, pixman %.0f us, memcpy %.0f us; pixman/device %.2f, device/memcpy %.1f\n",
                    kSprites, device / 1e3, pixman / 1e3, copy / 1e3, pixman / device, device / copy);
    if (empty > 0 && copy > 0) std::printf("empty frame (clear, present): %.0f us = %.2f memcpys\n", empty / 1e3, empty / copy);
    if (general > 0 && device > 0)
        std::printf("general path only (as before): %.0f us, %.1f times the fast paths\n", general / 1e3, general / device);
    if (turned > 0 && turnedGeneral > 0 && pixmanTurned > 0)
        std::printf("turned and scaled: device %.0f us, general path only %.0f us (%.1f times), pixman %.0f us "
                    "(pixman/device %.2f)\n",
                    turned / 1e3, turnedGeneral / 1e3, turnedGeneral / turned, pixmanTurned / 1e3, pixmanTurned / turned);
    benchmark::Shutdown();
}
