// Sprites drawn per second by the software device at 640 x 480 (headless host).
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/app.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "platform/host/testing.h"

namespace {

// One display of `count` 64 x 64 sprites spread over the screen, blended over each other.
struct Scene {
    explicit Scene(int count) {
        host::test::Reset();
        std::memset(&qgapp, 0, sizeof qgapp);
        DefaultSettings(&qgapp.Config);
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.dwFlags = SF_WINDOWED;
        qgapp.nFrameMode = 1;
        disp = new CqDisp;
        qgapp.pDisp = disp;
        disp->Initialize();
        disp->CreateImage(0, 64, 64, GR_COPY_TEXTURE);
        int32_t all[4] = {0, 0, 64, 64};
        disp->FillImageRect(0, all, 0xC0408020u);
        for (int i = 0; i < count; ++i) {
            int x = (i * 37) % 576, y = (i * 53) % 416;
            int32_t src[4] = {0, 0, 64, 64}, dst[4] = {x, y, x + 64, y + 64};
            disp->CreateSprite(1 + i, 0, src, dst, 0.5f, 0);
            disp->SetActive(1 + i, true);
        }
    }
    ~Scene() {
        delete disp;
        qgapp.pDisp = nullptr;
    }
    CqDisp* disp;
};

void BM_Sprites64(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Scene scene(count);
    for (auto _ : state) scene.disp->Render();
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel("sprites");
}
BENCHMARK(BM_Sprites64)->Arg(1)->Arg(64)->Arg(256);

// A moving sprite rebuilds its vertices and transform every frame.
void BM_MovingSprite(benchmark::State& state) {
    Scene scene(1);
    float v[4][4] = {{0, 0, 0, 0}, {500, 400, 0, 0}, {}, {}};
    scene.disp->TweenPosition(1, v, 0x7ffffff0, 0);
    for (auto _ : state) scene.disp->Render();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MovingSprite);

}  // namespace

BENCHMARK_MAIN();
