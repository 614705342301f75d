// Sound objects, streams and their refill threads, and the sound facade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CqArc.h"
#include "core/CqBup.h"
#include "core/engine.h"
#include "sound/CqDSB.h"
#include "sound/CqExpWav.h"
#include "sound/CqSQ.h"
#include "tests/sound/media.h"
#include "tests/sound/sndfixture.h"
#include "vm/CqTsk.h"
#include "vm/CqTskMng.h"

namespace pavo::test {
namespace {

// With pcm_buf_size 1 a 22050 Hz stereo stream has a buffer of 89088 bytes: 16 chunks of
// 5568 bytes, 1392 frames each.
constexpr int32_t kBufferBytes = 89088;
// Each chunk that has been played brings one notification, and the refill thread then writes one
// chunk.
constexpr int32_t kChunk = kBufferBytes / 16;
// A stereo frame of 16-bit samples has 4 bytes.
constexpr int32_t kChunkFrames = kChunk / 4;

// A test adds entries to arc_, calls Write and then opens them by their numbers from snd.arc. Pull
// stands in for the playing hardware: sound advances only when a test asks for frames.
class SndTest : public SoundTest {
protected:
    void SetUp() override {
        SoundTest::SetUp();
        // Set before the sound starts, because all the chunk numbers in these tests rest on a
        // buffer of one second.
        qgapp.Config.nPcmBufSize = 1;
        ASSERT_TRUE(StartSound());
    }
    void TearDown() override {
        // Only one test makes a task manager; for the others this deletes a null pointer, which
        // does nothing.
        delete qgapp.pTskMng;
        qgapp.pTskMng = nullptr;
        SoundTest::TearDown();
    }

    CqSnd& Snd() { return *qgapp.pSnd; }
    // Answers null for an id that is empty or holds another kind of object.
    CqDSB* Obj(int32_t id) { return dynamic_cast<CqDSB*>(Snd().GetTable()->Get(id)); }
    void Write() { arc_.WriteTo(dir_ / "snd.arc"); }
    // A 22050 Hz stereo wave entry of the ramp; answers its number.
    int AddRamp(int32_t frames) { return arc_.AddWave(Pcm(Ramp(frames)), 2, 22050, 16); }

    // Pulls one chunk and waits until the refill thread has handled its notification.
    // The write cursor then stands k chunks after where the first fill left it.
    std::vector<int16_t> PlayChunk(CqDSB* o, int32_t k, int32_t firstFill = 0) {
        std::vector<int16_t> out = Pull(kChunkFrames);
        int64_t played = int64_t{k} * kChunk;
        EXPECT_TRUE(WaitFor([&] {
            // Waits for both the played count and the write cursor, since the refill happens on
            // another thread after Pull has returned. With a first fill of 11136 bytes, chunk 15
            // puts the cursor at 11136 + 83520 - 89088 = 5568. A stream that has stopped no longer
            // has to reach its cursor.
            return o->GetPlayed() == played &&
                   (o->GetWriteCursor() == (firstFill + played) % kBufferBytes ||
                    !(o->GetFlags() & SF_SND_PLAYING));
        })) << "chunk " << k;
        return out;
    }
    // The numbers count chunks since the sound was started, so a later call must go on where the
    // last one ended. A first fill of the whole buffer is assumed.
    std::vector<int16_t> PlayChunks(CqDSB* o, int32_t from, int32_t to) {
        std::vector<int16_t> out;
        for (int32_t k = from; k <= to; ++k) {
            std::vector<int16_t> c = PlayChunk(o, k);
            out.insert(out.end(), c.begin(), c.end());
        }
        return out;
    }

    ArcWriter arc_;
};

TEST_F(SndTest, StreamBuffersHoldWholeChunksOfTheSettingsSeconds) {
    struct Case {
        int rate, align, seconds, bytes;
    };
    // Each size is the byte rate times the seconds, raised to a multiple of 1024, which makes 16
    // equal chunks. 22050 * 4 is 88200 and becomes 87 * 1024 = 89088; 8000 becomes 8192; 0 seconds
    // stay 0.
    const Case cases[] = {{22050, 4, 3, 265216}, {44100, 4, 3, 529408}, {22050, 4, 1, kBufferBytes},
                          {8000, 1, 1, 8192}, {22050, 4, 0, 0}};
    // The calculation needs no open sound, so the object is never created.
    CqDSBStm o;
    for (const Case& c : cases) {
        WAVEFORMATEX f{};
        f.nBlockAlign = static_cast<WORD>(c.align);
        f.nSamplesPerSec = static_cast<DWORD>(c.rate);
        EXPECT_EQ(o.CalcBufferBytes(c.seconds, f), c.bytes) << c.rate << " " << c.seconds;
    }
}

TEST_F(SndTest, StaticEffectPlaysWholeStaysLoadedAndReplaysFromItsStart) {
    AddRamp(100);
    Write();
    ASSERT_TRUE(Snd().OpenStatic(5, "snd.arc", 0, CATEGORY_SER));
    ASSERT_NE(Obj(5), nullptr);
    // A static sound is loaded whole and has no refill thread, hence no notification object.
    EXPECT_EQ(Obj(5)->GetNotify(), nullptr);
    EXPECT_EQ(Obj(5)->GetBufferBytes(), 400);
    Snd().Tick();
    ASSERT_TRUE(Snd().Exists(5));  // loaded, not playing, kept
    // A null file name plays what is already loaded under the id.
    ASSERT_TRUE(Snd().Play(5, nullptr, 0, CATEGORY_SER));
    EXPECT_EQ(Pull(100), Ramp(100));
    // After its end the sound gives silence: 3 frames of two samples.
    EXPECT_EQ(Pull(3), std::vector<int16_t>(6, 0));
    Snd().Tick();
    ASSERT_TRUE(Snd().Exists(5));
    EXPECT_FALSE(Snd().GetFlags(5) & SF_SND_PLAYING);
    ASSERT_TRUE(Snd().Play(5, nullptr, 0, CATEGORY_SER | SF_SND_LOOP));
    EXPECT_EQ(Snd().GetFlags(5) & (SF_SND_LOOP | SF_SND_STREAM), SF_SND_LOOP | SF_SND_STREAM);
    std::vector<int16_t> twice = Ramp(100);
    twice.insert(twice.end(), twice.begin(), twice.end());
    // 200 frames from a sound of 100 show both that the replay began at the start and that the
    // loop joins without a gap.
    EXPECT_EQ(Pull(200), twice);
}

TEST_F(SndTest, StreamShorterThanItsBufferStopsAtTheFirstChunkAndGoes) {
    AddRamp(1000);
    Write();
    ASSERT_TRUE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM));
    CqDSB* o = Obj(3);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetBufferBytes(), kBufferBytes);
    std::vector<int16_t> expected = Ramp(1000);
    // The data ends after 1000 of the chunk's 1392 frames, and the rest must be zeros.
    expected.resize(2 * kChunkFrames, 0);
    EXPECT_EQ(PlayChunk(o, 1), expected);
    ASSERT_TRUE(WaitFor([&] { return !(o->GetFlags() & SF_SND_PLAYING); }));
    // The thread ends by itself once the stream has stopped; the object stays until the next tick
    // removes it.
    EXPECT_TRUE(WaitFor([&] { return !o->GetNotify()->IsThreadRunning(); }));
    Snd().Tick();
    EXPECT_FALSE(Snd().Exists(3));
}

