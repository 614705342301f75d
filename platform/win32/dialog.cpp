// Dialog boxes made from the program's templates, their modal loop and the test responders.
#include <cstring>
#include <map>
#include <vector>

#include "platform/win32/dialog.h"
#include "platform/win32/font.h"
#include "platform/win32/resource.h"
#include "platform/win32/ui_internal.h"
#include "platform/win32/user_internal.h"

namespace {

// Turns dialog templates into windows, passes their messages to the program's procedure and runs
// modal dialogs until they have a result. MakeDialog creates the window and its controls and then
// sends WM_INITDIALOG; RunDialog shows it and lets the overlay or a test responder drive it.
// EndDialog only records the result, which RunDialog reads before it destroys the window. The
// enabled state of windows is also kept here, and the controls consult it before they accept the
// player's input.
constexpr const char* kDialogClass = "#32770";
// Without a bound, a handler that posts a new message for each one it gets would keep PumpPosted
// from returning.
constexpr int kPumpLimit = 10000;  // messages one turn of a modal loop handles at most

// Lives from MakeDialog until WM_NCDESTROY. The window can outlast ended, so ended and destroyed
// are separate conditions.
struct DialogState {
    DLGPROC proc = nullptr;
    HFONT font = nullptr;  // the template's font, given to every control
    UINT templateId = 0;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
};

// Other dialogs can open while a reference to one state is held; map insertion does not move
// existing elements.
std::map<HWND, DialogState>& Dialogs() {
    static std::map<HWND, DialogState> dialogs;
    return dialogs;
}

// Modal dialogs can nest; the last entry is the innermost one, which GetActiveDialog answers.
std::vector<HWND>& ModalStack() {
    static std::vector<HWND> stack;
    return stack;
}

// A window without an entry is enabled.
std::map<HWND, bool>& Disabled() {
    static std::map<HWND, bool> disabled;
    return disabled;
}

DialogState* StateOf(HWND dialog) {
    auto it = Dialogs().find(dialog);
    return it == Dialogs().end() ? nullptr : &it->second;
}

LRESULT DialogWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    DialogState* state = StateOf(hwnd);
    if (state && state->proc) {
        const INT_PTR handled = state->proc(hwnd, msg, wParam, lParam);
        // A nonzero answer from the procedure becomes the result of the message and skips the
        // default handling.
        if (handled) return handled;
    }
    if (msg == WM_NCDESTROY) {
        // Looked up again because the procedure has just run and may have changed the table. The
        // font was created for this dialog alone, so it goes with it.
        if (DialogState* s = StateOf(hwnd); s && s->font) DeleteObject(s->font);
        Dialogs().erase(hwnd);
        Disabled().erase(hwnd);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

const ResourceDialog* FindTemplate(HINSTANCE inst, LPCSTR name) {
    // Templates are found by number only; a name given as a string finds none.
    if (!inst || !IS_INTRESOURCE(name)) return nullptr;
    const UINT id = UINT(reinterpret_cast<uintptr_t>(name));
    for (int i = 0; i < inst->dialogCount; ++i)
        if (inst->dialogs[i].id == id) return &inst->dialogs[i];
    return nullptr;
}

void CopyFace(char* out, const char* face) {
    // out must hold LF_FACESIZE bytes; a longer name is cut to leave room for the terminator.
    size_t n = strnlen(face, LF_FACESIZE - 1);
    std::memcpy(out, face, n);
    out[n] = 0;
}

// Dialog units to pixels, for the 9-point base font.
int UnitsX(int v) { return v * 3 / 2; }
// Integer division drops the fraction: 14 units give 14 * 13 / 8 = 22 pixels.
int UnitsY(int v) { return v * 13 / 8; }

HWND MakeDialog(const ResourceDialog* t, HINSTANCE inst, HWND owner, DLGPROC proc, LPARAM param, bool modal) {
    if (!t) return nullptr;
    // The classes must be registered before the first CreateWindowExA below; repeating this for
    // every dialog does no harm.
    win32::RegisterControlClasses();
    POINT at{UnitsX(t->x), UnitsY(t->y)};
    // The template's position counts from the owner's client area, or from the screen's corner
    // without an owner.
    if (owner) ClientToScreen(owner, &at);
    // The template gives the client size.
    const DWORD style = WS_POPUP | (t->style & ~WS_VISIBLE);
    RECT outer{0, 0, UnitsX(t->w), UnitsY(t->h)};
    // Grows the rectangle outward for border and caption, so left and top can become negative and
    // the window size is the difference of the edges.
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    HWND dialog = CreateWindowExA(0, kDialogClass, t->title, style, at.x, at.y, outer.right - outer.left,
                                  outer.bottom - outer.top, owner, nullptr, inst, nullptr);
    if (!dialog) return nullptr;
    // Entered only after creation, so the messages sent while the window is being created get
    // default handling.
    DialogState& state = Dialogs()[dialog];
    state.templateId = t->id;
    state.modal = modal;
    if (t->fontFace) {
        LOGFONTA lf{};
        // Adding 36, half of 72, rounds to the nearest pixel: 11 points give (1056 + 36) / 72 =
        // 15. The minus sign asks for character height, not cell height.
        lf.lfHeight = -(t->fontPoints * 96 + 36) / 72;  // points at 96 pixels an inch
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        CopyFace(lf.lfFaceName, t->fontFace);
        state.font = CreateFontIndirectA(&lf);
    }
    HWND first = nullptr;  // the first control that Tab reaches takes the focus
    for (int i = 0; i < t->controlCount; ++i) {
        const ResourceControl& c = t->controls[i];
        HWND control = CreateWindowExA(0, c.className, c.text, WS_CHILD | WS_VISIBLE | (c.style & ~WS_DISABLED),
                                       UnitsX(c.x), UnitsY(c.y), UnitsX(c.w), UnitsY(c.h), dialog,
                                       reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), inst, nullptr);
        // A control that cannot be created is left out and the rest of the dialog is still built.
        if (!control) continue;
        if (state.font) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
        // The style bit was removed above because the enabled state is kept in Disabled(), which
        // EnableWindow fills.
        if (c.style & WS_DISABLED) EnableWindow(control, FALSE);
        if (!first && (c.style & WS_TABSTOP) && !(c.style & WS_DISABLED)) first = control;
    }
    // The procedure sees no message before WM_INITDIALOG; TRUE gives the focus to the control.
    state.proc = proc;
    if (proc && proc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && IsWindow(first))
        SetFocus(first);
    return dialog;
}

}  // namespace

