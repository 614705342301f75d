// Program resources: a module (HINSTANCE) is a table of string, accelerator, menu and icon
// resources given as C++ data (resources/ holds the tables of both editions).
#pragma once
#include "platform/win32/types.h"
#include "platform/win32/user.h"

struct ResourceString {
    UINT id;
    const char* text;  // code page 932
};
struct ResourceAccel {
    UINT id;
    const ACCEL* entries;
    int count;
};
struct ResourceMenuItem {
    const char* text;  // code page 932; null for a separator
    UINT id;
    UINT flags;        // MF_ bits; MF_POPUP with items
    const ResourceMenuItem* items;
    int count;
};
struct ResourceMenu {
    UINT id;
    const ResourceMenuItem* items;
    int count;
};
struct ResourceIcon {
    UINT id;
    int32_t width;
    int32_t height;
    const uint32_t* pixels;  // 0xAARRGGBB, top row first
};

// A colour cursor: the icon's picture with the point that the pointer's position names.
struct ResourceCursor {
    UINT id;
    int32_t width;
    int32_t height;
    int32_t hotX, hotY;
    const uint32_t* pixels;  // 0xAARRGGBB, top row first
};

struct HINSTANCE__ {
    const char* name;  // the program's file name, for messages
    const ResourceString* strings;
    int stringCount;
    const ResourceAccel* accels;
    int accelCount;
    const ResourceMenu* menus;
    int menuCount;
    const ResourceIcon* icons;
    int iconCount;
    const struct ResourceDialog* dialogs;  // platform/win32/dialog.h
    int dialogCount;
    const ResourceCursor* cursors = nullptr;
    int cursorCount = 0;
};

// Copies at most size - 1 bytes of string resource id and terminates; answers the length
// copied, 0 when there is no such string. size 0 copies nothing.
int LoadStringA(HINSTANCE inst, UINT id, LPSTR buffer, int size);
HACCEL LoadAcceleratorsA(HINSTANCE inst, LPCSTR name);
HICON LoadIconA(HINSTANCE inst, LPCSTR name);
// The icon's pixels, or null for a handle that is not an icon resource.
const ResourceIcon* GetIconResource(HICON icon);