TEST_F(SndTest, StreamRefillsAChunkAtATimeAcrossTheBufferEnd) {
    AddRamp(40 * kChunkFrames);  // two and a half buffers
    Write();
    ASSERT_TRUE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM));
    CqDSB* o = Obj(3);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->GetWriteCursor(), 0);  // the whole-buffer first fill wraps to 0
    // 40 chunks through a buffer of 16 cross its end twice.
    std::vector<int16_t> out = PlayChunks(o, 1, 40);
    EXPECT_TRUE(out == Ramp(40 * kChunkFrames)) << "first difference at sample "
                                                 << (std::mismatch(out.begin(), out.end(), Ramp(40 * kChunkFrames).begin()).first - out.begin());
    EXPECT_FALSE(o->GetFlags() & SF_SND_PLAYING);  // stopped at the chunk that ends the data
}

TEST_F(SndTest, LoopingStreamWrapsToItsStartAndNeverStops) {
    // 3000 frames are 12000 bytes, no multiple of the 5568-byte chunk, so the data starts over in
    // the middle of chunks.
    AddRamp(3000);
    Write();
    ASSERT_TRUE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM | SF_SND_LOOP));
    CqDSB* o = Obj(3);
    // 36 chunks are 50112 frames, nearly 17 passes through the data.
    std::vector<int16_t> out = PlayChunks(o, 1, 36);
    std::vector<int16_t> ramp = Ramp(3000);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], ramp[i % ramp.size()]) << "sample " << i;
    }
    EXPECT_TRUE(o->GetFlags() & SF_SND_PLAYING);
    Snd().Tick();
    EXPECT_TRUE(Snd().Exists(3));
}

TEST_F(SndTest, PauseKeepsTheRefillThreadAndResumesWhereItStopped) {
    AddRamp(40 * kChunkFrames);
    Write();
    ASSERT_TRUE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM));
    CqDSB* o = Obj(3);
    // Pull is used instead of PlayChunk, which would wait for the refill, and the pause is meant
    // to come before that.
    std::vector<int16_t> out = Pull(kChunkFrames);
    Snd().Pause(3, 1);  // right after the notification: the played chunk is still refilled
    EXPECT_TRUE(WaitFor([&] { return o->GetWriteCursor() == kChunk; }));
    EXPECT_EQ(Pull(50), std::vector<int16_t>(100, 0));
    Snd().Tick();
    // A paused stream still counts as playing, which is why the tick doesn't delete it.
    EXPECT_EQ(Snd().GetFlags(3) & (SF_SND_PLAYING | SF_SND_PAUSED), SF_SND_PLAYING | SF_SND_PAUSED);
    EXPECT_TRUE(o->GetNotify()->IsThreadRunning());
    Snd().Pause(3, 0);
    // The count goes on with chunk 2: the 50 silent frames pulled during the pause aren't part of
    // the played bytes.
    std::vector<int16_t> rest = PlayChunks(o, 2, 20);
    out.insert(out.end(), rest.begin(), rest.end());
    std::vector<int16_t> ramp = Ramp(20 * kChunkFrames);
    EXPECT_TRUE(out == ramp);
    EXPECT_TRUE(o->GetNotify()->IsThreadRunning());
}

TEST_F(SndTest, StopAndDeletionEndTheRefillThread) {
    AddRamp(40 * kChunkFrames);
    Write();
    ASSERT_TRUE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM));
    CqDSB* o = Obj(3);
    PlayChunk(o, 1);
    Snd().Stop(3);
    EXPECT_TRUE(WaitFor([&] { return !o->GetNotify()->IsThreadRunning(); }));
    // A stream that never played, and one that is paused, end their threads on deletion.
    ASSERT_TRUE(Snd().Open(4, "snd.arc", 0, CATEGORY_SER));
    ASSERT_TRUE(Snd().Play(6, "snd.arc", 0, CATEGORY_VOICE | SF_SND_PAUSED));
    EXPECT_TRUE(Obj(4)->GetNotify()->IsThreadRunning());
    Snd().Delete(4);
    Snd().Delete(6);
    // Closing the object directly leaves it in the table, so its cleared state can be looked at.
    Obj(3)->Close();
    EXPECT_EQ(Obj(3)->GetNotify(), nullptr);
    EXPECT_EQ(Obj(3)->GetFlags(), 0u);
    EXPECT_TRUE(Reports().empty());
}

