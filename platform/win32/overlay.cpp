// The sdl backend's menus and dialogs: drawn by the platform over the last presented picture
// and answered with the mouse and the keyboard, inside the program's own window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/gdi_dc.h"
#include "platform/win32/imm.h"
#include "platform/win32/menu_internal.h"
#include "platform/win32/ui_internal.h"
#include "platform/win32/user_internal.h"

namespace {

constexpr uint32_t kFace = 0xECE9D8, kShadow = 0x808080, kDark = 0x404040, kWhite = 0xFFFFFF, kBlack = 0x000000;
constexpr uint32_t kHighlight = 0x316AC5, kGrey = 0xA0A0A0, kTitle = 0x0A246A;
constexpr int kItemH = 20, kSeparatorH = 8, kPad = 20, kTitleH = 17;

// A picture to draw into: the last frame, with a DC for the text.
class Canvas {
public:
    Canvas() {
        if (!host::Current().LastPresented(frame_, w_, h_)) {
            RECT c{0, 0, 640, 480};
            GetClientRect(win32::Windows().native, &c);
            w_ = std::max<int32_t>(c.right - c.left, 64);
            h_ = std::max<int32_t>(c.bottom - c.top, 64);
            frame_.assign(size_t(w_) * size_t(h_), 0xFF202020u);
        }
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w_, -h_, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<uint32_t*>(bits);
        LOGFONTA lf{};
        lf.lfHeight = 16;
        lf.lfCharSet = SHIFTJIS_CHARSET;
        std::strcpy(lf.lfFaceName, "IPAGothic");
        font_ = CreateFontIndirectA(&lf);
        if (bitmap_) SelectObject(dc_, bitmap_);
        if (font_) SelectObject(dc_, font_);
        SetBkMode(dc_, TRANSPARENT);
    }
    ~Canvas() {
        host::Current().Present(frame_.data(), w_, h_, w_);  // the picture without the overlay
        DeleteDC(dc_);
        if (bitmap_) DeleteObject(bitmap_);
        if (font_) DeleteObject(font_);
    }
    bool Ok() const { return bits_ != nullptr; }
    int32_t W() const { return w_; }
    int32_t H() const { return h_; }

    void Begin() {
        for (size_t i = 0; i < frame_.size(); ++i) bits_[i] = frame_[i] & 0xFFFFFF;
    }
    void End() {
        for (size_t i = 0; i < frame_.size(); ++i) bits_[i] |= 0xFF000000u;
        host::Current().Present(bits_, w_, h_, w_);
    }
    void Fill(RECT r, uint32_t c) {
        for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, h_); ++y)
            for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, w_); ++x)
                bits_[size_t(y) * size_t(w_) + size_t(x)] = c;
    }
    void Frame(RECT r, uint32_t light, uint32_t dark) {
        Fill(RECT{r.left, r.top, r.right, r.top + 1}, light);
        Fill(RECT{r.left, r.top, r.left + 1, r.bottom}, light);
        Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, dark);
        Fill(RECT{r.right - 1, r.top, r.right, r.bottom}, dark);
    }
    // font: a control's own font, or null for the overlay's; clip: where the text may go.
    void Text(int x, int y, const std::string& text, uint32_t c, HFONT font = nullptr, const RECT* clip = nullptr) {
        Use(font);
        SetTextColor(dc_, RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
        ExtTextOutA(dc_, x, y, clip ? ETO_CLIPPED : 0, clip, text.data(), UINT(text.size()), nullptr);
        Use(nullptr);
    }
    int Width(const std::string& text, HFONT font = nullptr) {
        Use(font);
        SIZE s{0, 0};
        GetTextExtentPoint32A(dc_, text.data(), int(text.size()), &s);
        Use(nullptr);
        return s.cx;
    }
    int Height(HFONT font) {
        Use(font);
        TEXTMETRICA tm{};
        const int h = GetTextMetricsA(dc_, &tm) ? int(tm.tmHeight) : 16;
        Use(nullptr);
        return h;
    }

private:
    void Use(HFONT font) {
        if (HFONT f = font ? font : font_) SelectObject(dc_, f);
    }

    std::vector<uint32_t> frame_;
    int32_t w_ = 0, h_ = 0;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HFONT font_ = nullptr;
    uint32_t* bits_ = nullptr;
};

