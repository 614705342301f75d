/*
 * Sets up the popup system menu, runs it and carries out the choice, and holds the procedures of
 * the volume, font and version dialogs. ShowSystemMenu brings marks and greying in line with
 * qgapp, waits for an item and hands it to Act, which sets bits in qgapp.dwFlags, opens a dialog
 * or web page, or starts closing the window. The volume dialog writes qgapp.nVolume as sliders
 * move and restores it on Cancel; the font dialog works on a copy and writes qgapp.lfText only on
 * OK.
 */
#include "core/sysmenu.h"

#include <cstring>
#include <initializer_list>

#include "core/app.h"
#include "core/base.h"
#include "core/engine.h"
#include "core/qgapp.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/ole.h"
#include "platform/win32/shell.h"
#include "platform/win32/windows.h"

namespace {

constexpr UINT kDialogVolume = 134;
constexpr UINT kDialogFont = 136;

// Each item with the bit of the menu mask that greys it out.
struct MaskedItem {
    uint32_t bit;
    UINT item;
};
constexpr MaskedItem kItems[] = {
    {0x100, IDM_SKIP_READ},         {0x200, IDM_NEXT_CHOICE},      {0x400, IDM_HIDE_WINDOW},
    {0x800, IDM_BACKLOG},           {0x1000, IDM_SAVE},            {0x2000, IDM_LOAD},
    {0x10000, IDM_WINDOWED},        {0x10000, IDM_FULL_SCREEN},    {0x20000, IDM_SPEED_FAST},
    {0x20000, IDM_SPEED_NORMAL},    {0x20000, IDM_SPEED_SLOW},     {0x40000, IDM_VOLUME},
    {0x80000, IDM_FONT},            {0x100000, IDM_EFFECTS_ON},    {0x100000, IDM_EFFECTS_OFF},
    {0x1000000, IDM_MENU_CONTINUE}, {0x1000000, IDM_RETURN_TO_MENU}, {0x2000000, IDM_END_CONTINUE},
    {0x2000000, IDM_END_GAME},      {0x4000000, IDM_HOME_PAGE},
};

// ASCII letters compared without case; other bytes as they are.
bool SameFace(const char* a, const char* b) {
    // The comparison ends at the first difference or at the common terminator, so short literals
    // are not read past their end; LF_FACESIZE bounds it for full-length names.
    for (size_t i = 0; i < LF_FACESIZE; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
    return true;
}

void Check(UINT item, bool on) { CheckMenuItem(qgapp.hPopup, item, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); }

// Run at each opening, so changes made outside the menu, such as Space setting SF_HIDE_WINDOW,
// show up in the marks.
void MarkMenu() {
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    for (const MaskedItem& m : kItems) SetMenuItemByMask(m.bit, m.item, &info);
    const uint32_t f = qgapp.dwFlags;
    Check(IDM_SKIP_READ, f & SF_SKIP_READ);
    Check(IDM_NEXT_CHOICE, f & SF_STOP_AT_CHOICE);
    Check(IDM_HIDE_WINDOW, f & SF_HIDE_WINDOW);
    CheckMenuRadioItem(qgapp.hPopup, IDM_FULL_SCREEN, IDM_WINDOWED, (f & SF_WINDOWED) ? IDM_WINDOWED : IDM_FULL_SCREEN,
                       MF_BYCOMMAND);
    // The three speed ids must be consecutive: speed 2 marks IDM_SPEED_FAST + 1. A value outside 1
    // to 3 leaves the old mark.
    if (qgapp.nTextSpeed >= 1 && qgapp.nTextSpeed <= 3)
        CheckMenuRadioItem(qgapp.hPopup, IDM_SPEED_FAST, IDM_SPEED_SLOW, IDM_SPEED_FAST + UINT(qgapp.nTextSpeed) - 1,
                           MF_BYCOMMAND);
    CheckMenuRadioItem(qgapp.hPopup, IDM_EFFECTS_ON, IDM_EFFECTS_OFF,
                       (f & SF_SCREEN_EFFECTS) ? IDM_EFFECTS_ON : IDM_EFFECTS_OFF, MF_BYCOMMAND);
}

void OpenHomePage() {
    // COM is left for the duration of the launch and entered again as multithreaded below, so no
    // return may be added between the two.
    CoUninitialize();
    const intptr_t r = reinterpret_cast<intptr_t>(
        ShellExecuteA(qgapp.hWnd, "open", PAVO_HOME_PAGE, nullptr, nullptr, SW_SHOWNORMAL));
    // ウェブ起動ができません。(error=%d)
    if (r <= 32) ErrorBox("\x83""E\x83""F\x83u\x8bN\x93\xae\x82\xaa\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81""B(error=%d)", int(r));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

void Act(UINT item) {
    uint32_t& f = qgapp.dwFlags;
    switch (item) {
        case IDM_SKIP_READ:
            // This item and the next exclude each other: turning one on clears the other. With
            // 0x200 set, choosing this one leaves 0x100.
            if (f & SF_SKIP_READ) f &= ~SF_SKIP_READ;
            else f = (f | SF_SKIP_READ) & ~SF_STOP_AT_CHOICE;
            break;
        case IDM_NEXT_CHOICE:
            if (f & SF_STOP_AT_CHOICE) f &= ~SF_STOP_AT_CHOICE;
            else f = (f | SF_STOP_AT_CHOICE) & ~SF_SKIP_READ;
            break;
        case IDM_HIDE_WINDOW: f |= SF_HIDE_WINDOW; break;
        case IDM_BACKLOG: f |= SF_BACKLOG; break;
        case IDM_SAVE: f |= SF_SAVE_REQUEST; break;
        case IDM_LOAD: f |= SF_LOAD_REQUEST; break;
        case IDM_WINDOWED:
        case IDM_FULL_SCREEN:
            // Only a change of mode is a request.
            if (((f & SF_WINDOWED) != 0) != (item == IDM_WINDOWED)) {
                // SF_WINDOWED itself is not changed here; the bit only asks for the switch, while
                // the menu mark moves at once.
                f |= SF_SCREEN_MODE_CHANGE;
                CheckMenuRadioItem(qgapp.hPopup, IDM_FULL_SCREEN, IDM_WINDOWED, item, MF_BYCOMMAND);
            }
            break;
        case IDM_SPEED_FAST:
        case IDM_SPEED_NORMAL:
        case IDM_SPEED_SLOW: {
            const int32_t speed = int32_t(item - IDM_SPEED_FAST) + 1;
            if (speed != qgapp.nTextSpeed) {
                qgapp.nTextSpeed = speed;
                CheckMenuRadioItem(qgapp.hPopup, IDM_SPEED_FAST, IDM_SPEED_SLOW, item, MF_BYCOMMAND);
                f |= SF_TEXT_SPEED_CHANGED;
            }
            break;
        }
        case IDM_VOLUME:
            // This dialog and the font dialog are modal and run while SF_MENU_OPEN is still set,
            // so RunFrame skips its work until they close.
            DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(kDialogVolume), qgapp.hWnd, VolumeDlgProc, 0);
            break;
        case IDM_FONT:
            DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(kDialogFont), qgapp.hWnd, FontDlgProc, 0);
            break;
        case IDM_EFFECTS_ON:
        case IDM_EFFECTS_OFF: {
            const bool on = item == IDM_EFFECTS_ON;
            if (((f & SF_SCREEN_EFFECTS) != 0) != on) {
                f = on ? (f | SF_SCREEN_EFFECTS) : (f & ~SF_SCREEN_EFFECTS);
                CheckMenuRadioItem(qgapp.hPopup, IDM_EFFECTS_ON, IDM_EFFECTS_OFF, item, MF_BYCOMMAND);
            }
            break;
        }
        case IDM_RETURN_TO_MENU: f |= SF_RETURN_TO_MENU; break;
        case IDM_END_GAME:
            // Set before the close message is posted, so a frame handled in between already sees
            // it; WM_CLOSE then leads to WM_DESTROY through the default handling.
            qgapp.dwState |= STATE_QUITTING;
            PostMessageA(qgapp.hWnd, WM_CLOSE, 0, 0);
            break;
        case IDM_HOME_PAGE: OpenHomePage(); break;
        default: break;  // the two "continue" items
    }
}

// ---- volume dialog

struct Slider {
    HWND window;
    int id;
    uint32_t category;
    // rangeMax, rangeMin and reset are slider positions; loudest, silent and atOpen are volume
    // values, which run with the opposite sign.
    int32_t rangeMax, rangeMin, loudest, silent, reset, atOpen;
};
// The index is also the channel number in qgapp.nVolume.
Slider g_sliders[3] = {
    {nullptr, IDC_VOLUME_BGM, 0x40000000u, 3000, 0, 0, VOLUME_SILENT, 0, 0},
    {nullptr, IDC_VOLUME_SE, 0x60000000u, 3000, 0, 0, VOLUME_SILENT, 0, 0},
    {nullptr, IDC_VOLUME_VOICE, 0x70000000u, 3000, 0, 0, VOLUME_SILENT, 0, 0},
};

// ---- font dialog

FontFaceTable g_faces;
// The font on trial; it is copied to qgapp.lfText only when OK is pressed.
LOGFONTA g_workFont;
HFONT g_sampleFont = nullptr;

void DropSample() {
    if (g_sampleFont) DeleteObject(g_sampleFont);
    g_sampleFont = nullptr;
}

void ShowSample(HWND dialog) {
    // Starting again from the stored font keeps its height and character set and drops the choices
    // of an earlier sample.
    g_workFont = qgapp.lfText;
    g_workFont.lfWeight = IsDlgButtonChecked(dialog, IDC_FONT_BOLD) == BST_CHECKED ? FW_BOLD : FW_NORMAL;
    g_workFont.lfItalic = IsDlgButtonChecked(dialog, IDC_FONT_ITALIC) == BST_CHECKED ? 1 : 0;
    const LRESULT sel = SendDlgItemMessageA(dialog, IDC_FONT_LIST, LB_GETCURSEL, 0, 0);
    // The row number is used as an index into g_faces, so the list box must keep the order in
    // which WM_INITDIALOG added the names. With no row selected the stored face stays.
    if (sel != LB_ERR && sel >= 0 && sel < g_faces.count) CopyText(g_workFont.lfFaceName, LF_FACESIZE, g_faces.names[sel]);
    DropSample();
    g_sampleFont = CreateFontIndirectA(&g_workFont);
    SendDlgItemMessageA(dialog, IDC_FONT_SAMPLE, WM_SETFONT, reinterpret_cast<WPARAM>(g_sampleFont), TRUE);
    SetDlgItemTextA(dialog, IDC_FONT_SAMPLE, "Aa\x82\xa0\x82\x9f\x83""A\xb1\x9aj\x8c\xc4");  // Aaあぁアｱ嗚呼
}

}  // namespace

