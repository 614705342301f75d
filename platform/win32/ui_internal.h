// Shared state of the menu, dialog and control parts of the USER32 substitute.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/host/testing_dialogs.h"
#include "platform/win32/dialog.h"

namespace win32 {

// What answers the modal parts while no backend draws them (the headless tests).
struct UiState {
    host::test::MenuResponder menuResponder;
    host::test::DialogResponder dialogResponder;
};
UiState& Ui();

// DialogBoxParamA with a template of the platform's own (the open-file dialog).
INT_PTR RunDialog(const ResourceDialog* t, HINSTANCE inst, HWND owner, DLGPROC proc, LPARAM param);

// Dispatches the messages posted so far (a modal loop's turn); WM_QUIT stays queued.
void PumpPosted();

// Registers the dialog and control classes (once per class table).
void RegisterControlClasses();
// The control classes alone (controls.cpp).
void RegisterControls();
// WM_GETTEXT's answer: text cut to size - 1 bytes on a whole character, terminated.
LRESULT CopyTextOut(const std::string& text, WPARAM size, LPARAM out);
// A control's state as the player sees it.
std::string ControlText(HWND control);
// The window procedure's side of the player's acts (see testing_dialogs.h).
bool ControlClick(HWND control);
bool ControlType(HWND control, const std::string& text);
bool ControlTrack(HWND control, int pos);
bool ControlSelect(HWND control, int index);
std::string ControlShown(HWND control);
// What an edit shows of the input method's composition at its caret: the text (code page 932),
// an attribute a byte (ATTR_*) and the cursor as a byte offset; empty while nothing is composed.
struct Composition {
    std::string text;
    std::vector<BYTE> attrs;
    size_t cursor = 0;
};
Composition ControlComposition(HWND control);

// The modeless dialogs that are shown, oldest first.
std::vector<HWND> VisibleModeless();

// The sdl backend draws menus and dialogs itself (overlay.cpp): whether it can now, and the
// two modal loops it runs.
bool OverlayAvailable();
UINT OverlayTrackMenu(HMENU menu, int x, int y);
void OverlayRunDialog(HWND dialog, const std::function<bool()>& ended);
// Modeless dialogs are drawn over every picture shown in the native window, and take the
// input that falls on them: the devices present through here, and DispatchMessageA hands an
// input message of the native window to OverlayModelessInput, which answers whether a
// modeless dialog took it.
void PresentWindowFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch);
bool OverlayModelessInput(const MSG& msg);

}  // namespace win32
