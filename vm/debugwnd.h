// The debug window (dialog 157) and the access-code dialog (dialog 169): start a script as
// task 0, watch and edit works and flags by number or by the names of a symbol file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/win32/dialog.h"

enum : int {
    IDC_DEBUG_START_FILE = 1028,
    IDC_DEBUG_GO = 1034,
    IDC_DEBUG_REF = 1039,
    IDC_DEBUG_PROGRAM = 1044,
    IDC_DEBUG_COLOUR = 1041,
    IDC_DEBUG_FRAME = 1042,
    IDC_DEBUG_MISS = 1043,
    IDC_DEBUG_VOICE = 1046,
    IDC_DEBUG_WATCH_TEXT = 1035,
    IDC_DEBUG_WATCH = 1032,
    IDC_DEBUG_EDIT = 1036,
    IDC_DEBUG_INIT = 1037,
    IDC_DEBUG_GET = 1038,
    IDC_DEBUG_SET = 1040,
    IDC_DEBUG_LIST = 1045,
    IDC_ACCESS_CODE = 1063,
};
constexpr UINT DIALOG_DEBUG_ID = 157;
constexpr UINT DIALOG_ACCESS_CODE_ID = 169;

constexpr int SYMBOL_ROWS = 128;
constexpr int WATCH_ENTRIES = 128;
constexpr size_t WATCH_TEXT_SIZE = 3072;
constexpr int ACCESS_CODE_MAX = 16;

// UpdateWatchList modes.
enum : int { WATCH_GET = 0, WATCH_SET = 1, WATCH_INIT = 2, WATCH_REFRESH = 3 };

struct WatchEntry {
    char ref[32];    // "w" or "f" and a decimal number
    char shown[32];
    int32_t isFlag;
    int32_t index;
    char value[16];
    int32_t hasValue;
};

INT_PTR AccessCodeDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR DebugDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// F1 in debug mode: opens the modeless debug window, or closes it when it is open.
void ToggleDebugWindow();
// Gives the main window Alt+K (the access-code dialog) and F1 (ToggleDebugWindow).
void InstallDebugWindow();

// The access code: the registry value ACCESSCODE of the game's key, else the build's default.
const char* DebugAccessCode();

void LoadSymbolFile(const char* name);
// direction 0: a name's value text; 1: a value text's name. Row 0 is the search sentinel.
bool FindSymbol(const char* text, char* out, size_t outSize, int direction);
bool ParseVarRef(const char* text, int32_t* isFlag, int32_t* index);
bool ResolveWatchName(const char* token, WatchEntry* entry);
// in and out may be the same buffer; out holds WATCH_TEXT_SIZE bytes.
void UpdateWatchList(const char* in, char* out, int mode);
// The watch text kept between openings of the window, and the symbol count.
const char* WatchText();
void SetWatchText(const char* text);
int SymbolCount();
