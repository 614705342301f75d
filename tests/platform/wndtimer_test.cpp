// Window and host timers, and the list-box additions the network dialogs use.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/host/host.h"
#include "platform/host/testing.h"
#include "platform/win32/dialog.h"
#include "platform/win32/resource.h"
#include "platform/win32/windows.h"

namespace {

// Handles nothing itself, so ticks are seen only by taking them from the queue, as TimerMessages
// does.
LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefWindowProcA(hwnd, msg, wParam, lParam); }

HWND MakeWindow() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "TIMERTEST";
    RegisterClassExA(&wc);
    return CreateWindowExA(0, "TIMERTEST", "", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

// Takes WM_TIMER messages of the window until n came or the bound passed.
int TimerMessages(HWND hwnd, UINT_PTR id, int n, std::chrono::milliseconds bound) {
    int seen = 0;
    auto end = std::chrono::steady_clock::now() + bound;
    while (seen < n && std::chrono::steady_clock::now() < end) {
        MSG msg;
        // The filter takes WM_TIMER alone, so other messages of the window stay queued. Ticks of
        // another timer id are removed too, but not counted.
        if (PeekMessageA(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) {
            if (msg.wParam == id) ++seen;
        } else {
            // WaitMessage has no timeout, so the bound is looked at again only after a message
            // wakes the loop. Call this while a timer is running.
            WaitMessage();
        }
    }
    return seen;
}

TEST(WindowTimer, PostsUntilKilled) {
    host::test::Reset();
    HWND w = MakeWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SetTimer(w, 7, 10, nullptr), 7u);
    // Three ticks of 10 ms need about 30 ms; the ten seconds are slack for a slow machine.
    EXPECT_EQ(TimerMessages(w, 7, 3, std::chrono::seconds(10)), 3);
    EXPECT_TRUE(KillTimer(w, 7));
    EXPECT_FALSE(KillTimer(w, 7));
    MSG msg;
    // Killing a timer does not take back ticks already posted, so they are drained here.
    while (PeekMessageA(&msg, w, WM_TIMER, WM_TIMER, PM_REMOVE)) {
    }
    EXPECT_EQ(SetTimer(nullptr, 1, 10, nullptr), 0u);
    DestroyWindow(w);
}

// exit() with timers running, from the main thread or from a tick, ends the process with that
// status, not in terminate.
TEST(HostTimer, ExitWithTimersRunningEndsTheProcessNormally) {
    // The threadsafe style runs the test binary anew for the child instead of going on from a
    // fork, which matters with timer threads about.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto startTimers = [] {
        host::test::Reset();
        // Ticks must come by real time, since the bodies below wait with real sleeps.
        host::test::UseManualClock(false);
        host::StartTimer(5, [] {});
    };
    EXPECT_EXIT(
        {
            startTimers();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    // Here the tick itself calls exit. The long sleep only keeps the main thread busy; were it to
    // run out, the statement would end without exiting and the test would fail.
    EXPECT_EXIT(
        {
            startTimers();
            host::StartTimer(5, [] { std::exit(4); });
            std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        testing::ExitedWithCode(4), "");
}

const ResourceControl kControls[] = {{"LISTBOX", "", 5, LBS_SORT | LBS_MULTIPLESEL, 0, 0, 50, 50}};
const ResourceDialog kDialog = {9, "List", WS_CAPTION, 0, 0, 100, 100, nullptr, 9, kControls, 1};
HINSTANCE__ g_module = {"test", nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, &kDialog, 1};

TEST(ListBox, ItemDataAndMarksFollowTheirItems) {
    host::test::Reset();
    HWND parent = CreateDialogParamA(&g_module, MAKEINTRESOURCEA(9), nullptr, nullptr, 0);
    ASSERT_NE(parent, nullptr);
    HWND list = GetDlgItem(parent, 5);
    ASSERT_NE(list, nullptr);
    // LB_ADDSTRING returns the index the string landed on, which becomes the index for
    // LB_SETITEMDATA. "m" lands on 0, and the later "a" also lands on 0 and pushes "m" to 1, with
    // its data 13 and its mark.
    SendMessageA(list, LB_SETITEMDATA, SendMessageA(list, LB_ADDSTRING, 0, LPARAM("m")), 13);
    SendMessageA(list, LB_SETSEL, TRUE, 0);
    SendMessageA(list, LB_SETITEMDATA, SendMessageA(list, LB_ADDSTRING, 0, LPARAM("a")), 11);  // sorts first
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 0, 0), 11);
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 1, 0), 13);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 1);
    int picked[4] = {-1, -1, -1, -1};
    EXPECT_EQ(SendMessageA(list, LB_GETSELITEMS, 4, LPARAM(picked)), 1);
    EXPECT_EQ(picked[0], 1);  // the mark stayed on "m"
    // Two items have the indices 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 2, 0), LB_ERR);
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessageA(list, LB_GETSELCOUNT, 0, 0), 0);
    DestroyWindow(parent);
}

}  // namespace