// Client position of the native window to canvas position.
POINT ToCanvas(const Canvas& c, LPARAM lParam) {
    RECT r{0, 0, c.W(), c.H()};
    GetClientRect(win32::Windows().native, &r);
    const int64_t cw = std::max<LONG>(r.right - r.left, 1), ch = std::max<LONG>(r.bottom - r.top, 1);
    return POINT{LONG(GET_X_LPARAM(lParam) * int64_t(c.W()) / cw), LONG(GET_Y_LPARAM(lParam) * int64_t(c.H()) / ch)};
}

POINT ScreenToCanvas(const Canvas& c, POINT p) {
    ScreenToClient(win32::Windows().native, &p);
    return ToCanvas(c, MAKELPARAM(p.x, p.y));
}

bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// While an edit's input method is open, characters come as text from the machine, not from
// the keys.
bool TextInputOn() {
    std::vector<HWND> edits;
    {
        std::lock_guard<std::recursive_mutex> guard(win32::Windows().lock);
        for (auto& [h, w] : win32::Windows().windows)
            if (w->className == "EDIT") edits.push_back(h);
    }
    for (HWND h : edits) {
        HIMC imc = ImmGetContext(h);
        if (imc && ImmGetOpenStatus(imc)) return true;
    }
    return false;
}

bool IsInput(UINT msg) {
    return msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_RBUTTONDOWN ||
           msg == WM_RBUTTONUP || msg == WM_MBUTTONDOWN || msg == WM_MBUTTONUP || msg == WM_MOUSEWHEEL ||
           msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
}

// One modal turn after another until done(): input goes to `input`, the rest is dispatched.
void Loop(Canvas& canvas, const std::function<bool()>& done, const std::function<void(const MSG&)>& input,
          const std::function<void()>& draw) {
    while (!done()) {
        MSG m;
        bool any = false;
        while (!done() && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            if (m.message == WM_QUIT) {
                PostQuitMessage(int(m.wParam));
                return;
            }
            if (IsInput(m.message) && (m.hwnd == win32::Windows().native || !m.hwnd)) {
                if (m.message == WM_KEYDOWN && !TextInputOn()) TranslateMessage(&m);
                input(m);
            } else {
                DispatchMessageA(&m);
            }
        }
        if (done()) break;
        canvas.Begin();
        draw();
        canvas.End();
        if (!any) host::Current().WaitEvents(16);
    }
}

// ---- menus

struct Column {
    HMENU menu;
    RECT rect;
    std::vector<MenuItem> items;
    std::vector<RECT> rows;
    int hot = -1;
};

Column Layout(Canvas& c, HMENU menu, POINT at) {
    Column col{menu, {}, {}, {}, -1};
    {
        std::lock_guard<std::mutex> guard(win32::MenuLock());
        if (win32::MenuValid(menu)) col.items = menu->items;
    }
    int width = 60, height = 4;
    for (const MenuItem& it : col.items) {
        width = std::max(width, c.Width(it.text) + 2 * kPad + 8);
        height += (it.flags & MF_SEPARATOR) ? kSeparatorH : kItemH;
    }
    at.x = std::clamp<LONG>(at.x, 0, std::max(0, c.W() - width));
    at.y = std::clamp<LONG>(at.y, 0, std::max(0, c.H() - height));
    col.rect = RECT{at.x, at.y, at.x + width, at.y + height};
    int y = at.y + 2;
    for (const MenuItem& it : col.items) {
        const int h = (it.flags & MF_SEPARATOR) ? kSeparatorH : kItemH;
        col.rows.push_back(RECT{at.x + 2, y, at.x + width - 2, y + h});
        y += h;
    }
    return col;
}

void DrawColumn(Canvas& c, const Column& col) {
    c.Fill(col.rect, kFace);
    c.Frame(col.rect, kWhite, kDark);
    for (size_t i = 0; i < col.items.size(); ++i) {
        const MenuItem& it = col.items[i];
        const RECT& r = col.rows[i];
        if (it.flags & MF_SEPARATOR) {
            c.Fill(RECT{r.left + 2, r.top + 3, r.right - 2, r.top + 4}, kShadow);
            continue;
        }
        const bool grey = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        const bool hot = int(i) == col.hot && !grey;
        if (hot) c.Fill(r, kHighlight);
        const uint32_t ink = grey ? kGrey : hot ? kWhite : kBlack;
        if (it.flags & MF_CHECKED) {
            const LONG cy = (r.top + r.bottom) / 2;
            c.Fill(it.radio ? RECT{r.left + 6, cy - 2, r.left + 11, cy + 3} : RECT{r.left + 5, cy - 3, r.left + 12, cy + 4}, ink);
        }
        c.Text(r.left + kPad, r.top + 2, it.text, ink);
        if (it.sub) c.Text(r.right - 14, r.top + 2, ">", ink);
    }
}

