// Boards drawn per second by the software device at 640 x 480 (headless host): textured
// planes through the default camera, then lit and fogged through a camera object; each with
// the device's fast paths and with its general path only, as it drew before it had them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/app.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDOLt.h"
#include "display/CqDisp.h"
#include "display/CqMotion.h"
#include "platform/host/testing.h"
#include "tools/bench/ratios.h"

namespace {

// `count` boards of a 128 x 128 picture at staggered depths.
struct Scene {
    Scene(int count, bool litAndFogged) {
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
        disp->CreateImage(0, 128, 128, GR_COPY_TEXTURE);
        int32_t all[4] = {0, 0, 128, 128};
        disp->FillImageRect(0, all, 0xC0408020u);
        if (litAndFogged) {
            float cam[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 1.5707964f, 0, 0}, {0.7853982f, 4.0f / 3, 1, 1024}};
            disp->CreateCamera(1, cam);
            disp->SetActive(1, true);
            int32_t grey[4] = {128, 128, 128, 0};
            float params[4] = {2, 20, 0, 0};
            disp->SetFog(1, grey, 3, params);
            int32_t white[4] = {255, 255, 255, 255};
            float from[4] = {0, 0, 0, 0}, to[4] = {0, 0, 1, 0}, light[8] = {};
            disp->CreateLight(2, LIGHT_DIRECTIONAL, from, to, white, light);
            disp->SetActive(2, true);
        }
        for (int i = 0; i < count; ++i) {
            float pos[4] = {static_cast<float>(i % 5) - 2, static_cast<float>(i % 3) - 1, 4.0f + i % 7, 0};
            float scale[4] = {1, 1, 1, 0}, rot[4] = {0, 0.3f, 0, 0};
            disp->CreateBoard(10 + i, 0, all, pos, scale, rot, litAndFogged ? uint32_t{MF_LIGHTING} : 0u);
            if (litAndFogged) disp->SetCamera(10 + i, 1);
            disp->SetActive(10 + i, true);
        }
    }
    ~Scene() {
        delete disp;
        qgapp.pDisp = nullptr;
    }
    CqDisp* disp;
};

// range(0) boards, range(1) lit and fogged, range(2) the fast paths on.
void BM_Boards(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Scene scene(count, state.range(1) != 0);
    scene.disp->GetDevice()->UseFastPaths(state.range(2) != 0);
    for (auto _ : state) scene.disp->Render();
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel(state.range(1) ? "lit, fogged" : "plain");
}
BENCHMARK(BM_Boards)->Args({1, 0, 1})->Args({32, 0, 1})->Args({32, 0, 0})->Args({32, 1, 1})->Args({32, 1, 0});

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    for (const char* lit : {"0", "1"}) {
        const std::string name = std::string("BM_Boards/32/") + lit;
        const double fast = report.Ns(name + "/1"), general = report.Ns(name + "/0");
        if (fast > 0 && general > 0)
            std::printf("32 boards%s: %.0f us, general path only (as before) %.0f us, %.1f times\n",
                        *lit == '1' ? " lit and fogged" : "", fast / 1e3, general / 1e3, general / fast);
    }
    benchmark::Shutdown();
}