// The state is read before it is written so that only the grey bit changes and a check mark
// survives. Returns whether the item's mask bit is set; a null info does nothing and gives false.
bool SetMenuItemByMask(uint32_t bit, UINT item, MENUITEMINFOA* info) {
    if (!info) return false;
    const bool grey = (qgapp.dwMenuMask & bit) != 0;
    info->cbSize = sizeof *info;
    info->fMask = MIIM_STATE;
    GetMenuItemInfoA(qgapp.hPopup, item, FALSE, info);
    info->fState = grey ? (info->fState | MFS_GRAYED) : (info->fState & ~MFS_GRAYED);
    SetMenuItemInfoA(qgapp.hPopup, item, FALSE, info);
    return grey;
}

// SF_MENU_OPEN stays set from here until the choice has been carried out, because the menu's own
// message loop still delivers UM_FRAME and RunFrame must skip it. x and y are client coordinates
// and are converted for TrackPopupMenu, which wants screen ones.
void ShowSystemMenu(int x, int y) {
    qgapp.dwFlags |= SF_MENU_OPEN;
    // The simple edition has no screen effects: their items stay greyed from the first opening on.
    if (CurrentEdition() == Edition::Simple) qgapp.dwMenuMask |= SF_SCREEN_EFFECTS;
    POINT p{x, y};
    ClientToScreen(qgapp.hWnd, &p);
    MarkMenu();
    if (Engine().flipToGdi) Engine().flipToGdi();
    // TPM_RETURNCMD makes the call return the chosen id instead of sending WM_COMMAND; 0 means
    // nothing was chosen.
    const UINT item = UINT(TrackPopupMenu(qgapp.hPopup, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, qgapp.hWnd, nullptr));
    if (item == 0) {
        qgapp.nSkipClicks = 1;  // the click that dismissed the menu
    } else {
        Act(item);
    }
    qgapp.dwFlags &= ~SF_MENU_OPEN;
}

