// The sdl backend's menus and dialogs: drawn by the platform over the last presented picture
// and answered with the mouse and the keyboard, inside the program's own window.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/commctrl.h"
#include "platform/win32/gdi_dc.h"
#include "platform/win32/imm.h"
#include "platform/win32/menu_internal.h"
#include "platform/win32/resource.h"
#include "platform/win32/ui_internal.h"
#include "platform/win32/user_internal.h"

namespace {

using namespace win32;

// Colours are 0xRRGGBB, the layout of the canvas's 32-bit pixels, so Fill stores them as they are;
// Text has to reorder them for GDI.
constexpr uint32_t kFace = 0xECE9D8, kShadow = 0x808080, kDark = 0x404040, kWhite = 0xFFFFFF, kBlack = 0x000000;
constexpr uint32_t kHighlight = 0x316AC5, kGrey = 0xA0A0A0, kTitle = 0x0A246A;
// In canvas pixels. kItemH is also the row height of list boxes, where drawing and hit testing
// both depend on it.
constexpr int kItemH = 20, kSeparatorH = 8, kPad = 20, kTitleH = 17;

// A picture to draw into, with a DC for the text. A modal loop's canvas starts from the last
// presented picture and shows it again, without the overlay, when it goes.
class Canvas {
public:
    // If nothing has been presented yet, a plain dark picture of the client area's size, at least
    // 64 by 64, takes the place of the last one.
    Canvas() : restore_(true) {
        if (!host::Current().LastPresented(frame_, w_, h_)) {
            RECT c{0, 0, 640, 480};
            GetClientRect(win32::Windows().native, &c);
            w_ = std::max<int32_t>(c.right - c.left, 64);
            h_ = std::max<int32_t>(c.bottom - c.top, 64);
            frame_.assign(size_t(w_) * size_t(h_), 0xFF202020u);
        }
        Open();
    }
    // For the modeless dialogs: SetBase supplies the picture each time, and nothing is presented
    // when this canvas goes.
    Canvas(int32_t w, int32_t h) : frame_(size_t(w) * size_t(h), 0xFF202020u), w_(w), h_(h), restore_(false) { Open(); }
    // The untouched frame is shown again first. The DC is then deleted before the bitmap and the
    // font, so neither is still selected when its turn comes.
    ~Canvas() {
        if (restore_) host::Current().Present(frame_.data(), w_, h_, w_);
        DeleteDC(dc_);
        if (bitmap_) DeleteObject(bitmap_);
        if (font_) DeleteObject(font_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    // False when the bitmap could not be made. Callers must check it before drawing, because Begin
    // and Fill write through bits_ without a test.
    bool Ok() const { return bits_ != nullptr; }
    int32_t W() const { return w_; }
    int32_t H() const { return h_; }
    // Replaces the picture under the overlay (same size).
    void SetBase(const uint32_t* pixels, int32_t pitch) {
        // The pitch counts pixels, not bytes, and may exceed the width; frame_ itself is packed,
        // each row starting w_ after the last.
        for (int32_t y = 0; y < h_; ++y)
            std::copy(pixels + size_t(y) * size_t(pitch), pixels + size_t(y) * size_t(pitch) + size_t(w_),
                      frame_.begin() + ptrdiff_t(size_t(y) * size_t(w_)));
    }

    // Starts every drawing turn from the clean frame, which wipes what the overlay drew the turn
    // before.
    void Begin() {
        for (size_t i = 0; i < frame_.size(); ++i) bits_[i] = frame_[i] & 0xFFFFFF;
    }
    // The picture with the overlay, opaque.
    const uint32_t* Finish() {
        // Overlay colours carry no alpha, so it is set for the whole picture at the end. The
        // pointer returned is the canvas's own memory, valid as long as the canvas and overwritten
        // by the next Begin.
        for (size_t i = 0; i < frame_.size(); ++i) bits_[i] |= 0xFF000000u;
        return bits_;
    }
    void End() { host::Current().Present(Finish(), w_, h_, w_); }
    // Right and bottom are exclusive. The rectangle is cut to the canvas, and an empty or inverted
    // one draws nothing, which callers of Clip rely on.
    void Fill(RECT r, uint32_t c) {
        for (LONG y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, h_); ++y)
            for (LONG x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, w_); ++x)
                bits_[size_t(y) * size_t(w_) + size_t(x)] = c;
    }
    // Light goes on the top and left, dark on the bottom and right, and dark is drawn last, so it
    // owns the shared corners. White with dark looks raised; swapped, it looks pressed.
    void Frame(RECT r, uint32_t light, uint32_t dark) {
        Fill(RECT{r.left, r.top, r.right, r.top + 1}, light);
        Fill(RECT{r.left, r.top, r.left + 1, r.bottom}, light);
        Fill(RECT{r.left, r.bottom - 1, r.right, r.bottom}, dark);
        Fill(RECT{r.right - 1, r.top, r.right, r.bottom}, dark);
    }
    // font: a control's own font, or null for the overlay's; clip: where the text may go.
    void Text(int x, int y, const std::string& text, uint32_t c, HFONT font = nullptr, const RECT* clip = nullptr) {
        // The overlay's font is selected again after each text call, so a control's font never
        // leaks into the next one.
        Use(font);
        // A COLORREF keeps red in the low byte, the reverse of the canvas: 0x316AC5 becomes
        // RGB(0x31, 0x6A, 0xC5).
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
        // Falls back to 16, the height asked for the overlay's own font, when the metrics are not
        // to be had.
        const int h = GetTextMetricsA(dc_, &tm) ? int(tm.tmHeight) : 16;
        Use(nullptr);
        return h;
    }
    // An icon's pixels at x, y, blended by their alpha.
    void Icon(int x, int y, const ResourceIcon& icon) {
        for (int32_t iy = 0; iy < icon.height; ++iy)
            for (int32_t ix = 0; ix < icon.width; ++ix) {
                const int32_t px = x + ix, py = y + iy;
                // Each pixel is tested, so an icon may hang over any edge of the canvas.
                if (px < 0 || py < 0 || px >= w_ || py >= h_) continue;
                const uint32_t s = icon.pixels[size_t(iy) * size_t(icon.width) + size_t(ix)];
                uint32_t& d = bits_[size_t(py) * size_t(w_) + size_t(px)];
                const uint32_t a = s >> 24;
                uint32_t out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                    // Weighs each channel by the alpha and rounds to the nearest value. Alpha 255
                    // gives the icon's channel and 0 the picture's; alpha 128 with 255 over 0
                    // gives (32640 + 127) / 255 = 128.
                    out |= ((sc * a + dc * (255 - a) + 127) / 255) << shift;
                }
                d = out;
            }
    }

private:
    void Open() {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        // The negative height makes the bitmap top-down, so pixel x, y is at y * w_ + x as Fill
        // and Icon expect.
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
        // Text must leave the fill beneath it visible, such as the highlight of a menu row.
        SetBkMode(dc_, TRANSPARENT);
    }
    void Use(HFONT font) {
        if (HFONT f = font ? font : font_) SelectObject(dc_, f);
    }

