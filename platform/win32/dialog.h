// USER32 substitute, second part: menu items and popup menus, dialog boxes built from the
// program's dialog templates, and the controls those dialogs hold (static text, buttons and
// check boxes, edits, list boxes, the trackbar of commctrl.h).
#pragma once
#include "platform/win32/types.h"
#include "platform/win32/user.h"

// ---- menu items
#define MF_ENABLED 0x0000u
#define MF_UNCHECKED 0x0000u
#define MIIM_STATE 0x0001u
#define MIIM_ID 0x0002u
#define MIIM_SUBMENU 0x0004u
#define MIIM_FTYPE 0x0100u
#define MFS_ENABLED 0x0000u
#define MFS_GRAYED 0x0003u
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED 0x0008u
#define MFT_STRING 0x0000u
#define MFT_RADIOCHECK 0x0200u
#define MFT_SEPARATOR 0x0800u

struct MENUITEMINFOA {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    void* hbmpChecked;
    void* hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPSTR dwTypeData;
    UINT cch;
    void* hbmpItem;
};

// item is a command id (searched in sub-menus too) or, with byPosition, a position.
BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info);
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info);
// Answer the previous state (MF_CHECKED / MF_GRAYED bits), or -1 (as DWORD) for no item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Checks item `check` with a radio mark and clears the marks of the others in first..last.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);

#define TPM_LEFTALIGN 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u
// Shows the menu at a screen position and waits for the player. With TPM_RETURNCMD the chosen
// command id (0: dismissed); otherwise WM_COMMAND goes to the owner and the answer is whether
// an item was chosen. Posted messages (the sound tick) are dispatched meanwhile.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);

// ---- dialog templates (resources/ holds the program's own)
#define DS_MODALFRAME 0x80u
#define DS_SETFONT 0x40u
#define DS_CENTER 0x0800u
#define WS_TABSTOP 0x00010000u
#define WS_GROUP 0x00020000u
#define WS_VSCROLL 0x00200000u
#define WS_DISABLED 0x08000000u

struct ResourceControl {
    const char* className;  // "BUTTON", "EDIT", "STATIC", "LISTBOX", "msctls_trackbar32"
    const char* text;       // code page 932
    int id;
    DWORD style;
    int x, y, w, h;         // dialog units
};
struct ResourceDialog {
    UINT id;
    const char* title;      // code page 932
    DWORD style;
    int x, y, w, h;
    const char* fontFace;   // code page 932
    int fontPoints;
    const ResourceControl* controls;
    int controlCount;
};

// ---- dialog boxes
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
#define WM_ENABLE 0x000Au
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_INITDIALOG 0x0110u
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u

// Modal: runs until EndDialog and answers its result (-1 when the template is missing).
INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
// Modeless: answers the dialog window; DestroyWindow ends it.
HWND CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int size);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
int GetWindowTextA(HWND hwnd, LPSTR text, int size);
// The dialog a modal loop runs now, or null.
HWND GetActiveDialog();

// ---- static controls. An SS_ICON control's text names the module's icon ("#107").
#define SS_ICON 0x0003u
#define SS_TYPEMASK 0x001Fu
#define STM_SETICON 0x0170u
#define STM_GETICON 0x0171u

// ---- buttons
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFPUSHBUTTON 0x0001u
#define BS_CHECKBOX 0x0002u
#define BS_AUTOCHECKBOX 0x0003u
#define BS_PUSHLIKE 0x1000u
#define BN_CLICKED 0
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_CLICK 0x00F5u
#define BST_UNCHECKED 0u
#define BST_CHECKED 1u

// ---- edits
#define ES_LEFT 0x0000u
#define ES_MULTILINE 0x0004u
#define ES_PASSWORD 0x0020u
#define ES_AUTOVSCROLL 0x0040u
#define ES_AUTOHSCROLL 0x0080u
#define ES_READONLY 0x0800u
#define EM_SETSEL 0x00B1u
#define EM_LIMITTEXT 0x00C5u
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_SETPASSWORDCHAR 0x00CCu
#define EM_SETREADONLY 0x00CFu
#define EM_GETLIMITTEXT 0x00D5u
#define EN_CHANGE 0x0300

// ---- list boxes
#define LBS_NOTIFY 0x0001u
#define LBS_SORT 0x0002u
#define LB_ERR (-1)
#define LB_ADDSTRING 0x0180u
#define LB_RESETCONTENT 0x0184u
#define LB_SETCURSEL 0x0186u
#define LB_GETCURSEL 0x0188u
#define LB_GETTEXT 0x0189u
#define LB_GETTEXTLEN 0x018Au
#define LB_GETCOUNT 0x018Bu
#define LB_SELECTSTRING 0x018Cu
#define LB_FINDSTRINGEXACT 0x01A2u
#define LBS_MULTIPLESEL 0x0008u
#define LB_SETSEL 0x0185u
#define LB_GETSEL 0x0187u
#define LB_GETSELCOUNT 0x0190u
#define LB_GETSELITEMS 0x0191u
#define LB_GETITEMDATA 0x0199u
#define LB_SETITEMDATA 0x019Au
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2

// ---- edits, more
#define ES_WANTRETURN 0x1000u
#define EM_LINESCROLL 0x00B6u
#define EM_GETLINECOUNT 0x00BAu

// ---- redrawing and icons (accepted; the substitute redraws every frame)
#define WM_SETREDRAW 0x000Bu
#define WM_SETICON 0x0080u  // wParam 0 small, 1 big
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);

// ---- timers: WM_TIMER (wParam = the id) is posted every interval until KillTimer
#define WM_TIMER 0x0113u
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, void* proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
