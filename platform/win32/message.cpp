// The message queue of the USER32 substitute: one queue for the process (the window thread
// takes from it, any thread may post), the translation of host events into window
// messages, keyboard state, accelerators and the cursor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>

#include "platform/host/host.h"
#include "platform/win32/kernel.h"
#include "platform/win32/gdi.h"
#include "platform/win32/resource.h"
#include "platform/win32/internal.h"
#include "platform/win32/ui_internal.h"
#include "platform/win32/user_internal.h"

namespace win32 {
namespace {

// Quit is a flag beside the posted messages, not an entry among them, so WM_QUIT comes out only
// when no posted message matches the caller's filter. All fields are read and written under lock.
struct Queue {
    std::mutex lock;
    std::condition_variable arrived;  // a posted message, or a modal box ended
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    DWORD lastTime = 0;
};
Queue& GetQueue() {
    static Queue q;
    return q;
}

// Two views of the keyboard: keys changes as soon as a host event is translated, synced only when
// the key message leaves the queue. If Shift goes up while its WM_KEYDOWN still waits, keys says
// up at once, and synced says down until the WM_KEYUP is taken too.
struct Input {
    BYTE keys[256] = {};    // bit 0x80: down, as the host reports the keys
    BYTE synced[256] = {};  // as of the last key message taken from the queue (GetKeyState)
    UINT buttons = 0;     // MK_LBUTTON, MK_RBUTTON, MK_MBUTTON
    HCURSOR cursor = nullptr;
    POINT pos{0, 0};
};
Input& GetInput() {
    static Input i;
    return i;
}

// A null hwnd accepts any window and 0, 0 any message; otherwise both ends of the range count, so
// lo = hi = WM_CHAR accepts WM_CHAR alone.
bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
    if (hwnd && m.hwnd != hwnd) return false;
    if (lo == 0 && hi == 0) return true;
    return m.message >= lo && m.message <= hi;
}

// Stamps the message with the time and the cursor position of this moment, not of its later
// retrieval.
void Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Queue& q = GetQueue();
    {
        std::lock_guard<std::mutex> guard(q.lock);
        q.posted.push_back(MSG{hwnd, msg, wParam, lParam, host::Milliseconds(), GetInput().pos});
    }
    // There are two ways to sleep: RunModal waits on the condition variable, WaitMessage in the
    // host's WaitEvents. Both are woken, as either may be waiting for this message.
    q.arrived.notify_all();
    host::Current().Wake();
}

// Built from the live keys, since it describes the moment a host event is translated, when synced
// may still lag behind.
WPARAM KeyFlags() {
    Input& in = GetInput();
    WPARAM f = in.buttons;
    if (in.keys[VK_SHIFT] & 0x80) f |= MK_SHIFT;
    if (in.keys[VK_CONTROL] & 0x80) f |= MK_CONTROL;
    return f;
}

