// The controls of the dialogs: static text, buttons and check boxes, edits, list boxes and
// the trackbar. Their state lives here; what the player does to them comes through the
// Control* functions, which send the notifications a real control sends.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/commctrl.h"
#include "platform/win32/imm.h"
#include "platform/win32/kernel.h"
#include "platform/win32/resource.h"
#include "platform/win32/ui_internal.h"
#include "platform/win32/user_internal.h"

namespace {

// Keeps one Control record per control window and plays both sides of it: the program's messages
// and the player's actions. Each window class has its own instance of ControlProc, which creates
// the record at WM_NCCREATE, answers messages from it and erases it at WM_NCDESTROY. The player's
// side enters through the win32::Control* functions, which refuse a disabled or wrong kind of
// control, change the record first and then tell the parent. Those notifications are sent
// synchronously, so a parent may destroy the control before they return, and a record pointer must
// be looked up again afterwards.
enum class Kind { Static, Button, Edit, List, Trackbar };

// One record serves every kind of control; fields that belong to another kind keep their defaults.
struct Control {
    Kind kind = Kind::Static;
    int id = 0;
    DWORD style = 0;
    std::string text;          // code page 932
    HFONT font = nullptr;
    // icons
    HICON icon = nullptr;
    // buttons
    UINT check = BST_UNCHECKED;
    // edits
    size_t limit = 30000;      // bytes
    // Stops typing through ControlType only; WM_SETTEXT still replaces the text.
    bool readOnly = false;
    win32::Composition composition;  // shown at the caret, not yet part of the text
    // list boxes
    std::vector<std::string> items;
    // Kept the same length as items by LB_ADDSTRING and LB_RESETCONTENT, so an index checked
    // against items also fits data and marked.
    std::vector<LPARAM> data;   // one per item
    std::vector<bool> marked;   // one per item, multiple-selection lists
    // The current item of LB_SETCURSEL and ControlSelect, separate from marked, which LB_SETSEL
    // changes.
    int selected = LB_ERR;
    // trackbars
    int32_t low = 0, high = 100, pos = 0, line = 1, page = 20, ticFreq = 1;
};

// A map leaves its other elements in place on insert and erase, so a Control pointer stays valid
// until its own window is erased.
std::map<HWND, Control>& Controls() {
    static std::map<HWND, Control> controls;
    return controls;
}

// Null for a window that is not a control, and for a control already destroyed.
Control* Find(HWND hwnd) {
    auto it = Controls().find(hwnd);
    return it == Controls().end() ? nullptr : &it->second;
}

// The first byte of a two-byte character in code page 932. The gap from 0xa0 to 0xdf matters:
// half-width katakana lie there and take one byte.
bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// The longest prefix of at most n bytes that ends on a whole character.
size_t WholePrefix(const std::string& s, size_t n) {
    size_t i = 0;
    while (i < s.size()) {
        // A lead byte with nothing after it counts as one byte, so the walk never steps past the
        // end.
        const size_t step = Lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
        // With one single-byte and one two-byte character and n = 2, i reaches 1, then 1 + 2 > 2
        // stops the walk and the answer is 1, not half a character.
        if (i + step > n) break;
        i += step;
    }
    return i;
}

// Steps exactly as WholePrefix does, so both agree on where a character ends.
size_t Characters(const std::string& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) i += Lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
    return n;
}

// The parent's handler runs to its end inside this call; callers must not use c afterwards without
// another Find.
void Notify(HWND hwnd, const Control& c, int code) {
    SendMessageA(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(c.id, code), reinterpret_cast<LPARAM>(hwnd));
}

// One part of the input method's composition; empty when there is none or it does not fit.
template <typename T>
std::vector<T> CompositionPart(HIMC imc, DWORD part) {
    // A null buffer asks for the size in bytes; zero or a negative answer leaves the part empty.
    const LONG n = ImmGetCompositionStringA(imc, part, nullptr, 0);
    std::vector<T> out(n > 0 ? size_t(n) : 0);
    if (n > 0 && ImmGetCompositionStringA(imc, part, out.data(), DWORD(n)) != n) out.clear();
    return out;
}

