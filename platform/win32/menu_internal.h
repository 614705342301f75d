// The menu object shared by the resource loader and the menu calls.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/types.h"

struct MenuItem {
    std::string text;  // code page 932
    UINT id = 0;
    UINT flags = 0;    // MF_ bits: MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR
    HMENU sub = nullptr;
    bool radio = false;  // checked with a radio mark
};
struct HMENU__ {
    std::vector<MenuItem> items;
};

namespace win32 {
// Guards every menu; held while a menu's items are read or changed.
std::mutex& MenuLock();
// A menu made by LoadMenuA that is not destroyed (MenuLock held).
bool MenuValid(HMENU menu);
}  // namespace win32