// Without a native window, events are dropped. Those that become input are posted; window changes
// and the close request are handed on at once.
void TranslateHostEvent(const host::Event& e) {
    HWND hwnd = Windows().native;
    if (!hwnd) return;
    Input& in = GetInput();
    POINT origin = ClientOrigin(hwnd);
    switch (e.type) {
        case host::Event::Type::MouseMove:
            // Host positions are relative to the client area, while the stored cursor is in screen
            // coordinates. With the origin at 100, 50, an event at 10, 20 stores 110, 70, and the
            // message still carries 10, 20.
            in.pos = POINT{origin.x + e.x, origin.y + e.y};
            // Sent rather than posted, so the window procedure can choose the cursor before the
            // move itself is queued.
            SendMessageA(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            Post(hwnd, WM_MOUSEMOVE, KeyFlags(), MAKELPARAM(e.x, e.y));
            break;
        case host::Event::Type::MouseButton: {
            static const UINT down[] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
            static const UINT up[] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
            static const UINT bits[] = {MK_LBUTTON, MK_RBUTTON, MK_MBUTTON};
            // The button number indexes the three tables above, so anything outside 0 to 2 must
            // stop here.
            if (e.button < 0 || e.button > 2) return;
            in.pos = POINT{origin.x + e.x, origin.y + e.y};
            // The button state changes before KeyFlags runs: a press message includes its own MK_
            // bit and a release message no longer does.
            if (e.down) {
                in.buttons |= bits[e.button];
            } else {
                in.buttons &= ~bits[e.button];
            }
            Post(hwnd, e.down ? down[e.button] : up[e.button], KeyFlags(), MAKELPARAM(e.x, e.y));
            break;
        }
        case host::Event::Type::MouseWheel:
            // As on the platform, the wheel message carries screen coordinates.
            in.pos = POINT{origin.x + e.x, origin.y + e.y};
            Post(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(KeyFlags(), e.wheel), MAKELPARAM(in.pos.x, in.pos.y));
            break;
        case host::Event::Type::Key: {
            // The code indexes arrays of 256 entries.
            if (e.vk == 0 || e.vk > 0xFF) return;
            // Read before the state is overwritten, as it decides the previous-state bit below.
            bool wasDown = (in.keys[e.vk] & 0x80) != 0;
            if (e.down) {
                in.keys[e.vk] |= 0x80;
            } else {
                in.keys[e.vk] &= 0x7F;
            }
            // Asked after keys is updated, so the live state stays right even for a key that the
            // input method keeps and that yields no message.
            if (ImeTakesKey(e.vk, e.down)) break;
            bool alt = (in.keys[VK_MENU] & 0x80) != 0;
            // Releasing Alt has already cleared its bit here, so alt is false; the test on the key
            // itself is what makes that release a WM_SYSKEYUP.
            bool sys = alt || e.vk == VK_F10 || (e.vk == VK_MENU);
            if (!e.down && e.vk == VK_MENU) sys = true;
            // Repeat count 1, then bit 29 for Alt held, bit 30 for a key that was down before, bit
            // 31 for a release. A first press of a plain key gives 0x00000001, its auto-repeat
            // 0x40000001 and its release 0xC0000001.
            LPARAM lp = 1;
            if (alt) lp |= 1 << 29;
            if (e.down ? wasDown : true) lp |= 1 << 30;
            if (!e.down) lp |= static_cast<LPARAM>(1u << 31);
            lp &= 0xffffffff;
            UINT msg = e.down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
            Post(hwnd, msg, e.vk, lp);
            break;
        }
        case host::Event::Type::Activate: NativeActivated(e.down); break;
        case host::Event::Type::Minimize: NativeShown(true); break;
        case host::Event::Type::Restore: NativeShown(false); break;
        case host::Event::Type::Move: NativeMoved(e.x, e.y); break;
        case host::Event::Type::Resize: NativeResized(e.w, e.h); break;
        // Goes through the window procedure as a system command, so the program decides whether
        // the window closes.
        case host::Event::Type::Close: SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); break;
        case host::Event::Type::Composition: ImeCompose(e.text, e.x, e.w); break;
        case host::Event::Type::Text: {
            if (ImeCommit(e.text)) break;
            // Elsewhere typed text arrives as the code page 932 bytes, one WM_CHAR each (lead byte first).
            std::string cp932;
            // Text for which the conversion fails is dropped as a whole.
            if (!Utf8ToCp932(e.text.data(), e.text.size(), &cp932)) break;
            // The cast to unsigned char keeps a lead byte such as 0x82 from being sign-extended in
            // wParam.
            for (char c : cp932) Post(hwnd, WM_CHAR, static_cast<unsigned char>(c), 1);
            break;
        }
    }
}

// Hands the host's events to the windows (window thread).
void PumpHost() {
    std::vector<host::Event> events;
    host::Current().PollEvents(events);
    for (const host::Event& e : events) TranslateHostEvent(e);
}