// A wave decoder that can hold the refill thread inside Read and tells where it was freed.
class GatedWav : public CqExpWav {
public:
    // Shared between the test and the refill thread. The test sets shut and waits for waiting; the
    // destructor reports through freed and freedOn. The mutex guards the fields and every change
    // wakes the waiting side.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool shut = false;     // Read waits while shut
        bool waiting = false;  // a Read is waiting
        bool freed = false;
        std::thread::id freedOn;
        template <class Condition>
        bool Await(Condition done) {
            // Gives up after 20 s and answers false, so a thread that hangs fails the test instead
            // of blocking it. The condition runs with the mutex held and may read the fields
            // directly.
            std::unique_lock<std::mutex> lock(m);
            return cv.wait_for(lock, std::chrono::seconds(20), done);
        }
        void Set(bool* field, bool value) {
            // The change is made under the mutex, so a thread that is just about to wait can't
            // miss it.
            std::lock_guard<std::mutex> lock(m);
            *field = value;
            cv.notify_all();
        }
    };
    explicit GatedWav(Gate* gate) : gate_(gate) {}
    ~GatedWav() override {
        std::lock_guard<std::mutex> lock(gate_->m);
        gate_->freed = true;
        // The thread is noted because the test has to tell whether the refill thread or the test's
        // own thread freed the decoder.
        gate_->freedOn = std::this_thread::get_id();
        gate_->cv.notify_all();
    }
    int32_t Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) override {
        {
            // The inner block gives the mutex back before the real read, so the read itself runs
            // without it.
            std::unique_lock<std::mutex> lock(gate_->m);
            // With the gate open this sets false and the wait returns at once, so reads before and
            // after the test's hold pass straight through.
            gate_->waiting = gate_->shut;
            gate_->cv.notify_all();
            gate_->cv.wait(lock, [this] { return !gate_->shut; });
        }
        return CqExpWav::Read(position, bytes, dest, reported, loop);
    }

private:
    // Borrowed, so the gate must live until the decoder's destructor has run.
    Gate* gate_;
};

// A wave stream whose first decoder is gated.
class GatedStm : public CqDSBStm {
public:
    explicit GatedStm(GatedWav::Gate* gate) : gate_(gate) {}

protected:
    CqExp* MakeExp(int type) override {
        // After the first decoder gate_ is null, so a stream created again in the same object gets
        // an ordinary decoder and isn't held up.
        if (!gate_) return CqDSBStm::MakeExp(type);
        auto* e = new GatedWav(gate_);
        gate_ = nullptr;
        return e;
    }

private:
    GatedWav::Gate* gate_;
};

// A refill thread that outlives the 100 polls keeps what it uses: Release reports and returns,
// the object or another one plays on, and the thread frees the old stream when its call returns.
TEST_F(SndTest, ReleaseLeavesARefillThreadThatDoesNotEndItsStream) {
    AddRamp(40 * kChunkFrames);
    Write();
    const char* const kGoAhead = "Go ahead with TerminateThread (in CqDSNotify::Release)";
    struct Case {
        bool inReport;     // held in its Lock failure's report, else in the decoder's Read
        bool createAgain;  // the object is made again, else deleted and another sound plays
    };
    // The case missing here is a thread held in the report while the object is created again.
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.inReport ? "report" : "Read") + (c.createAgain ? ", created again" : ", deleted"));
        host::test::ClearMessageBoxes();
        // Declared inside the loop, so each case must see the decoder freed before the gate goes
        // away.
        GatedWav::Gate gate;
        auto* o = new GatedStm(&gate);
        ASSERT_TRUE(Snd().GetTable()->Set(3, o));
        ASSERT_TRUE(o->Create("snd.arc", 0, CATEGORY_BGM | SF_SND_STREAM));
        ASSERT_EQ(Snd().GetTable()->Dispatch(3, SM_PLAY, nullptr), 1);
        if (c.inReport) {
            // The box of the failed Lock is answered only when the gate opens, which holds the
            // refill thread in its report. The other text comes from Release on the test's own
            // thread and must be answered at once, or the test would wait for itself.
            host::test::SetMessageBoxResponder([&](const host::test::MessageBoxRecord& r) {
                if (r.text != kGoAhead) {
                    gate.Set(&gate.waiting, true);
                    gate.Await([&] { return !gate.shut; });
                }
                return 1;
            });
            // Set after the stream has been created and started, so that the failure meets the
            // refill and not the first fill.
            host::test::FailCall("IDirectSoundBuffer8::Lock");
        }
        // Shut only now, because creating the stream also reads through the gated decoder, on this
        // thread.
        gate.Set(&gate.shut, true);  // also holds the report
        Pull(kChunkFrames);
        // Goes on only when the refill thread is surely held; otherwise Release might find it
        // already finished.
        ASSERT_TRUE(gate.Await([&] { return gate.waiting; }));

        CqDSB* next = o;
        if (c.createAgain) {
            // Creating again releases the old stream while its thread is still inside a call.
            ASSERT_TRUE(o->Create("snd.arc", 0, CATEGORY_BGM | SF_SND_STREAM));
            EXPECT_EQ(o->GetFlags(), CATEGORY_BGM | SF_SND_STREAM);
            ASSERT_EQ(Snd().GetTable()->Dispatch(3, SM_PLAY, nullptr), 1);
        } else {
            Snd().Delete(3);
            ASSERT_TRUE(Snd().Play(4, "snd.arc", 0, CATEGORY_BGM));
            next = Obj(4);
        }
        std::vector<host::test::MessageBoxRecord> boxes = host::test::MessageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, kGoAhead);
        EXPECT_EQ(boxes.back().caption, "test");
        if (c.inReport) {
            // The refill thread's Lock report comes first, then the one from Release.
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_EQ(boxes[0].text, "Lock failed (in CqDSB::Lock)");
            EXPECT_EQ(boxes[0].caption, "Error");  // from the refill thread: the plain box
        } else {
            EXPECT_EQ(boxes.size(), 1u);
        }
        // 18 chunks are more than a buffer, so the new sound has been refilled and hasn't been
        // disturbed by the old thread.
        EXPECT_TRUE(PlayChunks(next, 1, 18) == Ramp(18 * kChunkFrames));

        EXPECT_FALSE(gate.freed);
        gate.Set(&gate.shut, false);
        ASSERT_TRUE(gate.Await([&] { return gate.freed; }));
        // The decoder must be freed by the thread that was still using it, not by Release.
        EXPECT_NE(gate.freedOn, std::this_thread::get_id());
        // The responder refers to the local gate, so it has to go before the loop's scope ends.
        host::test::SetMessageBoxResponder(nullptr);
        // Each case leaves only one of the two ids in use; deleting the empty one has to be
        // harmless.
        Snd().Delete(3);
        Snd().Delete(4);
    }
}

