// Time of one game save (pack, checksum, compress, write beside the old file, read back, rename,
// load back) and one load, on a record that holds a thumbnail of noisy pixels.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/CqBup.h"
#include "core/qgapp.h"
#include "platform/win32/crt.h"
#include "platform/win32/kernel.h"

namespace {

// Declared before the CqBup in each benchmark, so the current directory is set before any save and
// the folder is removed after the CqBup is destroyed.
struct Folder {
    Folder() {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/pavo_bench_bup_XXXXXX";
        path = mkdtemp(pattern);
        SetCurrentDirectoryA(path.c_str());
    }
    ~Folder() {
        // The names are relative, so the files go before the directory changes. rmdir then needs
        // the folder empty.
        for (const char* f : {"save00.dat", "save01.dat", "save02.dat", "save_q.dat"}) DeleteFileA(f);
        SetCurrentDirectoryA("/tmp");
        rmdir(path.c_str());
    }
    std::string path;
};

void Setup(CqBup& bup) {
    std::memset(&qgapp, 0, sizeof qgapp);
    std::strcpy(qgapp.szInstall, "2004030512345678");
    qgapp.Config.nBupFileNum = 1;
    qgapp.nScreenW = 640;
    qgapp.nScreenH = 480;
    bup.Initialize();
    // A fixed seed gives the same thumbnail each run. The mask keeps four random bits per byte, so
    // the pixels are noisy but still compress.
    crt::srand(7);
    uint8_t* thumb = bup.LiveGame() + BUP_THUMB;
    for (int i = 0; i < 160 * 120 * 4; ++i) thumb[i] = uint8_t(crt::rand() & 0x0f);
}

void BM_SaveGame(benchmark::State& state) {
    Folder folder;
    CqBup bup;
    Setup(bup);
    for (auto _ : state) benchmark::DoNotOptimize(bup.Save(1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BUP_GAME_SIZE));
}
BENCHMARK(BM_SaveGame)->Unit(benchmark::kMillisecond);

void BM_LoadGame(benchmark::State& state) {
    Folder folder;
    CqBup bup;
    Setup(bup);
    // Load needs a file to read; this save stays outside the timed loop.
    bup.Save(1);
    for (auto _ : state) benchmark::DoNotOptimize(bup.Load(1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(BUP_GAME_SIZE));
}
BENCHMARK(BM_LoadGame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