    // The picture without the overlay, rows packed.
    std::vector<uint32_t> frame_;
    int32_t w_ = 0, h_ = 0;
    bool restore_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HFONT font_ = nullptr;
    // Belongs to bitmap_ and is gone once that is deleted.
    uint32_t* bits_ = nullptr;
};

// Client position of the native window to canvas position.
POINT ToCanvas(const Canvas& c, LPARAM lParam) {
    RECT r{0, 0, c.W(), c.H()};
    GetClientRect(win32::Windows().native, &r);
    // The canvas has the picture's size, which may differ from the client area's: with 640 canvas
    // pixels across a client area of 1280, x 300 becomes 150. The lower limit of 1 avoids a
    // division by zero, and the 64-bit product cannot overflow.
    const int64_t cw = std::max<LONG>(r.right - r.left, 1), ch = std::max<LONG>(r.bottom - r.top, 1);
    return POINT{LONG(GET_X_LPARAM(lParam) * int64_t(c.W()) / cw), LONG(GET_Y_LPARAM(lParam) * int64_t(c.H()) / ch)};
}

POINT ScreenToCanvas(const Canvas& c, POINT p) {
    ScreenToClient(win32::Windows().native, &p);
    // Packing into an LPARAM leaves 16 signed bits per coordinate, so points left of or above the
    // client area stay negative.
    return ToCanvas(c, MAKELPARAM(p.x, p.y));
}