// The edit's side of the input method: the committed text enters at the caret (the end) as
// far as the limit lets it; the composition is only shown.
void EditComposition(HWND hwnd, LPARAM parts) {
    HIMC imc = ImmGetContext(hwnd);
    if (!imc) return;
    // The committed text goes in before the new composition is read, since one message can carry
    // both.
    if (parts & GCS_RESULTSTR) {
        const std::vector<char> result = CompositionPart<char>(imc, GCS_RESULTSTR);
        // ControlType replaces the whole text, so the old text is put in front. A read-only or
        // disabled edit takes nothing.
        if (!result.empty()) win32::ControlType(hwnd, win32::ControlText(hwnd) + std::string(result.begin(), result.end()));
    }
    // Looked up only now because ControlType notifies the parent, which may have destroyed the
    // edit.
    if (Control* c = Find(hwnd); c && (parts & GCS_COMPSTR)) {
        const std::vector<char> text = CompositionPart<char>(imc, GCS_COMPSTR);
        std::vector<BYTE> attrs = CompositionPart<BYTE>(imc, GCS_COMPATTR);
        // Keeps one attribute per text byte even when the attributes are missing or of another
        // length.
        attrs.resize(text.size(), ATTR_INPUT);
        const LONG cursor = ImmGetCompositionStringA(imc, GCS_CURSORPOS, nullptr, 0);
        c->composition.text.assign(text.begin(), text.end());
        c->composition.attrs = std::move(attrs);
        // A negative cursor or one past the text goes to the end: with 4 bytes of text, 6 becomes
        // 4.
        c->composition.cursor = cursor >= 0 && size_t(cursor) <= text.size() ? size_t(cursor) : text.size();
    }
    ImmReleaseContext(hwnd, imc);
}

LRESULT ListMessage(Control& c, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int count = int(c.items.size());
    // Searches for the whole string without regard to case, starting after from and wrapping
    // round. With 3 items, from = 1 tries 2, 0, 1, and from = -1 tries 0, 1, 2.
    auto exact = [&](int from, const char* text) -> int {
        if (!text || count == 0) return LB_ERR;
        for (int k = 1; k <= count; ++k) {
            const int i = (from + k) % count;
            if (strcasecmp(c.items[size_t(i)].c_str(), text) == 0) return i;
        }
        return LB_ERR;
    };
    switch (msg) {
        case LB_ADDSTRING: {
            const char* text = reinterpret_cast<const char*>(lParam);
            std::string item = text ? text : "";
            size_t i = c.items.size();
            // The binary search needs items in byte order, which holds because sorted lists grow
            // only here. An equal string goes after those already there.
            if (c.style & LBS_SORT) i = size_t(std::upper_bound(c.items.begin(), c.items.end(), item) - c.items.begin());
            c.items.insert(c.items.begin() + ptrdiff_t(i), std::move(item));
            c.data.insert(c.data.begin() + ptrdiff_t(i), 0);
            c.marked.insert(c.marked.begin() + ptrdiff_t(i), false);
            // Keeps the selection on the same item: with item 2 selected, an insert at 1 makes it
            // 3.
            if (c.selected != LB_ERR && c.selected >= int(i)) ++c.selected;
            return LRESULT(i);
        }
        case LB_RESETCONTENT:
            c.items.clear();
            c.data.clear();
            c.marked.clear();
            c.selected = LB_ERR;
            return 0;
        case LB_SETITEMDATA:
            // The cast to int turns a wParam of -1 into a negative number, so it is refused and
            // not used as a huge index.
            if (int(wParam) < 0 || int(wParam) >= count) return LB_ERR;
            c.data[wParam] = lParam;
            return 0;
        case LB_GETITEMDATA: return int(wParam) >= 0 && int(wParam) < count ? c.data[wParam] : LB_ERR;
        case LB_SETSEL:
            // An index of -1 means the whole list: mark all or clear all.
            if (int(lParam) == -1) {
                std::fill(c.marked.begin(), c.marked.end(), wParam != 0);
                return 0;
            }
            if (int(lParam) < 0 || int(lParam) >= count) return LB_ERR;
            c.marked[size_t(lParam)] = wParam != 0;
            return 0;
        case LB_GETSEL: return int(wParam) >= 0 && int(wParam) < count ? LRESULT(c.marked[wParam]) : LB_ERR;
        case LB_GETSELCOUNT: return LRESULT(std::count(c.marked.begin(), c.marked.end(), true));
        case LB_GETSELITEMS: {
            int* out = reinterpret_cast<int*>(lParam);
            int n = 0;
            // Writes indices in ascending order and stops at the wParam entries the caller has
            // room for; a null buffer gives 0.
            for (int i = 0; i < count && out && n < int(wParam); ++i)
                if (c.marked[size_t(i)]) out[n++] = i;
            return n;
        }
        case LB_GETCOUNT: return count;
        case LB_SETCURSEL:
            // An index outside the list clears the selection. Clearing on purpose with -1
            // therefore answers LB_ERR too.
            c.selected = int(wParam) >= 0 && int(wParam) < count ? int(wParam) : LB_ERR;
            return int(wParam) == -1 || c.selected != LB_ERR ? c.selected : LB_ERR;
        case LB_GETCURSEL: return c.selected;
        case LB_GETTEXTLEN:
            return int(wParam) >= 0 && int(wParam) < count ? LRESULT(c.items[wParam].size()) : LB_ERR;
        case LB_GETTEXT: {
            if (int(wParam) < 0 || int(wParam) >= count || !lParam) return LB_ERR;
            const std::string& item = c.items[wParam];
            // The message carries no buffer size, so the caller must provide the LB_GETTEXTLEN
            // answer plus one byte for the terminator.
            std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
            return LRESULT(item.size());
        }
        case LB_FINDSTRINGEXACT: return exact(int(wParam), reinterpret_cast<const char*>(lParam));
        case LB_SELECTSTRING: {
            const char* prefix = reinterpret_cast<const char*>(lParam);
            if (!prefix) return LB_ERR;
            // The same wrapping order as exact, but a match on the beginning is enough and it
            // moves the selection. An empty prefix takes the first item tried.
            for (int k = 1; k <= count; ++k) {
                const int i = (int(wParam) + k) % count;
                if (strncasecmp(c.items[size_t(i)].c_str(), prefix, std::strlen(prefix)) == 0) {
                    c.selected = i;
                    return i;
                }
            }
            return LB_ERR;
        }
        default: return 0;
    }
}

