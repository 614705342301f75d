/*
 * Owns the application's window and turns its messages into work: input goes to the object in
 * qgapp.pIpt, UM_FRAME runs one frame and UM_SOUND_TICK one sound tick. In the standard edition
 * frames and ticks take turns through qgapp.hSoundEvent, and g_eventHeld records that this thread
 * has it, because modal boxes dispatch messages in the middle of a handler. Display, sound and
 * tasks are reached through the optional callbacks of Engine(), each tested before use. A
 * screenshot goes from SaveScreenShot, which fetches the pixels, to WriteScreenShot, which builds
 * the whole BMP in memory and then creates the file.
 */
#include "core/mainwnd.h"

#include <cstdio>
#include <cstring>

#include "core/CqIpt.h"
#include "core/app.h"
#include "core/base.h"
#include "core/engine.h"
#include "core/sysmenu.h"
#include "core/qgapp.h"
#include "platform/win32/resource.h"
#include "resources/resources.h"

namespace {

constexpr int32_t kScreenShotLimit = 10000;
constexpr const char* kScreenShotFolder = "bmp";

// Needed because HoldEvent waits without a time limit: a nested message on the same thread must
// test this first instead of waiting for a release that can only come after it returns.
bool g_eventHeld = false;
void (*g_debugToggle)() = nullptr;
bool g_shotBusy = false;
int32_t g_shotCounter = 0;

bool Quitting() { return (qgapp.dwState & STATE_QUITTING) != 0; }

void HoldEvent() {
    if (qgapp.hSoundEvent) WaitForSingleObject(qgapp.hSoundEvent, INFINITE);
    g_eventHeld = true;
}

void ReleaseEvent() {
    g_eventHeld = false;
    if (qgapp.hSoundEvent) SetEvent(qgapp.hSoundEvent);
}

void ButtonDown(WPARAM wParam, LPARAM lParam) {
    // ShowSystemMenu sets the count to 1 when the menu is dismissed without a choice, so the next
    // press is swallowed here and does not reach the input object.
    if (qgapp.nSkipClicks) {
        --qgapp.nSkipClicks;
        return;
    }
    if (qgapp.pIpt) qgapp.pIpt->HitTestEvent(wParam, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), 0);
}

void KeyDown(WPARAM key, LPARAM lParam) {
    switch (key) {
        case VK_CONTROL: qgapp.bCtrl = 1; break;
        case VK_SPACE:
            // The mask bit that greys the menu's hide item has the same value as the flag, so
            // Space obeys the same lock. The key then still goes on to the input object.
            if (!(qgapp.dwMenuMask & SF_HIDE_WINDOW)) qgapp.dwFlags |= SF_HIDE_WINDOW;
            break;
        case VK_F1:
            // The debug window opens and closes through its own module once it is known.
            if (qgapp.bDebug && g_debugToggle) {
                g_debugToggle();
            } else if (qgapp.bDebug && qgapp.hDebugWnd) {
                DestroyWindow(qgapp.hDebugWnd);
                qgapp.hDebugWnd = nullptr;
            }
            return;
        case VK_F9: return;
        case VK_F11:
            if (CurrentEdition() == Edition::Standard) SaveScreenShot();
            return;
        default: break;
    }
    if (qgapp.pIpt) qgapp.pIpt->OnKey(WM_KEYDOWN, key, lParam);
}

