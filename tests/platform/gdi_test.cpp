/*
 * Draws text and copies bitmaps through GDI calls, then reads the pixels back from memory to check
 * them. A Canvas ties a memory DC to a 32-bit bitmap whose bits the test can reach directly, and
 * the fixture supplies a Japanese font with cells 20 pixels high, 10 wide for half-width and 20
 * for full-width characters. A test selects the font into its canvas, sets colours and mode,
 * draws, and compares pixels with positions worked out from those cells. Text reaches GDI as code
 * page 932 bytes, so UTF-8 literals are converted first.
 */
#include "platform/win32/gdi_dc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

using pavo::test::Utf8ToCp932;

// A positive height means the height of the whole cell, which is why the tests can expect exactly
// 20 for a height of 20. A width of 0 leaves the natural width of the face. The name is copied
// without a length check, so with its terminator it must fit the 32 bytes of lfFaceName.
LOGFONTA Font(const char* face, LONG height, LONG width) {
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = SHIFTJIS_CHARSET;
    std::strcpy(lf.lfFaceName, face);
    return lf;
}

// A memory DC with a w x h DIB section filled with `fill`.
struct Canvas {
    Canvas(int w, int h, uint32_t fill) : w(w), h(h) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        // A negative height asks for a top-down bitmap, so bits[0] is the top left pixel and At
        // can index by y * w + x. Rows of 32-bit pixels need no padding.
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        for (int i = 0; i < w * h; ++i) bits[i] = fill;
        SelectObject(dc, bitmap);
    }
    ~Canvas() {
        // The DC goes first because the bitmap is still selected into it, and GDI does not delete
        // a bitmap that a DC is using.
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    uint32_t At(int x, int y) const { return bits[y * w + x]; }
    int w, h;
    HDC dc;
    HBITMAP bitmap;
    uint32_t* bits;
};

class GdiTest : public ::testing::Test {
protected:
    void SetUp() override {
        gothic_ = Utf8ToCp932("ＭＳ ゴシック");
        LOGFONTA lf = Font(gothic_.c_str(), 20, 10);
        font_ = CreateFontIndirectA(&lf);
        ASSERT_TRUE(font_);
    }
    void TearDown() override { DeleteObject(font_); }
    SIZE Extent(HDC dc, const std::string& text) {
        // The extent starts at -1 so that a call that writes nothing is not mistaken for the zero
        // width of an empty string.
        SIZE s{-1, -1};
        EXPECT_TRUE(GetTextExtentPoint32A(dc, text.data(), int(text.size()), &s));
        return s;
    }
    std::string gothic_;
    HFONT font_ = nullptr;
};

TEST_F(GdiTest, JapaneseFacesMapToInstalledFonts) {
    char ipa[4096], path[4096];
    // The path found for the font asked for by its own name is the yardstick for the two lookups
    // below, so this test needs that font installed.
    LOGFONTA direct = Font("IPAGothic", 20, 0);
    ASSERT_TRUE(win32::ResolveFont(direct, ipa, sizeof ipa, nullptr));
    LOGFONTA lf = Font(gothic_.c_str(), 20, 0);
    ASSERT_TRUE(win32::ResolveFont(lf, path, sizeof path, nullptr));
    EXPECT_STREQ(path, ipa);
    LOGFONTA unknown = Font("No Such Face", 20, 0);
    ASSERT_TRUE(win32::ResolveFont(unknown, path, sizeof path, nullptr));  // falls back to the gothic face
    EXPECT_STREQ(path, ipa);
    LOGFONTA copy{};
    EXPECT_EQ(GetObjectA(font_, sizeof copy, &copy), int(sizeof copy));
    EXPECT_EQ(copy.lfHeight, 20);
}

TEST_F(GdiTest, MeasuresCellsOfHalfAndFullWidth) {
    Canvas c(8, 8, 0);
    SelectObject(c.dc, font_);
    // Widths add up by cell: the third string has a half-width letter, a full-width kana and a
    // half-width kana, 10 + 20 + 10 = 40. An empty string has no width but keeps the height of the
    // line.
    const struct {
        const char* utf8;
        LONG cx;
    } cases[] = {{"A", 10}, {"あ", 20}, {"Aあｱ", 40}, {"", 0}};
    for (const auto& k : cases) {
        const SIZE s = Extent(c.dc, Utf8ToCp932(k.utf8));
        EXPECT_EQ(s.cx, k.cx) << k.utf8;
        EXPECT_EQ(s.cy, 20) << k.utf8;
    }
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(c.dc, &tm));
    EXPECT_EQ(tm.tmHeight, 20);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, 20);
    // A width other than the natural one stretches the glyphs.
    LOGFONTA wide = Font(gothic_.c_str(), 20, 20);
    HFONT wideFont = CreateFontIndirectA(&wide);
    SelectObject(c.dc, wideFont);
    EXPECT_EQ(Extent(c.dc, "A").cx, 20);
    // Another font has to be selected before wideFont is deleted, or the DC would be left with a
    // dead handle.
    SelectObject(c.dc, font_);
    DeleteObject(wideFont);
}

