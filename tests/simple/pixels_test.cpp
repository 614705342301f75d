#include <gtest/gtest.h>

#include <vector>

#include "display/CqDOGr.h"
#include "simple/pixels.h"

namespace {

TEST(Pixels, DisplayFormatRoundTrips) {
    struct Case {
        int bpp;
        uint32_t argb;
        uint32_t stored;
        uint32_t readBack;
    } cases[] = {
        {16, 0xff000000, 0x0021, 0xff000008},  // opaque black never becomes the key
        {16, 0x00ffffff, 0x0000, 0x00000000},  // transparent: the key
        {16, 0xffffffff, 0xffff, 0xfff8f8f8},
        {16, 0x80ff0000, 0xf820, 0xfff80000},
        {16, 0xff0c0400, 0x0820, 0xff080000},  // red 1 in five bits, green 0 in its top five
        {32, 0x80123456, 0x80123456, 0x80123456},
        {24, 0xff123456, 0x123456, 0x00123456},  // read back with alpha 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argb);
        EXPECT_EQ(ToDisplayPixel(c.argb, c.bpp), c.stored);
        EXPECT_EQ(FromDisplayPixel(c.stored, c.bpp), c.readBack);
    }
}

TEST(Pixels, ColorOffsetHoldsChannelsAndStaysInsideTheImage) {
    // 3 x 2 pixels with a pitch of 4; the fourth column is padding.
    std::vector<uint32_t> px = {0x80e61464, 0x80e61464, 0x80e61464, 0x11111111,
                                0x80e61464, 0x80e61464, 0x80e61464, 0x11111111};
    ColorOffsetRect(px.data(), 3, 2, RECT{1, -5, 9, 1}, 4, 40, -40, -127);
    // 230 + 40 -> 255, 20 - 40 -> 0, 100 - 127 -> 0; alpha kept; only (1..2, 0) touched.
    EXPECT_EQ(px[0], 0x80e61464u);
    EXPECT_EQ(px[1], 0x80ff0000u);
    EXPECT_EQ(px[2], 0x80ff0000u);
    EXPECT_EQ(px[3], 0x11111111u);
    EXPECT_EQ(px[5], 0x80e61464u);
    ColorOffsetRect(px.data(), 3, 2, RECT{0, 0, 3, 2}, 2, 1, 1, 1);  // a pitch below the width: nothing
    EXPECT_EQ(px[4], 0x80e61464u);
}

}  // namespace