LRESULT TrackbarMessage(Control& c, UINT msg, WPARAM wParam, LPARAM lParam) {
    // std::clamp requires low <= high, which fails while a range is set one end at a time.
    // Starting from 0 to 100, a new minimum of 200 puts pos at 200, and a maximum of 300 then
    // leaves it there.
    auto clampPos = [&] { c.pos = std::clamp(c.pos, c.low, std::max(c.low, c.high)); };
    switch (msg) {
        case TBM_GETPOS: return c.pos;
        case TBM_GETRANGEMIN: return c.low;
        case TBM_GETRANGEMAX: return c.high;
        case TBM_SETPOS: c.pos = int32_t(lParam); clampPos(); return 0;
        case TBM_SETRANGE:
            // The signed 16-bit casts keep negative ends: 0xFFF6 becomes -10, not 65526.
            c.low = int16_t(LOWORD(lParam));
            c.high = int16_t(HIWORD(lParam));
            clampPos();
            return 0;
        case TBM_SETRANGEMIN: c.low = int32_t(lParam); clampPos(); return 0;
        case TBM_SETRANGEMAX: c.high = int32_t(lParam); clampPos(); return 0;
        case TBM_SETTICFREQ: c.ticFreq = int32_t(wParam); return 0;
        // Answers the previous size, as TBM_SETLINESIZE does for the line.
        case TBM_SETPAGESIZE: { const int32_t was = c.page; c.page = int32_t(lParam); return was; }
        case TBM_GETPAGESIZE: return c.page;
        case TBM_SETLINESIZE: { const int32_t was = c.line; c.line = int32_t(lParam); return was; }
        case TBM_GETLINESIZE: return c.line;
        default: return 0;
    }
}

