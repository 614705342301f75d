// Shared state of the window and message parts of the USER32 substitute.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <thread>

#include "platform/win32/user.h"

// An icon or cursor handle: the system arrow, an icon resource or a cursor resource.
struct HICON__ {
    bool arrow;
    const struct ResourceIcon* icon;
    const struct ResourceCursor* cursor = nullptr;
};

namespace win32 {

// Non-client metrics of the substitute's windows.
constexpr int kFrame = 4;     // SM_CXFRAME, SM_CYFRAME
constexpr int kCaption = 19;  // SM_CYCAPTION, SM_CYMENU

struct Window {
    std::string className;
    WNDPROC proc = nullptr;
    HCURSOR cursor = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect{};          // outer rectangle: screen coordinates, or parent client for children
    std::string title;    // code page 932
    HWND parent = nullptr;
    HINSTANCE inst = nullptr;
    LONG userData = 0;
    bool visible = false;
    bool minimized = false;
    bool destroying = false;
    bool native = false;  // shown through the host's window
};

// Every live window by handle. Handles are numbers that are never reused.
struct WindowTable {
    std::recursive_mutex lock;
    std::map<HWND, std::shared_ptr<Window>> windows;
    uintptr_t nextHandle = 0x10010;
    HWND native = nullptr;
    HWND focus = nullptr;
    bool appActive = false;
    std::thread::id thread;  // the thread that made the native window
};
WindowTable& Windows();
std::shared_ptr<Window> FindWindow(HWND hwnd);

// Client rectangle of a window in the coordinates of its outer rectangle.
RECT ClientOf(const Window& w);
// Screen position of the window's client origin.
POINT ClientOrigin(HWND hwnd);
// Pushes the native window's place, size and full-screen state to the host.
void SyncNative(HWND hwnd);
// Applies a change the host reports (client origin or size) and sends WM_MOVE / WM_SIZE.
void NativeMoved(int32_t x, int32_t y);
void NativeResized(int32_t w, int32_t h);
void NativeShown(bool minimized);
void NativeActivated(bool active);

// Runs a modal box: on the window thread the box is shown on a helper thread while posted
// messages are dispatched here (as a modal loop does); elsewhere it is shown directly.
int RunModal(const std::function<int()>& box);

// The screen cursor position as the message layer tracks it.
POINT& CursorPos();

// The machine's input method as it reaches the edit that has the focus with its input method
// open (imm.cpp). A composition (UTF-8; cursor and selected clause in characters; empty text
// ends it); a commit, false when no such edit takes it; a key, true when the input method
// takes it (every key while composing; Esc drops the composition).
void ImeCompose(const std::string& text, int32_t cursor, int32_t selected);
bool ImeCommit(const std::string& text);
bool ImeTakesKey(UINT vk, bool down);
// Drops a composition open at the window (its focus went elsewhere).
void ImeDrop(HWND hwnd);

}  // namespace win32