TEST_F(SndTest, PlayingAPlayedEffectStreamAgainStartsItOver) {
    AddRamp(40 * kChunkFrames);
    Write();
    ASSERT_TRUE(Snd().Open(4, "snd.arc", 0, CATEGORY_SER));
    ASSERT_TRUE(Snd().Play(4, nullptr, 0, CATEGORY_SER));
    // Moves the stream on, so that a replay that merely continued would be noticed.
    PlayChunks(Obj(4), 1, 3);
    ASSERT_TRUE(Snd().Play(4, nullptr, 0, CATEGORY_SER));
    CqDSB* o = Obj(4);
    EXPECT_TRUE(o->GetNotify()->IsThreadRunning());
    // Both the count and the ramp begin again at the start, and 18 chunks take the new run past a
    // full buffer.
    EXPECT_TRUE(PlayChunks(o, 1, 18) == Ramp(18 * kChunkFrames));
}

// The replay of a played stream keeps what the script set, also after its fades ended.
TEST_F(SndTest, ReplayedStreamKeepsItsVolumePanAndFrequency) {
    AddRamp(40 * kChunkFrames);
    Write();
    const uint32_t controls = SF_SND_VOLUME | SF_SND_PAN | SF_SND_FREQUENCY;
    ASSERT_TRUE(Snd().Open(4, "snd.arc", 0, CATEGORY_SER | controls));
    ASSERT_TRUE(Snd().Play(4, nullptr, 0, CATEGORY_SER | controls));
    // The three fades last one tick, so the first tick brings them to their ends.
    Snd().FadeVolume(4, 1000, 300, 1, 0);
    Snd().FadePan(4, 0, -800, 1, 0);
    Snd().FadeFrequency(4, 22050, 11025, 1, 0);
    Snd().Tick();
    Snd().Tick();
    // Only the pan and frequency bits are cleared at the end of a fade; the volume bit stays.
    ASSERT_FALSE(Snd().GetFlags(4) & (SF_SND_PAN | SF_SND_FREQUENCY));  // the fades ended
    const int32_t volume = Snd().GetVolume(4), pan = Snd().GetPan(4), frequency = Snd().GetFrequency(4);
    Pull(kChunkFrames);
    // The call passes all three control bits again, yet the finished fades must not start over.
    ASSERT_TRUE(Snd().Play(4, nullptr, 0, CATEGORY_SER | controls));
    EXPECT_EQ(Snd().GetVolume(4), volume);
    EXPECT_EQ(Snd().GetPan(4), pan);
    EXPECT_EQ(Snd().GetFrequency(4), frequency);
    EXPECT_FALSE(Snd().GetFlags(4) & (SF_SND_PAN | SF_SND_FREQUENCY));
    // One more tick would show a fader that had been reset by the replay.
    Snd().Tick();
    EXPECT_EQ(Snd().GetVolume(4), volume);
    EXPECT_EQ(Snd().GetPan(4), pan);
}

// Row 230 stores the script's bits; the playing, paused and closing bits stay the object's.
TEST_F(SndTest, FlagsRowKeepsTheBitsTheObjectOwns) {
    AddRamp(40 * kChunkFrames);
    Write();
    ASSERT_TRUE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM));
    CqDSB* o = Obj(3);
    // The script tries to set the closing and paused bits and leaves out the playing bit. None of
    // the three may take effect.
    Snd().SetFlags(3, CATEGORY_BGM | SF_SND_STREAM | SF_SND_CLOSING | SF_SND_PAUSED);
    EXPECT_EQ(Snd().GetFlags(3) & CqDSB::kOwnBits, SF_SND_PLAYING);
    PlayChunks(o, 1, 3);
    EXPECT_TRUE(o->GetNotify()->IsThreadRunning());
    // Even a row of zeros can't stop the sound; only Stop does.
    Snd().SetFlags(3, 0);
    EXPECT_TRUE(Snd().GetFlags(3) & SF_SND_PLAYING);
    Snd().Stop(3);
    EXPECT_FALSE(Snd().GetFlags(3) & SF_SND_PLAYING);
}

