// Memory device contexts, DIB sections, blits and text output.
#include "platform/win32/gdi_dc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/gdi_internal.h"
#include "platform/win32/internal.h"

namespace {

// Draws text and copies pixels between bitmaps in memory, in software. Each DC handle maps to a
// DcState holding the selected font and bitmap, the colours and the modes; the Set functions and
// SelectObject change it and return the previous value. Drawing needs a live bitmap in the DC, and
// text a live font as well, so both are created and selected first. Walk decodes and renders the
// characters for measuring and for drawing alike. The public functions take GdiLock around the
// shared maps and objects, directly or through the function they forward to.
struct DcState {
    // Handles without ownership: deleting the DC leaves both objects alive, and deleting an object
    // leaves its handle here.
    HGDIOBJ font = nullptr;
    HGDIOBJ bitmap = nullptr;
    COLORREF text = RGB(0, 0, 0);
    COLORREF back = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int mapMode = MM_TEXT;
};

// Every DC by handle (the screen's DC of GetDC included, once it is used here); GdiLock held.
std::map<HDC, DcState>& Dcs() {
    static std::map<HDC, DcState> dcs;
    return dcs;
}

// A created DC's handle is the address of a one-byte allocation kept here, which makes it unique
// while the DC lives. The byte itself is never read.
std::map<HDC, std::unique_ptr<char>>& Owned() {
    static std::map<HDC, std::unique_ptr<char>> owned;
    return owned;
}

DcState* StateOf(HDC dc) {
    if (!dc) return nullptr;
    // An unknown handle gets a default state on first use, which is how the screen's DC enters the
    // map. Map entries do not move on insertion, so StretchBlt can hold two of these pointers at
    // once.
    return &Dcs()[dc];
}

win32::FontObject* FontOf(const DcState& s) {
    // Checked at each use because DeleteObject does not deselect; a deleted font counts as none.
    return win32::GdiValid(s.font) ? dynamic_cast<win32::FontObject*>(s.font) : nullptr;
}

win32::BitmapObject* BitmapOf(const DcState& s) {
    return win32::GdiValid(s.bitmap) ? dynamic_cast<win32::BitmapObject*>(s.bitmap) : nullptr;
}

// COLORREF keeps red in the low byte, the bitmap keeps blue there: RGB(255, 0, 0) is 0x000000FF
// and becomes 0x00FF0000.
uint32_t Pixel(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// First bytes of two-byte characters in code page 932. The gap from 0xA0 to 0xDF holds the
// single-byte half-width katakana.
bool Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// The code point of the code page 932 character at text[i] (1 or 2 bytes, *bytes); a byte
// that does not convert gives '?'.
uint32_t NextChar(const char* text, int count, int i, int* bytes) {
    *bytes = Lead(static_cast<unsigned char>(text[i])) && i + 1 < count ? 2 : 1;
    std::string utf8;
    if (!win32::Cp932ToUtf8(text + i, size_t(*bytes), &utf8) || utf8.empty()) return '?';
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    if (u[0] < 0x80) return u[0];
    if ((u[0] & 0xE0) == 0xC0 && utf8.size() >= 2) return ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
    // The bytes 82 A0 convert to E3 81 82, which gives 0x3000 | 0x40 | 0x02 = U+3042. Code page
    // 932 stays within three UTF-8 bytes, so longer forms need no case.
    if ((u[0] & 0xF0) == 0xE0 && utf8.size() >= 3) return ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
    return '?';
}

// Runs f(glyph bitmap, pen x) for each character; answers the advance of the whole text.
template <class F>
int32_t Walk(win32::FontObject* font, const char* text, int count, F&& f) {
    int32_t pen = 0;
    for (int i = 0; i < count;) {
        int bytes = 1;
        const uint32_t code = NextChar(text, count, i, &bytes);
        // Moved on before the glyph is loaded, so the continue below cannot repeat the same
        // character. A glyph that fails to load adds no width.
        i += bytes;
        const FT_UInt glyph = FT_Get_Char_Index(font->face, code);
        if (FT_Load_Glyph(font->face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) continue;
        // FreeType reuses this slot for the next glyph, so f must finish with the bitmap before it
        // returns.
        const FT_GlyphSlot slot = font->face->glyph;
        f(slot, pen);
        // The advance is in 1/64 pixel and is rounded to whole pixels: 680 gives (680 + 32) >> 6 =
        // 11, and 650 gives 10.
        pen += int32_t((slot->advance.x + 32) >> 6);
    }
    return pen;
}

void Fill(win32::BitmapObject* b, RECT r, uint32_t color) {
    // r is a copy cut to the bitmap, so the index below stays in range. A rectangle that is empty
    // or wholly outside fills nothing.
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, b->width);
    r.bottom = std::min<LONG>(r.bottom, b->height);
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x) b->pixels[size_t(y) * size_t(b->width) + size_t(x)] = color;
}

}  // namespace

