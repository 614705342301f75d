// Menu items and the popup menu.
#include "platform/host/host.h"
#include "platform/host/testing_dialogs.h"
#include "platform/win32/dialog.h"
#include "platform/win32/menu_internal.h"
#include "platform/win32/ui_internal.h"

namespace {

// The item by command id (searched in sub-menus) or by position; MenuLock held.
MenuItem* Find(HMENU menu, UINT item, bool byPosition, HMENU* owner = nullptr) {
    if (!win32::MenuValid(menu)) return nullptr;
    if (byPosition) {
        // A position counts only the items of this menu, never those of its sub-menus, and it can
        // also name a separator or a sub-menu entry.
        if (item >= menu->items.size()) return nullptr;
        if (owner) *owner = menu;
        return &menu->items[item];
    }
    // Depth first, in item order, so the first match wins when an id occurs twice. An entry that
    // opens a sub-menu is searched through but never matched by its own id.
    for (MenuItem& it : menu->items) {
        if (it.sub) {
            if (MenuItem* found = Find(it.sub, item, false, owner)) return found;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == item) {
            if (owner) *owner = menu;
            return &it;
        }
    }
    return nullptr;
}

// Takes MenuLock itself, so the caller must not hold it: the mutex is not recursive. Id 0 stands
// for no choice and is never looked up.
bool Chosen(HMENU menu, UINT id) {
    std::lock_guard<std::mutex> guard(win32::MenuLock());
    const MenuItem* it = id ? Find(menu, id, false) : nullptr;
    return it && !(it->flags & (MF_GRAYED | MF_DISABLED));
}

}  // namespace

BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info) {
    if (!info) return FALSE;
    std::lock_guard<std::mutex> guard(win32::MenuLock());
    const MenuItem* it = Find(menu, item, byPosition != FALSE);
    if (!it) return FALSE;
    if (info->fMask & MIIM_STATE) info->fState = it->flags & (MFS_GRAYED | MFS_CHECKED);
    if (info->fMask & MIIM_ID) info->wID = it->id;
    if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it->sub;
    if (info->fMask & MIIM_FTYPE)
        info->fType = ((it->flags & MF_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING) | (it->radio ? MFT_RADIOCHECK : 0u);
    return TRUE;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info) {
    if (!info) return FALSE;
    std::lock_guard<std::mutex> guard(win32::MenuLock());
    MenuItem* it = Find(menu, item, byPosition != FALSE);
    if (!it) return FALSE;
    if (info->fMask & MIIM_STATE) it->flags = (it->flags & ~(MFS_GRAYED | MFS_CHECKED)) | (info->fState & (MFS_GRAYED | MFS_CHECKED));
    if (info->fMask & MIIM_ID) it->id = info->wID;
    // Of the type bits only the radio mark is taken over; whether the item is a separator stays as
    // it was.
    if (info->fMask & MIIM_FTYPE) it->radio = (info->fType & MFT_RADIOCHECK) != 0;
    return TRUE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> guard(win32::MenuLock());
    MenuItem* it = Find(menu, item, (flags & MF_BYPOSITION) != 0);
    if (!it) return 0xFFFFFFFFu;
    const DWORD before = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    // The radio mark goes whether the item is being checked or unchecked; CheckMenuRadioItem sets
    // it again.
    it->radio = false;
    return before;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> guard(win32::MenuLock());
    MenuItem* it = Find(menu, item, (flags & MF_BYPOSITION) != 0);
    // -1 tells a missing item from one that was enabled, which answers 0.
    if (!it) return -1;
    const BOOL before = BOOL(it->flags & (MF_GRAYED | MF_DISABLED));
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return before;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> guard(win32::MenuLock());
    const MenuItem* it = Find(menu, item, (flags & MF_BYPOSITION) != 0);
    return it ? (it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR)) : 0xFFFFFFFFu;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    std::lock_guard<std::mutex> guard(win32::MenuLock());
    const bool byPosition = (flags & MF_BYPOSITION) != 0;
    HMENU owner = nullptr;
    // By command, the item may be found in a sub-menu; owner is then that sub-menu, not the menu
    // passed in.
    if (!Find(menu, check, byPosition, &owner)) return FALSE;
    // The range is taken in the menu that holds the checked item.
    for (size_t pos = 0; pos < owner->items.size(); ++pos) {
        MenuItem& it = owner->items[pos];
        if (it.sub || (it.flags & MF_SEPARATOR)) continue;
        const UINT key = byPosition ? UINT(pos) : it.id;
        // With first 10, last 12 and check 11, items 10 and 12 lose their check and 11 gains it. A
        // check outside the range clears the whole range and marks nothing, still answering TRUE.
        if (key < first || key > last) continue;
        if (key == check) {
            it.flags |= MF_CHECKED;
            it.radio = true;
        } else {
            it.flags &= ~MF_CHECKED;
        }
    }
    return TRUE;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect) {
    {
        // The lock covers only this test. It has to be free while messages are dispatched below,
        // since a handler that calls the menu functions here would otherwise deadlock.
        std::lock_guard<std::mutex> guard(win32::MenuLock());
        if (!win32::MenuValid(menu)) return FALSE;
    }
    UINT choice = 0;
    if (!win32::Ui().menuResponder && win32::OverlayAvailable()) {
        choice = win32::OverlayTrackMenu(menu, x, y);  // its loop dispatches what is posted meanwhile
    } else {
        win32::PumpPosted();
        if (const host::test::MenuResponder& r = win32::Ui().menuResponder) choice = r(menu, x, y);
        win32::PumpPosted();
    }
    // Looked up afresh because handlers run meanwhile may have greyed, removed or destroyed what
    // was picked; such a choice counts as none.
    if (!Chosen(menu, choice)) choice = 0;
    // With TPM_RETURNCMD the id itself is the answer and no WM_COMMAND is posted; 0 means nothing
    // was chosen.
    if (flags & TPM_RETURNCMD) return BOOL(choice);
    if (choice && owner) PostMessageA(owner, WM_COMMAND, choice, 0);
    return choice != 0;
}
