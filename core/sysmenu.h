// The system menu on the right mouse button and its volume, font and version dialogs.
#pragma once
#include <cstdint>

#include "platform/win32/dialog.h"
#include "platform/win32/font.h"

// Popup menu item ids (menu 133, first sub-menu).
enum : UINT {
    IDM_SKIP_READ = 32805,
    IDM_NEXT_CHOICE = 32780,
    IDM_HIDE_WINDOW = 32785,
    IDM_BACKLOG = 32803,
    IDM_SAVE = 32795,
    IDM_LOAD = 32796,
    IDM_WINDOWED = 32774,
    IDM_FULL_SCREEN = 32773,
    IDM_SPEED_FAST = 32782,
    IDM_SPEED_NORMAL = 32783,
    IDM_SPEED_SLOW = 32784,
    IDM_VOLUME = 32786,
    IDM_FONT = 32798,
    IDM_EFFECTS_ON = 32807,
    IDM_EFFECTS_OFF = 32808,
    IDM_MENU_CONTINUE = 32791,
    IDM_RETURN_TO_MENU = 32792,
    IDM_END_CONTINUE = 32793,
    IDM_END_GAME = 32794,
    IDM_HOME_PAGE = 32797,
};

// Volume dialog 134 and font dialog 136 controls.
enum : int {
    IDC_VOLUME_RESET = 1000,
    IDC_VOLUME_BGM = 1003,
    IDC_VOLUME_SE = 1004,
    IDC_VOLUME_VOICE = 1005,
    IDC_FONT_LIST = 1016,
    IDC_FONT_ITALIC = 1017,
    IDC_FONT_BOLD = 1018,
    IDC_FONT_SAMPLE = 1019,
};

constexpr int32_t VOLUME_SILENT = -10000;
constexpr int FONT_FACE_MAX = 256;

// The maker's home page, a setting of the build.
#ifndef PAVO_HOME_PAGE
#define PAVO_HOME_PAGE "https://www.quillon.example/"
#endif

// Shows the popup menu at a client position of the main window and acts on the choice.
void ShowSystemMenu(int x, int y);
// Greys the item out when bit is set in qgapp.dwMenuMask, else enables it; true when greyed.
bool SetMenuItemByMask(uint32_t bit, UINT item, MENUITEMINFOA* info);
// channel 0 music, 1 sound effects, 2 voices; hundredths of a decibel.
void SetVolume(int channel, int32_t value);

INT_PTR VolumeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR FontDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR VersionDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// lParam is the face table being filled.
int EnumFontProc(const LOGFONTA* lf, const TEXTMETRICA* tm, DWORD type, LPARAM lParam);

struct FontFaceTable {
    char names[FONT_FACE_MAX][32];
    int count;
};