// Right and bottom are outside, so two rows that touch never both claim a point.
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// While an edit's input method is open, characters come as text from the machine, not from
// the keys.
bool TextInputOn() {
    std::vector<HWND> edits;
    {
        // Only the handles are gathered under the lock; the input contexts are asked after it is
        // released.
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

// The messages an overlay may keep from the window procedure; others are dispatched as usual.
bool IsInput(UINT msg) {
    return msg == WM_MOUSEMOVE || msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP || msg == WM_RBUTTONDOWN ||
           msg == WM_RBUTTONUP || msg == WM_MBUTTONDOWN || msg == WM_MBUTTONUP || msg == WM_MOUSEWHEEL ||
           msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP;
}

// One modal turn after another until done(): input goes to `input`, the rest is dispatched.
// The canvases of the modal loops that run now, innermost last: a picture the program
// presents meanwhile goes under the innermost one's overlay.
std::vector<Canvas*>& ModalCanvases() {
    // A stack of borrowed pointers, which Loop pushes on entry and pops on every way out.
    static std::vector<Canvas*> canvases;
    return canvases;
}

// Each turn empties the message queue, then redraws the whole overlay once. Messages that are not
// input for the main window are still dispatched, so the program goes on working behind the menu
// or dialog.
void Loop(Canvas& canvas, const std::function<bool()>& done, const std::function<void(const MSG&)>& input,
          const std::function<void()>& draw) {
    ModalCanvases().push_back(&canvas);
    // Pops on the early return for WM_QUIT as well; otherwise Compose would find a pointer to a
    // canvas that its owner has destroyed.
    struct Pop {
        ~Pop() { ModalCanvases().pop_back(); }
    } pop;
    while (!done()) {
        MSG m;
        bool any = false;
        // done() is asked again before each message, so whatever follows the one that ended the
        // loop stays queued for the caller.
        while (!done() && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            if (m.message == WM_QUIT) {
                // Taking WM_QUIT cleared it, so it is set again for the loop outside. Nested modal
                // loops end one after another this way.
                PostQuitMessage(int(m.wParam));
                return;
            }
            if (IsInput(m.message) && (m.hwnd == win32::Windows().native || !m.hwnd)) {
                // The character is put at the front of the queue and comes back as WM_CHAR on the
                // next pass. With an input method open it is skipped, or each key would yield text
                // twice.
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
        // A turn without messages waits for the host instead of spinning.
        if (!any) host::Current().WaitEvents(16);
    }
}

// ---- menus

struct Column {
    HMENU menu;
    RECT rect;
    // A copy taken when the column opens, so drawing and hit testing need no menu lock. rows[i] is
    // the place of items[i].
    std::vector<MenuItem> items;
    std::vector<RECT> rows;
    // Index of the row under the mouse, or -1 for none.
    int hot = -1;
};

// Measures and places one menu level with its corner at the given point. A menu that is no longer
// valid gives an empty column, 60 wide and 4 high.
Column Layout(Canvas& c, HMENU menu, POINT at) {
    Column col{menu, {}, {}, {}, -1};
    {
        std::lock_guard<std::mutex> guard(win32::MenuLock());
        if (win32::MenuValid(menu)) col.items = menu->items;
    }
    int width = 60, height = 4;
    for (const MenuItem& it : col.items) {
        // Room for the check mark on the left and the submenu arrow on the right: a text 100 wide
        // needs 100 + 40 + 8 = 148.
        width = std::max(width, c.Width(it.text) + 2 * kPad + 8);
        height += (it.flags & MF_SEPARATOR) ? kSeparatorH : kItemH;
    }
    // Shifts the column back onto the canvas: 148 wide at x 600 on a 640 canvas moves to 492. The
    // inner max keeps the upper limit from falling below 0 when the menu is larger than the
    // canvas.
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
        // A greyed row can be the hot one, but it is not highlighted.
        const bool hot = int(i) == col.hot && !grey;
        if (hot) c.Fill(r, kHighlight);
        const uint32_t ink = grey ? kGrey : hot ? kWhite : kBlack;
        if (it.flags & MF_CHECKED) {
            const LONG cy = (r.top + r.bottom) / 2;
            // A radio mark is a square of 5 pixels, a check mark one of 7, both centred on the
            // row.
            c.Fill(it.radio ? RECT{r.left + 6, cy - 2, r.left + 11, cy + 3} : RECT{r.left + 5, cy - 3, r.left + 12, cy + 4}, ink);
        }
        c.Text(r.left + kPad, r.top + 2, it.text, ink);
        if (it.sub) c.Text(r.right - 14, r.top + 2, ">", ink);
    }
}

// Separators and the column's border give -1, so they can be neither highlighted nor chosen.
int RowAt(const Column& col, POINT p) {
    for (size_t i = 0; i < col.rows.size(); ++i)
        if (Inside(col.rows[i], p) && !(col.items[i].flags & MF_SEPARATOR)) return int(i);
    return -1;
}

// ---- dialogs

RECT Clip(const RECT& a, const RECT& b) {
    // Rectangles that do not overlap give an inverted one, which Fill ignores.
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The reverse of the thumb's placement in DrawControl, so both must use the same margin of 4 at
// each end. With a range of 0 to 100 and a bar 108 high, the span is 100, and a point 54 below the
// top gives 50.
int SliderPos(HWND bar, const RECT& r, POINT p) {
    const int lo = int(SendMessageA(bar, TBM_GETRANGEMIN, 0, 0)), hi = int(SendMessageA(bar, TBM_GETRANGEMAX, 0, 0));
    const int span = std::max<LONG>(r.bottom - r.top - 8, 1);
    // Dragging past an end holds the slider at that end.
    const int t = std::clamp<int>(p.y - r.top - 4, 0, span);
    return lo + int(int64_t(hi - lo) * t / span);
}

std::string ClassOf(HWND h) {
    // A window that is gone has an empty class, which matches none of the control kinds tested
    // for.
    auto w = FindWindow(h);
    return w ? w->className : std::string();
}

DWORD StyleOf(HWND h) {
    auto w = FindWindow(h);
    return w ? w->style : 0u;
}

bool IsMultiline(HWND h) { return ClassOf(h) == "EDIT" && (StyleOf(h) & ES_MULTILINE); }

// An edit: its text, then the input method's composition at the caret (the end of the text),
// underlined, its converted clause twice as thick. The last line is scrolled so that they stay
// in the box; the lines before it (multi-line edits) are shown from the top, as far as they go.
void DrawEdit(Canvas& c, HWND h, const RECT& r, uint32_t ink) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0));
    c.Fill(r, kWhite);
    c.Frame(r, kShadow, kShadow);
    const RECT inner{r.left + 3, r.top + 2, r.right - 3, r.bottom - 2};
    const std::string shown = win32::ControlShown(h);
    const win32::Composition comp = win32::ControlComposition(h);
    const int lineH = c.Height(font);
    int top = inner.top;
    size_t from = 0;  // the start of the last line
    if (IsMultiline(h)) {
        // Draws each line that ends in a line feed, less a carriage return before it. For
        // "ab\r\ncd" the feed is at 3, so "ab" is drawn, from becomes 4 and "cd" is left as the
        // last line.
        for (size_t nl; (nl = shown.find('\n', from)) != std::string::npos; from = nl + 1, top += lineH) {
            const size_t end = nl > from && shown[nl - 1] == '\r' ? nl - 1 : nl;
            c.Text(inner.left, top, shown.substr(from, end - from), ink, font, &inner);
        }
        if (top >= inner.bottom) return;  // the caret is out of view
    }
    const std::string last = shown.substr(from);
    const int end = c.Width(last, font);
    // Distance from the start of the last line to byte i of the composition, which follows the
    // line's own text.
    auto at = [&](size_t i) { return end + c.Width(comp.text.substr(0, i), font); };
    // In view: the end of the composition, or the caret when the rest is wider than the box.
    const int width = inner.right - inner.left;
    // With a box 100 wide, a composition ending at 180 and the caret at 120, the gap is 60, so the
    // end is shown and the line moves 81 left. With the caret at 60 the gap is 120, so the caret
    // counts and nothing moves. The extra 1 is the caret's own column.
    const int shownTo = at(comp.text.size()) - at(comp.cursor) < width ? at(comp.text.size()) : at(comp.cursor);
    const int x = inner.left - std::max(0, shownTo + 1 - width);
    const int bottom = std::min<int>(top + lineH, inner.bottom);
    c.Text(x, top, last, ink, font, &inner);
    c.Text(x + end, top, comp.text, ink, font, &inner);
    for (size_t i = 0; i < comp.text.size();) {
        // Takes the longest run of bytes with equal attributes as one underline; attrs needs an
        // entry for each byte of the text.
        size_t n = 1;
        while (i + n < comp.text.size() && comp.attrs[i + n] == comp.attrs[i]) ++n;
        const int thick = comp.attrs[i] == ATTR_TARGET_CONVERTED ? 2 : 1;
        // One pixel is left free at each end, so neighbouring clauses show as separate lines.
        c.Fill(Clip(RECT{x + at(i) + 1, bottom - thick, x + at(i + n) - 1, bottom}, inner), ink);
        i += n;
    }
    if (h == GetFocus()) {
        const int caret = x + at(comp.cursor);
        c.Fill(Clip(RECT{caret, top, caret + 1, bottom}, inner), kBlack);
    }
}

constexpr DWORD kDoubleClickMs = 500;

// Whether the focus is on the dialog or one of its controls.
bool HasFocusIn(HWND dialog) {
    // Looks at the dialog and its direct children only.
    HWND focus = GetFocus();
    return focus && (focus == dialog || GetParent(focus) == dialog);
}

// A dialog as the overlay shows and works it, modal or modeless: its controls on the canvas
// (the focus is the keyboard's), the trackbar being dragged.
class DialogView {
public:
    // Holds just the handle: positions, styles and texts are asked anew on every call, so changes
    // the program makes show up at the next drawing.
    explicit DialogView(HWND dialog) : dialog_(dialog) {}
    // Lets OverlayModelessInput keep sending mouse messages here after the pointer has left the
    // dialog.
    bool Dragging() const { return dragging_ != nullptr; }

    // The dialog's outer rectangle on the canvas.
    RECT Outer(const Canvas& c) const {
        RECT wr{};
        GetWindowRect(dialog_, &wr);
        return ToCanvasRect(c, wr);
    }

    // A key, a character or a mouse message (client position of the native window).
    void Input(const Canvas& canvas, const MSG& m) {
        // Keys and characters go by the focus, not the pointer, so they are handled before any
        // position is worked out.
        if (m.message == WM_KEYDOWN) return Key(m.wParam);
        if (m.message == WM_CHAR) return Char(static_cast<unsigned char>(m.wParam));
        if (m.message == WM_MOUSEWHEEL) {
            // The wheel message carries screen coordinates, the other mouse messages client ones.
            const POINT p = ScreenToCanvas(canvas, POINT{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)});
            // The wheel moves the selection of the list under the pointer by three rows, whether
            // or not that list has the focus.
            for (const auto& [h, screen] : Controls())
                if (ClassOf(h) == "LISTBOX" && Inside(ToCanvasRect(canvas, screen), p))
                    MoveSelection(h, GET_WHEEL_DELTA_WPARAM(m.wParam) > 0 ? -3 : 3);
            return;
        }
        const POINT p = ToCanvas(canvas, m.lParam);
        if (m.message == WM_MOUSEMOVE && dragging_ && IsWindow(dragging_)) {
            // While the button is held only the bar's position is set; ControlTrack is called
            // once, at the release.
            SendMessageA(dragging_, TBM_SETPOS, TRUE, SliderPos(dragging_, dragRect_, p));
            return;
        }
        if (m.message == WM_LBUTTONUP && dragging_) {
            HWND bar = dragging_;
            // The drag ends here even if the bar was destroyed meanwhile.
            dragging_ = nullptr;
            if (IsWindow(bar)) ControlTrack(bar, SliderPos(bar, dragRect_, p));
            return;
        }
        // Beyond a drag and the wheel, only a left press does anything.
        if (m.message != WM_LBUTTONDOWN) return;
        if (HasCloseBox() && Inside(CloseBox(Outer(canvas)), p)) {
            SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);  // as Esc
            return;
        }
        for (const auto& [h, screen] : Controls()) {
            const RECT r = ToCanvasRect(canvas, screen);
            // A disabled control is passed over, so a click on it only brings the focus to the
            // dialog.
            if (!Inside(r, p) || !IsWindowEnabled(h)) continue;
            const std::string cls = ClassOf(h);
            if (cls == "BUTTON") ControlClick(h);
            if (cls == "EDIT") SetFocus(h);
            if (cls == "LISTBOX") {
                SetFocus(h);
                // Counts rows from the first one shown: with row 3 on top and a click 45 below the
                // list's edge, (45 - 2) / 20 = 2 gives row 5.
                const int row = FirstRow(h, r) + int((p.y - r.top - 2) / kItemH);
                const bool twice = h == clickList_ && row == clickRow_ && m.time - clickTime_ <= kDoubleClickMs;
                clickList_ = h;
                // A completed double click forgets its row, so three quick clicks make one double
                // click rather than two.
                clickRow_ = twice ? -1 : row;
                clickTime_ = m.time;
                // The double click is reported only if the selection succeeded, the list asks for
                // notifications and it still exists after ControlSelect.
                if (ControlSelect(h, row) && twice && (StyleOf(h) & LBS_NOTIFY) && IsWindow(h))
                    SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), LBN_DBLCLK), reinterpret_cast<LPARAM>(h));
            }
            if (cls == TRACKBAR_CLASSA) {
                // The press alone does not move the thumb; the next move or the release does. The
                // rectangle is kept so that the whole drag is measured against the same bar.
                dragging_ = h;
                dragRect_ = r;
            }
            // For controls that took no focus themselves, such as a button: the keyboard follows
            // the click into the dialog.
            if (!HasFocusIn(dialog_)) SetFocus(dialog_);
            return;
        }
        if (!HasFocusIn(dialog_)) SetFocus(dialog_);
    }

    // active: the focus is in the dialog (its caption is lit).
    void Draw(Canvas& canvas, bool active) {
        const RECT d = Outer(canvas);
        canvas.Fill(d, kFace);
        canvas.Frame(d, kWhite, kDark);
        char title[260] = "";
        // A title longer than 259 bytes is cut.
        if (auto w = FindWindow(dialog_)) std::snprintf(title, sizeof title, "%s", w->title.c_str());
        canvas.Fill(RECT{d.left + 2, d.top + 2, d.right - 2, d.top + kTitleH + 2}, active ? kTitle : kShadow);
        canvas.Text(d.left + 6, d.top + 3, title, kWhite);
        if (HasCloseBox()) {
            const RECT box = CloseBox(d);
            canvas.Fill(box, kFace);
            canvas.Frame(box, kWhite, kDark);
            canvas.Text(box.left + 4, box.top - 1, "x", kDark);
        }
        for (const auto& [h, screen] : Controls()) DrawControl(canvas, h, ToCanvasRect(canvas, screen));
    }

