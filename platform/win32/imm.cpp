#include "platform/win32/imm.h"

#include <map>
#include <string>

#include "platform/host/host.h"
#include "platform/win32/user_internal.h"

struct HIMC__ {
    HWND owner = nullptr;
    bool open = false;
};

namespace {

std::map<HWND, HIMC__>& Contexts() {
    static std::map<HWND, HIMC__> contexts;
    return contexts;
}

}  // namespace

HIMC ImmGetContext(HWND hwnd) {
    auto w = win32::FindWindow(hwnd);
    if (!w || w->className != "EDIT") {
        // Windows that are gone take their context with them.
        Contexts().erase(hwnd);
        return nullptr;
    }
    HIMC__& c = Contexts()[hwnd];
    c.owner = hwnd;
    return &c;
}

BOOL ImmReleaseContext(HWND hwnd, HIMC imc) { return imc && imc->owner == hwnd; }

BOOL ImmGetOpenStatus(HIMC imc) { return imc && imc->open; }

BOOL ImmSetOpenStatus(HIMC imc, BOOL open) {
    if (!imc) return FALSE;
    imc->open = open != FALSE;
    // The machine's text input is on while an edit that still exists has its input method open.
    bool any = false;
    for (auto it = Contexts().begin(); it != Contexts().end();) {
        if (!win32::FindWindow(it->first)) {
            it = Contexts().erase(it);
            continue;
        }
        any = any || it->second.open;
        ++it;
    }
    host::Current().SetTextInput(any);
    return TRUE;
}