TEST_F(GdiTest, OpaqueTextIsTwoLevelInsideItsCell) {
    // The fill differs from both the text and the background colour, so an untouched pixel can be
    // told from a drawn one.
    Canvas c(40, 30, 0x123456);
    SelectObject(c.dc, font_);
    SetTextColor(c.dc, RGB(255, 0, 0));
    SetBkColor(c.dc, RGB(0, 0, 255));
    const std::string a = Utf8ToCp932("あ");
    ASSERT_TRUE(TextOutA(c.dc, 5, 4, a.data(), int(a.size())));
    int text = 0;
    for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) {
            // One full-width character at (5, 4) covers columns 5 to 24 and rows 4 to 23.
            const bool inside = x >= 5 && x < 25 && y >= 4 && y < 24;
            const uint32_t p = c.At(x, y);
            if (!inside) {
                EXPECT_EQ(p, 0x123456u) << x << "," << y;
            } else {
                // RGB puts red in the low byte, while a pixel of the bitmap has red in bits 16 to
                // 23, so red text reads back as 0xFF0000. A blended edge pixel would match neither
                // value.
                EXPECT_TRUE(p == 0xFF0000u || p == 0x0000FFu) << x << "," << y;
                text += p == 0xFF0000u;
            }
        }
    }
    // A cell filled with background alone would pass the checks above, so some of its 400 pixels
    // must have the text colour.
    EXPECT_GT(text, 20);
    // Transparent output leaves the cell's other pixels alone.
    Canvas t(40, 30, 0x123456);
    SelectObject(t.dc, font_);
    SetTextColor(t.dc, RGB(0, 255, 0));
    SetBkMode(t.dc, TRANSPARENT);
    TextOutA(t.dc, 5, 4, a.data(), int(a.size()));
    for (int i = 0; i < t.w * t.h; ++i) EXPECT_TRUE(t.bits[i] == 0x123456u || t.bits[i] == 0x00FF00u);
}

TEST_F(GdiTest, TextAtTheEdgesIsClipped) {
    Canvas c(16, 16, 0);
    SelectObject(c.dc, font_);
    SetTextColor(c.dc, RGB(255, 255, 255));
    // Four full-width characters make a strip 80 pixels wide, far wider than the canvas. The
    // positions below put it across different edges or wholly outside.
    const std::string text = Utf8ToCp932("漢字かな");
    for (const POINT p : {POINT{-30, -30}, POINT{10, 10}, POINT{-5, 8}, POINT{15, -10}, POINT{100000, 100000}})
        EXPECT_TRUE(TextOutA(c.dc, p.x, p.y, text.data(), int(text.size())));
    const RECT clip{0, 0, 4, 4};
    Canvas d(16, 16, 0);
    SelectObject(d.dc, font_);
    // With an opaque blue background even the empty parts of a cell would show up beyond the clip.
    // The right edge of the rectangle is exclusive, so column 4 is the first that must stay black.
    SetBkColor(d.dc, RGB(0, 0, 255));
    ExtTextOutA(d.dc, 0, 0, ETO_CLIPPED, &clip, text.data(), UINT(text.size()), nullptr);
    for (int y = 0; y < 16; ++y)
        for (int x = 4; x < 16; ++x) EXPECT_EQ(d.At(x, y), 0u);
    // A trailing lead byte is one character of its own.
    EXPECT_TRUE(TextOutA(c.dc, 0, 0, "\x82", 1));
}

TEST_F(GdiTest, DeletedOrMissingObjectsAreRefused) {
    Canvas c(8, 8, 0);
    LOGFONTA lf = Font(gothic_.c_str(), 12, 0);
    HFONT f = CreateFontIndirectA(&lf);
    SelectObject(c.dc, f);
    // The font is deleted while still selected, so the DC holds a handle that no longer names an
    // object. Drawing, measuring, selecting it again and deleting it again must all report
    // failure.
    DeleteObject(f);
    EXPECT_FALSE(TextOutA(c.dc, 0, 0, "A", 1));
    SIZE s;
    EXPECT_FALSE(GetTextExtentPoint32A(c.dc, "A", 1, &s));
    EXPECT_EQ(SelectObject(c.dc, f), HGDI_ERROR);
    EXPECT_FALSE(DeleteObject(f));
    LOGFONTA huge = Font(gothic_.c_str(), 100000, 0);
    EXPECT_EQ(CreateFontIndirectA(&huge), nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biWidth = 100000;
    info.bmiHeader.biHeight = -100000;
    info.bmiHeader.biBitCount = 32;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0), nullptr);
}

TEST_F(GdiTest, StretchBltDoublesWidth) {
    Canvas src(2, 1, 0);
    src.bits[0] = 0xA;
    src.bits[1] = 0xB;
    Canvas dst(6, 2, 0);
    // Two source pixels spread over four columns from x = 1, two columns each, which gives 0, A,
    // A, B, B, 0. The single source row fills both target rows.
    ASSERT_TRUE(StretchBlt(dst.dc, 1, 0, 4, 2, src.dc, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(std::vector<uint32_t>(dst.bits, dst.bits + 6), (std::vector<uint32_t>{0, 0xA, 0xA, 0xB, 0xB, 0}));
    EXPECT_EQ(dst.At(4, 1), 0xBu);
    EXPECT_TRUE(BitBlt(dst.dc, -1, -1, 10, 10, src.dc, 0, 0, SRCCOPY));  // clipped to both bitmaps
}

}  // namespace