private:
    // The close box at the right of a system-menu dialog's caption.
    bool HasCloseBox() const { return (StyleOf(dialog_) & WS_SYSMENU) != 0; }
    // Used for drawing and for hit testing, which keeps the two in step.
    static RECT CloseBox(const RECT& outer) {
        return RECT{outer.right - 20, outer.top + 3, outer.right - 4, outer.top + kTitleH + 1};
    }
    static RECT ToCanvasRect(const Canvas& c, RECT r) {
        // Both corners are converted, so the rectangle is scaled to the canvas as well as moved.
        const POINT a = ScreenToCanvas(c, POINT{r.left, r.top});
        const POINT b = ScreenToCanvas(c, POINT{r.right, r.bottom});
        return RECT{a.x, a.y, b.x, b.y};
    }
    // No scroll position is kept; it follows from the selection. With 5 rows visible and row 7
    // selected, row 3 is on top and 7 at the bottom. Drawing and clicks both ask here, so they
    // agree on which row is where.
    static int FirstRow(HWND list, const RECT& r) {
        const int sel = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
        const int rows = std::max<int>((r.bottom - r.top - 4) / kItemH, 1);
        return sel >= rows ? sel - rows + 1 : 0;
    }
    static void MoveSelection(HWND list, int by) {
        const int n = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
        // An empty list must stop here, as the clamp below would get an upper limit under its
        // lower one.
        if (n <= 0) return;
        const int sel = int(SendMessageA(list, LB_GETCURSEL, 0, 0));
        // Without a selection the first row is chosen, whichever way the move goes; otherwise the
        // move stops at the ends.
        ControlSelect(list, std::clamp(sel < 0 ? 0 : sel + by, 0, n - 1));
    }

    // The controls with their screen rectangles.
    std::vector<std::pair<HWND, RECT>> Controls() const {
        std::vector<std::pair<HWND, RECT>> out;
        // The lock covers only the gathering. Callers get a copy and can send messages, which may
        // create or destroy windows, without walking the live table.
        std::lock_guard<std::recursive_mutex> guard(Windows().lock);
        for (auto& [h, w] : Windows().windows) {
            if (w->parent != dialog_ || !(w->style & WS_CHILD)) continue;
            // A child's rectangle is relative to the dialog's client area, so both corners are
            // turned into screen coordinates.
            POINT a{w->rect.left, w->rect.top}, b{w->rect.right, w->rect.bottom};
            ClientToScreen(dialog_, &a);
            ClientToScreen(dialog_, &b);
            out.push_back({h, RECT{a.x, a.y, b.x, b.y}});
        }
        return out;
    }

    void Key(WPARAM vk) {
        HWND focus = GetFocus();
        const bool edit = focus && ClassOf(focus) == "EDIT";
        if (vk == VK_ESCAPE) SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        // In a multi-line edit Enter belongs to the text: the WM_CHAR that follows adds the line
        // break.
        if (vk == VK_RETURN && !IsMultiline(focus)) SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        if ((vk == VK_UP || vk == VK_DOWN) && focus && ClassOf(focus) == "LISTBOX") MoveSelection(focus, vk == VK_UP ? -1 : 1);
        if (vk == VK_BACK && edit) {
            std::string t = ControlText(focus);
            size_t cut = 0;  // the start of the last whole character
            // The walk starts at the front because a trail byte can look like a character of its
            // own. In 'A', 0x83, 0x5C the steps are 1 and 2 bytes, so cut ends at 1 and "A"
            // remains; looking at the last byte alone would leave half a character. A lead byte at
            // the very end counts as one.
            for (size_t i = 0; i < t.size();) {
                cut = i;
                const unsigned char b = static_cast<unsigned char>(t[i]);
                i += ((b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc)) && i + 1 < t.size() ? 2 : 1;
            }
            if (cut > 0 && t[cut] == '\n' && t[cut - 1] == '\r') --cut;  // a line break goes as one
            if (!t.empty()) ControlType(focus, t.substr(0, cut));
        }
    }
    void Char(unsigned char ch) {
        HWND focus = GetFocus();
        if (!focus || ClassOf(focus) != "EDIT") return;
        // Text grows at its end, where the caret is. A double-byte character arrives as two calls,
        // one byte each. Control codes are dropped here; Backspace was already handled as a key.
        if (ch >= 0x20) ControlType(focus, ControlText(focus) + char(ch));
        else if (ch == '\r' && IsMultiline(focus)) ControlType(focus, ControlText(focus) + "\r\n");
    }

    void DrawControl(Canvas& canvas, HWND h, const RECT& r) {
        const std::string cls = ClassOf(h);
        const DWORD style = StyleOf(h);
        const uint32_t ink = IsWindowEnabled(h) ? kBlack : kGrey;
        const std::string shown = ControlShown(h);
        if (cls == "STATIC") {
            if ((style & SS_TYPEMASK) == SS_ICON) {
                const ResourceIcon* icon = GetIconResource(reinterpret_cast<HICON>(SendMessageA(h, STM_GETICON, 0, 0)));
                if (icon) canvas.Icon(r.left, r.top, *icon);
                return;
            }
            canvas.Text(r.left, r.top, shown, ink);
        } else if (cls == "BUTTON") {
            const bool checked = SendMessageA(h, BM_GETCHECK, 0, 0) == BST_CHECKED;
            // The low four bits of the style are the button's kind. A push-like check box is drawn
            // as a button that looks pressed while checked.
            if ((style & 0xF) == BS_AUTOCHECKBOX && !(style & BS_PUSHLIKE)) {
                const RECT box{r.left, r.top + 2, r.left + 12, r.top + 14};
                canvas.Fill(box, kWhite);
                canvas.Frame(box, kShadow, kShadow);
                if (checked) canvas.Fill(RECT{box.left + 3, box.top + 3, box.right - 3, box.bottom - 3}, ink);
                canvas.Text(r.left + 16, r.top, shown, ink);
            } else {
                canvas.Frame(r, checked ? kDark : kWhite, checked ? kWhite : kDark);
                // Centred both ways, taking the text as 16 high.
                canvas.Text((r.left + r.right - canvas.Width(shown)) / 2, r.top + (r.bottom - r.top - 16) / 2, shown,
                            ink);
            }
        } else if (cls == "EDIT") {
            DrawEdit(canvas, h, r, ink);
        } else if (cls == "LISTBOX") {
            canvas.Fill(r, kWhite);
            const uint32_t edge = h == GetFocus() ? kDark : kShadow;
            canvas.Frame(r, edge, edge);
            const int n = int(SendMessageA(h, LB_GETCOUNT, 0, 0));
            const int sel = int(SendMessageA(h, LB_GETCURSEL, 0, 0));
            // Whole rows that fit between the borders, at least one; it must match the count in
            // FirstRow.
            const int rows = std::max<int>((r.bottom - r.top - 4) / kItemH, 1);
            const int first = FirstRow(h, r);
            for (int i = first; i < n && i < first + rows; ++i) {
                const RECT row{r.left + 2, r.top + 2 + (i - first) * kItemH, r.right - 2,
                               r.top + 2 + (i - first + 1) * kItemH};
                char item[260] = "";
                // LB_GETTEXT copies without a limit, so the length is asked first. A text of 260
                // bytes or more would not fit with its terminator and leaves the row blank.
                if (SendMessageA(h, LB_GETTEXTLEN, i, 0) < LRESULT(sizeof item))
                    SendMessageA(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(item));
                if (i == sel) canvas.Fill(row, kHighlight);
                canvas.Text(row.left + 2, row.top + 2, item, i == sel ? kWhite : ink, nullptr, &row);
            }
        } else if (cls == TRACKBAR_CLASSA) {
            const LONG cx = (r.left + r.right) / 2;
            canvas.Fill(RECT{cx - 2, r.top + 4, cx + 2, r.bottom - 4}, kShadow);
            const int lo = int(SendMessageA(h, TBM_GETRANGEMIN, 0, 0));
            const int hi = int(SendMessageA(h, TBM_GETRANGEMAX, 0, 0));
            const int pos = int(SendMessageA(h, TBM_GETPOS, 0, 0));
            const int span = std::max<LONG>(r.bottom - r.top - 8, 1);
            // The offset is the position's share of the span: 50 in 0 to 100 on a bar 108 high
            // puts the thumb's centre 54 below the top. An empty range leaves it at the top
            // instead of dividing by zero.
            const LONG ty = r.top + 4 + (hi > lo ? LONG(int64_t(pos - lo) * span / (hi - lo)) : 0);
            const RECT thumb{cx - 9, ty - 4, cx + 9, ty + 4};
            canvas.Fill(thumb, kFace);
            canvas.Frame(thumb, kWhite, kDark);
        }
    }

    HWND dialog_;
    HWND dragging_ = nullptr;
    RECT dragRect_{};
    HWND clickList_ = nullptr;  // the last click on a list, for the double click
    int clickRow_ = -1;
    DWORD clickTime_ = 0;
};