// Maps a virtual key to its character on a US keyboard, or 0 when it has none. Ctrl matters for
// letters only and gives the control codes: Ctrl+C is 'C' - 'A' + 1 = 3. Caps Lock is not
// consulted.
char CharOf(UINT vk, bool shift, bool ctrl) {
    if (vk >= 'A' && vk <= 'Z') {
        if (ctrl) return static_cast<char>(vk - 'A' + 1);
        return static_cast<char>(shift ? vk : vk - 'A' + 'a');
    }
    // The string holds the shifted digits in the order 0 to 9: Shift+2 picks index 2, '@'.
    if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<char>(vk);
    // The numeric keypad: 0x65 gives '5'.
    if (vk >= 0x60 && vk <= 0x69) return static_cast<char>('0' + vk - 0x60);
    switch (vk) {
        case VK_SPACE: return ' ';
        case VK_RETURN: return '\r';
        case VK_ESCAPE: return 0x1B;
        case VK_BACK: return 0x08;
        case VK_TAB: return 0x09;
        case 0xBA: return shift ? ':' : ';';
        case 0xBB: return shift ? '+' : '=';
        case 0xBC: return shift ? '<' : ',';
        case 0xBD: return shift ? '_' : '-';
        case 0xBE: return shift ? '>' : '.';
        case 0xBF: return shift ? '?' : '/';
        case 0xC0: return shift ? '~' : '`';
        case 0xDB: return shift ? '{' : '[';
        case 0xDC: return shift ? '|' : '\\';
        case 0xDD: return shift ? '}' : ']';
        case 0xDE: return shift ? '"' : '\'';
        default: return 0;
    }
}

}  // namespace

// Hands out the stored position itself, so a write through the reference changes what GetCursorPos
// reports.
POINT& CursorPos() { return GetInput().pos; }

// On the window thread the box runs on a thread of its own while this one goes on dispatching
// posted messages; on other threads, or without a native window, it simply runs in place. Returns
// the box's result.
int RunModal(const std::function<int()>& box) {
    bool windowThread;
    {
        std::lock_guard<std::recursive_mutex> guard(Windows().lock);
        windowThread = Windows().native && Windows().thread == std::this_thread::get_id();
    }
    if (!windowThread) return box();
    std::atomic<bool> done{false};
    int result = 0;
    std::thread shown([&] {
        result = box();
        {
            // Set under the queue's lock so that the change cannot fall between the waiter's test
            // of its condition and its going to sleep, where the notification would be missed.
            std::lock_guard<std::mutex> guard(GetQueue().lock);
            done = true;
        }
        GetQueue().arrived.notify_all();
        host::Current().Wake();
    });
    // Posted messages only: input waits for the box, WM_QUIT stays for the caller's loop.
    auto drain = [] {
        for (;;) {
            MSG m;
            {
                Queue& q = GetQueue();
                std::lock_guard<std::mutex> guard(q.lock);
                if (q.posted.empty()) return;
                m = q.posted.front();
                q.posted.pop_front();
            }
            // Dispatched after the lock is released: the window procedure may post a message, and
            // taking this non-recursive mutex twice on one thread is not allowed.
            DispatchMessageA(&m);
        }
    };
    // The host's own event queue is left alone while the box is up (its input waits), so the
    // loop sleeps on the posted queue rather than on host events, which would not block.
    while (!done.load()) {
        drain();
        Queue& q = GetQueue();
        std::unique_lock<std::mutex> guard(q.lock);
        q.arrived.wait_for(guard, std::chrono::milliseconds(50), [&] { return done.load() || !q.posted.empty(); });
    }
    // The join comes before result is read, as the other thread writes it. The last drain delivers
    // what was posted after the loop's own drain.
    shown.join();
    drain();
    return result;
}

}  // namespace win32

using namespace win32;