TEST_F(SndTest, VolumeFollowsTheFaderUnderTheChannelCeiling) {
    // All samples are 20000, so a single pulled frame shows the volume in force.
    arc_.AddWave(Pcm(std::vector<int16_t>(2000, 20000)), 2, 22050, 16);
    Write();
    qgapp.nVolume[1] = -600;
    ASSERT_TRUE(Snd().OpenStatic(2, "snd.arc", 0, CATEGORY_SER | SF_SND_VOLUME));
    Snd().FadeVolume(2, 0, 1000, 30, 0);
    ASSERT_TRUE(Snd().Play(2, nullptr, 0, CATEGORY_SER | SF_SND_LOOP));
    EXPECT_EQ(Pull(1), (std::vector<int16_t>{0, 0}));  // the fade starts at -10000
    for (int i = 0; i < 15; ++i) Snd().Tick();
    // Half of the 30 ticks bring the script's volume to 500, which is -5000 in hundredths of a
    // decibel: 20000 * 10^(-50 / 20) = 63.
    EXPECT_EQ(Snd().GetVolume(2), 500);
    EXPECT_NEAR(Pull(1)[0], 63, 1);  // -5000: under the ceiling
    for (int i = 0; i < 20; ++i) Snd().Tick();
    EXPECT_EQ(Snd().GetVolume(2), 1000);
    // -600 is 6 dB down: 20000 * 10^(-6 / 20) = 10024. The script still reads its own 1000, since
    // the ceiling applies only to what is heard.
    EXPECT_NEAR(Pull(1)[0], 10024, 1);  // the fader is at 0, the channel holds it at -600
    EXPECT_TRUE(Snd().GetFlags(2) & SF_SND_VOLUME);
    EXPECT_EQ(Obj(2)->GetParam(0), -600);
    qgapp.nVolume[1] = 0;  // the volume dialog: the next tick takes it
    Snd().Tick();
    EXPECT_EQ(Pull(1)[0], 20000);
}

TEST_F(SndTest, PanAndFrequencyFadesEndAndClearTheirBits) {
    arc_.AddWave(Pcm(std::vector<int16_t>(2000, 20000)), 2, 22050, 16);
    Write();
    ASSERT_TRUE(Snd().OpenStatic(2, "snd.arc", 0, CATEGORY_SER | SF_SND_PAN | SF_SND_FREQUENCY));
    ASSERT_TRUE(Snd().Play(2, nullptr, 0, CATEGORY_SER | SF_SND_LOOP));
    EXPECT_EQ(Snd().GetFrequency(2), 22050);
    Snd().FadePan(2, 0, 1000, 1, 0);
    // The target lies above the limit of 100000, where the frequency is held at the end.
    Snd().FadeFrequency(2, 22050, 200000, 5, 0);
    Snd().Tick();
    EXPECT_FALSE(Snd().GetFlags(2) & SF_SND_PAN);
    EXPECT_EQ(Snd().GetPan(2), 1000);
    EXPECT_EQ(Pull(1), (std::vector<int16_t>{0, 20000}));  // full right
    // With the tick above these make the fade's 5 ticks. The bit is tested before each one, so it
    // must last until the final tick.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(Snd().GetFlags(2) & SF_SND_FREQUENCY);
        Snd().Tick();
    }
    EXPECT_FALSE(Snd().GetFlags(2) & SF_SND_FREQUENCY);
    EXPECT_EQ(Snd().GetFrequency(2), 100000);
}

TEST_F(SndTest, ObjectsWithoutAFaderAnswerNeutralValuesAndIgnoreFades) {
    AddRamp(100);
    Write();
    ASSERT_TRUE(Snd().OpenStatic(2, "snd.arc", 0, CATEGORY_SER));
    CqObjParam b{};
    // A fade from silence to full volume over 10 ticks, which would be heard at once if the object
    // followed it.
    b.vec[0][0] = -10000.0f;
    b.vec[1][0] = 0.0f;
    b.arg[0] = 10;
    // The message is answered with 1 although the object has no volume control, so the answer
    // doesn't mean that a fade began.
    EXPECT_EQ(Snd().GetTable()->Dispatch(2, SM_FADE_VOLUME, &b), 1);
    EXPECT_FALSE(Snd().GetFlags(2) & SF_SND_VOLUME);
    // 1000 is the script's full volume; an object without a fader and an empty id give the same
    // answers.
    EXPECT_EQ(Snd().GetVolume(2), 1000);
    EXPECT_EQ(Snd().GetPan(2), 0);
    EXPECT_EQ(Snd().GetFrequency(2), 0);
    Snd().Play(2, nullptr, 0, CATEGORY_SER);
    EXPECT_EQ(Pull(1), (std::vector<int16_t>{1, -1}));
    // An empty id.
    EXPECT_EQ(Snd().GetVolume(9), 1000);
    EXPECT_EQ(Snd().GetPan(9), 0);
    EXPECT_EQ(Snd().GetFrequency(9), 0);
}

TEST_F(SndTest, SilentStartBeginsAtMinus10000AndTheFirstTickAppliesTheFader) {
    arc_.AddWave(Pcm(std::vector<int16_t>(2000, 20000)), 2, 22050, 16);
    Write();
    ASSERT_TRUE(Snd().OpenStatic(2, "snd.arc", 0, CATEGORY_SER | SF_SND_VOLUME | SF_SND_SILENT));
    ASSERT_TRUE(Snd().Play(2, nullptr, 0, CATEGORY_SER | SF_SND_LOOP));
    // Playing uses the bit up, so it affects only the start.
    EXPECT_FALSE(Snd().GetFlags(2) & SF_SND_SILENT);
    EXPECT_EQ(Pull(1), (std::vector<int16_t>{0, 0}));
    Snd().Tick();
    EXPECT_EQ(Pull(1), (std::vector<int16_t>{20000, 20000}));
}

