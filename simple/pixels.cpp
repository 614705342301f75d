/*
 * Converts pixels between ARGB and the surface format.
 */
#include "simple/pixels.h"

uint32_t ToDisplayPixel(uint32_t argb, int bpp) {
    if (bpp == 32) return argb;
    if (bpp == 16) {
        if ((argb >> 24) == 0) return 0;
        const uint32_t r = (argb >> 19) & 0x1f, g = (argb >> 11) & 0x1f, b = (argb >> 3) & 0x1f;
        // Opaque red 0xFFFF0000 gives 0xF820.
        const uint32_t v = (r << 11) | (g << 6) | 0x20 | b;
        // With 0x20, FromDisplayPixel would find three zero parts and return transparent; 0x21
        // keeps black opaque.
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
