// The DirectSound substitute's mixer, buffers and notifications, and the device object.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/win32/kernel.h"
#include "sound/CqDs8.h"
#include "tests/sound/sndfixture.h"

namespace pavo::test {
namespace {

// Derives the block size and byte rate from the other fields: 2 channels of 16 bits at 22050 Hz
// give 4 bytes a frame and 88200 bytes a second. Nothing is checked, so the tests can also build
// formats that must be refused.
WAVEFORMATEX Format(int channels, int rate, int bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(channels);
    f.nSamplesPerSec = static_cast<DWORD>(rate);
    f.wBitsPerSample = static_cast<WORD>(bits);
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
    return f;
}

// A device at 22050 Hz stereo on the main window, buffers made and filled by the test.
class DsTest : public SoundTest {
protected:
    void SetUp() override {
        // The base comes first because the cooperative level is set on its window.
        SoundTest::SetUp();
        ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
        ASSERT_EQ(ds_->SetCooperativeLevel(qgapp.hWnd, DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override {
        // Buffers from Make belong to the fixture, so a test must not release them. They go before
        // the device, and the device before the base's window.
        for (IDirectSoundBuffer* b : buffers_) b->Release();
        if (ds_) ds_->Release();
        SoundTest::TearDown();
    }

    // Makes a buffer, copies the data into it and leaves it stopped. The caller gets null if the
    // creation fails. The default flags allow volume, pan and frequency to be changed.
    IDirectSoundBuffer* Make(const Bytes& data, WAVEFORMATEX f, DWORD caps = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                                                                       DSBCAPS_CTRLFREQUENCY) {
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = caps;
        d.dwBufferBytes = static_cast<DWORD>(data.size());
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        if (!b) return nullptr;
        buffers_.push_back(b);
        void* p = nullptr;
        DWORD n = 0;
        // A lock from offset 0 over the whole length cannot wrap, so the second pointer and size
        // are not needed.
        EXPECT_EQ(b->Lock(0, d.dwBufferBytes, &p, &n, nullptr, nullptr, 0), DS_OK);
        std::memcpy(p, data.data(), n);
        EXPECT_EQ(b->Unlock(p, n, nullptr, 0), DS_OK);
        return b;
    }

    // A zero timeout only polls. The events here reset themselves, so a true answer also uses up
    // the signal, and a second call tells whether it fired again.
    static bool Signalled(HANDLE e) { return WaitForSingleObject(e, 0) == WAIT_OBJECT_0; }

    IDirectSound8* ds_ = nullptr;
    std::vector<IDirectSoundBuffer*> buffers_;
};

TEST_F(DsTest, OutputOpensAtTheDefaultFormatAndIsSilentWithoutBuffers) {
    host::test::AudioState a = host::test::Audio();
    EXPECT_TRUE(a.open);
    EXPECT_EQ(a.rate, 22050);
    EXPECT_EQ(a.channels, 2);
    // Pull counts frames, so 4 stereo frames come back as 8 samples.
    EXPECT_EQ(Pull(4), std::vector<int16_t>(8, 0));
}

TEST_F(DsTest, BufferAtTheOutputRatePlaysItsSamplesExactly) {
    std::vector<int16_t> s = {100, -100, 32767, -32768, 5, 6};
    IDirectSoundBuffer* b = Make(Pcm(s), Format(2, 22050, 16));
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    // The buffer holds three frames, so the last two of the five pulled are silence.
    std::vector<int16_t> out = Pull(5);
    EXPECT_EQ(out, (std::vector<int16_t>{100, -100, 32767, -32768, 5, 6, 0, 0, 0, 0}));
    // Starts nonzero, so that the 0 below must come from GetStatus.
    DWORD status = 1;
    b->GetStatus(&status);
    EXPECT_EQ(status, 0u);  // a buffer that reached its end without looping stops
}

TEST_F(DsTest, MonoAndEightBitBuffersReachBothChannels) {
    Make(Pcm({1000, -2000}), Format(1, 22050, 16))->Play(0, 0, 0);
    // The bytes 0x81 and 0x7E are +1 and -2 around the middle, or 256 and -512 once widened. Added
    // to the first buffer they give 1000 + 256 = 1256 and -2000 - 512 = -2512.
    Make(Bytes{0x80 + 1, 0x80 - 2, 0x80, 0x80}, Format(1, 22050, 8))->Play(0, 0, 0);
    // 8-bit samples are unsigned around 128 and widen by 256; two buffers add up.
    EXPECT_EQ(Pull(2), (std::vector<int16_t>{1256, 1256, -2512, -2512}));
}

TEST_F(DsTest, SumsAreClippedToSixteenBits) {
    // The two buffers add up to 60000 and -60000, beyond both ends of the 16-bit range.
    Make(Pcm({30000, -30000}), Format(2, 22050, 16))->Play(0, 0, 0);
    Make(Pcm({30000, -30000}), Format(2, 22050, 16))->Play(0, 0, 0);
    EXPECT_EQ(Pull(1), (std::vector<int16_t>{32767, -32768}));
}

// Volume and pan in hundredths of a decibel, and the output expected on each side from an input of
// 20000.
struct GainCase {
    LONG volume;
    LONG pan;
    int16_t left;
    int16_t right;
};

class DsGainTest : public DsTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(DsGainTest, VolumeAndPanAreHundredthsOfADecibel) {
    const GainCase& c = GetParam();
    IDirectSoundBuffer* b = Make(Pcm({20000, 20000}), Format(2, 22050, 16));
    ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
    ASSERT_EQ(b->SetPan(c.pan), DS_OK);
    b->Play(0, 0, DSBPLAY_LOOPING);
    std::vector<int16_t> out = Pull(1);
    // One unit either way is allowed for rounding of the computed gain.
    EXPECT_NEAR(out[0], c.left, 1) << c.volume << " " << c.pan;
    EXPECT_NEAR(out[1], c.right, 1) << c.volume << " " << c.pan;
}

// The factor is 10 to the power of volume / 2000, so -600 gives 0.501 and 20000 becomes 10024. A
// positive pan lowers the left side and a negative one the right. Both add up: -600 with pan -600
// is -1200 on the right, a factor of 0.251, hence 5024.
INSTANTIATE_TEST_SUITE_P(Gains, DsGainTest,
                         ::testing::Values(GainCase{0, 0, 20000, 20000}, GainCase{-600, 0, 10024, 10024},
                                           GainCase{-2000, 0, 2000, 2000}, GainCase{-10000, 0, 0, 0},
                                           GainCase{0, 600, 10024, 20000}, GainCase{0, -2000, 20000, 2000},
                                           GainCase{0, 10000, 0, 20000}, GainCase{-600, -600, 10024, 5024}));

TEST_F(DsTest, ControlsTheBufferWasNotMadeWithAreRefused) {
    IDirectSoundBuffer* b = Make(Pcm({1, 1}), Format(2, 22050, 16), 0);
    EXPECT_EQ(b->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(b->SetPan(100), DSERR_CONTROLUNAVAIL);
    EXPECT_EQ(b->SetFrequency(11025), DSERR_CONTROLUNAVAIL);
    IDirectSoundBuffer* c = Make(Pcm({1, 1}), Format(2, 22050, 16));
    // Volume can only lower the sound, so 1 is already too high; 99 and 100001 lie just outside
    // the accepted frequencies.
    EXPECT_EQ(c->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(c->SetFrequency(99), DSERR_INVALIDPARAM);
    EXPECT_EQ(c->SetFrequency(100001), DSERR_INVALIDPARAM);
    void* n = nullptr;
    // The notification interface is given only to a buffer made with DSBCAPS_CTRLPOSITIONNOTIFY,
    // which this one lacks.
    EXPECT_EQ(b->QueryInterface(IID_IDirectSoundNotify8, &n), E_NOINTERFACE);
}

TEST_F(DsTest, LoopingWrapsAndFrequencyStepsThroughTheBuffer) {
    IDirectSoundBuffer* b = Make(Pcm({1, 1, 2, 2, 3, 3, 4, 4}), Format(2, 22050, 16));
    b->Play(0, 0, DSBPLAY_LOOPING);
    EXPECT_EQ(Pull(6), (std::vector<int16_t>{1, 1, 2, 2, 3, 3, 4, 4, 1, 1, 2, 2}));
    // At twice the output rate every other frame plays; at half, frames are interpolated.
    b->SetCurrentPosition(0);
    b->SetFrequency(44100);
    // Each output frame steps two buffer frames: 0, then 2, then 4, which wraps to 0 in a buffer
    // of four.
    EXPECT_EQ(Pull(3), (std::vector<int16_t>{1, 1, 3, 3, 1, 1}));
    b->SetCurrentPosition(0);
    b->SetFrequency(11025);
    // Each output frame now steps half a buffer frame, to positions 0, 0.5 and 1, so the values
    // are 1, 1.5 and 2. The even indices are the left samples.
    std::vector<int16_t> half = Pull(3);
    EXPECT_EQ(half[0], 1);
    EXPECT_EQ(half[2], 1);  // 1.5 rounds toward the earlier frame
    EXPECT_EQ(half[4], 2);
    DWORD status = 0;
    b->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
}

TEST_F(DsTest, NotificationsFollowThePlayedBytesAndTheStop) {
    IDirectSoundBuffer* b = Make(Pcm(Ramp(64)), Format(2, 22050, 16), DSBCAPS_CTRLPOSITIONNOTIFY);
    void* p = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify8, &p), S_OK);
    auto* notify = static_cast<IDirectSoundNotify8*>(p);
    HANDLE half = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE end = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Offsets are in bytes, 4 to a frame. 127 is the last byte of frame 32 and 255 the last of the
    // buffer, so an event fires once that whole frame has been played.
    DSBPOSITIONNOTIFY n[3] = {{32 * 4 - 1, half}, {64 * 4 - 1, end}, {DSBPN_OFFSETSTOP, stop}};
    ASSERT_EQ(notify->SetNotificationPositions(3, n), DS_OK);
    b->Play(0, 0, DSBPLAY_LOOPING);
    EXPECT_EQ(notify->SetNotificationPositions(3, n), DSERR_INVALIDCALL);  // only while stopped
    // 31 frames are 124 bytes, short of offset 127; the single frame pulled next passes it.
    Pull(31);
    EXPECT_FALSE(Signalled(half));
    Pull(1);
    EXPECT_TRUE(Signalled(half));
    EXPECT_FALSE(Signalled(end));
    // Playback goes from frame 32 to 72, which is frame 8 of the second round.
    Pull(40);  // across the end: the end fires once, the half of the next round not yet
    EXPECT_TRUE(Signalled(end));
    EXPECT_FALSE(Signalled(half));
    EXPECT_FALSE(Signalled(stop));
    b->Stop();
    EXPECT_TRUE(Signalled(stop));
    b->Stop();  // a stopped buffer does not stop again
    EXPECT_FALSE(Signalled(stop));
    // QueryInterface gave a reference of its own, apart from the one that TearDown releases. The
    // events are closed only after Stop, since a playing buffer would go on signalling them.
    notify->Release();
    for (HANDLE e : {half, end, stop}) CloseHandle(e);
}

TEST_F(DsTest, LockStopsAtTheBufferEndAndUnlockWantsItsOwnPointer) {
    IDirectSoundBuffer* b = Make(Bytes(64, 0), Format(2, 22050, 16));
    void* p = nullptr;
    DWORD n = 0;
    // Only 16 bytes are left after offset 48. With no second pointer to take a wrapped part, the
    // lock is cut short there.
    ASSERT_EQ(b->Lock(48, 32, &p, &n, nullptr, nullptr, 0), DS_OK);
    EXPECT_EQ(n, 16u);
    int dummy = 0;
    // A refused Unlock leaves the lock in place, so the right pointer and size still work
    // afterwards.
    EXPECT_EQ(b->Unlock(&dummy, 4, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Unlock(p, 17, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Unlock(p, 16, nullptr, 0), DS_OK);
    // 64 is one past the last byte, so it is no valid start for a lock or for playing, and a lock
    // may not be longer than the buffer.
    EXPECT_EQ(b->Lock(64, 4, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->Lock(0, 65, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetCurrentPosition(64), DSERR_INVALIDPARAM);
}

TEST_F(DsTest, BuffersOfAFormatTheMixerCannotPlayAreRefused) {
    // Each format has one field out of range: too many channels, 24 bits, too high a rate, no
    // channels. The size is valid, so the format alone causes the refusal.
    for (WAVEFORMATEX f : {Format(6, 22050, 16), Format(2, 22050, 24), Format(2, 200000, 16), Format(0, 22050, 16)}) {
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwBufferBytes = 1024;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_BADFORMAT) << f.nChannels << " " << f.nSamplesPerSec;
        EXPECT_EQ(b, nullptr);
    }
    WAVEFORMATEX f = Format(2, 22050, 16);
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    // The format is good here, so a missing size has an error of its own, distinct from
    // DSERR_BADFORMAT.
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);  // no bytes
}

TEST_F(DsTest, PrimaryFormatReopensTheOutput) {
    // A primary buffer is described without size or format; the format comes from SetFormat
    // afterwards.
    DSBUFFERDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DSBCAPS_PRIMARYBUFFER;
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
    WAVEFORMATEX f = Format(1, 44100, 16);
    ASSERT_EQ(primary->SetFormat(&f), DS_OK);
    EXPECT_EQ(host::test::Audio().rate, 44100);
    EXPECT_EQ(host::test::Audio().channels, 1);
    // The buffer has the new output rate, so no resampling blurs the result: (100 + 300) / 2 =
    // 200, then silence after its single frame.
    Make(Pcm({100, 300}), Format(2, 44100, 16))->Play(0, 0, 0);
    EXPECT_EQ(Pull(2), (std::vector<int16_t>{200, 0}));  // stereo mixed down to mono
    void* b8 = nullptr;
    EXPECT_EQ(primary->QueryInterface(IID_IDirectSoundBuffer8, &b8), E_NOINTERFACE);
    // Not made through Make, so the fixture would not release it.
    primary->Release();
}

TEST_F(DsTest, OutsideTestsTheHostClockPullsTheOutput) {
    // Here the clock draws the sound instead of Pull. At 22050 Hz the 1000 frames last about 45
    // ms, so the buffer still plays at 40 ms and has ended at 50 ms.
    host::test::UseManualClock(true);
    host::test::UseAudioClock(true);
    IDirectSoundBuffer* b = Make(Pcm(Ramp(1000)), Format(2, 22050, 16));
    b->Play(0, 0, 0);
    DWORD status = 0;
    host::test::AdvanceClock(40);  // 882 frames
    b->GetStatus(&status);
    EXPECT_EQ(status, DSBSTATUS_PLAYING);
    host::test::AdvanceClock(10);  // 1102
    b->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    host::test::UseAudioClock(false);
    host::test::UseManualClock(false);
}

// ---- the device object

class Ds8Test : public SoundTest {};

TEST_F(Ds8Test, InitializeSetsThePrimaryFormatFromTheSettings) {
    qgapp.Config.nPcmRate = 44100;
    qgapp.Config.nPcmBit = 8;  // block align 2, 88200 bytes a second
    CqDs8 ds;
    ASSERT_TRUE(ds.Initialize());
    EXPECT_NE(ds.GetDevice(), nullptr);
    EXPECT_EQ(host::test::Audio().rate, 44100);
    EXPECT_EQ(host::test::Audio().channels, 2);
    EXPECT_TRUE(Reports().empty());
}

// One way for Initialize to fail. A null failCall forces no call to fail; the case then relies on
// the missing window or the channel count.
struct FailCase {
    const char* name;
    const char* failCall;
    int32_t channels;
    bool window;
    const char* message;
};

class Ds8FailTest : public Ds8Test, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Ds8FailTest, AFailedStepReportsItAndTheNotice) {
    const FailCase& c = GetParam();
    if (c.failCall) host::test::FailCall(c.failCall);
    qgapp.Config.nPcmChannel = c.channels;
    HWND window = qgapp.hWnd;
    if (!c.window) qgapp.hWnd = nullptr;
    CqDs8 ds;
    EXPECT_FALSE(ds.Initialize());
    // The fixture's window is put back right after the call, before anything else can need it.
    qgapp.hWnd = window;
    EXPECT_EQ(ds.GetDevice(), nullptr);
    EXPECT_EQ(Reports(), (std::vector<std::string>{c.message, "DirectX8（DirectX Audio）が使用できません"}));
    // The output must be closed even when the failing step comes after the device was created.
    EXPECT_FALSE(host::test::Audio().open);
}

// An audio output that does not open shows up as a failed DirectSoundCreate8, so the first two
// cases expect the same text. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, Ds8FailTest,
    ::testing::Values(
        FailCase{"NoDevice", "DirectSoundCreate8", 2, true, "DirectSoundCreate8 failed (in CqDs8::Initialize)"},
        FailCase{"NoAudioOutput", "OpenAudio", 2, true, "DirectSoundCreate8 failed (in CqDs8::Initialize)"},
        FailCase{"NoWindow", nullptr, 2, false, "SetCooperativeLevel failed (in CqDs8::Initialize)"},
        FailCase{"NoPrimary", "CreateSoundBuffer", 2, true, "CreateSoundBuffer failed (in CqDs8::Initialize)"},
        FailCase{"NoChannels", nullptr, 0, true, "SetFormat failed (in CqDs8::Initialize)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pavo::test