int RowAt(const Column& col, POINT p) {
    for (size_t i = 0; i < col.rows.size(); ++i)
        if (Inside(col.rows[i], p) && !(col.items[i].flags & MF_SEPARATOR)) return int(i);
    return -1;
}

// ---- dialogs

RECT Clip(const RECT& a, const RECT& b) {
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// An edit: its text, then the input method's composition at the caret (the end of the text),
// underlined, its converted clause twice as thick; scrolled so that they stay in the box.
void DrawEdit(Canvas& c, HWND h, const RECT& r, uint32_t ink) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0));
    c.Fill(r, kWhite);
    c.Frame(r, kShadow, kShadow);
    const RECT inner{r.left + 3, r.top + 2, r.right - 3, r.bottom - 2};
    const std::string shown = win32::ControlShown(h);
    const win32::Composition comp = win32::ControlComposition(h);
    const int end = c.Width(shown, font);
    auto at = [&](size_t i) { return end + c.Width(comp.text.substr(0, i), font); };
    // In view: the end of the composition, or the caret when the rest is wider than the box.
    const int width = inner.right - inner.left;
    const int shownTo = at(comp.text.size()) - at(comp.cursor) < width ? at(comp.text.size()) : at(comp.cursor);
    const int x = inner.left - std::max(0, shownTo + 1 - width);
    const int bottom = std::min<int>(inner.top + c.Height(font), inner.bottom);
    c.Text(x, inner.top, shown, ink, font, &inner);
    c.Text(x + end, inner.top, comp.text, ink, font, &inner);
    for (size_t i = 0; i < comp.text.size();) {
        size_t n = 1;
        while (i + n < comp.text.size() && comp.attrs[i + n] == comp.attrs[i]) ++n;
        const int thick = comp.attrs[i] == ATTR_TARGET_CONVERTED ? 2 : 1;
        c.Fill(Clip(RECT{x + at(i) + 1, bottom - thick, x + at(i + n) - 1, bottom}, inner), ink);
        i += n;
    }
    if (h == GetFocus()) {
        const int caret = x + at(comp.cursor);
        c.Fill(Clip(RECT{caret, inner.top, caret + 1, bottom}, inner), kBlack);
    }
}

int SliderPos(HWND bar, const RECT& r, POINT p) {
    const int lo = int(SendMessageA(bar, TBM_GETRANGEMIN, 0, 0)), hi = int(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0));
    const int span = std::max<LONG>(r.bottom - r.top - 8, 1);
    const int t = std::clamp<int>(p.y - r.top - 4, 0, span);
    return lo + int(int64_t(hi - lo) * t / span);
}

}  // namespace

namespace win32 {

bool OverlayAvailable() { return host::Current().GetKind() == host::Kind::Sdl && Windows().native; }

UINT OverlayTrackMenu(HMENU menu, int x, int y) {
    Canvas canvas;
    if (!canvas.Ok()) return 0;
    std::vector<Column> cols{Layout(canvas, menu, ScreenToCanvas(canvas, POINT{x, y}))};
    bool done = false;
    bool armed = false;  // the release of the click that opened the menu chooses nothing
    UINT chosen = 0;
    auto open = [&](size_t level, int row) {
        cols.resize(level + 1);
        cols[level].hot = row;
        if (row < 0 || !cols[level].items[size_t(row)].sub) return;
        const RECT& r = cols[level].rows[size_t(row)];
        cols.push_back(Layout(canvas, cols[level].items[size_t(row)].sub, POINT{cols[level].rect.right - 4, r.top - 2}));
    };
    Loop(
        canvas, [&] { return done; },
        [&](const MSG& m) {
            if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) done = true;
            if (m.message != WM_MOUSEMOVE && m.message != WM_LBUTTONDOWN && m.message != WM_RBUTTONDOWN &&
                m.message != WM_LBUTTONUP && m.message != WM_RBUTTONUP)
                return;
            const POINT p = ToCanvas(canvas, m.lParam);
            const bool release = m.message == WM_LBUTTONUP || m.message == WM_RBUTTONUP;
            if (release && !armed) return;
            armed = true;
            for (size_t level = cols.size(); level-- > 0;) {
                if (!Inside(cols[level].rect, p)) continue;
                const int row = RowAt(cols[level], p);
                if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) {
                    if (cols[level].hot != row || level + 1 != cols.size()) open(level, row);
                } else if (row >= 0) {  // a button let go over an item
                    const MenuItem& it = cols[level].items[size_t(row)];
                    if (!it.sub && !(it.flags & (MF_GRAYED | MF_DISABLED))) {
                        chosen = it.id;
                        done = true;
                    }
                }
                return;
            }
            if (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) done = true;  // outside: dismissed
        },
        [&] {
            for (const Column& c : cols) DrawColumn(canvas, c);
        });
    return chosen;
}