TEST_F(SndTest, PlayOpensStreamsOrPlaysTheLoadedEffect) {
    AddRamp(100);                        // 0
    arc_.AddMp3(Bytes(100, 0));          // 1: an MP3 entry (not decodable)
    arc_.AddPicture(1, 1, {1, 2, 3});    // 2: no sound
    Write();
    // An effect plays only what is loaded under its id; the file name given here doesn't make it
    // load one.
    EXPECT_FALSE(Snd().Play(1, "snd.arc", 0, CATEGORY_SER));  // no effect loaded there
    EXPECT_FALSE(Snd().Play(1, "snd.arc", 2, CATEGORY_BGM));
    EXPECT_FALSE(Snd().Exists(1));

    ArcWriter voices;
    // The missing entries only put the wave at number 1204, so that the stored voice number can be
    // told from a default.
    for (int i = 0; i < 1204; ++i) voices.AddMissing();
    voices.AddWave(Pcm(Ramp(10)), 2, 22050, 16);
    voices.WriteTo(dir_ / "voice.arc");
    ASSERT_TRUE(Snd().Play(7, "voice.arc", 1204, CATEGORY_VOICE));
    EXPECT_EQ(qgapp.nVoiceNo, 1204);
    // The volume and stream bits weren't passed in; Play adds them for a voice.
    EXPECT_EQ(Snd().GetFlags(7) & (SF_SND_VOLUME | SF_SND_STREAM | SF_SND_PLAYING),
              SF_SND_VOLUME | SF_SND_STREAM | SF_SND_PLAYING);

    // Music into an id that holds a loaded effect replaces the effect.
    ASSERT_TRUE(Snd().OpenStatic(4, "snd.arc", 0, CATEGORY_SER));
    ASSERT_TRUE(Snd().Play(4, "snd.arc", 0, CATEGORY_BGM));
    ASSERT_NE(Obj(4)->GetNotify(), nullptr);
    EXPECT_EQ(SoundCategory(Snd().GetFlags(4)), CATEGORY_BGM);

    // Starting paused.
    ASSERT_TRUE(Snd().Play(5, "snd.arc", 0, CATEGORY_SE_STREAM | SF_SND_PAUSED));
    EXPECT_EQ(Snd().GetFlags(5) & (SF_SND_PLAYING | SF_SND_PAUSED), SF_SND_PLAYING | SF_SND_PAUSED);

    // OpenStatic wants the effect category and a wave entry.
    ASSERT_TRUE(Snd().OpenStatic(8, "snd.arc", 0, CATEGORY_SER));
    // A wrong category is turned away before the id is touched, so the loaded effect stays. The
    // entry of the wrong kind below is found out later, when the old effect is already gone.
    EXPECT_FALSE(Snd().OpenStatic(8, "snd.arc", 0, CATEGORY_BGM));
    EXPECT_TRUE(Snd().Exists(8));
    EXPECT_FALSE(Snd().OpenStatic(8, "snd.arc", 1, CATEGORY_SER));
    EXPECT_FALSE(Snd().Exists(8));
}

TEST_F(SndTest, OpenLoadsEffectsAsStreamsAndOtherCategoriesAsStaticObjects) {
    AddRamp(100);
    Write();
    ASSERT_TRUE(Snd().Open(1, "snd.arc", 0, CATEGORY_SER));
    EXPECT_NE(Obj(1)->GetNotify(), nullptr);
    EXPECT_TRUE(Snd().GetFlags(1) & SF_SND_STREAM);
    ASSERT_TRUE(Snd().Open(2, "snd.arc", 0, CATEGORY_BGM));
    EXPECT_EQ(Obj(2)->GetNotify(), nullptr);
    Snd().Tick();
    // Neither object is playing, but an effect is kept for later use.
    EXPECT_TRUE(Snd().Exists(1));
    EXPECT_FALSE(Snd().Exists(2));  // not playing: gone at the next tick
    ASSERT_TRUE(Snd().Play(1, nullptr, 0, CATEGORY_SER));
    EXPECT_TRUE(Snd().GetFlags(1) & SF_SND_PLAYING);
}