// The modeless dialogs over the program's pictures: the last picture, the canvas they are
// drawn on and their views.
struct Modeless {
    // The program's own picture, rows packed. It is empty while frames go straight to the host,
    // and Compose then does nothing.
    std::vector<uint32_t> base;
    int32_t w = 0, h = 0;
    std::unique_ptr<Canvas> canvas;
    // Kept between messages, since a view remembers its drag and its last list click.
    std::map<HWND, std::unique_ptr<DialogView>> views;
};
Modeless& Over() {
    static Modeless* m = new Modeless;  // kept to the end: its canvas holds GDI objects
    return *m;
}

// Forgets the views of dialogs that are gone or hidden; answers the ones shown, bottom first.
std::vector<HWND> ShownModeless() {
    Modeless& m = Over();
    std::vector<HWND> shown = win32::VisibleModeless();
    // Afterwards there is exactly one view for each shown dialog, so callers can use views[h]
    // without creating a null entry.
    for (auto it = m.views.begin(); it != m.views.end();)
        it = std::find(shown.begin(), shown.end(), it->first) == shown.end() ? m.views.erase(it) : std::next(it);
    for (HWND h : shown)
        if (!m.views.count(h)) m.views[h] = std::make_unique<DialogView>(h);
    return shown;
}

// The last picture with the modeless dialogs over it: presented, or handed to the modal loop
// that runs now.
void Compose() {
    Modeless& m = Over();
    if (m.base.empty()) return;
    const std::vector<HWND> shown = ShownModeless();
    const uint32_t* picture = m.base.data();
    if (!shown.empty()) {
        // The canvas is kept from picture to picture and rebuilt only when the size changes.
        if (!m.canvas || m.canvas->W() != m.w || m.canvas->H() != m.h) m.canvas = std::make_unique<Canvas>(m.w, m.h);
        if (!m.canvas->Ok()) return;
        m.canvas->SetBase(m.base.data(), m.w);
        m.canvas->Begin();
        // Bottom first, so a dialog higher up covers those below it.
        for (HWND h : shown) m.views[h]->Draw(*m.canvas, HasFocusIn(h));
        picture = m.canvas->Finish();
    }
    Canvas* modal = ModalCanvases().empty() ? nullptr : ModalCanvases().back();
    // The modal loop shows the new base at its next turn, with its own overlay on top. A picture
    // of another size cannot be its base and is presented directly.
    if (modal && modal->W() == m.w && modal->H() == m.h) modal->SetBase(picture, m.w);
    else host::Current().Present(picture, m.w, m.h, m.w);
}

}  // namespace