void OverlayRunDialog(HWND dialog, const std::function<bool()>& ended) {
    Canvas canvas;
    if (!canvas.Ok()) return;
    HWND dragging = nullptr;
    RECT dragRect{};
    auto controls = [&] {
        std::vector<std::pair<HWND, RECT>> out;
        std::lock_guard<std::recursive_mutex> guard(Windows().lock);
        for (auto& [h, w] : Windows().windows) {
            if (w->parent != dialog || !(w->style & WS_CHILD)) continue;
            POINT a{w->rect.left, w->rect.top}, b{w->rect.right, w->rect.bottom};
            ClientToScreen(dialog, &a);
            ClientToScreen(dialog, &b);
            out.push_back({h, RECT{a.x, a.y, b.x, b.y}});
        }
        return out;
    };
    auto toCanvas = [&](RECT r) {
        const POINT a = ScreenToCanvas(canvas, POINT{r.left, r.top});
        const POINT b = ScreenToCanvas(canvas, POINT{r.right, r.bottom});
        return RECT{a.x, a.y, b.x, b.y};
    };
    // Controls are placed in the client area, below the caption.
    auto controlRect = [&](RECT screen) { return toCanvas(screen); };
    auto firstRow = [](HWND list, const RECT& r) {
        const int sel = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
        const int rows = std::max<int>((r.bottom - r.top - 4) / kItemH, 1);
        return sel >= rows ? sel - rows + 1 : 0;
    };
    auto classOf = [](HWND h) {
        auto w = FindWindow(h);
        return w ? w->className : std::string();
    };
    auto styleOf = [](HWND h) {
        auto w = FindWindow(h);
        return w ? w->style : 0u;
    };
    Loop(
        canvas, ended,
        [&](const MSG& m) {
            HWND focus = GetFocus();
            if (m.message == WM_KEYDOWN) {
                if (m.wParam == VK_ESCAPE) SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                if (m.wParam == VK_RETURN && !(focus && (styleOf(focus) & ES_MULTILINE)))
                    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                if (m.wParam == VK_BACK && focus && classOf(focus) == "EDIT") {
                    std::string t = ControlText(focus);
                    size_t cut = 0;  // the start of the last whole character
                    for (size_t i = 0; i < t.size();) {
                        cut = i;
                        const unsigned char b = static_cast<unsigned char>(t[i]);
                        i += ((b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc)) && i + 1 < t.size() ? 2 : 1;
                    }
                    if (!t.empty()) ControlType(focus, t.substr(0, cut));
                }
                return;
            }
            if (m.message == WM_CHAR) {
                const char ch = char(m.wParam);
                if (focus && classOf(focus) == "EDIT" && static_cast<unsigned char>(ch) >= 0x20)
                    ControlType(focus, ControlText(focus) + ch);
                return;
            }
            const POINT p = ToCanvas(canvas, m.lParam);
            if (m.message == WM_MOUSEMOVE && dragging && IsWindow(dragging)) {
                SendMessageA(dragging, TBM_SETPOS, TRUE, SliderPos(dragging, dragRect, p));
                return;
            }
            if (m.message == WM_LBUTTONUP && dragging) {
                HWND bar = dragging;
                dragging = nullptr;
                if (IsWindow(bar)) ControlTrack(bar, SliderPos(bar, dragRect, p));
                return;
            }
            if (m.message != WM_LBUTTONDOWN && m.message != WM_MOUSEWHEEL) return;
            for (const auto& [h, screen] : controls()) {
                const RECT r = controlRect(screen);
                if (!Inside(r, p) || !IsWindowEnabled(h)) continue;
                const std::string cls = classOf(h);
                if (cls == "BUTTON") ControlClick(h);
                if (cls == "EDIT") SetFocus(h);
                if (cls == "LISTBOX") {
                    ControlSelect(h, firstRow(h, r) + int((p.y - r.top - 2) / kItemH));
                }
                if (cls == TRACKBAR_CLASSA) {
                    dragging = h;
                    dragRect = r;
                }
                return;
            }
        },
        [&] {
            RECT wr{};
            GetWindowRect(dialog, &wr);
            const RECT d = toCanvas(wr);
            canvas.Fill(d, kFace);
            canvas.Frame(d, kWhite, kDark);
            char title[260] = "";
            if (auto w = FindWindow(dialog)) std::snprintf(title, sizeof title, "%s", w->title.c_str());
            canvas.Fill(RECT{d.left + 2, d.top + 2, d.right - 2, d.top + kTitleH + 2}, kTitle);
            canvas.Text(d.left + 6, d.top + 3, title, kWhite);
            for (const auto& [h, screen] : controls()) {
                const RECT r = controlRect(screen);
                const std::string cls = classOf(h);
                const DWORD style = styleOf(h);
                const uint32_t ink = IsWindowEnabled(h) ? kBlack : kGrey;
                const std::string shown = ControlShown(h);
                if (cls == "STATIC") {
                    canvas.Text(r.left, r.top, shown, ink);
                } else if (cls == "BUTTON") {
                    const bool checked = SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
                    if ((style & 0xF) == BS_AUTOCHECKBOX && !(style & BS_PUSHLIKE)) {
                        const RECT box{r.left, r.top + 2, r.left + 12, r.top + 14};
                        canvas.Fill(box, kWhite);
                        canvas.Frame(box, kShadow, kShadow);
                        if (checked) canvas.Fill(RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, ink);
                        canvas.Text(r.left + 16, r.top, shown, ink);
                    } else {
                        canvas.Frame(r, checked ? kDark : kWhite, checked ? kWhite : kDark);
                        canvas.Text((r.left + r.right - canvas.Width(shown)) / 2, r.top + (r.bottom - r.top - 16) / 2,
                                    shown, ink);
                    }
                } else if (cls == "EDIT") {
                    DrawEdit(canvas, h, r, ink);
                } else if (cls == "LISTBOX") {
                    canvas.Fill(r, kWhite);
                    canvas.Frame(r, kShadow, kShadow);
                    const int n = int(SendMessageA(h, LB_GETCOUNT, 0, 0));
                    const int sel = int(SendMessageA(h, LB_GETCURSEL, 0, 0));
                    const int rows = std::max<int>((r.bottom - r.top - 4) / kItemH, 1);
                    const int first = firstRow(h, r);
                    for (int i = first; i < n && i < first + rows; ++i) {
                        const RECT row{r.left + 2, r.top + 2 + (i - first) * kItemH, r.right - 2,
                                       r.top + 2 + (i - first + 1) * kItemH};
                        char item[64] = "";
                        if (SendMessageA(h, LB_GETTEXTLEN, i, 0) < LRESULT(sizeof item))
                            SendMessageA(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
                        if (i == sel) canvas.Fill(row, kHighlight);
                        canvas.Text(row.left + 2, row.top + 2, item, i == sel ? kWhite : ink);
                    }
                } else if (cls == TRACKBAR_CLASSA) {
                    const LONG cx = (r.left + r.right) / 2;
                    canvas.Fill(RECT{cx - 2, r.top + 4, cx + 2, r.bottom - 4}, kShadow);
                    const int lo = int(SendMessageA(h, TBM_GETRANGEMIN, 0, 0));
                    const int hi = int(SendMessageA(h, TBM_GETRANGEMAX, 0, 0));
                    const int pos = int(SendMessageA(h, TBM_GETPOS, 0, 0));
                    const int span = std::max<LONG>(r.bottom - r.top - 8, 1);
                    const LONG ty = r.top + 4 + (hi > lo ? LONG(int64_t(pos - lo) * span / (hi - lo)) : 0);
                    const RECT thumb{cx - 9, ty - 4, cx + 9, ty + 4};
                    canvas.Fill(thumb, kFace);
                    canvas.Frame(thumb, kWhite, kDark);
                }
            }
        });
}

}  // namespace win32