void PutU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Creates the next free screenshot file; INVALID_HANDLE_VALUE when none can be made.
HANDLE CreateScreenShotFile() {
    // Each pass takes a fresh time and the next counter value, which is used up even when the
    // attempt fails. At 10000 the loop no longer runs and every call fails until
    // SetScreenShotCounter lowers it.
    while (g_shotCounter < kScreenShotLimit) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        char name[PATH_SIZE];
        std::snprintf(name, sizeof name, "%s\\%04u%02u%02u%02u%02u%02u_%04d.bmp", kScreenShotFolder,
                      t.wYear % 10000u, t.wMonth % 100u, t.wDay % 100u, t.wHour % 100u, t.wMinute % 100u,
                      t.wSecond % 100u, g_shotCounter);
        ++g_shotCounter;
        if (!CreateDirectoryA(kScreenShotFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
        // CREATE_NEW refuses an existing name instead of overwriting it. Only that error leads to
        // another pass; missing rights, for example, would fail again for each counter value, so
        // other errors end the search.
        HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

DLGPROC g_accessCodeProc = nullptr;

// A modal dialog dispatches the main window's messages too, so frames would go on behind it if the
// clock kept posting. The clock is started again only if it was running on entry.
void RunStoppedDialog(UINT id, DLGPROC proc) {
    const bool running = IsFrameClockRunning();
    if (running) StopFrameClock();
    if (Engine().flipToGdi) Engine().flipToGdi();
    DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(id), qgapp.hWnd, proc, 0);
    if (running) StartFrameClock();
}

}  // namespace

void SetAccessCodeDialog(DLGPROC proc) { g_accessCodeProc = proc; }
void SetDebugWindowToggle(void (*toggle)()) { g_debugToggle = toggle; }

// The simple edition's start notices: "Direct3D の使用を中止し、..." when normal_edition is set,
// "このソフトは簡易版です、..." when it is 0.
constexpr const char* kNoticeNormal =
    "Direct3D \x82\xcc\x8eg\x97p\x82\xf0\x92\x86\x8e~\x82\xb5\x81" "A\x8b@\x94\x5c\x82\xf0\x88\xea\x95\x94\x90\xa7\x8c\xc0\x82\xb5\x82\xdc\x82\xb7\x81" "B\n\x81i\x91\xac\x93x\x82\xcc\x92\xe1\x89\xba\x81" "A\x89\xe6\x91\x9c\x82\xe2\x90" "F\x82\xcc\x97\x90\x82\xea\x93\x99\x82\xaa\x8bN\x82\xb1\x82\xe9\x8f\xea\x8d\x87\x82\xaa\x82\xb2\x82\xb4\x82\xa2\x82\xdc\x82\xb7\x81j";
constexpr const char* kNoticeSimple =
    "\x82\xb1\x82\xcc\x83\x5c\x83t\x83g\x82\xcd\x8a\xc8\x88\xd5\x94\xc5\x82\xc5\x82\xb7\x81" "A\x92\xca\x8f\xed\x94\xc5\x82\xaa\x93\xae\x8d\xec\x82\xb5\x82\xc8\x82\xa9\x82\xc1\x82\xbd\x82\xc6\x82\xab\x82\xc9\x82\xb2\x8eg\x97p\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81" "B\n\x81i\x91\xac\x93x\x82\xcc\x92\xe1\x89\xba\x81" "A\x89\xe6\x91\x9c\x82\xe2\x90" "F\x82\xcc\x97\x90\x82\xea\x93\x99\x82\xaa\x8bN\x82\xb1\x82\xe9\x8f\xea\x8d\x87\x82\xaa\x82\xb2\x82\xb4\x82\xa2\x82\xdc\x82\xb7\x81j";

// False means the class, the window or the colour depth was refused. The depth is tested last, so
// in that case qgapp.hWnd is already set while the window has not been shown.
bool CreateMainWindow(HINSTANCE inst, HINSTANCE prev, int show) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.hInstance = inst;
    wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(ICON_MAIN));
    wc.hIconSm = LoadIconA(inst, MAKEINTRESOURCEA(ICON_SMALL));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOWFRAME + 1));
    wc.lpszMenuName = MAKEINTRESOURCEA(109);
    wc.lpszClassName = qgapp.szClass;
    if (!RegisterClassExA(&wc)) return false;

    int width = qgapp.nScreenW + 2 * GetSystemMetrics(SM_CXFRAME);
    int height = qgapp.nScreenH + GetSystemMetrics(SM_CYMENU) + 2 * GetSystemMetrics(SM_CYFRAME);
    // Centres the picture size, without the borders: a full-screen client width of 1920 and a
    // picture width of 640 give x = (1920 - 640) / 2 = 640.
    int x = (GetSystemMetrics(SM_CXFULLSCREEN) - qgapp.nScreenW) / 2;
    int y = (GetSystemMetrics(SM_CYFULLSCREEN) - qgapp.nScreenH) / 2;
    qgapp.hWnd = CreateWindowExA(0, qgapp.szClass, qgapp.szTitle, WS_OVERLAPPEDWINDOW, x, y, width, height,
                                 nullptr, nullptr, inst, nullptr);
    if (!qgapp.hWnd) return false;

    HDC dc = GetDC(nullptr);
    qgapp.nDeskBpp = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    if (CurrentEdition() == Edition::Simple) {
        // The simple edition takes any depth and says at every start that it is the reduced one.
        ErrorBox("%s", qgapp.Config.bNormalEdition ? kNoticeNormal : kNoticeSimple);
    } else if (qgapp.nDeskBpp != 16 && qgapp.nDeskBpp != 32) {
        return false;
    }

    ShowWindow(qgapp.hWnd, show);
    UpdateWindow(qgapp.hWnd);
    GetWindowRect(qgapp.hWnd, &qgapp.rcWindow);
    return true;
}