namespace win32 {

UiState& Ui() {
    static UiState ui;
    return ui;
}

// Also handles messages posted by the handlers it runs, until the queue is empty or kPumpLimit is
// reached; what is left waits for the next call.
void PumpPosted() {
    for (int n = 0; n < kPumpLimit; ++n) {
        MSG msg;
        // Everything but WM_QUIT, which stays for the program's own loop.
        if (!PeekMessageA(&msg, nullptr, WM_NULL, WM_QUIT - 1, PM_REMOVE) &&
            !PeekMessageA(&msg, nullptr, WM_QUIT + 1, 0xFFFFFFFFu, PM_REMOVE))
            return;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace win32

void win32::RegisterControlClasses() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DialogWndProc;
    wc.lpszClassName = kDialogClass;
    RegisterClassExA(&wc);  // fails harmlessly once it is there
    win32::RegisterControls();
}

// EndDialog hides a modeless dialog, so an ended one drops out here even before it is destroyed.
std::vector<HWND> win32::VisibleModeless() {
    std::vector<HWND> shown;
    for (const auto& [h, state] : Dialogs())
        if (!state.modal && IsWindowVisible(h)) shown.push_back(h);
    return shown;
}

INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return win32::RunDialog(FindTemplate(inst, name), inst, owner, proc, param);
}

INT_PTR win32::RunDialog(const ResourceDialog* t, HINSTANCE inst, HWND owner, DLGPROC proc, LPARAM param) {
    HWND before = GetFocus();
    HWND dialog = MakeDialog(t, inst, owner, proc, param, true);
    // Covers both a template that was not found and a window that could not be created.
    if (!dialog) return -1;
    ShowWindow(dialog, SW_SHOW);
    ModalStack().push_back(dialog);
    // Checked before each step, since the procedure can end or destroy the dialog at any of them,
    // even during WM_INITDIALOG.
    auto open = [&] {
        const DialogState* s = StateOf(dialog);
        return s && !s->ended;
    };
    // A test responder takes precedence over the overlay. With neither, the dialog only handles
    // its posted messages and is then cancelled.
    if (!win32::Ui().dialogResponder && win32::OverlayAvailable()) {
        if (open()) win32::OverlayRunDialog(dialog, [&] { return !open(); });
    } else {
        // Messages posted during WM_INITDIALOG are handled first, so the responder meets the
        // dialog in its settled state.
        if (open()) win32::PumpPosted();
        if (open()) {
            if (const host::test::DialogResponder& r = win32::Ui().dialogResponder) r(dialog, StateOf(dialog)->templateId);
            win32::PumpPosted();
        }
    }
    // A dialog nobody answered is cancelled as Esc cancels it.
    if (open()) SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // Used when the procedure did not end the dialog on IDCANCEL, so the modal run still finishes.
    if (open()) EndDialog(dialog, IDCANCEL);
    const DialogState* s = StateOf(dialog);
    // Must be read before DestroyWindow, which erases the state. If the procedure destroyed the
    // dialog itself, the result is IDCANCEL.
    const INT_PTR result = s ? s->result : IDCANCEL;
    ModalStack().pop_back();
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (!GetFocus() && IsWindow(before)) SetFocus(before);  // back where it was before the dialog
    return result;
}

HWND CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    HWND dialog = MakeDialog(FindTemplate(inst, name), inst, owner, proc, param, false);
    if (dialog) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

// A second call replaces the first result. A modeless dialog is only hidden here; its window and
// state remain until DestroyWindow.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogState* s = StateOf(dialog);
    if (!s) return FALSE;
    s->ended = true;
    s->result = result;
    if (!s->modal) ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

HWND GetActiveDialog() { return ModalStack().empty() ? nullptr : ModalStack().back(); }

HWND GetDlgItem(HWND dialog, int id) {
    std::vector<HWND> children;
    {
        // The lock covers only the gathering of handles; the ids are read afterwards from the
        // controls' own table.
        std::lock_guard<std::recursive_mutex> guard(win32::Windows().lock);
        for (auto& [h, w] : win32::Windows().windows)
            if (w->parent == dialog && (w->style & WS_CHILD)) children.push_back(h);
    }
    for (HWND h : children)
        if (GetDlgCtrlID(h) == id) return h;
    return nullptr;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? BOOL(SendMessageA(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""))) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size) {
    if (!text || size <= 0) return 0;
    // Emptied first, so a missing control leaves an empty string and not the buffer's old
    // contents.
    text[0] = 0;
    HWND c = GetDlgItem(dialog, id);
    return c ? UINT(SendMessageA(c, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(text))) : 0;
}