TEST_F(SndTest, AFailedCreateLeavesAnEmptyObjectUntilTheNextTick) {
    AddRamp(100);
    Write();
    host::test::FailCall("CreateSoundBuffer");
    EXPECT_FALSE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM));
    // A failure is reported once, by the step that failed.
    EXPECT_EQ(Reports(), (std::vector<std::string>{"CreateSoundBuffer failed (in CqDSB::Create)"}));
    ASSERT_TRUE(Snd().Exists(3));
    // The object is in the table but without flags, so it counts as not playing and the next tick
    // removes it.
    EXPECT_EQ(Snd().GetFlags(3), 0u);
    EXPECT_EQ(Snd().GetTable()->Dispatch(3, SM_PLAY, nullptr), 0);
    Snd().Tick();
    EXPECT_FALSE(Snd().Exists(3));
    // The notifications of a stream.
    const std::pair<const char*, const char*> failures[] = {
        {"CreateEventA", "SetNotificationPositions failed (in CqDSNotify::Create)"},
        {"CreateThread", "CreateThread failed (in CqDSNotify::Create)"},
    };
    // The object of the failed call above is still under the id when the next pass begins, so each
    // Play also has to replace an empty object.
    for (const auto& [call, report] : failures) {
        host::test::ClearMessageBoxes();
        host::test::FailCall(call);
        EXPECT_FALSE(Snd().Play(3, "snd.arc", 0, CATEGORY_BGM)) << call;
        EXPECT_EQ(Reports(), (std::vector<std::string>{report}));
        EXPECT_EQ(Snd().GetFlags(3), 0u);
        host::test::ClearFailures();
    }
    // A missing entry fails in the decoder, without a report of the sound object.
    host::test::ClearMessageBoxes();
    // The archive has only entry 0.
    EXPECT_FALSE(Snd().OpenStatic(5, "snd.arc", 7, CATEGORY_SER));
    EXPECT_FALSE(Snd().Exists(5));
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SndTest, LoadAllKeepsWhatPlaysReloadsEffectsAndRestartsTheRest) {
    AddRamp(40 * kChunkFrames);
    AddRamp(100);
    Write();
    // The three sounds stand for the three ways of loading: one still playing the same entry, an
    // effect that was loaded, and a stream that was started paused.
    ASSERT_TRUE(Snd().Play(2, "snd.arc", 0, CATEGORY_BGM | SF_SND_LOOP));
    ASSERT_TRUE(Snd().OpenStatic(4, "snd.arc", 1, CATEGORY_SER));
    ASSERT_TRUE(Snd().Play(6, "snd.arc", 1, CATEGORY_VOICE | SF_SND_PAUSED));
    std::vector<uint8_t> block(SND_TABLE_SIZE * OBJ_RECORD_SIZE);
    ASSERT_TRUE(Snd().SaveAll(block.data(), block.size(), 1));
    // Record 2 belongs to id 2, and its file name begins at byte 8.
    EXPECT_EQ(block[2 * OBJ_RECORD_SIZE + 8], 's');

    CqDSB* music = Obj(2);
    Snd().Delete(4);
    Snd().Delete(6);
    // Opened after the save, so the block has no sound for id 7 and loading must remove it.
    ASSERT_TRUE(Snd().OpenStatic(7, "snd.arc", 1, CATEGORY_SER));
    ASSERT_TRUE(Snd().LoadAll(block.data(), block.size(), 1));
    // The same pointer shows that the object wasn't made again, so the music has no gap.
    EXPECT_EQ(Obj(2), music);  // the same file and number: left playing
    ASSERT_TRUE(Snd().Exists(4));
    EXPECT_FALSE(Snd().GetFlags(4) & SF_SND_PLAYING);
    ASSERT_TRUE(Snd().Exists(6));
    EXPECT_EQ(Snd().GetFlags(6) & (SF_SND_PLAYING | SF_SND_PAUSED), SF_SND_PLAYING | SF_SND_PAUSED);
    EXPECT_FALSE(Snd().Exists(7));
    // A record whose name fills its whole field is still read as a terminated name.
    std::fill(block.begin() + 8, block.begin() + 268, 'x');
    // Together with byte 3 this makes the record's flags 0x40000000 in little-endian order, so
    // that record 0 isn't passed over as empty.
    block[0] = 0x00;
    block[3] = 0x40;
    EXPECT_TRUE(Snd().LoadAll(block.data(), block.size(), 1));
    EXPECT_FALSE(Snd().Exists(0));
    // A block that is one byte too short is refused.
    EXPECT_FALSE(Snd().LoadAll(block.data(), block.size() - 1, 1));
}

TEST_F(SndTest, MusicStreamedEffectsAndVoicesAreMarkedHeard) {
    AddRamp(100);
    Write();
    CqTsk::StoreReset();
    // The heard flags of music begin at 100 and those of effects at 200; the entry's number is
    // added to them.
    qgapp.Config.nFlagOfsBgm = 100;
    qgapp.Config.nFlagNumBgm = 10;
    qgapp.Config.nFlagOfsSer = 200;
    qgapp.Config.nFlagNumSer = 10;
    qgapp.pTskMng = new CqTskMng;
    ArcWriter many;
    for (int i = 0; i < 3; ++i) many.AddWave(Pcm(Ramp(10)), 2, 22050, 16);
    many.WriteTo(dir_ / "bgm.arc");
    ASSERT_TRUE(Snd().Play(1, "bgm.arc", 2, CATEGORY_BGM));
    // Entry 2 of the music is flag 100 + 2.
    EXPECT_EQ(CqTsk::FlagGet(102), 1);
    ASSERT_TRUE(Snd().Open(2, "bgm.arc", 1, CATEGORY_SE_STREAM));
    EXPECT_EQ(CqTsk::FlagGet(201), 1);
    ASSERT_TRUE(Snd().OpenStatic(3, "bgm.arc", 0, CATEGORY_SER));
    ASSERT_TRUE(Snd().Play(3, nullptr, 0, CATEGORY_SER));
    // The static effect was played from entry 0 and still leaves flag 200 unset: only streamed
    // effects are marked.
    EXPECT_EQ(CqTsk::FlagGet(200), 0);
    EXPECT_EQ(CqTsk::FlagGet(100), 0);
}

// Encoded streams: a second of a tone through sox and the encoders.
class EncodedTest : public SndTest {
protected:
    // Answers an empty list when sox or the encoder fails, which the tests check before they add
    // the entry.
    Bytes Encode(const std::vector<std::string>& encoder, const std::string& out) {
        if (!RunTool({"sox", "-R", "-n", "-r", "22050", "-c", "2", "-b", "16", dir_ / "src.wav", "synth", "1.5",
                      "sine", "440", "vol", "0.5"})) {
            return {};
        }
        std::vector<std::string> argv = encoder;
        // oggenc takes its output name through -o, while lame takes input and output by position.
        if (argv[0] == "oggenc") {
            argv.insert(argv.end(), {"-o", dir_ / out, dir_ / "src.wav"});
        } else {
            argv.insert(argv.end(), {dir_ / "src.wav", dir_ / out});
        }
        if (!RunTool(argv)) return {};
        return ReadFileBytes(dir_ / out);
    }
    // Plays to the end; answers the chunks it took.
    int32_t PlayToEnd(CqDSB* o, std::vector<int16_t>* out) {
        // Read before anything is pulled, since the first fill may be smaller than the buffer and
        // PlayChunk needs it to know where the cursor should be.
        int32_t firstFill = o->GetWriteCursor();
        int32_t k = 1;
        // The limit of 100 ends the loop if a stream never stops.
        for (; k < 100 && (o->GetFlags() & SF_SND_PLAYING); ++k) {
            std::vector<int16_t> c = PlayChunk(o, k, firstFill);
            out->insert(out->end(), c.begin(), c.end());
        }
        return k - 1;
    }
};