void SetVolume(int channel, int32_t value) {
    if (channel < 0 || channel > 2) return;
    qgapp.nVolume[channel] = value;
}

INT_PTR VolumeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            for (int i = 0; i < 3; ++i) {
                Slider& s = g_sliders[i];
                s.window = GetDlgItem(dialog, s.id);
                SendMessageA(s.window, TBM_SETTICFREQ, 300, 0);
                SendMessageA(s.window, TBM_SETLINESIZE, 0, 30);
                SendMessageA(s.window, TBM_SETPAGESIZE, 0, 300);
                SendMessageA(s.window, TBM_SETRANGE, TRUE, MAKELONG(s.rangeMin, s.rangeMax));
                // Sliders run opposite to volumes: -1200 becomes position 1200, and anything below
                // -3000 is shown at the end, 3000.
                const int32_t pos = -qgapp.nVolume[i];
                SendMessageA(s.window, TBM_SETPOS, TRUE, pos > s.rangeMax ? s.rangeMax : pos);
                s.atOpen = qgapp.nVolume[i];
            }
            return TRUE;
        case WM_VSCROLL:
            // Volumes change when a movement ends, not at each step of a drag.
            if (LOWORD(wParam) != TB_ENDTRACK) return FALSE;
            for (int i = 0; i < 3; ++i) {
                Slider& s = g_sliders[i];
                if (reinterpret_cast<HWND>(lParam) != s.window) continue;
                const int32_t p = int32_t(SendMessageA(s.window, TBM_GETPOS, 0, 0));
                // Position 900 gives -900; the far end, 3000, gives the silent value instead of
                // -3000.
                SetVolume(i, p < s.rangeMax ? -p : s.silent);
                return TRUE;
            }
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_VOLUME_RESET:
                    for (int i = 0; i < 3; ++i) {
                        SetVolume(i, g_sliders[i].loudest);
                        SendMessageA(g_sliders[i].window, TBM_SETPOS, TRUE, g_sliders[i].reset);
                    }
                    return TRUE;
                case IDOK: EndDialog(dialog, IDOK); return TRUE;
                case IDCANCEL:
                    // Undoes the changes, Reset included, from the values noted at opening.
                    for (int i = 0; i < 3; ++i) SetVolume(i, g_sliders[i].atOpen);
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

