/*
 * Tests frame pacing, the event that keeps frames and sound ticks apart, the 4:3 window shape and
 * the screenshot writer. A hand-stepped clock posts UM_FRAME and UM_SOUND_TICK; tests either take
 * these messages off the queue to count them, or dispatch them or call RunFrame to run a frame.
 * State passes through the global qgapp, which the window fixture zeroes and fills again for its
 * tests. The screenshot tests need no window and work in a temporary directory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/CqIpt.h"
#include "core/base.h"
#include "core/frameclock.h"
#include "core/mainwnd.h"
#include "core/qgapp.h"
#include "platform/host/testing.h"
#include "platform/win32/windows.h"
#include "tests/support/support.h"

namespace {

using pavo::test::TempDir;

// A main window on the headless host with a hand-stepped clock.
class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        host::test::UseManualClock(true);
        std::memset(&qgapp, 0, sizeof qgapp);
        std::strcpy(qgapp.szClass, "PAVO");
        std::strcpy(qgapp.szTitle, "test");
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        // Mode 2 means 2 * 16 = 32 ms per frame, on which the clock figures below rest.
        qgapp.nFrameMode = 2;
        ASSERT_TRUE(CreateMainWindow(nullptr, nullptr, SW_SHOWNORMAL));
        // Auto-reset and signalled at the start, so it works as a lock: signalled means free, a
        // successful wait takes it and SetEvent gives it back.
        qgapp.hSoundEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
        qgapp.bRunning = 1;
    }
    void TearDown() override {
        // Stopped first, so that no tick is posted to a window being destroyed.
        StopFrameClock();
        // Tests may have put a fake pointer here that must not be used as an object.
        qgapp.pSnd = nullptr;
        delete qgapp.pIpt;
        qgapp.pIpt = nullptr;
        DestroyWindow(qgapp.hWnd);
        UnregisterClassA("PAVO", nullptr);
        Drain();
        // A test can end with the event still held, as the quitting one does, so the hold is
        // dropped before the handle is closed.
        ForgetFrameEvent();
        CloseHandle(qgapp.hSoundEvent);
        host::test::UseManualClock(false);
    }
    // Takes every waiting message; answers how many there were of msg.
    int Take(UINT msg) {
        int n = 0;
        MSG m;
        // Messages are removed but not dispatched, so the window procedure does not handle them
        // and a taken UM_FRAME leaves its frame pending.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
            if (m.message == msg) ++n;
        return n;
    }
    void Drain() { Take(0); }
    bool EventSignalled() {
        if (WaitForSingleObject(qgapp.hSoundEvent, 0) != WAIT_OBJECT_0) return false;
        // The successful wait has just taken the auto-reset event; without this the check itself
        // would keep it.
        SetEvent(qgapp.hSoundEvent);
        return true;
    }
    static CqSnd* FakeSoundFacade() {
        static int marker;
        return reinterpret_cast<CqSnd*>(&marker);  // only tested for null here
    }
};

TEST_F(Frame, ClockPostsEveryIntervalAndCountsLostTimeWhilePending) {
    StartFrameClock();
    EXPECT_EQ(GetFrameInterval(), 32u);
    host::test::AdvanceClock(31);
    EXPECT_EQ(Take(UM_FRAME), 0);
    host::test::AdvanceClock(1);
    EXPECT_EQ(Take(UM_FRAME), 1);
    EXPECT_TRUE(IsFramePending());
    // The frame takes 50 ms: nothing is posted meanwhile, the overdue ticks count as lost.
    host::test::AdvanceClock(50);
    EXPECT_EQ(Take(UM_FRAME), 0);
    // The clock stands at 82 and the next frame was due at 64, so the ticks from 64 to 82 are
    // lost, 19 in all.
    EXPECT_EQ(GetLostMs(), 19u);
    ClearFramePending();
    host::test::AdvanceClock(1);  // the first tick after the frame ended
    EXPECT_EQ(Take(UM_FRAME), 1);
    // 32 + 50 + 1: time spent while a frame is pending still counts as elapsed.
    EXPECT_EQ(GetElapsedMs(), 83u);
    EXPECT_EQ(Take(UM_SOUND_TICK), 0);  // no sound facade, no ticks
}

TEST_F(Frame, SoundTicksKeepTheStartIntervalWhateverTheFrames) {
    qgapp.pSnd = FakeSoundFacade();
    StartFrameClock();
    SetFrameRateMode(6);  // later frames slow down, the sound interval stays 32
    // The sound is due at 32, 64, 96 and 128 ms.
    host::test::AdvanceClock(32 * 4);
    // Both kinds are counted in one loop, because Take would discard the kind it was not asked
    // for.
    int frames = 0, ticks = 0;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        frames += m.message == UM_FRAME;
        ticks += m.message == UM_SOUND_TICK;
    }
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(frames, 1);  // the one frame stays pending
    EXPECT_EQ(GetSoundInterval(), 32u);
    EXPECT_EQ(GetFrameInterval(), 96u);
    // A restart takes the frame mode of that moment and clears the counters.
    StartFrameClock();
    EXPECT_EQ(GetSoundInterval(), 96u);
    EXPECT_EQ(GetElapsedMs(), 0u);
    EXPECT_FALSE(IsFramePending());
}

TEST(FrameRateMode, InvalidModesKeepAValidOneOrGiveTwo) {
    struct Case {
        int32_t current, requested, mode;
    } cases[] = {{2, 1, 1}, {2, 3, 3}, {1, 6, 6}, {3, 5, 3}, {6, 0, 6}, {5, 4, 2}, {0, -1, 2}, {7, 2, 2}};
    // The modes accepted here are 1, 2, 3 and 6. A refused request keeps the current mode if that
    // is valid, so 5 leaves 3 alone; with 5 current and 4 requested neither is valid, and the mode
    // becomes 2.
    for (const Case& c : cases) {
        qgapp.nFrameMode = c.current;
        SetFrameRateMode(c.requested);
        EXPECT_EQ(qgapp.nFrameMode, c.mode) << c.current << " " << c.requested;
        EXPECT_EQ(GetFrameInterval(), 16u * static_cast<uint32_t>(c.mode));
    }
}

TEST_F(Frame, FrameRunsOnlyWhileActiveRunningAndOutOfTheMenu) {
    struct Case {
        const char* name;
        uint8_t active, minimized, running;
        uint32_t flags;
        bool runs;
    } cases[] = {
        {"normal", 1, 0, 1, 0, true},
        {"inactive", 0, 0, 1, 0, false},
        {"not running", 1, 0, 0, 0, false},
        {"menu open", 1, 0, 1, SF_MENU_OPEN, false},
    };
    for (const Case& c : cases) {
        StartFrameClock();
        host::test::AdvanceClock(32);
        ASSERT_TRUE(IsFramePending());
        qgapp.bActive = c.active;
        qgapp.bRunning = c.running;
        // The text speed flag is the witness: a frame that runs clears it, a skipped one leaves it
        // set.
        qgapp.dwFlags = c.flags | SF_TEXT_SPEED_CHANGED;
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        EXPECT_FALSE(IsFramePending()) << c.name;  // cleared whether or not the frame ran
        EXPECT_EQ((qgapp.dwFlags & SF_TEXT_SPEED_CHANGED) == 0, c.runs) << c.name;
        // A skipped frame must leave the event free too, or later frames and sound ticks would be
        // shut out.
        EXPECT_TRUE(EventSignalled()) << c.name;
    }
}

TEST_F(Frame, MinimisingStopsFramesAndRestoringResumesThem) {
    // Deleted by TearDown.
    qgapp.pIpt = new CqIpt;
    host::Event e;
    e.type = host::Event::Type::Minimize;
    host::test::Inject(e);
    Drain();
    EXPECT_EQ(qgapp.bMinimized, 1);
    EXPECT_EQ(qgapp.bActive, 0);
    qgapp.dwFlags = SF_TEXT_SPEED_CHANGED;
    RunFrame();
    EXPECT_NE(qgapp.dwFlags & SF_TEXT_SPEED_CHANGED, 0u);
    e.type = host::Event::Type::Restore;
    host::test::Inject(e);
    Drain();
    EXPECT_EQ(qgapp.bMinimized, 0);
    EXPECT_EQ(qgapp.bActive, 1);
    RunFrame();
    EXPECT_EQ(qgapp.dwFlags & SF_TEXT_SPEED_CHANGED, 0u);
}

TEST_F(Frame, QuittingStopsTheFrameWithTheEventHeldAndTheFramePending) {
    qgapp.pIpt = new CqIpt;
    StartFrameClock();
    host::test::AdvanceClock(32);
    // Takes the message without running it, so the frame is still pending when RunFrame is called
    // by hand.
    Drain();
    qgapp.bActive = 1;
    qgapp.dwState = STATE_QUITTING;
    qgapp.dwFlags = SF_TEXT_SPEED_CHANGED;
    RunFrame();
    // Quitting leaves both in place, and they block what follows: the pending frame keeps the
    // clock from posting another, and the held event stays closed to sound ticks.
    EXPECT_TRUE(IsFramePending());
    EXPECT_FALSE(EventSignalled());
    EXPECT_NE(qgapp.dwFlags & SF_TEXT_SPEED_CHANGED, 0u);
    host::test::AdvanceClock(200);
    EXPECT_EQ(Take(UM_FRAME), 0);  // no further frame is posted
    qgapp.pSnd = FakeSoundFacade();
    EXPECT_FALSE(BeginSoundTick());  // and sound ticks stop without waiting
}

TEST_F(Frame, SoundTickSkipsWhileItsOwnThreadHoldsTheEvent) {
    EXPECT_FALSE(BeginSoundTick());  // no sound facade
    qgapp.pSnd = FakeSoundFacade();
    ASSERT_TRUE(BeginSoundTick());
    EXPECT_FALSE(EventSignalled());
    // An auto-reset event knows no owner, so a thread that waited again for an event it holds
    // itself would never wake. The nested call therefore has to answer false without waiting.
    EXPECT_FALSE(BeginSoundTick());  // a nested tick (a box inside the tick) skips at once
    // So does a frame that arrives then; it is skipped without falling behind.
    qgapp.bActive = 1;
    qgapp.dwFlags = SF_TEXT_SPEED_CHANGED;
    RunFrame();
    EXPECT_NE(qgapp.dwFlags & SF_TEXT_SPEED_CHANGED, 0u);
    EXPECT_FALSE(IsFramePending());
    EndSoundTick();
    EXPECT_TRUE(EventSignalled());
    EXPECT_FALSE(IsFrameEventHeld());
}

TEST_F(Frame, SoundTickInsideAFrameBoxSkips) {
    // A box opened while the frame holds the event keeps dispatching posted messages.
    qgapp.pSnd = FakeSoundFacade();
    bool tickSkipped = false;
    // Runs inside MessageBoxA, so the tick is posted while the event is held and the box's own
    // message loop delivers it.
    host::test::SetMessageBoxResponder([&](const host::test::MessageBoxRecord&) {
        PostMessageA(qgapp.hWnd, UM_SOUND_TICK, 0, 0);
        return IDOK;
    });
    ASSERT_TRUE(BeginSoundTick());  // stands for the frame holding the event
    MessageBoxA(nullptr, "in the frame", "test", MB_OK);
    // A nested tick that ran to its end would have released the event of the outer holder; held
    // and not signalled shows that it did not.
    tickSkipped = IsFrameEventHeld() && !EventSignalled();
    EndSoundTick();
    EXPECT_TRUE(tickSkipped);
    EXPECT_EQ(Take(UM_SOUND_TICK), 0);  // it was dispatched inside the box
}

TEST(Aspect, OuterRectangleIsKeptAt4To3) {
    // The top left corner stays and the side that is too long shrinks: 648 x 507 keeps its width
    // and gets the height 648 * 3 / 4 = 486, while 1000 x 500 keeps its height and gets the width
    // 500 * 4 / 3, cut down to 666.
    struct Case {
        RECT in, out;
    } cases[] = {
        {{0, 0, 648, 507}, {0, 0, 648, 486}},
        {{10, 10, 810, 610}, {10, 10, 810, 610}},
        {{0, 0, 1000, 500}, {0, 0, 666, 500}},
        {{5, 5, 405, 805}, {5, 5, 405, 305}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT r = AspectRect(c.in);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.right, c.out.right) << c.in.right << "x" << c.in.bottom;
        EXPECT_EQ(r.bottom, c.out.bottom) << c.in.right << "x" << c.in.bottom;
    }
}

TEST_F(Frame, MovingAWindowedWindowKeepsIt4To3) {
    RECT before;
    GetWindowRect(qgapp.hWnd, &before);
    qgapp.bActive = 1;
    SendMessageA(qgapp.hWnd, WM_MOVE, 0, 0);  // full screen: nothing changes
    RECT r;
    GetWindowRect(qgapp.hWnd, &r);
    EXPECT_EQ(r.bottom - r.top, before.bottom - before.top);
    qgapp.dwFlags = SF_WINDOWED;
    SendMessageA(qgapp.hWnd, WM_MOVE, 0, 0);
    GetWindowRect(qgapp.hWnd, &r);
    // The width stays and the height follows from it, 648 * 3 / 4 = 486. Less 19 and 8 for the
    // window frame, that leaves a client height of 459.
    EXPECT_EQ(r.right - r.left, 648);
    EXPECT_EQ(r.bottom - r.top, 486);
    EXPECT_EQ(qgapp.rcWindow.bottom, r.bottom);
    EXPECT_EQ(host::test::Window().client.h, 486 - 19 - 8);
}

class ScreenShot : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        SetScreenShotCounter(0);
    }
    std::vector<std::string> Files() {
        std::vector<std::string> out;
        std::error_code ec;
        // The error code keeps a missing bmp folder from throwing; the list is then empty.
        for (auto& e : std::filesystem::directory_iterator(dir_ / "bmp", ec)) out.push_back(e.path().string());
        // Directory iteration has no fixed order.
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir dir_;
    pavo::test::ScopedCwd cwd_{dir_.path()};
};

TEST_F(ScreenShot, WritesA24BitBottomUpBitmap) {
    const uint32_t pixels[] = {0xFF112233, 0x80445566, 0x00778899, 0xFFAABBCC};  // 2 x 2, top row first
    ASSERT_TRUE(WriteScreenShot(pixels, 2, 2));
    auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("_0000.bmp"), std::string::npos);
    // Two pixels of 3 bytes make 6 bytes a row, padded to 8 because BMP rows end on a multiple of
    // 4, so the file has 54 + 2 * 8 = 70 bytes. Alpha is dropped and the colours are stored blue,
    // green, red: 0xFF112233 becomes 33 22 11.
    std::vector<uint8_t> expected = {
        'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                    // file header
        40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,     // info header
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA, 0, 0,                         // bottom row first
        0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0, 0,
    };
    EXPECT_EQ(pavo::test::ReadFileBytes(files[0]), expected);
}

TEST_F(ScreenShot, TwoShotsGetTwoCountersAndNothingIsOverwritten) {
    const uint32_t px[] = {0};
    ASSERT_TRUE(WriteScreenShot(px, 1, 1));
    ASSERT_TRUE(WriteScreenShot(px, 1, 1));
    EXPECT_EQ(Files().size(), 2u);
    EXPECT_EQ(GetScreenShotCounter(), 2);
    // 10000 no longer fits the four digits of a name such as _0000.bmp, and the shot is refused.
    SetScreenShotCounter(10000);
    EXPECT_FALSE(WriteScreenShot(px, 1, 1));
}

TEST_F(ScreenShot, AnErrorOtherThanExistsStopsWithoutBurningTheCounter) {
    dir_.Write("bmp", "a file where the folder should be");
    const uint32_t px[] = {0};
    EXPECT_FALSE(WriteScreenShot(px, 1, 1));
    // One attempt used up number 0. If this error were taken for a name already in use, the search
    // would run on through the remaining numbers.
    EXPECT_EQ(GetScreenShotCounter(), 1);
}

TEST_F(ScreenShot, NothingIsWrittenWithoutACapturedPicture) {
    // Nothing has been captured in this test, so there is no picture to save; the null pixel
    // pointer below is refused as well.
    EXPECT_FALSE(SaveScreenShot());
    EXPECT_TRUE(Files().empty());
    EXPECT_FALSE(WriteScreenShot(nullptr, 640, 480));
}

}  // namespace