namespace win32 {

bool OverlayAvailable() { return host::Current().GetKind() == host::Kind::Sdl && Windows().native; }

// Returns the chosen item's id, or 0 when the menu is dismissed or there is no canvas. cols[0] is
// the menu itself, and each further column is the submenu of the hot row before it.
UINT OverlayTrackMenu(HMENU menu, int x, int y) {
    Canvas canvas;
    if (!canvas.Ok()) return 0;
    std::vector<Column> cols{Layout(canvas, menu, ScreenToCanvas(canvas, POINT{x, y}))};
    bool done = false;
    bool armed = false;  // the release of the click that opened the menu chooses nothing
    UINT chosen = 0;
    auto open = [&](size_t level, int row) {
        // Closes the levels deeper than this one before the row's own submenu, if any, opens.
        cols.resize(level + 1);
        cols[level].hot = row;
        if (row < 0 || !cols[level].items[size_t(row)].sub) return;
        const RECT& r = cols[level].rows[size_t(row)];
        // The submenu overlaps its parent by 4 pixels and starts 2 higher, which lines its first
        // row up with the parent row. Layout finishes before push_back, which may move the columns
        // and leave r dangling.
        cols.push_back(Layout(canvas, cols[level].items[size_t(row)].sub, POINT{cols[level].rect.right - 4, r.top - 2}));
    };
    Loop(
        canvas, [&] { return done; },
        [&](const MSG& m) {
            // Escape closes all levels at once, with nothing chosen.
            if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) done = true;
            if (m.message != WM_MOUSEMOVE && m.message != WM_LBUTTONDOWN && m.message != WM_RBUTTONDOWN &&
                m.message != WM_LBUTTONUP && m.message != WM_RBUTTONUP)
                return;
            const POINT p = ToCanvas(canvas, m.lParam);
            const bool release = m.message == WM_LBUTTONUP || m.message == WM_RBUTTONUP;
            if (release && !armed) return;
            // Any move or press arms the menu, so pressing, dragging to an item and letting go
            // chooses it.
            armed = true;
            // The deepest column is tried first, because it lies over the edge of its parent.
            for (size_t level = cols.size(); level-- > 0;) {
                if (!Inside(cols[level].rect, p)) continue;
                const int row = RowAt(cols[level], p);
                if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) {
                    // Staying on the same row of the deepest column changes nothing; any other
                    // move resets the levels from here down.
                    if (cols[level].hot != row || level + 1 != cols.size()) open(level, row);
                } else if (row >= 0) {  // a button let go over an item
                    const MenuItem& it = cols[level].items[size_t(row)];
                    // Letting go over a submenu's row or a greyed item leaves the menu open.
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

// Blocks until ended() is true or WM_QUIT arrives, and returns at once if the canvas cannot be
// made. The canvas puts the clean picture back when it goes.
void OverlayRunDialog(HWND dialog, const std::function<bool()>& ended) {
    Canvas canvas;
    if (!canvas.Ok()) return;
    DialogView view(dialog);
    Loop(
        canvas, ended, [&](const MSG& m) { view.Input(canvas, m); },
        [&] { view.Draw(canvas, true); });
}

void PresentWindowFrame(const uint32_t* pixels, int32_t width, int32_t height, int32_t pitch) {
    Modeless& m = Over();
    // The plain path, for when there is nothing to draw over the picture. A leftover view still
    // takes the long way once, so that ShownModeless can drop it.
    if (!OverlayAvailable() || width <= 0 || height <= 0 ||
        (VisibleModeless().empty() && ModalCanvases().empty() && m.views.empty())) {
        // Dropped so that a later Compose cannot bring back an outdated picture.
        m.base.clear();
        m.canvas.reset();
        host::Current().Present(pixels, width, height, pitch);
        return;
    }
    m.w = width;
    m.h = height;
    m.base.resize(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        std::copy(pixels + size_t(y) * size_t(pitch), pixels + size_t(y) * size_t(pitch) + size_t(width),
                  m.base.begin() + ptrdiff_t(size_t(y) * size_t(width)));
    Compose();
}

// Returns true when a dialog took the message, and DispatchMessageA then keeps it from the window
// procedure.
bool OverlayModelessInput(const MSG& msg) {
    if (!IsInput(msg.message) || msg.hwnd != Windows().native || !OverlayAvailable()) return false;
    Modeless& m = Over();
    const std::vector<HWND> shown = ShownModeless();
    // Without a canvas no dialog has been drawn yet, and there is nothing to map positions to.
    if (shown.empty() || !m.canvas) return false;
    const Canvas& canvas = *m.canvas;
    HWND to = nullptr;
    const bool mouse = msg.message != WM_KEYDOWN && msg.message != WM_KEYUP && msg.message != WM_CHAR &&
                       msg.message != WM_SYSKEYDOWN && msg.message != WM_SYSKEYUP;
    if (!mouse) {
        for (HWND h : shown)
            if (HasFocusIn(h)) to = h;
    } else {
        // A drag in progress beats the position, so the slider follows the mouse outside its
        // dialog.
        for (HWND h : shown)
            if (m.views[h]->Dragging()) to = h;
        const POINT p = msg.message == WM_MOUSEWHEEL
                            ? ScreenToCanvas(canvas, POINT{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)})
                            : ToCanvas(canvas, msg.lParam);
        // Searched from the top down, the reverse of the drawing order, so the dialog the user
        // sees gets the click.
        for (auto it = shown.rbegin(); !to && it != shown.rend(); ++it)
            if (Inside(m.views[*it]->Outer(canvas), p)) to = *it;
        const bool press = msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN || msg.message == WM_MBUTTONDOWN;
        // A click elsewhere gives the keyboard back to the main window.
        if (press && !to && std::any_of(shown.begin(), shown.end(), HasFocusIn)) SetFocus(Windows().native);
    }
    if (!to) return false;
    m.views[to]->Input(canvas, msg);
    // Drawn again at once over the stored picture, so the change shows without waiting for the
    // program's next frame.
    Compose();
    return true;
}

}  // namespace win32
