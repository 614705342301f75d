// Window classes and windows of the USER32 substitute. The first top-level window is shown
// through the host's native window; the others exist only here.
#include <cstring>

#include "platform/host/host.h"
#include "platform/win32/kernel.h"
#include "platform/win32/user_internal.h"
#include "platform/win32/internal.h"
#include "platform/win32/ui_internal.h"

namespace win32 {
namespace {

struct WindowClass {
    UINT style;
    WNDPROC proc;
    HINSTANCE inst;
    HICON icon;
    HCURSOR cursor;
};

// Has a lock of its own, apart from the window table's. Atoms count up from 0xC000, so the first
// class gets 0xC000 and the second 0xC001.
struct ClassTable {
    std::mutex lock;
    std::map<std::string, WindowClass> classes;
    ATOM nextAtom = 0xC000;
};
ClassTable& Classes() {
    static ClassTable t;
    return t;
}

// A numeric name becomes "#" and its decimal digits, so MAKEINTRESOURCEA(32770) and the string
// "#32770" name the same class. Null counts as number 0 and gives "#0"; an empty string gives an
// empty key.
std::string ClassKey(LPCSTR name) {
    if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return name ? std::string(name) : std::string();
}

std::string Utf8(const std::string& cp932) {
    std::string out;
    if (!Cp932ToUtf8(cp932.data(), cp932.size(), &out)) out = cp932;
    return out;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The outer rectangle has to cover the whole desktop: on a 1920x1080 desktop at 0,0 a bare popup
// of 1920x1080 counts, one of 1919x1080 does not. WS_BORDER is one of the bits of WS_CAPTION, so a
// thin border rules it out as well.
bool FullScreen(const Window& w) {
    if (w.style & (WS_CAPTION | WS_THICKFRAME)) return false;
    host::Rect d = host::Current().GetDesktop();
    return w.rect.left <= d.x && w.rect.top <= d.y && w.rect.right >= d.x + d.w && w.rect.bottom >= d.y + d.h;
}

}  // namespace

WindowTable& Windows() {
    static WindowTable t;
    return t;
}

// The lock covers the lookup only, not later use of the fields. The shared pointer keeps the
// Window alive for the caller even if a message handler destroys the window meanwhile.
std::shared_ptr<Window> FindWindow(HWND hwnd) {
    WindowTable& t = Windows();
    std::lock_guard<std::recursive_mutex> guard(t.lock);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second;
}

// An overlapped window of 0,0,648,507 loses 4 on each side and 19 more at the top, which leaves
// 4,23,644,503: a client area of 640x480.
RECT ClientOf(const Window& w) {
    RECT c = w.rect;
    if (w.style & WS_THICKFRAME) {
        c.left += kFrame, c.top += kFrame, c.right -= kFrame, c.bottom -= kFrame;
    } else if (w.style & WS_BORDER) {
        c.left += 1, c.top += 1, c.right -= 1, c.bottom -= 1;
    }
    // WS_CAPTION is two bits, one of them WS_BORDER, so both are compared; a plain test would give
    // a bordered window a caption.
    if ((w.style & WS_CAPTION) == WS_CAPTION) c.top += kCaption;
    // A window smaller than its frame gets an empty client area, not a negative one.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

// A child's rectangle is relative to its parent's client area, so the offsets add up until the
// first window without WS_CHILD. A borderless child at 10,20 in a parent whose client area starts
// at 4,23 gives 14,43. An unknown handle gives 0,0.
POINT ClientOrigin(HWND hwnd) {
    POINT p{0, 0};
    while (auto w = FindWindow(hwnd)) {
        RECT c = ClientOf(*w);
        p.x += c.left;
        p.y += c.top;
        if (!(w->style & WS_CHILD)) break;
        hwnd = w->parent;
    }
    return p;
}

// The host works with the client rectangle, so the frame and caption are taken off first. Windows
// other than the native one are ignored.
void SyncNative(HWND hwnd) {
    auto w = FindWindow(hwnd);
    if (!w || !w->native) return;
    RECT c = ClientOf(*w);
    host::Current().SetGeometry(host::Rect{c.left, c.top, c.right - c.left, c.bottom - c.top}, FullScreen(*w));
}

// The host reports the client origin, and the outer rectangle is shifted by the difference.
// Reports for a minimised or full-screen window are dropped, which keeps the stored rectangle.
void NativeMoved(int32_t x, int32_t y) {
    HWND hwnd = Windows().native;
    auto w = FindWindow(hwnd);
    if (!w || w->minimized || FullScreen(*w)) return;
    RECT c = ClientOf(*w);
    int dx = x - c.left, dy = y - c.top;
    // SetWindowPos stores the new rectangle before it tells the host, so a report of that same
    // place ends here without a second WM_MOVE.
    if (dx == 0 && dy == 0) return;
    w->rect.left += dx, w->rect.right += dx, w->rect.top += dy, w->rect.bottom += dy;
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
}

// The top left corner stays and the outer rectangle grows by the client's difference: from 640x480
// to 800x600 adds 160 to right and 120 to bottom.
void NativeResized(int32_t cw, int32_t ch) {
    HWND hwnd = Windows().native;
    auto w = FindWindow(hwnd);
    if (!w || w->minimized || FullScreen(*w)) return;
    RECT c = ClientOf(*w);
    int dw = cw - (c.right - c.left), dh = ch - (c.bottom - c.top);
    if (dw == 0 && dh == 0) return;
    w->rect.right += dw, w->rect.bottom += dh;
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
}

// ShowWindow and this function both test and set the minimized flag before they send, so one
// change gives one WM_SIZE, whichever of them sees it first.
void NativeShown(bool minimized) {
    HWND hwnd = Windows().native;
    auto w = FindWindow(hwnd);
    if (!w || w->minimized == minimized) return;
    w->minimized = minimized;
    RECT c = ClientOf(*w);
    if (minimized) {
        SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
    } else {
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
    }
}

// Passes on changes only; a repeated report sends nothing. The lock is released before the
// message, so the window procedure does not run under it.
void NativeActivated(bool active) {
    WindowTable& t = Windows();
    HWND hwnd;
    {
        std::lock_guard<std::recursive_mutex> guard(t.lock);
        if (t.appActive == active || !t.native) return;
        t.appActive = active;
        hwnd = t.native;
    }
    SendMessageA(hwnd, WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
}

}  // namespace win32

using namespace win32;

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || host::ShouldFail("RegisterClassExA")) return 0;
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> guard(t.lock);
    std::string key = ClassKey(wc->lpszClassName);
    // An empty name is refused with the same error as a name already taken.
    if (key.empty() || t.classes.count(key)) {
        SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    t.classes[key] = WindowClass{wc->style, wc->lpfnWndProc, wc->hInstance, wc->hIcon, wc->hCursor};
    return t.nextAtom++;
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE inst) {
    ClassTable& t = Classes();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.classes.erase(ClassKey(name)) ? TRUE : FALSE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
    WindowClass cls{};
    {
        ClassTable& t = Classes();
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.classes.find(ClassKey(className));
        if (it == t.classes.end()) {
            SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        // The class is copied so that the lock ends here. The mutex is not recursive, and a window
        // procedure that registers a class while handling WM_CREATE would otherwise lock it twice.
        cls = it->second;
    }
    if (host::ShouldFail("CreateWindowExA")) return nullptr;
    if ((style & WS_CHILD) && !IsWindow(parent)) return nullptr;
    // CW_USEDEFAULT counts only in x and in width; y and height are then replaced whatever they
    // hold.
    if (x == CW_USEDEFAULT) x = 0, y = 0;
    if (width == CW_USEDEFAULT) width = 640, height = 480;

    auto w = std::make_shared<Window>();
    w->className = ClassKey(className);
    w->proc = cls.proc;
    w->cursor = cls.cursor;
    // The window starts hidden whatever style was asked for; ShowWindow at the end makes it
    // visible, after the create messages.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->rect = RECT{x, y, x + (width > 0 ? width : 0), y + (height > 0 ? height : 0)};
    w->title = title ? title : "";
    w->parent = parent;
    w->inst = inst;

    WindowTable& t = Windows();
    HWND hwnd;
    bool native = false;
    {
        // The window enters the table before its first message, so its procedure can already use
        // the handle. The native slot is claimed under the same lock, so two threads cannot both
        // take it.
        std::lock_guard<std::recursive_mutex> guard(t.lock);
        hwnd = reinterpret_cast<HWND>(t.nextHandle);
        t.nextHandle += 4;
        if (!(style & WS_CHILD) && !t.native) native = true;
        t.windows[hwnd] = w;
        if (native) {
            t.native = hwnd;
            t.thread = std::this_thread::get_id();
        }
    }
    if (native) {
        RECT c = ClientOf(*w);
        w->native = true;
        if (!host::Current().OpenWindow(Utf8(w->title), host::Rect{c.left, c.top, c.right - c.left, c.bottom - c.top})) {
            // No message has been sent yet, so removing the entry is enough. Freeing the native
            // slot lets a later top-level window try again.
            std::lock_guard<std::recursive_mutex> guard(t.lock);
            t.windows.erase(hwnd);
            t.native = nullptr;
            return nullptr;
        }
    }
    // The position and size are those after CW_USEDEFAULT was replaced, while the style still has
    // WS_VISIBLE if the caller gave it.
    CREATESTRUCTA cs{param, inst, menu, parent, height, width, y, x, static_cast<LONG>(style), title, className,
                     exStyle};
    // Zero from WM_NCCREATE stops creation before WM_CREATE is sent; WM_CREATE refuses with -1.
    // DestroyWindow then still sends WM_DESTROY and WM_NCDESTROY, so a procedure must cope with
    // them after a refusal.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    auto w = FindWindow(hwnd);
    if (!w || w->destroying) return FALSE;
    // Set before WM_DESTROY, so a handler that calls DestroyWindow on the same window gets FALSE
    // instead of an endless recursion.
    w->destroying = true;
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    // Children go after their parent has seen WM_DESTROY.
    std::vector<HWND> children;
    {
        // The handles are gathered first because each DestroyWindow erases from the map being
        // walked. The test is on parent alone, so owned windows without WS_CHILD go too.
        std::lock_guard<std::recursive_mutex> guard(Windows().lock);
        for (auto& [h, c] : Windows().windows)
            if (c->parent == hwnd) children.push_back(h);
    }
    for (HWND c : children) DestroyWindow(c);
    // Sent while the window is still in the table, so the handler can still reach its data through
    // the handle.
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    WindowTable& t = Windows();
    bool native;
    {
        std::lock_guard<std::recursive_mutex> guard(t.lock);
        t.windows.erase(hwnd);
        // The focus is cleared without a WM_KILLFOCUS, as the window is gone by now.
        if (t.focus == hwnd) t.focus = nullptr;
        native = t.native == hwnd;
        // With the slot free, the next top-level window created takes the host's window, and
        // starts as not active.
        if (native) {
            t.native = nullptr;
            t.appActive = false;
        }
    }
    if (native) host::Current().CloseWindow();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) { return FindWindow(hwnd) ? TRUE : FALSE; }

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        // CreateWindowExA takes zero as a refusal, so a procedure that leaves this message to the
        // default needs TRUE here.
        case WM_NCCREATE: return TRUE;
        case WM_CLOSE: DestroyWindow(hwnd); return 0;
        case WM_NCHITTEST: return HTCLIENT;
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH: {
            auto w = FindWindow(hwnd);
            if (!w) return 0;
            return msg == WM_GETTEXT ? CopyTextOut(w->title, wParam, lParam) : LRESULT(w->title.size());
        }
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT) {
                if (auto w = FindWindow(hwnd)) SetCursor(w->cursor);
                return TRUE;
            }
            return FALSE;
        case WM_SYSKEYDOWN:
            // Alt+F4 goes on in steps: this posts WM_SYSCOMMAND, which sends WM_CLOSE, which
            // destroys the window. A procedure can step in at each of them.
            if (wParam == VK_F4) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of the command are for the system's own use and are masked off, so
            // 0xF063 still counts as SC_CLOSE.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
            return 0;
        default: return 0;
    }
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// Answers the previous value, so 0 can mean either a failure or an old value of 0.
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    auto w = FindWindow(hwnd);
    if (!w) return 0;
    LONG old = 0;
    switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG>(w->style);
            // The visible bit follows the window's real state, not the caller's value; showing and
            // hiding go through ShowWindow.
            w->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
            if (w->visible) w->style |= WS_VISIBLE;
            // The frame bits decide both the client rectangle and whether the window is full
            // screen, so the host has to hear of a new style.
            SyncNative(hwnd);
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        default: return 0;
    }
    return old;
}