int GetWindowTextA(HWND hwnd, LPSTR text, int size) {
    if (!text || size <= 0) return 0;
    text[0] = 0;
    return int(SendMessageA(hwnd, WM_GETTEXT, WPARAM(size), reinterpret_cast<LPARAM>(text)));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    // A missing control answers 0, which cannot be told from a control that answered 0.
    return c ? SendMessageA(c, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    // Sets the state without BN_CLICKED, so the dialog's procedure is not told.
    SendMessageA(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? UINT(SendMessageA(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    if (!IsWindow(hwnd)) return FALSE;
    // A window seen for the first time gets a false entry, meaning enabled. The answer is whether
    // it was disabled before, not whether the call succeeded.
    bool& disabled = Disabled()[hwnd];
    const BOOL was = disabled ? TRUE : FALSE;
    disabled = !enable;
    SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return was;
}

BOOL IsWindowEnabled(HWND hwnd) {
    if (!IsWindow(hwnd)) return FALSE;
    auto it = Disabled().find(hwnd);
    return it == Disabled().end() || !it->second;
}

// ---- the test side

namespace host::test {

void SetMenuResponder(MenuResponder responder) { win32::Ui().menuResponder = std::move(responder); }
void SetDialogResponder(DialogResponder responder) { win32::Ui().dialogResponder = std::move(responder); }
// Puts the whole UiState back to its defaults, not just the two responders.
void ClearUiResponders() { win32::Ui() = win32::UiState{}; }

// If no control has this id, GetDlgItem answers null, no record is found and the result is false;
// the next three helpers do the same.
bool Click(HWND dialog, int id) { return win32::ControlClick(GetDlgItem(dialog, id)); }
bool TypeText(HWND dialog, int id, const std::string& text) { return win32::ControlType(GetDlgItem(dialog, id), text); }
bool MoveTrackbar(HWND dialog, int id, int pos) { return win32::ControlTrack(GetDlgItem(dialog, id), pos); }
bool SelectListItem(HWND dialog, int id, int index) { return win32::ControlSelect(GetDlgItem(dialog, id), index); }
std::string ShownText(HWND dialog, int id) { return win32::ControlShown(GetDlgItem(dialog, id)); }
std::string ComposedText(HWND dialog, int id) { return win32::ControlComposition(GetDlgItem(dialog, id)).text; }
void DeliverInput() { win32::PumpPosted(); }

}  // namespace host::test