int EnumFontProc(const LOGFONTA* lf, const TEXTMETRICA*, DWORD, LPARAM lParam) {
    auto* table = reinterpret_cast<FontFaceTable*>(lParam);
    // Returning 1 asks for the next font and 0 ends the enumeration, so a full table stops it
    // early.
    if (!table || !lf) return 0;
    if (table->count >= FONT_FACE_MAX) return 0;
    const char* face = lf->lfFaceName;
    if (face[0] == '@') return 1;  // vertical faces
    for (const char* skip : {"System", "FixedSys", "Terminal"})
        if (SameFace(face, skip)) return 1;
    CopyText(table->names[table->count], sizeof table->names[0], face);
    ++table->count;
    return 1;
}

INT_PTR FontDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            // The table outlives the dialog; without this a second opening would add the faces
            // again.
            g_faces.count = 0;
            g_workFont = qgapp.lfText;
            LOGFONTA lf{};
            lf.lfCharSet = SHIFTJIS_CHARSET;
            HDC dc = GetDC(qgapp.hWnd);
            EnumFontFamiliesExA(dc, &lf, EnumFontProc, reinterpret_cast<LPARAM>(&g_faces), 0);
            ReleaseDC(qgapp.hWnd, dc);
            for (int i = 0; i < g_faces.count; ++i)
                SendDlgItemMessageA(dialog, IDC_FONT_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(g_faces.names[i]));
            char face[LF_FACESIZE];
            CopyText(face, sizeof face, qgapp.lfText.lfFaceName);
            // The search covers the whole list. Without a match it gives LB_ERR, -1, which as a
            // selection below means no row.
            const LRESULT at = SendDlgItemMessageA(dialog, IDC_FONT_LIST, LB_FINDSTRINGEXACT, WPARAM(-1),
                                                   reinterpret_cast<LPARAM>(face));
            SendDlgItemMessageA(dialog, IDC_FONT_LIST, LB_SETCURSEL, WPARAM(at), 0);
            EnableWindow(GetDlgItem(dialog, IDC_FONT_ITALIC), FALSE);
            EnableWindow(GetDlgItem(dialog, IDC_FONT_BOLD), FALSE);
            // LB_SETCURSEL sends no notification, so the selection change is posted by hand to
            // draw the first sample once this message is done.
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_FONT_LIST, LBN_SELCHANGE),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_FONT_LIST)));
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_FONT_LIST:
                    if (HIWORD(wParam) == LBN_SELCHANGE) ShowSample(dialog);
                    return TRUE;
                case IDC_FONT_ITALIC:
                case IDC_FONT_BOLD:
                    if (HIWORD(wParam) == BN_CLICKED) ShowSample(dialog);
                    return TRUE;
                case IDOK:
                    qgapp.lfText = g_workFont;
                    DropSample();
                    EndDialog(dialog, IDOK);
                    return TRUE;
                case IDCANCEL:
                    DropSample();
                    EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default: return FALSE;
            }
        default: return FALSE;
    }
}

INT_PTR VersionDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    // Esc arrives as IDCANCEL, so it closes the dialog too.
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}