LRESULT MainWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_DESTROY:
            if (Engine().deleteDisplayObjects) Engine().deleteDisplayObjects();
            if (Engine().deleteSoundObjects) Engine().deleteSoundObjects();
            PostQuitMessage(0);
            return 0;
        case WM_SIZE:
            // Only a restore that follows a minimise turns the window active again; an ordinary
            // resize also arrives as SIZE_RESTORED and must leave bActive alone.
            if (wParam == SIZE_RESTORED && qgapp.bMinimized) {
                qgapp.bMinimized = 0;
                qgapp.bActive = 1;
            } else if (wParam == SIZE_MINIMIZED) {
                qgapp.bMinimized = 1;
                qgapp.bActive = 0;
            }
            [[fallthrough]];
        case WM_MOVE:
            if (qgapp.bActive && qgapp.bRunning && (qgapp.dwFlags & SF_WINDOWED)) KeepAspect(hwnd);
            break;
        case WM_ACTIVATEAPP:
            qgapp.bActive = (wParam == 1 || wParam == 2) ? 1 : 0;
            return 0;
        case WM_SETCURSOR:
            // Over the border the default handling picks the resize arrows. In the client area
            // TRUE ends the search, so the class cursor is not put back.
            if (LOWORD(lParam) != HTCLIENT) break;
            // The simple edition's input object sets a window cursor each frame: it stays.
            if (CurrentEdition() == Edition::Standard && qgapp.pIpt && qgapp.pIpt->HasCursor()) {
                SetCursor(nullptr);
                if (Engine().showHardwareCursor) Engine().showHardwareCursor(true);
            }
            return TRUE;
        case WM_GETMINMAXINFO: {
            auto* mmi = reinterpret_cast<MINMAXINFO*>(lParam);
            if (mmi) {
                mmi->ptMinTrackSize.x = qgapp.nScreenW + 2 * GetSystemMetrics(SM_CXFRAME);
                mmi->ptMinTrackSize.y =
                    qgapp.nScreenH + GetSystemMetrics(SM_CYMENU) + 2 * GetSystemMetrics(SM_CYFRAME);
            }
            break;
        }
        case WM_NCHITTEST:
            if (!(qgapp.dwFlags & SF_WINDOWED)) return HTCLIENT;
            break;
        case WM_KEYDOWN: KeyDown(wParam, lParam); return 0;
        case WM_KEYUP:
            if (qgapp.pIpt) qgapp.pIpt->OnKey(WM_KEYUP, wParam, lParam);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN: ButtonDown(wParam, lParam); return 0;
        case WM_RBUTTONDOWN:
            // The system menu takes the right button while it is allowed and not blocked; the
            // simple edition opens it when the button is released.
            if ((qgapp.dwFlags & SF_MENU_ALLOWED) && !(qgapp.dwFlags & SF_MENU_BLOCKED)) {
                if (CurrentEdition() == Edition::Standard) {
                    if (!(qgapp.dwFlags & SF_WINDOWED) && Engine().showHardwareCursor)
                        Engine().showHardwareCursor(false);
                    ShowSystemMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
                }
                return 0;
            }
            ButtonDown(wParam, lParam);
            return 0;
        case WM_RBUTTONUP:
            if (CurrentEdition() == Edition::Simple && (qgapp.dwFlags & SF_MENU_ALLOWED) &&
                !(qgapp.dwFlags & SF_MENU_BLOCKED)) {
                ShowSystemMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
                return 0;
            }
            break;
        case WM_MOUSEWHEEL: {
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // Wheel messages carry screen coordinates, button messages client ones, so only this
            // case converts. The signed delta is positive when the wheel turns away from the user;
            // ButtonDown passes 0 in its place.
            ScreenToClient(hwnd, &p);
            if (qgapp.pIpt) qgapp.pIpt->HitTestEvent(GET_KEYSTATE_WPARAM(wParam), p.x, p.y,
                                                    GET_WHEEL_DELTA_WPARAM(wParam));
            return 0;
        }
        case WM_COMMAND:
            // The version dialog (Alt+? and Alt+/) runs with the frame clock stopped.
            if (LOWORD(wParam) != CMD_VERSION) break;
            RunStoppedDialog(DIALOG_VERSION, VersionDlgProc);
            return 0;
        // Other Alt keys must go on to the default handling, or Alt+F4 would stop closing the
        // window.
        case WM_SYSKEYDOWN:
            // Alt+K asks for the access code of the debug mode, with the frame clock stopped.
            if (wParam != 'K' || !g_accessCodeProc) break;
            RunStoppedDialog(DIALOG_ACCESS_CODE, g_accessCodeProc);
            return 0;
        case UM_FRAME: RunFrame(); return 0;
        case UM_SOUND_TICK:
            if (BeginSoundTick()) {
                if (Engine().tickSound) Engine().tickSound();
                EndSoundTick();
            }
            return 0;
        default: break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The order matters: the event is taken first, hover is polled before the tasks run, and the input