HDC CreateCompatibleDC(HDC) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    auto mark = std::make_unique<char>();
    HDC dc = reinterpret_cast<HDC>(mark.get());
    Owned()[dc] = std::move(mark);
    // The new DC has neither font nor bitmap, so drawing into it answers FALSE until both are
    // selected.
    Dcs()[dc] = DcState{};
    return dc;
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    // Only DCs made by CreateCompatibleDC are in Owned; the screen's DC and null are refused.
    if (!Owned().erase(dc)) return FALSE;
    Dcs().erase(dc);
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
    if (bits) *bits = nullptr;
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Widened before the sign is dropped, since the smallest 32-bit height has no positive 32-bit
    // counterpart. The limit of 2^26 pixels keeps a bitmap within 256 MiB.
    const int64_t w = h.biWidth, ht = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || w <= 0 || ht <= 0 || w * ht > (int64_t(1) << 26))
        return nullptr;
    auto* b = new win32::BitmapObject;
    b->width = int32_t(w);
    b->height = int32_t(ht);
    b->pixels.assign(size_t(w * ht), 0);
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    win32::GdiAdd(b);
    // The caller writes straight into the vector's storage, so pixels must not be resized while
    // the bitmap lives.
    if (bits) *bits = b->pixels.data();
    return b;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    if (!s || !win32::GdiValid(object)) return HGDI_ERROR;
    // The object's type picks the slot: a font replaces the font, anything else the bitmap. The
    // first selection into a slot answers null, as there are no stock objects to return.
    HGDIOBJ* slot = dynamic_cast<win32::FontObject*>(object) ? &s->font : &s->bitmap;
    HGDIOBJ before = *slot;
    *slot = object;
    return before;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    if (!s) return CLR_INVALID;
    return std::exchange(s->text, color);
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    if (!s) return CLR_INVALID;
    return std::exchange(s->back, color);
}

int SetBkMode(HDC dc, int mode) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    if (!s || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    return std::exchange(s->bkMode, mode);
}

int SetMapMode(HDC dc, int mode) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    if (!s) return 0;
    return std::exchange(s->mapMode, mode);
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* tm) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    win32::FontObject* f = s ? FontOf(*s) : nullptr;
    if (!tm || !f) return FALSE;
    *tm = TEXTMETRICA{};
    tm->tmHeight = f->cell;
    tm->tmAscent = f->ascent;
    // Derived from the cell, so that ascent and descent always add up to tmHeight.
    tm->tmDescent = f->cell - f->ascent;
    tm->tmAveCharWidth = f->emX / 2;
    tm->tmMaxCharWidth = f->emX;
    tm->tmWeight = f->lf.lfWeight;
    tm->tmItalic = f->lf.lfItalic;
    tm->tmCharSet = f->lf.lfCharSet;
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int count, SIZE* size) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    win32::FontObject* f = s ? FontOf(*s) : nullptr;
    if (!size || !f || (!text && count > 0) || count < 0) return FALSE;
    // The same walk as in ExtTextOutA, with nothing drawn, so the measured width equals the pen's
    // travel when drawing.
    size->cx = Walk(f, text, count, [](FT_GlyphSlot, int32_t) {});
    size->cy = f->cell;
    return TRUE;
}

BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT count, const INT*) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* s = StateOf(dc);
    win32::FontObject* f = s ? FontOf(*s) : nullptr;
    win32::BitmapObject* b = s ? BitmapOf(*s) : nullptr;
    if (!f || !b || (!text && count > 0) || count > 0x7fffffffu) return FALSE;
    const int n = int(count);
    const uint32_t fore = Pixel(s->text);
    // Starts as the whole bitmap and can only shrink, which is why the glyph loop may write every
    // pixel inside it without another check.
    RECT clip{0, 0, b->width, b->height};
    if (rect && (options & ETO_CLIPPED)) {
        clip.left = std::max(clip.left, rect->left);
        clip.top = std::max(clip.top, rect->top);
        clip.right = std::min(clip.right, rect->right);
        clip.bottom = std::min(clip.bottom, rect->bottom);
    }
    // Fills the whole rectangle, whatever the length of the text, so a call with count 0 serves as
    // a plain fill.
    if (rect && (options & ETO_OPAQUE)) Fill(b, *rect, Pixel(s->back));
    // Measured first so that the background is complete before any glyph is drawn; filling glyph
    // by glyph would erase parts that reach into the next cell.
    const int32_t width = Walk(f, text, n, [](FT_GlyphSlot, int32_t) {});
    if (s->bkMode == OPAQUE && !(rect && (options & ETO_OPAQUE))) {
        RECT cell{x, y, LONG(int64_t(x) + width), LONG(int64_t(y) + f->cell)};
        cell.left = std::max(cell.left, clip.left);
        cell.top = std::max(cell.top, clip.top);
        cell.right = std::min(cell.right, clip.right);
        cell.bottom = std::min(cell.bottom, clip.bottom);
        Fill(b, cell, Pixel(s->back));
    }
    // y is the top of the cell. With y 10 and ascent 18 the baseline is 28, and a glyph whose
    // bitmap_top is 15 starts at row 13.
    const int32_t baseline = y + f->ascent;
    Walk(f, text, n, [&](FT_GlyphSlot slot, int32_t pen) {
        const FT_Bitmap& g = slot->bitmap;
        if (g.pixel_mode != FT_PIXEL_MODE_MONO) return;
        const int64_t left = int64_t(x) + pen + slot->bitmap_left;
        const int64_t top = int64_t(baseline) - slot->bitmap_top;
        for (unsigned row = 0; row < g.rows; ++row) {
            const int64_t py = top + row;
            if (py < clip.top || py >= clip.bottom) continue;
            // Rows are pitch bytes apart, which can be more than the width needs.
            const unsigned char* line = g.buffer + int64_t(row) * g.pitch;
            for (unsigned col = 0; col < g.width; ++col) {
                const int64_t px = left + col;
                if (px < clip.left || px >= clip.right) continue;
                // One bit per pixel, the leftmost in the highest bit: column 10 is byte 1, mask
                // 0x20. Clear bits leave the background as it is.
                if (line[col >> 3] & (0x80 >> (col & 7))) b->pixels[size_t(py) * size_t(b->width) + size_t(px)] = fore;
            }
        }
    });
    return TRUE;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    // Tested before the conversion, where -1 would become a huge unsigned count. The lock is left
    // to ExtTextOutA.
    if (count < 0) return FALSE;
    return ExtTextOutA(dc, x, y, 0, nullptr, text, UINT(count), nullptr);
}

BOOL StretchBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, int sw, int sh, DWORD rop) {
    std::lock_guard<std::mutex> guard(win32::GdiLock());
    DcState* ds = StateOf(dst);
    DcState* ss = StateOf(src);
    win32::BitmapObject* d = ds ? BitmapOf(*ds) : nullptr;
    win32::BitmapObject* s = ss ? BitmapOf(*ss) : nullptr;
    // Only plain copies with positive sizes are done; negative sizes, which mirror the image in
    // GDI, are refused.
    if (!d || !s || rop != SRCCOPY || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return FALSE;
    // Read from a copy, so that a blit inside one bitmap sees the pixels as they were.
    const std::vector<uint32_t> from = s->pixels;
    for (int j = 0; j < h; ++j) {
        const int64_t dy = int64_t(y) + j;
        // Nearest source row, rounded down: 2 rows stretched to 4 are read as 0, 0, 1, 1, and 4
        // shrunk to 2 as 0, 2. Columns work the same way.
        const int64_t srcY = int64_t(sy) + int64_t(j) * sh / h;
        // Rows outside either bitmap are skipped and their destination pixels keep their values;
        // the call still succeeds.
        if (dy < 0 || dy >= d->height || srcY < 0 || srcY >= s->height) continue;
        for (int i = 0; i < w; ++i) {
            const int64_t dx = int64_t(x) + i;
            const int64_t srcX = int64_t(sx) + int64_t(i) * sw / w;
            if (dx < 0 || dx >= d->width || srcX < 0 || srcX >= s->width) continue;
            d->pixels[size_t(dy) * size_t(d->width) + size_t(dx)] = from[size_t(srcY) * size_t(s->width) + size_t(srcX)];
        }
    }
    return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    // With equal sizes the scaling reduces to j * h / h = j, an exact copy.
    return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}
