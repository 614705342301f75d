/*
 * Runs the Win32 layer against a test host: events are injected on one side, and window state,
 * messages or launches are checked on the other. In the Window tests an injected event waits in
 * the queue until a test peeks it or Pump dispatches it, and RecordProc then logs it in g_seen or
 * g_typed. The Registry tests read and write plain files in a temporary directory that
 * XDG_CONFIG_HOME points to. The timer and shell tests need no window and reset the host
 * themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/host/testing.h"
#include "platform/win32/registry.h"
#include "platform/win32/resource.h"
#include "platform/win32/shell.h"
#include "platform/win32/windows.h"
#include "platform/win32/winmm.h"
#include "tests/support/support.h"

namespace {

using pavo::test::TempDir;

std::vector<UINT> g_seen;
// SetUp does not clear this, so a test that compares it must clear it first.
std::string g_typed;  // the characters of WM_CHAR

// Only the listed messages are logged. Key releases are left out and WM_CHAR goes to g_typed,
// which lets tests compare g_seen with an exact list.
LRESULT RecordProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CHAR) g_typed += char(wParam);
    if (msg >= WM_USER || msg == WM_DESTROY || msg == WM_SIZE || msg == WM_MOVE || msg == WM_ACTIVATEAPP ||
        msg == WM_COMMAND || msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_SYSCHAR ||
        msg == WM_LBUTTONDOWN || msg == WM_MOUSEWHEEL)
        g_seen.push_back(msg);
    // The default handling must still run: it is what turns WM_CLOSE into the destruction of the
    // window.
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        g_seen.clear();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = RecordProc;
        wc.lpszClassName = "TEST";
        // Registering a name twice fails, so this depends on TearDown having unregistered the
        // class after the test before.
        ASSERT_NE(RegisterClassExA(&wc), 0);
        // The title is Shift-JIS, as the A functions take it. The outer size is chosen for a
        // 640x480 client area: 648 - 2*4 wide and 507 - 2*4 - 19 high.
        hwnd_ = CreateWindowExA(0, "TEST", "\x82\xca\x82\xe9", WS_OVERLAPPEDWINDOW, 100, 50, 648, 507, nullptr,
                                nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
    }
    void TearDown() override {
        // The window goes before its class, since a class with a live window cannot be
        // unregistered. Some tests have already destroyed the window, so the result is not
        // checked.
        DestroyWindow(hwnd_);
        UnregisterClassA("TEST", nullptr);
        MSG m;
        // Empties the thread's queue, so that leftover messages do not reach the next test.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Dispatches until the queue is empty or WM_QUIT comes. The accelerator table sees each
    // message first, and one that it takes is neither translated nor dispatched. With accel_ null,
    // everything goes through.
    void Pump() {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) break;
            if (!TranslateAcceleratorA(hwnd_, accel_, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
    }
    HWND hwnd_ = nullptr;
    HACCEL accel_ = nullptr;
};

TEST_F(Window, TheFirstWindowIsTheHostWindow) {
    auto w = host::test::Window();
    EXPECT_TRUE(w.open);
    EXPECT_EQ(w.title, "ぬる");
    EXPECT_EQ(w.client.x, 104);
    EXPECT_EQ(w.client.y, 50 + 4 + 19);
    EXPECT_EQ(w.client.w, 640);
    EXPECT_EQ(w.client.h, 480);
    RECT c;
    GetClientRect(hwnd_, &c);
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 480);
    POINT p{0, 0};
    ClientToScreen(hwnd_, &p);
    EXPECT_EQ(p.x, 104);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    EXPECT_EQ(host::test::Window().show, host::Show::Normal);
    // Nothing was pumped, so ShowWindow must have sent this message directly instead of posting
    // it.
    EXPECT_EQ(g_seen.back(), WM_ACTIVATEAPP);
    // A frameless window over the whole desktop is shown full screen.
    SetWindowLongA(hwnd_, GWL_STYLE, static_cast<LONG>(WS_POPUP));
    SetWindowPos(hwnd_, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER);
    EXPECT_TRUE(host::test::Window().fullScreen);
    // The style stays WS_POPUP; the smaller size alone ends full screen.
    SetWindowPos(hwnd_, nullptr, 0, 0, 640, 480, SWP_NOZORDER);
    EXPECT_FALSE(host::test::Window().fullScreen);
}

TEST_F(Window, CloseDestroysAndPostedMessagesCrossThreads) {
    std::thread poster([this] {
        for (UINT i = 0; i < 100; ++i) PostMessageA(hwnd_, WM_USER + i, 0, 0);
    });
    // All posts are done before the first read, so the loop below checks order and count without
    // racing the other thread.
    poster.join();
    MSG m;
    for (UINT i = 0; i < 100; ++i) {
        ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
        EXPECT_EQ(m.message, WM_USER + i);
    }
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    // Sent, not posted: the window is already gone when the call returns, with no pumping.
    SendMessageA(hwnd_, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd_));
    EXPECT_EQ(g_seen.back(), WM_DESTROY);
    EXPECT_FALSE(PostMessageA(hwnd_, WM_USER, 0, 0));
    EXPECT_FALSE(host::test::Window().open);
    PostQuitMessage(7);
    // GetMessageA returns 0 for WM_QUIT, and the exit code arrives in wParam. The quit message
    // belongs to the thread, so it comes even though the window is gone.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.wParam, 7u);
}

TEST_F(Window, HostEventsBecomeWindowMessages) {
    host::Event e;
    e.type = host::Event::Type::MouseButton;
    // A negative y checks that the coordinate keeps its sign when packed into 16 bits of lParam.
    e.x = 10, e.y = -3, e.down = true;
    host::test::Inject(e);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
    EXPECT_EQ(m.wParam, MK_LBUTTON);
    EXPECT_EQ(GET_X_LPARAM(m.lParam), 10);
    EXPECT_EQ(GET_Y_LPARAM(m.lParam), -3);
    e.type = host::Event::Type::MouseWheel;
    // Two notches of 120 in the negative direction. The event is reused, so x is still 10.
    e.wheel = -240;
    host::test::Inject(e);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_MOUSEWHEEL, WM_MOUSEWHEEL, PM_REMOVE));
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m.wParam), -240);
    EXPECT_EQ(GET_X_LPARAM(m.lParam), 104 + 10);  // screen coordinates
    e.type = host::Event::Type::Minimize;
    host::test::Inject(e);
    Pump();
    EXPECT_TRUE(IsIconic(hwnd_));
    EXPECT_EQ(g_seen.back(), WM_SIZE);
    e.type = host::Event::Type::Close;
    host::test::Inject(e);
    Pump();
    EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(Window, AltQuestionMarkIsTheAccelerator) {
    // Without FVIRTKEY the entries match characters, not keys. Both characters of the key give
    // command 104.
    static const ACCEL entries[] = {{FALT, '?', 104}, {FALT, '/', 104}};
    static const ResourceAccel table{109, entries, 2};
    static const HINSTANCE__ module{"test", nullptr, 0, &table, 1, nullptr, 0, nullptr, 0, nullptr, 0};
    accel_ = LoadAcceleratorsA(const_cast<HINSTANCE>(&module), MAKEINTRESOURCEA(109));
    ASSERT_NE(accel_, nullptr);
    auto key = [](uint32_t vk, bool down) {
        host::Event e;
        e.type = host::Event::Type::Key;
        e.vk = vk;
        e.down = down;
        host::test::Inject(e);
    };
    key(VK_MENU, true);
    key(VK_SHIFT, true);
    key(VK_OEM_2, true);
    Pump();
    EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), WM_COMMAND), 1);
    // Alt, Shift and the key itself are all dispatched as WM_SYSKEYDOWN; the command comes from
    // the character that the last one is translated into.
    EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), WM_SYSKEYDOWN), 3);
    key(VK_OEM_2, false);
    key(VK_SHIFT, false);
    key(VK_MENU, false);
    g_seen.clear();
    key('A', true);
    Pump();
    // With Alt released, the key is an ordinary WM_KEYDOWN again. The releases are pumped here
    // too, but RecordProc does not log them.
    EXPECT_EQ(g_seen, std::vector<UINT>{WM_KEYDOWN});
}

TEST_F(Window, KeysArriveTogetherAreTranslatedWithTheShiftOfTheirOwnTime) {
    // Typed faster than the program takes its messages: "H3" is shift, h, then 3.
    const struct {
        uint32_t vk;
        bool down;
    } keys[] = {{VK_SHIFT, true}, {'H', true}, {'H', false}, {VK_SHIFT, false}, {'3', true}, {'3', false},
                {VK_SHIFT, true}, {'3', true}};
    for (const auto& k : keys) {
        host::Event e;
        e.type = host::Event::Type::Key;
        e.vk = k.vk;
        e.down = k.down;
        host::test::Inject(e);
    }
    // GetKeyState follows the messages the thread has taken, not the events that have arrived.
    EXPECT_EQ(GetKeyState(VK_SHIFT), 0);  // nothing taken from the queue yet
    g_typed.clear();
    Pump();
    // The first 3 comes after Shift was released and the second while it is down again, which
    // gives '#'. Using the final Shift state for all keys would give "H##".
    EXPECT_EQ(g_typed, "H3#");
    // The last Shift press has no release, so the high bit is set and the value is negative.
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
}

TEST_F(Window, MessageBoxKeepsDispatchingPostedMessages) {
    // The responder answers in place of the user. Its posted message must be dispatched before
    // MessageBoxA returns, because the test never pumps.
    host::test::SetMessageBoxResponder([this](const host::test::MessageBoxRecord&) {
        PostMessageA(hwnd_, WM_USER + 1, 0, 0);
        return IDOK;
    });
    EXPECT_EQ(MessageBoxA(hwnd_, "text", "caption", MB_OK), IDOK);
    EXPECT_EQ(g_seen, std::vector<UINT>{WM_USER + 1});
}

TEST(Timer, PeriodicTimerFollowsTheManualClock) {
    host::test::Reset();
    host::test::UseManualClock(true);
    // Static, because a lambda without captures is needed to convert to the plain callback
    // pointer.
    static int ticks;
    ticks = 0;
    UINT id = timeSetEvent(4, 4, [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { ++ticks; }, 0, TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    // A period of 4 ms fires at 4, 8, 12 and 16, so 17 ms give four ticks.
    host::test::AdvanceClock(17);
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(timeGetTime(), 17u);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    host::test::AdvanceClock(10);
    EXPECT_EQ(ticks, 4);
    // The id is no longer valid after the first kill.
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    host::test::UseManualClock(false);
}

TEST(Timer, RealTimerTicksOnItsOwnThread) {
    host::test::Reset();
    // Atomic, because the callback counts on another thread while the test reads.
    static std::atomic<int> ticks;
    ticks = 0;
    UINT id = timeSetEvent(1, 1, [](UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { ++ticks; }, 0, TIME_PERIODIC);
    // Waits for five ticks, but gives up after about a second of sleeping.
    for (int i = 0; i < 200 && ticks < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    int after = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(after, 5);
    EXPECT_EQ(ticks, after);  // nothing runs after the kill returned
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        // Each key is a .reg file at the path of its name, with one name=type:value line per
        // value.
        dir_.Write("pavo/registry/HKEY_CURRENT_USER/Software/M/T.reg",
                   "# comment\nSRCPATH=sz:C:\\data\nDWORD=dword:0000002a\nBIN=hex:00ff\n");
    }
    void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
    TempDir dir_;
};

TEST_F(Registry, ValuesRoundTripAndStringsAreTerminated) {
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\M\\T", 0, KEY_READ | KEY_SET_VALUE, &key), ERROR_SUCCESS);
    char buf[32];
    // The filler would show up in the string comparison if the terminator were not written.
    std::memset(buf, 'x', sizeof buf);
    DWORD type = 0, size = sizeof buf;
    // The name is stored as SRCPATH, so the lookup ignores case. The size of 8 is the seven
    // characters of C:\data and the terminator.
    ASSERT_EQ(RegQueryValueExA(key, "srcpath", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(buf, "C:\\data");
    size = 4;
    // A buffer that is too small fails, but size still reports the 8 bytes needed.
    EXPECT_EQ(RegQueryValueExA(key, "SRCPATH", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    DWORD n = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExA(key, "DWORD", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size), ERROR_SUCCESS);
    EXPECT_EQ(n, 42u);
    const char value[] = "\x82\xa0%line\nbreak";  // Shift-JIS, a percent sign and a line break
    ASSERT_EQ(RegSetValueExA(key, "INSTALL", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), 260), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "NONE", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    // Reopened for reading only: the new value must outlast the first handle, and the write below
    // must be refused.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\M\\T", 0, KEY_READ, &key), ERROR_SUCCESS);
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "INSTALL", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
    EXPECT_STREQ(buf, value);
    EXPECT_EQ(RegSetValueExA(key, "X", 0, REG_SZ, reinterpret_cast<const BYTE*>("a"), 2), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    std::ifstream in(dir_ / "pavo/registry/HKEY_CURRENT_USER/Software/M/T.reg");
    std::stringstream s;
    s << in.rdbuf();
    // On disk the text is UTF-8, with the percent sign and line break written as %25 and %0A, so
    // that a value stays on one line.
    EXPECT_NE(s.str().find("INSTALL=sz:あ%25line%0Abreak\n"), std::string::npos);
}

TEST_F(Registry, KeysCannotClimbOutOfTheRegistry) {
    dir_.Write("pavo/registry/HKEY_CURRENT_USER/x.reg", "");
    // This is where ..\..\escape would lead from HKEY_CURRENT_USER. The file exists, so the
    // refusal below is due to the path and not to a missing file.
    dir_.Write("pavo/escape.reg", "");
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\M\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "..\\..\\escape", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "a/../x", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // The plain name opens, which shows that a/../x was refused for its dots.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "x", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(Shell, OnlySiblingProgramsAndWebAddressesStart) {
    host::test::Reset();
    host::test::FailCall("Launch", -1);
    struct Case {
        const char* file;
        const char* params;
        // Whether a launch should reach the host. Paths, a program with parameters, an address
        // with a space and an empty name should not.
        bool tried;
    } cases[] = {
        {"nurupeko_lite.exe", nullptr, true}, {"../bin/sh", nullptr, false}, {"a\\b.exe", nullptr, false},
        {"..", nullptr, false},               {"x.exe", "-c rm", false},    {"https://example.org/", nullptr, true},
        {"https://a b", nullptr, false},      {"", nullptr, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the count is that case's own.
        host::test::ClearLaunches();
        ShellExecuteA(nullptr, "open", c.file, c.params, nullptr, SW_SHOWNORMAL);
        EXPECT_EQ(host::test::Launches().size(), c.tried ? 1u : 0u) << c.file;
    }
    host::test::ClearLaunches();
    ShellExecuteA(nullptr, "open", "nurupeko_lite.exe", nullptr, nullptr, SW_SHOWNORMAL);
    auto l = host::test::Launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0][0].front(), '/');
    // The program is started by absolute path with .exe dropped; "/nurupeko_lite" is 14 characters
    // long.
    EXPECT_EQ(l[0][0].substr(l[0][0].size() - 14), "/nurupeko_lite");
    EXPECT_EQ(l[0].size(), 1u);
    host::test::ClearFailures();
}

}  // namespace