// results are cleared only after tasks and drawing have had them. A skipped frame still reaches
// ClearFramePending, so the pending mark does not stay set while the window is inactive or the
// menu is open.
void RunFrame() {
    // A frame that arrives while this thread already holds the event (a box inside a sound
    // tick) is skipped like an inactive one.
    if (qgapp.bActive && qgapp.bRunning && !(qgapp.dwFlags & SF_MENU_OPEN) && !g_eventHeld) {
        HoldEvent();
        if (qgapp.pIpt) qgapp.pIpt->PollHover();
        if (Engine().runTasks) Engine().runTasks();
        // Once quitting, the frame stays pending and the event held.
        if (Quitting()) return;
        if (Engine().renderDisplay) Engine().renderDisplay();
        if (Quitting()) return;
        if (qgapp.pIpt) qgapp.pIpt->ResetResults();
        // The menu sets this bit; it lasts through one completed frame, in which the tasks can see
        // it, and is dropped here.
        qgapp.dwFlags &= ~SF_TEXT_SPEED_CHANGED;
        ReleaseEvent();
    }
    ClearFramePending();
}

bool BeginSoundTick() {
    if (!qgapp.pSnd || Quitting()) return false;
    // The simple edition has no event: its ticks go on under a box that a frame opened.
    if (CurrentEdition() == Edition::Simple) return true;
    // HoldEvent would wait for a signal that only the interrupted frame or tick further down this
    // thread's stack can give.
    if (g_eventHeld) return false;
    HoldEvent();
    return true;
}

// Call it only after BeginSoundTick answered true. In the simple edition the tick took nothing,
// and a release would clear the mark of a frame that is waiting under a box.
void EndSoundTick() {
    if (CurrentEdition() == Edition::Standard) ReleaseEvent();
}

bool IsFrameEventHeld() { return g_eventHeld; }

void ForgetFrameEvent() { g_eventHeld = false; }

