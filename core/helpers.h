// Shuffles, the point-in-polygon test and rounding.
#pragma once
#include <cstdint>

// In-place shuffle by draws without replacement with the 15-bit rand; n < 2 returns at once.
void SuffleBuffer(uint8_t* array, int32_t n);
void SuffleBuffer(uint16_t* array, int32_t n);
void SuffleBuffer(uint32_t* array, int32_t n);

// Vertices are 16-byte records whose first two words are i32 x and y.
struct PolygonVertex {
    int32_t x, y, z, w;
};
// Strictly inside every edge of a convex polygon (n < 1: true; n < 3: false).
bool InsideConvexPolygon(int32_t x, int32_t y, const PolygonVertex* v, int n);

// Nearest integer, exact halves toward zero; NaN gives 0, values beyond the 32-bit range clamp.
int32_t RoundToInt(float v);
