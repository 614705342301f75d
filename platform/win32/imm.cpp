#include "platform/win32/imm.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/internal.h"
#include "platform/win32/user_internal.h"

struct HIMC__ {
    HWND owner = nullptr;
    bool open = false;
    bool composing = false;
    std::string composition;  // code page 932
    std::vector<BYTE> attrs;  // one a byte of the composition
    LONG cursor = 0;          // byte offset into the composition
    std::string result;       // the last committed text
};

namespace {

std::map<HWND, HIMC__>& Contexts() {
    static std::map<HWND, HIMC__> contexts;
    return contexts;
}

// The one window the machine's input method composes into, or null.
HWND g_composing = nullptr;

// The context of a window that still exists.
HIMC__* Live(HWND hwnd) {
    auto it = Contexts().find(hwnd);
    if (it == Contexts().end()) return nullptr;
    if (!win32::FindWindow(hwnd)) {
        Contexts().erase(it);
        return nullptr;
    }
    return &it->second;
}

bool AnyOpen() {
    bool any = false;
    for (auto it = Contexts().begin(); it != Contexts().end();) {
        if (!win32::FindWindow(it->first)) {
            it = Contexts().erase(it);
            continue;
        }
        any = any || it->second.open;
        ++it;
    }
    return any;
}

// Where the input method's text goes: the focus, when it is an edit with its input method open.
HWND Target() {
    HWND focus = GetFocus();
    HIMC imc = ImmGetContext(focus);
    return imc && imc->open ? focus : nullptr;
}

// Ends the composition at the window: after its commit, or dropping what it held.
void End(HWND hwnd) {
    if (g_composing == hwnd) g_composing = nullptr;
    HIMC__* c = Live(hwnd);
    if (!c || !c->composing) return;
    c->composing = false;
    c->composition.clear();
    c->attrs.clear();
    c->cursor = 0;
    SendMessageA(hwnd, WM_IME_ENDCOMPOSITION, 0, 0);
}

// The window the input method's text goes to now; a composition elsewhere ends first.
HWND Retarget() {
    HWND target = Target();
    if (g_composing && g_composing != target) End(g_composing);
    return target;
}

// The target's context with its composition started; null when the edit went away meanwhile.
HIMC__* Begin(HWND target) {
    HIMC__* c = Live(target);
    if (!c || c->composing) return c;
    c->composing = true;
    g_composing = target;
    SendMessageA(target, WM_IME_STARTCOMPOSITION, 0, 0);
    c = Live(target);
    return c && c->composing ? c : nullptr;
}

size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// UTF-8 from the machine in code page 932, character by character: the selected characters
// [cursor, cursor + selected) are marked as the converted clause and the cursor becomes a byte
// offset (a cursor outside the text is at its end). Control characters, broken sequences and
// characters that code page 932 lacks are left out.
struct Cp932Text {
    std::string bytes;
    std::vector<BYTE> attrs;
    LONG cursor = -1;
};

Cp932Text ToCp932(const std::string& utf8, int32_t cursor, int32_t selected) {
    Cp932Text out;
    int32_t index = 0;  // characters so far
    for (size_t i = 0; i < utf8.size(); ++index) {
        if (index == cursor) out.cursor = LONG(out.bytes.size());
        size_t n = Utf8Length(static_cast<unsigned char>(utf8[i]));
        for (size_t k = 1; n && k < n; ++k)
            if (i + k >= utf8.size() || (static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) n = 0;
        std::string ch;
        const bool control = n == 1 && (utf8[i] < 0x20 || utf8[i] == 0x7F);
        if (n && !control && win32::Utf8ToCp932(utf8.data() + i, n, &ch)) {
            const bool target = index >= cursor && index - cursor < selected;
            out.bytes += ch;
            out.attrs.insert(out.attrs.end(), ch.size(), target ? ATTR_TARGET_CONVERTED : ATTR_INPUT);
        }
        i += n ? n : 1;
    }
    if (out.cursor < 0) out.cursor = LONG(out.bytes.size());
    return out;
}

// Tells the machine's input method to forget what it composes, after the platform dropped it.
void ResetHost() {
    host::Current().SetTextInput(false);
    host::Current().SetTextInput(AnyOpen());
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
    if (!imc->open) End(imc->owner);  // what was being composed is dropped
    // The machine's text input is on while an edit that still exists has its input method open.
    host::Current().SetTextInput(AnyOpen());
    return TRUE;
}

LONG ImmGetCompositionStringA(HIMC imc, DWORD index, LPVOID buf, DWORD bufLen) {
    if (!imc) return IMM_ERROR_GENERAL;
    const void* data = nullptr;
    size_t size = 0;
    switch (index) {
        case GCS_CURSORPOS: return imc->cursor;
        case GCS_COMPSTR: data = imc->composition.data(), size = imc->composition.size(); break;
        case GCS_COMPATTR: data = imc->attrs.data(), size = imc->attrs.size(); break;
        case GCS_RESULTSTR: data = imc->result.data(), size = imc->result.size(); break;
        default: return IMM_ERROR_GENERAL;
    }
    if (bufLen == 0) return LONG(size);
    if (!buf || bufLen < size) return IMM_ERROR_GENERAL;
    if (size) std::memcpy(buf, data, size);
    return LONG(size);
}

namespace win32 {

void ImeCompose(const std::string& text, int32_t cursor, int32_t selected) {
    HWND target = Retarget();
    if (!target) return;
    const Cp932Text comp = ToCp932(text, cursor, selected);
    if (comp.bytes.empty()) {
        End(target);
        return;
    }
    HIMC__* c = Begin(target);
    if (!c) return;
    c->composition = comp.bytes;
    c->attrs = comp.attrs;
    c->cursor = comp.cursor;
    SendMessageA(target, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS);
}

bool ImeCommit(const std::string& text) {
    HWND target = Retarget();
    if (!target) return false;
    if (HIMC__* c = Begin(target)) {
        c->result = ToCp932(text, 0, 0).bytes;
        c->composition.clear();
        c->attrs.clear();
        c->cursor = 0;
        SendMessageA(target, WM_IME_COMPOSITION, 0, GCS_RESULTSTR | GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS);
    }
    End(target);
    return true;
}

bool ImeTakesKey(UINT vk, bool down) {
    if (!g_composing) return false;
    if (!Live(g_composing)) {
        g_composing = nullptr;
        return false;
    }
    if (down && vk == VK_ESCAPE) {
        End(g_composing);
        ResetHost();
    }
    return true;
}

void ImeDrop(HWND hwnd) {
    if (g_composing != hwnd) return;
    End(hwnd);
    ResetHost();
}

}  // namespace win32