// Multiplying across avoids fractions: 800 x 700 gives 2400 < 2800, so the height becomes 600;
// 1000 x 600 gives 3000 >= 2400, so the width becomes 800. The top-left corner stays, and an exact
// 4:3 input comes back unchanged.
RECT AspectRect(const RECT& in) {
    RECT r = in;
    int64_t w = static_cast<int64_t>(r.right) - r.left, h = static_cast<int64_t>(r.bottom) - r.top;
    if (3 * w < 4 * h) {
        r.bottom = static_cast<LONG>(r.top + (3 * w) / 4);
    } else {
        r.right = static_cast<LONG>(r.left + (4 * h) / 3);
    }
    return r;
}

void KeepAspect(HWND hwnd) {
    if (!GetWindowRect(hwnd, &qgapp.rcWindow)) return;
    qgapp.rcWindow = AspectRect(qgapp.rcWindow);
    const RECT& r = qgapp.rcWindow;
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
}

bool SaveScreenShot() {
    if (g_shotBusy) return false;
    g_shotBusy = true;
    // The picture comes from the display device's back buffer; without one nothing is written.
    bool ok = false;
    if (Engine().getTargetImage && qgapp.nScreenW > 0 && qgapp.nScreenH > 0) {
        size_t n = static_cast<size_t>(qgapp.nScreenW) * static_cast<size_t>(qgapp.nScreenH);
        auto* pixels = static_cast<uint32_t*>(MemAlloc(static_cast<int32_t>(n * 4), "SaveScreenShot"));
        if (pixels) {
            if (Engine().getTargetImage(pixels, 1)) ok = WriteScreenShot(pixels, qgapp.nScreenW, qgapp.nScreenH);
            MemFree(&pixels);
        }
    }
    g_shotBusy = false;
    return ok;
}

bool WriteScreenShot(const uint32_t* pixels, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0 || width > 0x7fff || height > 0x7fff) return false;
    // BMP rows are padded to a multiple of four bytes: width 5 gives (15 + 3) & ~3 = 16.
    uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
    // Computed in 64 bits so that a large picture is caught by the limit instead of wrapping to a
    // small size.
    uint64_t imageSize = static_cast<uint64_t>(stride) * static_cast<uint32_t>(height);
    if (imageSize + 54 > static_cast<uint64_t>(MEM_MAX_SIZE)) return false;
    auto* file = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(imageSize + 54), "SaveScreenShot"));
    if (!file) return false;
    std::memset(file, 0, static_cast<size_t>(imageSize + 54));
    file[0] = 'B';
    file[1] = 'M';
    // 54 is the 14-byte file header plus the 40-byte info header, so the pixels start there.
    PutU32(file + 2, static_cast<uint32_t>(imageSize + 54));
    PutU32(file + 10, 54);
    PutU32(file + 14, 40);
    PutU32(file + 18, static_cast<uint32_t>(width));
    PutU32(file + 22, static_cast<uint32_t>(height));
    PutU16(file + 26, 1);
    PutU16(file + 28, 24);
    for (int32_t y = 0; y < height; ++y) {
        // A positive height means rows run bottom to top, so file row 0 is the last picture row.
        const uint32_t* src = pixels + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width);
        uint8_t* dst = file + 54 + static_cast<size_t>(y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            // Stored blue, green, red with alpha dropped: 0xFF112233 becomes 33 22 11.
            dst[3 * x] = static_cast<uint8_t>(src[x]);
            dst[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
            dst[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);
        }
    }
    bool ok = false;
    // Created only once the image is complete, so a failed allocation uses no counter value and
    // leaves no empty file.
    HANDLE h = CreateScreenShotFile();
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        DWORD total = static_cast<DWORD>(imageSize + 54);
        ok = WriteFile(h, file, total, &written, nullptr) && written == total;
        CloseHandle(h);
    }
    MemFree(&file);
    return ok;
}

int32_t GetScreenShotCounter() { return g_shotCounter; }
void SetScreenShotCounter(int32_t n) { g_shotCounter = n < 0 ? 0 : (n > kScreenShotLimit ? kScreenShotLimit : n); }