// A null hwnd is accepted; such a message can be taken from the queue, but DispatchMessageA
// delivers it nowhere.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd && !IsWindow(hwnd)) return FALSE;
    Post(hwnd, msg, wParam, lParam);
    return TRUE;
}

// Calls the window procedure directly on the calling thread, past the queue. An unknown window or
// one without a procedure answers 0.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = FindWindow(hwnd);
    if (!w || !w->proc) return 0;
    return w->proc(hwnd, msg, wParam, lParam);
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) return FALSE;
    // Must come before the lock is taken: translating events posts messages and runs window
    // procedures, which lock the queue themselves.
    PumpHost();
    Queue& q = GetQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    // Takes the oldest match; messages that the filter skips keep their place and order.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!Matches(*it, hwnd, filterMin, filterMax)) continue;
        *msg = *it;
        q.lastTime = it->time;
        if (remove & PM_REMOVE) {
            q.posted.erase(it);
            // synced moves on only when a message is removed, so peeking without PM_REMOVE leaves
            // GetKeyState unchanged. Messages other than key presses and releases leave the entry
            // as it was.
            BYTE& key = GetInput().synced[msg->wParam & 0xFF];
            if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) key |= 0x80;
            if (msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP) key &= 0x7F;
        }
        return TRUE;
    }
    bool quitWanted = (filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax);
    // Reached only when no posted message matched. PM_REMOVE clears the flag, so one
    // PostQuitMessage yields one removed WM_QUIT.
    if (q.quit && quitWanted) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, host::Milliseconds(), GetInput().pos};
        if (remove & PM_REMOVE) q.quit = false;
        return TRUE;
    }
    return FALSE;
}

// Returns 0 for WM_QUIT, 1 for other messages and -1 for a null msg, so a loop that tests for
// nonzero alone takes -1 as a message.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (!msg) return -1;
    for (;;) {
        if (PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message == WM_QUIT ? 0 : 1;
        WaitMessage();
    }
}

BOOL WaitMessage() {
    Queue& q = GetQueue();
    for (;;) {
        // Host events become posted messages only here, so they are pumped before each look at the
        // queue. The lock is dropped again before the wait, which lets other threads post
        // meanwhile.
        PumpHost();
        {
            std::lock_guard<std::mutex> guard(q.lock);
            if (!q.posted.empty() || q.quit) return TRUE;
        }
        host::Current().WaitEvents(100);
    }
}

// Returns TRUE for every key press, even one without a character.
BOOL TranslateMessage(const MSG* msg) {
    if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    // The keys as they were when this message was posted, not as they are now.
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool ctrl = GetKeyState(VK_CONTROL) < 0;
    char c = CharOf(static_cast<UINT>(msg->wParam), shift, ctrl);
    if (c) {
        Queue& q = GetQueue();
        std::lock_guard<std::mutex> guard(q.lock);
        UINT m = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        // Put at the front so that the character directly follows its key. With the presses of A
        // and B both waiting, taking A and translating it leaves the character a ahead of B's
        // press.
        q.posted.push_front(MSG{msg->hwnd, m, static_cast<WPARAM>(static_cast<unsigned char>(c)), msg->lParam,
                                msg->time, msg->pt});
    }
    return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg || !msg->hwnd) return 0;
    // A visible modeless dialog sees the main window's input first; what it takes never reaches
    // the window procedure.
    if (msg->hwnd == Windows().native && OverlayModelessInput(*msg)) return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Leaves the posted messages alone, so those already waiting are still delivered ahead of WM_QUIT
// under an open filter.
void PostQuitMessage(int exitCode) {
    Queue& q = GetQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    q.quit = true;
    q.quitCode = exitCode;
}

// The time of the last posted message that PeekMessageA returned, whether or not it was removed.
DWORD GetMessageTime() {
    Queue& q = GetQueue();
    std::lock_guard<std::mutex> guard(q.lock);
    return q.lastTime;
}

