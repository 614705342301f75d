// Image filter steps per second on a full 640 x 480 picture (headless host, no drawing).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/app.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "platform/host/testing.h"

namespace {

// Puts one opaque 640 x 480 picture on a fresh display, starts a single filter over all of it and
// times UpdateAll, one call per iteration. Each benchmark builds its own Picture, which resets the
// host and clears the global qgapp first, so no run inherits settings or a display from the one
// before. Iterations are counted as items, so the reported rate is filter steps per second.
struct Picture {
    Picture() {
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
        disp->CreateImage(0, 640, 480, 0);
        std::vector<uint32_t> px(640 * 480);
        // The multiplier scatters neighbouring indices over the colour range, and the OR forces
        // alpha to 255 whatever the upper bits of the product hold. Pixel 1 becomes 0xFF9E3779.
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
        int32_t all[4] = {0, 0, 640, 480};
        disp->PutPixels(px.data(), 0, all, BLT_TO_BACKUP);
        disp->SetActive(0, true);
    }
    ~Picture() {
        delete disp;
        qgapp.pDisp = nullptr;
    }
    CqDisp* disp;
};

// Only 15 below the int32_t maximum, so that the filter does not run out however many iterations
// are timed.
constexpr int32_t kFrames = 0x7ffffff0;

void BM_Mosaic(benchmark::State& state) {
    Picture p;
    int32_t r[4] = {0, 0, 640, 480};
    p.disp->FilterMosaic(0, r, r, 8, 8, kFrames, 0, 0);
    for (auto _ : state) p.disp->UpdateAll();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Mosaic);

void BM_Wave(benchmark::State& state) {
    Picture p;
    int32_t r[4] = {0, 0, 640, 480};
    float v[8] = {20, 10, 0.1f, 0, 5, 30, 0.05f, 1};
    p.disp->FilterWave(0, r, r, v, v, kFrames, 0, 0x20000);
    for (auto _ : state) p.disp->UpdateAll();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Wave);

void BM_Blur(benchmark::State& state) {
    Picture p;
    int32_t r[4] = {0, 0, 640, 480};
    const int32_t radius = static_cast<int32_t>(state.range(0));
    p.disp->FilterBlur(0, r, r, radius, radius, kFrames, 0, 0);
    for (auto _ : state) p.disp->UpdateAll();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Blur)->Arg(1)->Arg(4);

}  // namespace

BENCHMARK_MAIN();
