// Resources of a module (HINSTANCE), and the menus made from them.
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/menu_internal.h"
#include "platform/win32/resource.h"
#include "platform/win32/user_internal.h"

namespace {

// Resources are found by number; a name that is a real string gives 0.
UINT IdOf(LPCSTR name) { return IS_INTRESOURCE(name) ? static_cast<UINT>(reinterpret_cast<uintptr_t>(name)) : 0; }

}  // namespace

// The size counts the terminator: "Hello" with size 4 is stored as "Hel" and returns 3. An unknown
// id leaves an empty string and returns 0.
int LoadStringA(HINSTANCE inst, UINT id, LPSTR buffer, int size) {
    if (!inst || !buffer || size <= 0) return 0;
    for (int i = 0; i < inst->stringCount; ++i) {
        if (inst->strings[i].id != id) continue;
        const char* text = inst->strings[i].text;
        size_t n = std::strlen(text);
        if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
        return static_cast<int>(n);
    }
    buffer[0] = '\0';
    return 0;
}

// The handle is a pointer into the module's own table, so nothing is allocated and it is good only
// as long as that table. The const_cast is there because the handle type isn't const.
HACCEL LoadAcceleratorsA(HINSTANCE inst, LPCSTR name) {
    if (!inst) return nullptr;
    UINT id = IdOf(name);
    for (int i = 0; i < inst->accelCount; ++i)
        if (inst->accels[i].id == id) return reinterpret_cast<HACCEL>(const_cast<ResourceAccel*>(&inst->accels[i]));
    return nullptr;
}

namespace {

struct IconTable {
    std::mutex lock;
    // Held by pointer so that handles already given out keep their address when the vector grows.
    // Entries are not removed.
    std::vector<std::unique_ptr<HICON__>> icons;
};
IconTable& Icons() {
    static IconTable t;
    return t;
}

// One handle per icon or cursor resource, made at its first load.
HICON HandleOf(const ResourceIcon* icon, const ResourceCursor* cursor) {
    IconTable& t = Icons();
    std::lock_guard<std::mutex> guard(t.lock);
    for (auto& h : t.icons)
        if (h->icon == icon && h->cursor == cursor) return h.get();
    t.icons.push_back(std::make_unique<HICON__>(HICON__{false, icon, cursor}));
    return t.icons.back().get();
}

// The standard arrow has no resource behind it; the flag tells it apart from handles made by
// HandleOf.
HICON__ g_arrow{true, nullptr};

}  // namespace

HICON LoadIconA(HINSTANCE inst, LPCSTR name) {
    if (!inst) return nullptr;
    UINT id = IdOf(name);
    for (int i = 0; i < inst->iconCount; ++i)
        if (inst->icons[i].id == id) return HandleOf(&inst->icons[i], nullptr);
    return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE inst, LPCSTR name) {
    // Without a module only the standard arrow is known.
    if (!inst) return name == IDC_ARROW ? &g_arrow : nullptr;
    UINT id = IdOf(name);
    for (int i = 0; i < inst->cursorCount; ++i)
        if (inst->cursors[i].id == id) return HandleOf(nullptr, &inst->cursors[i]);
    return nullptr;
}

// Null for the arrow, and also for a handle loaded as a cursor, whose icon pointer is null.
const ResourceIcon* GetIconResource(HICON icon) { return icon && !icon->arrow ? icon->icon : nullptr; }

// ---- menus

namespace {

// Guards g_menus and the items of every menu in it. Build, Free and Valid don't lock, so their
// callers must hold it.
std::mutex g_menuLock;
std::set<HMENU> g_menus;

// Each call makes a new tree, unlike icons, which share a handle. Sub-menus are built first and
// also entered in g_menus, so they are valid handles in their own right.
HMENU Build(const ResourceMenuItem* items, int count) {
    HMENU m = new HMENU__;
    for (int i = 0; i < count; ++i) {
        MenuItem it;
        it.text = items[i].text ? items[i].text : "";
        it.id = items[i].id;
        it.flags = items[i].flags;
        if (items[i].flags & MF_POPUP) it.sub = Build(items[i].items, items[i].count);
        m->items.push_back(std::move(it));
    }
    g_menus.insert(m);
    return m;
}

void Free(HMENU m) {
    for (MenuItem& it : m->items)
        if (it.sub) Free(it.sub);
    // Once erased, the handle fails Valid, which looks up the pointer without following it.
    g_menus.erase(m);
    delete m;
}

bool Valid(HMENU m) { return m && g_menus.count(m); }

}  // namespace

std::mutex& win32::MenuLock() { return g_menuLock; }
// Takes no lock itself: hold MenuLock() across this call and the use of the menu.
bool win32::MenuValid(HMENU menu) { return Valid(menu); }

HMENU LoadMenuA(HINSTANCE inst, LPCSTR name) {
    if (!inst) return nullptr;
    UINT id = IdOf(name);
    for (int i = 0; i < inst->menuCount; ++i) {
        if (inst->menus[i].id != id) continue;
        std::lock_guard<std::mutex> guard(g_menuLock);
        return Build(inst->menus[i].items, inst->menus[i].count);
    }
    return nullptr;
}

HMENU GetSubMenu(HMENU menu, int pos) {
    std::lock_guard<std::mutex> guard(g_menuLock);
    if (!Valid(menu) || pos < 0 || pos >= static_cast<int>(menu->items.size())) return nullptr;
    // The sub-menu still belongs to its parent and goes when the parent is destroyed.
    return menu->items[static_cast<size_t>(pos)].sub;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> guard(g_menuLock);
    // -1 marks an invalid handle, as 0 is the count of an empty menu.
    return Valid(menu) ? static_cast<int>(menu->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int pos) {
    std::lock_guard<std::mutex> guard(g_menuLock);
    if (!Valid(menu) || pos < 0 || pos >= static_cast<int>(menu->items.size())) return 0xFFFFFFFFu;
    const MenuItem& it = menu->items[static_cast<size_t>(pos)];
    // An item that opens a sub-menu gives the same answer as a bad position.
    return it.sub ? 0xFFFFFFFFu : it.id;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard<std::mutex> guard(g_menuLock);
    return Valid(menu) ? TRUE : FALSE;
}

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard<std::mutex> guard(g_menuLock);
    if (!Valid(menu)) return FALSE;
    // A sub-menu destroyed on its own is taken out of its parent first.
    for (HMENU m : g_menus)
        for (MenuItem& it : m->items)
            if (it.sub == menu) it.sub = nullptr;
    // Frees the sub-menus as well. Had the parent kept its pointer to this menu, freeing the
    // parent later would free it a second time.
    Free(menu);
    return TRUE;
}