// Down is the sign bit, which is why callers test for < 0. The low toggle bit is never set.
SHORT GetKeyState(int vk) {
    if (vk < 0 || vk > 0xFF) return 0;
    return (GetInput().synced[vk] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL accel, MSG* msg) {
    if (!hwnd || !accel || !msg) return 0;
    const ResourceAccel* table = reinterpret_cast<const ResourceAccel*>(accel);
    bool isKey = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
    bool isChar = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
    if (!isKey && !isChar) return 0;
    BYTE mods = 0;
    if (GetKeyState(VK_SHIFT) < 0) mods |= FSHIFT;
    if (GetKeyState(VK_CONTROL) < 0) mods |= FCONTROL;
    if (GetKeyState(VK_MENU) < 0) mods |= FALT;
    // The first matching entry wins. A virtual-key entry needs exactly its modifiers, so Ctrl+S
    // does not fire on Ctrl+Shift+S. A character entry compares Alt alone, as Shift and Ctrl
    // already shaped the character.
    for (int i = 0; i < table->count; ++i) {
        const ACCEL& a = table->entries[i];
        bool hit;
        if (a.fVirt & FVIRTKEY) {
            hit = isKey && a.key == msg->wParam && (a.fVirt & (FSHIFT | FCONTROL | FALT)) == mods;
        } else {
            hit = isChar && a.key == msg->wParam && ((a.fVirt & FALT) != 0) == (msg->message == WM_SYSCHAR);
        }
        if (hit) {
            // The 1 in the high word marks an accelerator. The command is sent before the return,
            // so it has been handled when the caller sees 1.
            SendMessageA(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

// ---- cursors

HCURSOR SetCursor(HCURSOR cursor) {
    Input& in = GetInput();
    HCURSOR old = in.cursor;
    in.cursor = cursor;
    host::Backend& h = host::Current();
    // A cursor with a resource brings its own pixels and hot spot, one without passes a null
    // image. A null cursor leaves the image alone and is only hidden below.
    if (const ResourceCursor* c = cursor ? cursor->cursor : nullptr)
        h.SetCursorImage(c->pixels, c->width, c->height, c->hotX, c->hotY);
    else if (cursor)
        h.SetCursorImage(nullptr, 0, 0, 0, 0);
    h.SetCursorVisible(cursor != nullptr);
    return old;
}

HCURSOR GetCursor() { return GetInput().cursor; }

BOOL GetCursorPos(POINT* p) {
    if (!p || host::ShouldFail("GetCursorPos")) return FALSE;
    *p = GetInput().pos;
    return TRUE;
}

// The stored position changes at once, without waiting for a mouse event. The host wants client
// coordinates: screen x 110 with the origin at 100 warps to 10.
BOOL SetCursorPos(int x, int y) {
    GetInput().pos = POINT{x, y};
    if (HWND hwnd = Windows().native) {
        POINT o = ClientOrigin(hwnd);
        host::Current().WarpMouse(x - o.x, y - o.y);
    }
    return TRUE;
}

// ---- the screen's device context

namespace {
// Only its address matters: it is the one handle GetDC gives out, so there is nothing to allocate
// or release.
char g_screenDc;
}

HDC GetDC(HWND hwnd) {
    if (hwnd && !IsWindow(hwnd)) return nullptr;
    return reinterpret_cast<HDC>(&g_screenDc);
}

int ReleaseDC(HWND hwnd, HDC dc) { return dc == reinterpret_cast<HDC>(&g_screenDc) ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index) {
    if (dc != reinterpret_cast<HDC>(&g_screenDc)) return 0;
    switch (index) {
        case BITSPIXEL: return host::Current().GetDesktopBpp();
        case PLANES: return 1;
        case HORZRES: return host::Current().GetDesktop().w;
        case VERTRES: return host::Current().GetDesktop().h;
        default: return 0;
    }
}
