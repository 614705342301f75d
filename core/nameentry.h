// The name-entry dialog (dialog 144): two names in full-width characters for name strings
// 0 and 1 of the display facade.
#pragma once
#include <cstddef>

#include "platform/win32/dialog.h"

enum : int {
    IDC_NAME_GIVEN = 1026,   // name string 1
    IDC_NAME_FAMILY = 1027,  // name string 0
};
constexpr UINT DIALOG_NAME_ENTRY_ID = 144;
constexpr int NAME_ENTRY_LIMIT = 8;  // bytes: four full-width characters

// The name strings live in the display facade, which fills these when it is made.
struct NameEntryLinks {
    bool (*GetNameSlot)(int slot, char* out, size_t size) = nullptr;
    void (*SetNameSlot)(int slot, const char* text) = nullptr;
};
NameEntryLinks& NameLinks();

INT_PTR NameEntryDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// False for null; true for ""; false as soon as a single-byte character starts (below 0x80
// or half-width katakana 0xA1 to 0xDF), or a double-byte character has no second byte.
bool IsAllFullWidth(const char* text);
// Opens or closes a window's input method when its state differs; false without a context.
bool SetImeOpen(HWND hwnd, bool open);
