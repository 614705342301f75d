#include "simple/pixels.h"

#include <algorithm>

uint32_t ToDisplayPixel(uint32_t argb, int bpp) {
    if (bpp == 32) return argb;
    if (bpp == 16) {
        if ((argb >> 24) == 0) return 0;
        const uint32_t r = (argb >> 19) & 0x1f, g = (argb >> 11) & 0x1f, b = (argb >> 3) & 0x1f;
        const uint32_t v = (r << 11) | (g << 6) | 0x20 | b;
        return v == 0x20 ? 0x21 : v;
    }
    return argb & 0xffffff;
}

uint32_t FromDisplayPixel(uint32_t value, int bpp) {
    if (bpp == 32) return value;
    if (bpp == 16) {
        const uint32_t r = (value >> 11) & 0x1f, g = (value >> 6) & 0x1f, b = value & 0x1f;
        if ((r | g | b) == 0) return 0;
        return 0xff000000u | (r * 8) << 16 | (g * 8) << 8 | (b * 8);
    }
    return value & 0xffffff;
}

void ColorOffsetRect(uint32_t* pixels, int32_t width, int32_t height, const RECT& rect, int32_t pitch,
                     int32_t red, int32_t green, int32_t blue) {
    if (!pixels || pitch < width) return;
    const int32_t left = std::max<int32_t>(rect.left, 0), top = std::max<int32_t>(rect.top, 0);
    const int32_t right = std::min<int32_t>(rect.right, width), bottom = std::min<int32_t>(rect.bottom, height);
    auto add = [](uint32_t p, int shift, int32_t d) {
        const int32_t c = std::clamp(int32_t((p >> shift) & 0xff) + d, 0, 255);
        return uint32_t(c) << shift;
    };
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t* row = pixels + int64_t(y) * pitch;
        for (int32_t x = left; x < right; ++x) {
            const uint32_t p = row[x];
            row[x] = (p & 0xff000000u) | add(p, 16, red) | add(p, 8, green) | add(p, 0, blue);
        }
    }
}