LONG GetWindowLongA(HWND hwnd, int index) {
    auto w = FindWindow(hwnd);
    if (!w) return 0;
    switch (index) {
        case GWL_STYLE: return static_cast<LONG>(w->style | (w->visible ? WS_VISIBLE : 0));
        case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
        case GWLP_USERDATA: return w->userData;
        default: return 0;
    }
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    auto w = FindWindow(hwnd);
    if (!w) return FALSE;
    w->title = text ? text : "";
    if (w->native) host::Current().SetTitle(Utf8(w->title));
    return TRUE;
}

HWND GetParent(HWND hwnd) {
    auto w = FindWindow(hwnd);
    return w ? w->parent : nullptr;
}

HWND GetFocus() {
    std::lock_guard<std::recursive_mutex> guard(Windows().lock);
    return Windows().focus;
}

// Null takes the focus away from every window. Setting the window that already has it sends
// nothing.
HWND SetFocus(HWND hwnd) {
    if (hwnd && !FindWindow(hwnd)) return nullptr;
    HWND old;
    {
        std::lock_guard<std::recursive_mutex> guard(Windows().lock);
        old = Windows().focus;
        if (old == hwnd) return old;
        // Stored before the messages go out, so GetFocus answers the new window inside both
        // handlers. Each message carries the other window in wParam.
        Windows().focus = hwnd;
    }
    if (old) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd) SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    auto w = FindWindow(hwnd);
    if (!w) return FALSE;
    BOOL was = w->visible ? TRUE : FALSE;
    switch (cmd) {
        case SW_HIDE:
            w->visible = false;
            if (w->native) host::Current().SetShow(host::Show::Hidden);
            return was;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            // A minimised window still counts as visible, so IsWindowVisible and IsIconic are both
            // true for it.
            w->visible = true;
            if (w->native) host::Current().SetShow(host::Show::Minimized);
            if (!w->minimized) {
                w->minimized = true;
                SendMessageA(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
            }
            return was;
        // Every command not named above shows the window at its stored rectangle. WM_SIZE is sent
        // only when it comes out of the minimised state.
        default: {
            w->visible = true;
            if (w->native) {
                host::Current().SetShow(host::Show::Normal);
                SyncNative(hwnd);
            }
            if (w->minimized) {
                w->minimized = false;
                RECT c = ClientOf(*w);
                SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
            }
            // A top-level window that is shown takes the foreground, as on the platform.
            if (w->native) NativeActivated(true);
            return was;
        }
    }
}

