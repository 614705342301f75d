// Pixel helpers of the simple edition's image surfaces: ARGB words to and from the display's
// pixel format (32 bits, 16 as RGB565, else 24).
#pragma once
#include <cstdint>

// One ARGB pixel as a display value. At 16 bits a pixel with alpha 0 is 0 (the colour key) and
// every other has the lowest green bit set, so opaque black is 0x0021, never the key.
uint32_t ToDisplayPixel(uint32_t argb, int bpp);
// A display value back to ARGB: 16 bits give alpha 0xff unless the three 5-bit parts are all 0
// (transparent black); 24 bits give alpha 0.
uint32_t FromDisplayPixel(uint32_t value, int bpp);