TEST_F(EncodedTest, Mp3StreamPlaysToItsEnd) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("lame");
    Bytes mp3 = Encode({"lame", "--quiet", "-b", "64"}, "t.mp3");
    ASSERT_FALSE(mp3.empty());
    arc_.AddMp3(mp3);
    Write();
    ASSERT_TRUE(Snd().Play(1, "snd.arc", 0, CATEGORY_BGM));
    CqDSB* o = Obj(1);
    EXPECT_EQ(o->GetFormat().nSamplesPerSec, 22050u);
    EXPECT_EQ(o->GetWriteCursor(), 0);
    std::vector<int16_t> out;
    int32_t chunks = PlayToEnd(o, &out);
    // 1.5 s is 33075 frames, which end in the 24th chunk; the encoder's delay and padding add
    // up to two more.
    EXPECT_GE(chunks, 24);
    EXPECT_LE(chunks, 26);
    // Two samples make a frame, so frames 2000 to 30000 are measured, away from the encoder's
    // delay and the end. A sine at half scale has an RMS of about 11585.
    EXPECT_GT(Rms(out, 2 * 2000, 2 * 30000), 5000.0);
}

TEST_F(EncodedTest, OggStreamStartsWithAnEighthAndPlaysToItsEnd) {
    REQUIRE_TOOL("sox");
    REQUIRE_TOOL("oggenc");
    Bytes ogg = Encode({"oggenc", "--quiet"}, "t.ogg");
    ASSERT_FALSE(ogg.empty());
    arc_.AddOgg(ogg);
    Write();
    ASSERT_TRUE(Snd().Play(1, "snd.arc", 0, CATEGORY_BGM));
    CqDSB* o = Obj(1);
    // 89088 / 8 = 11136 bytes, two chunks, instead of the whole buffer.
    EXPECT_EQ(o->GetWriteCursor(), kBufferBytes / 8);
    std::vector<int16_t> out;
    int32_t chunks = PlayToEnd(o, &out);
    // 33075 / 1392 is 23.8, so the data ends in chunk 24. The count is exact, as Ogg Vorbis stores
    // the true length.
    EXPECT_EQ(chunks, 24);
    EXPECT_GT(Rms(out, 2 * 2000, 2 * 30000), 5000.0);
}

// ---- the engine hooks

TEST_F(SndTest, WindowProcedureTicksSequencesThenSoundsAndDeletesThemOnDestroy) {
    AddRamp(100);
    Write();
    InstallSound();
    ASSERT_TRUE(Snd().OpenStatic(1, "snd.arc", 0, CATEGORY_SER));
    ASSERT_EQ(Snd().CreateSQ(0, 4), 1);
    Snd().SetSQFileName(0, "snd.arc");
    Snd().SetSQRange(0, 1, 1);
    // Play the effect, then wait for it: the sound updates after the sequence in each tick.
    uint8_t steps[32] = {};
    steps[4] = 1;
    steps[7] = 0x50;
    steps[20] = 7;
    steps[23] = 0x50;
    Snd().LoadSQSteps(0, steps, 2);
    MainWndProc(qgapp.hWnd, UM_SOUND_TICK, 0, 0);
    EXPECT_TRUE(Snd().GetFlags(1) & SF_SND_PLAYING);
    // Takes the effect past its 100 frames, but its playing bit is cleared only when the sounds
    // are next updated.
    Pull(200);
    MainWndProc(qgapp.hWnd, UM_SOUND_TICK, 0, 0);  // the wait sees it playing; the sound stops after
    SQStep s{};
    Snd().GetSQStep(0, &s);
    EXPECT_EQ(s.command, 0x50000007u);
    MainWndProc(qgapp.hWnd, UM_SOUND_TICK, 0, 0);
    // This tick sees the effect stopped, so the wait ends and the sequence moves past its last
    // step.
    Snd().GetSQStep(0, &s);
    EXPECT_EQ(s.command, 0u);
    MainWndProc(qgapp.hWnd, WM_DESTROY, 0, 0);
    EXPECT_FALSE(Snd().SQExists(0));
    EXPECT_FALSE(Snd().Exists(1));
    // The save store reaches the sound table through its links.
    ASSERT_TRUE(Snd().OpenStatic(1, "snd.arc", 0, CATEGORY_SER));
    std::vector<uint8_t> block(BUP_SOUND_SIZE);
    ASSERT_TRUE(CqBup::Links().SoundSave(block.data(), block.size()));
    // Byte 3 of record 1 is the top byte of the flags of the effect just opened.
    EXPECT_EQ(block[OBJ_RECORD_SIZE + 3], 0x50);
    Snd().Delete(1);
    ASSERT_TRUE(CqBup::Links().SoundLoad(block.data(), block.size()));
    EXPECT_TRUE(Snd().Exists(1));
    Engine().deleteSound();
    EXPECT_EQ(qgapp.pSnd, nullptr);
    // Once the sound is deleted, the link refuses to save instead of using the object that is
    // gone.
    EXPECT_FALSE(CqBup::Links().SoundSave(block.data(), block.size()));
    // The hooks and links are global, so they are put back to their empty state for the tests that
    // follow.
    Engine() = EngineHooks{};
    CqBup::Links() = CqBupLinks{};
}

}  // namespace
}  // namespace pavo::test
