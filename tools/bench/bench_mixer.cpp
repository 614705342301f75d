// The DirectSound mixer: a second of 22050 Hz stereo output from n playing looping buffers,
// at the output rate and resampled, with volume and pan.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/mainwnd.h"
#include "core/qgapp.h"
#include "platform/dsound/dsound.h"
#include "platform/host/testing.h"

namespace {

// Opens a DirectSound device on a hidden window, starts a number of looping buffers and times
// pulling their mixed output. Teardown goes in reverse: buffers, device, window, then the window
// class, so that the next run can register it again.
struct Device {
    Device() {
        host::test::Reset();
        std::strcpy(qgapp.szClass, "PAVO");
        std::strcpy(qgapp.szTitle, "bench");
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        CreateMainWindow(nullptr, nullptr, SW_HIDE);
        DirectSoundCreate8(nullptr, &ds, nullptr);
        ds->SetCooperativeLevel(qgapp.hWnd, DSSCL_PRIORITY);
    }
    ~Device() {
        for (IDirectSoundBuffer* b : buffers) b->Release();
        ds->Release();
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
    }
    void Add(DWORD frequency) {
        // One second of 16-bit stereo: 22050 frames of 4 bytes make the 88200 bytes used as rate
        // and buffer size.
        WAVEFORMATEX f{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;
        d.dwBufferBytes = 88200;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        ds->CreateSoundBuffer(&d, &b, nullptr);
        b->SetFrequency(frequency);
        // Units are hundredths of a decibel: 6 dB down overall, and the pan takes a further 3 dB
        // off the left channel.
        b->SetVolume(-600);
        b->SetPan(300);
        b->Play(0, 0, DSBPLAY_LOOPING);
        buffers.push_back(b);
    }
    IDirectSound8* ds = nullptr;
    std::vector<IDirectSoundBuffer*> buffers;
};

void BM_MixSecond(benchmark::State& state) {
    Device device;
    for (int i = 0; i < state.range(0); ++i) device.Add(state.range(1) ? 32000 : 22050);
    for (auto _ : state) {
        // 43 pieces of 512 frames make 22016, just under the 22050 of a full second.
        for (int piece = 0; piece < 43; ++piece) benchmark::DoNotOptimize(host::test::PullAudio(512));
    }
    state.SetItemsProcessed(state.iterations() * 43 * 512);
}
BENCHMARK(BM_MixSecond)->ArgsProduct({{1, 4, 16}, {0, 1}})->ArgNames({"buffers", "resampled"});

}  // namespace

BENCHMARK_MAIN();