LRESULT ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, Kind kind) {
    // The record must exist before later creation messages arrive; answering TRUE lets the
    // creation go on.
    if (msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        Control c;
        c.kind = kind;
        // For a child window the menu parameter carries the control's id.
        c.id = int(reinterpret_cast<intptr_t>(cs->hMenu));
        c.style = DWORD(cs->style);
        c.text = cs->lpszName ? cs->lpszName : "";
        c.readOnly = kind == Kind::Edit && (c.style & ES_READONLY);
        // An icon's title names its resource by number: "#101" loads icon 101.
        if (kind == Kind::Static && (c.style & SS_TYPEMASK) == SS_ICON && c.text.size() > 1 && c.text[0] == '#')
            c.icon = LoadIconA(cs->hInstance, MAKEINTRESOURCEA(std::strtoul(c.text.c_str() + 1, nullptr, 10) & 0xFFFF));
        Controls()[hwnd] = std::move(c);
        return TRUE;
    }
    Control* c = Find(hwnd);
    // Covers messages that come before WM_NCCREATE or after WM_NCDESTROY, when there is no record.
    if (!c) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_NCDESTROY: Controls().erase(hwnd); return 0;
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            // Neither applies the edit's limit nor sends EN_CHANGE; both belong to typing through
            // ControlType.
            c->text = text ? text : "";
            return TRUE;
        }
        case WM_GETTEXT: return win32::CopyTextOut(c->text, wParam, lParam);
        case WM_GETTEXTLENGTH: return LRESULT(c->text.size());
        case WM_SETFONT: c->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(c->font);
        default: break;
    }
    switch (kind) {
        case Kind::Button:
            if (msg == BM_GETCHECK) return c->check;
            if (msg == BM_SETCHECK) { c->check = UINT(wParam); return 0; }
            // The parent may destroy the button during the click, so c is not used again.
            if (msg == BM_CLICK) { win32::ControlClick(hwnd); return 0; }
            break;
        case Kind::Edit:
            // Start and end both drop the text being composed; committed text arrives separately
            // through WM_IME_COMPOSITION.
            if (msg == WM_IME_STARTCOMPOSITION || msg == WM_IME_ENDCOMPOSITION) {
                c->composition = win32::Composition{};
                return 0;
            }
            if (msg == WM_IME_COMPOSITION) {
                EditComposition(hwnd, lParam);
                return 0;
            }
            if (msg == WM_KILLFOCUS) {
                win32::ImeDrop(hwnd);
                return 0;
            }
            // Zero asks for the largest limit. Text already in the edit is not shortened; the
            // limit acts at the next ControlType.
            if (msg == EM_LIMITTEXT) { c->limit = wParam ? size_t(wParam) : 0x7FFFFFFE; return 0; }
            if (msg == EM_GETLIMITTEXT) return LRESULT(c->limit);
            if (msg == EM_SETREADONLY) { c->readOnly = wParam != 0; return TRUE; }
            if (msg == EM_SETSEL || msg == EM_SETPASSWORDCHAR) return 0;
            // Counts line breaks plus one, so an empty edit has one line.
            if (msg == EM_GETLINECOUNT) return LRESULT(1 + std::count(c->text.begin(), c->text.end(), '\n'));
            if (msg == EM_LINESCROLL) return TRUE;
            break;
        case Kind::List:
            if (msg >= LB_ADDSTRING && msg <= LB_FINDSTRINGEXACT) return ListMessage(*c, msg, wParam, lParam);
            if (msg == WM_SETREDRAW) return 0;
            break;
        case Kind::Trackbar:
            if (msg >= WM_USER && msg <= TBM_GETLINESIZE) return TrackbarMessage(*c, msg, wParam, lParam);
            break;
        case Kind::Static:
            if (msg == STM_GETICON) return reinterpret_cast<LRESULT>(c->icon);
            if (msg == STM_SETICON) {
                HICON was = c->icon;
                c->icon = reinterpret_cast<HICON>(wParam);
                return reinterpret_cast<LRESULT>(was);
            }
            break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Fixes the kind at compile time, because a plain WNDPROC gets no extra argument and the record
// does not exist yet at WM_NCCREATE.
template <Kind K>
LRESULT ProcOf(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ControlProc(hwnd, msg, wParam, lParam, K);
}

// Looks at this window's own enabled state, not its parent's. Callers may read c only after a true
// answer.
bool Usable(HWND hwnd, Control*& c) {
    c = Find(hwnd);
    return c && IsWindowEnabled(hwnd);
}

}  // namespace