// Sends no WM_PAINT; it only answers whether the window exists.
BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

BOOL IsIconic(HWND hwnd) {
    auto w = FindWindow(hwnd);
    return w && w->minimized ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hwnd) {
    auto w = FindWindow(hwnd);
    return w && w->visible ? TRUE : FALSE;
}

BOOL CloseWindow(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    ShowWindow(hwnd, SW_MINIMIZE);
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto w = FindWindow(hwnd);
    if (!w) return FALSE;
    RECT old = w->rect;
    RECT r = old;
    if (!(flags & SWP_NOMOVE)) {
        // Moving shifts all four edges, which keeps the size when SWP_NOSIZE is set. From
        // 10,10,110,60 a move to 50,20 gives 50,20,150,70, and a size of 200x100 then gives
        // 50,20,250,120.
        r.right += x - r.left, r.bottom += y - r.top;
        r.left = x, r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        r.right = r.left + (cx > 0 ? cx : 0);
        r.bottom = r.top + (cy > 0 ? cy : 0);
    }
    bool moved = r.left != old.left || r.top != old.top;
    bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    // Stored before SyncNative, which reads the rectangle from the window.
    w->rect = r;
    if (!SameRect(r, old)) SyncNative(hwnd);
    if (flags & SWP_SHOWWINDOW && !w->visible) ShowWindow(hwnd, SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
    // Both values are taken before the first message, so WM_SIZE reports the size of this call
    // even if the WM_MOVE handler changes the window again.
    RECT c = ClientOf(*w);
    POINT origin = ClientOrigin(hwnd);
    if (moved) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (sized) SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    auto w = FindWindow(hwnd);
    if (!w || !rect) return FALSE;
    *rect = w->rect;
    // A child's rectangle is stored relative to its parent's client area, so the parent's client
    // origin turns it into screen coordinates.
    if (w->style & WS_CHILD) {
        POINT p = ClientOrigin(w->parent);
        rect->left += p.x, rect->right += p.x, rect->top += p.y, rect->bottom += p.y;
    }
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    auto w = FindWindow(hwnd);
    if (!w || !rect) return FALSE;
    RECT c = ClientOf(*w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

// With a client origin of 4,23 the screen point 104,123 becomes 100,100. On failure the point is
// left as it was.
BOOL ScreenToClient(HWND hwnd, POINT* p) {
    if (!p || !IsWindow(hwnd)) return FALSE;
    POINT o = ClientOrigin(hwnd);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* p) {
    if (!p || !IsWindow(hwnd)) return FALSE;
    POINT o = ClientOrigin(hwnd);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

// Without a menu this undoes ClientOf: for an overlapped window 0,0,640,480 becomes
// -4,-23,644,484, which is 648x507 outside. A menu bar adds another 19 at the top.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) return FALSE;
    if (style & WS_THICKFRAME) {
        rect->left -= kFrame, rect->top -= kFrame, rect->right += kFrame, rect->bottom += kFrame;
    } else if (style & WS_BORDER) {
        rect->left -= 1, rect->top -= 1, rect->right += 1, rect->bottom += 1;
    }
    if ((style & WS_CAPTION) == WS_CAPTION) rect->top -= kCaption;
    if (menu) rect->top -= kCaption;
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN: return host::Current().GetDesktop().w;
        case SM_CYSCREEN: return host::Current().GetDesktop().h;
        case SM_CXFULLSCREEN: return host::Current().GetDesktop().w;
        // The height left under a caption: 1061 on a desktop 1080 high.
        case SM_CYFULLSCREEN: return host::Current().GetDesktop().h - kCaption;
        case SM_CYCAPTION:
        case SM_CYMENU: return kCaption;
        case SM_CXFRAME:
        case SM_CYFRAME: return kFrame;
        default: return 0;
    }
}