void win32::RegisterControls() {
    const struct {
        const char* name;
        WNDPROC proc;
    } classes[] = {
        {"STATIC", ProcOf<Kind::Static>}, {"BUTTON", ProcOf<Kind::Button>},   {"EDIT", ProcOf<Kind::Edit>},
        {"LISTBOX", ProcOf<Kind::List>},  {TRACKBAR_CLASSA, ProcOf<Kind::Trackbar>},
    };
    for (const auto& k : classes) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = k.proc;
        wc.lpszClassName = k.name;
        RegisterClassExA(&wc);  // fails harmlessly once it is there
    }
}

LRESULT win32::CopyTextOut(const std::string& text, WPARAM size, LPARAM out) {
    char* dst = reinterpret_cast<char*>(out);
    if (!dst || size == 0) return 0;
    // One byte of size is kept for the terminator: size 5 leaves 4, which holds one single-byte
    // and one two-byte character (3 bytes) but not half of the next.
    const size_t n = WholePrefix(text, size_t(size) - 1);
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
    return LRESULT(n);
}

// Answers 0 for a window without a record, the same as for a control whose id is 0.
int GetDlgCtrlID(HWND control) {
    const Control* c = Find(control);
    return c ? c->id : 0;
}

std::string win32::ControlText(HWND control) {
    const Control* c = Find(control);
    return c ? c->text : std::string();
}

win32::Composition win32::ControlComposition(HWND control) {
    const Control* c = Find(control);
    return c && c->kind == Kind::Edit ? c->composition : Composition{};
}

std::string win32::ControlShown(HWND control) {
    const Control* c = Find(control);
    if (!c) return std::string();
    // One star per character, not per byte, so a two-byte character shows as a single star.
    if (c->kind == Kind::Edit && (c->style & ES_PASSWORD)) return std::string(Characters(c->text), '*');
    return c->text;
}

bool win32::ControlClick(HWND control) {
    Control* c = nullptr;
    if (!Usable(control, c) || c->kind != Kind::Button) return false;
    // Only an automatic check box switches itself, and before the notification, so that the
    // parent's handler reads the new state. Any state other than checked becomes checked.
    if ((c->style & 0xF) == BS_AUTOCHECKBOX) c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    Notify(control, *c, BN_CLICKED);
    return true;
}

bool win32::ControlType(HWND control, const std::string& text) {
    Control* c = nullptr;
    if (!Usable(control, c) || c->kind != Kind::Edit) return false;
    if (c->readOnly) return true;  // the keys do nothing
    // The new text replaces the old one entirely, cut at a whole character. EN_CHANGE follows even
    // if nothing differs.
    c->text = text.substr(0, WholePrefix(text, c->limit));
    Notify(control, *c, EN_CHANGE);
    return true;
}

bool win32::ControlTrack(HWND control, int pos) {
    Control* c = nullptr;
    if (!Usable(control, c) || c->kind != Kind::Trackbar) return false;
    c->pos = std::clamp(pos, c->low, std::max(c->low, c->high));
    const UINT msg = (c->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    HWND parent = GetParent(control);
    // The message has 16 bits for the position, so -10 arrives as 0xFFF6; TBM_GETPOS gives the
    // full value.
    SendMessageA(parent, msg, MAKEWPARAM(TB_THUMBTRACK, c->pos), reinterpret_cast<LPARAM>(control));
    // The end of the drag is sent only if the parent's handler left the trackbar in existence.
    if (Find(control)) SendMessageA(parent, msg, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(control));
    return true;
}

bool win32::ControlSelect(HWND control, int index) {
    Control* c = nullptr;
    if (!Usable(control, c) || c->kind != Kind::List || index < 0 || index >= int(c->items.size())) return false;
    c->selected = index;
    // Without LBS_NOTIFY the selection still changes, but the parent is not told.
    if (c->style & LBS_NOTIFY) Notify(control, *c, LBN_SELCHANGE);
    return true;
}
