// What the stages of the software device share: the pixel store, pixel access and the
// vertex the rasteriser takes.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/d3d8/d3d8.h"

struct D3DPixelStore {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0, height = 0;
    UINT pitch = 0;  // bytes
    D3DPOOL pool = D3DPOOL_SYSTEMMEM;
    DWORD usage = 0;
    uint8_t* bits = nullptr;  // allocated as uint32_t, so 32-bit rows may be read as uint32_t
    UINT locks = 0;           // locks handed out and not yet undone
    bool opaque = false;      // X8R8G8B8: every pixel's unused byte is known to be 0xFF
};

namespace d3d8 {

constexpr UINT kMaxSize = 4096;

// A zeroed store, or null when the size or format is not one the device makes.
D3DPixelStore* NewStore(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage);
void FreeStore(D3DPixelStore* s);

inline uint32_t* Row32(D3DPixelStore* s, UINT y) {
    return reinterpret_cast<uint32_t*>(s->bits + static_cast<size_t>(y) * s->pitch);
}
inline const uint32_t* Row32(const D3DPixelStore* s, UINT y) {
    return reinterpret_cast<const uint32_t*>(s->bits + static_cast<size_t>(y) * s->pitch);
}

// 8-bit channels of a pixel; 5- and 6-bit channels are widened by repeating their top bits.
inline uint32_t ReadPixel(const D3DPixelStore* s, UINT x, UINT y) {
    const uint8_t* p = s->bits + static_cast<size_t>(y) * s->pitch;
    if (s->format == D3DFMT_R5G6B5) {
        uint16_t v;
        std::memcpy(&v, p + 2 * x, 2);
        uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
    uint32_t v;
    std::memcpy(&v, p + 4 * x, 4);
    return s->format == D3DFMT_X8R8G8B8 ? (v | 0xFF000000u) : v;
}

inline void WritePixel(D3DPixelStore* s, UINT x, UINT y, uint32_t argb) {
    uint8_t* p = s->bits + static_cast<size_t>(y) * s->pitch;
    if (s->format == D3DFMT_R5G6B5) {
        uint16_t v = static_cast<uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
        std::memcpy(p + 2 * x, &v, 2);
        return;
    }
    if (s->format == D3DFMT_X8R8G8B8) argb |= 0xFF000000u;
    std::memcpy(p + 4 * x, &argb, 4);
}

inline bool IsDisplayFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }

inline uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// std::floor without a library call where the processor has no rounding instruction; the
// same value for every double (but for the sign of a zero).
inline double Floor(double x) {
    if (!(std::fabs(x) < 4503599627370496.0)) return std::floor(x);  // 2^52 and beyond are whole
    const double t = static_cast<double>(static_cast<int64_t>(x));
    return t > x ? t - 1.0 : t;
}

// (a * b + 127) / 255: a product of two 8-bit fractions.
inline uint32_t Mul8(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

// The texel of coordinate t (0..1 across the texture) along an axis of n texels.
inline UINT TexelIndex(double t, UINT n, DWORD address) {
    double f = Floor(t * n);
    if (!(f > -4e15 && f < 4e15)) return 0;  // not a number, or too far out to wrap exactly
    if (address == D3DTADDRESS_CLAMP) return static_cast<UINT>(std::clamp(f, 0.0, static_cast<double>(n - 1)));
    int64_t i = static_cast<int64_t>(f);
    if ((n & (n - 1)) == 0) return static_cast<UINT>(i & (n - 1));  // two's complement wraps negatives too
    int64_t m = i % static_cast<int64_t>(n);
    return static_cast<UINT>(m < 0 ? m + n : m);
}

// The colours of three vertices weighted, each channel rounded to the nearest value.
inline uint32_t Gouraud(uint32_t a, uint32_t b, uint32_t c, double w0, double w1, double w2) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        double v = w0 * Channel(a, shift) + w1 * Channel(b, shift) + w2 * Channel(c, shift);
        long n = static_cast<long>(Floor(v + 0.5));
        out |= static_cast<uint32_t>(std::clamp(n, 0L, 255L)) << shift;
    }
    return out;
}

// A colour's red, green and blue moved towards the fog colour (blue, green, red) by 1 - fog.
inline uint32_t Fog(uint32_t c, double fog, const double colour[3]) {
    uint32_t out = c & 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        double v = fog * Channel(c, 8 * k) + (1.0 - fog) * colour[k];
        out |= static_cast<uint32_t>(std::clamp(Floor(v + 0.5), 0.0, 255.0)) << (8 * k);
    }
    return out;
}

// The run [from, to] within [x0, x1] of the pixel centres of a row (at py) inside a triangle's
// three edges (from v[i] by ex[i], ey[i]); from > to when none. Along a row the rounded value
// of an edge is monotonic in x, so its test changes at most once, near where the edge crosses
// the row; each end is found there by stepping.
inline void RowSpan(const double vx[3], const double vy[3], const double ex[3], const double ey[3],
                    const bool topLeft[3], long x0, long x1, double py, long* from, long* to) {
    auto inside = [&](int i, long x) {
        double e = ex[i] * (py - vy[i]) - ey[i] * (x + 0.5 - vx[i]);
        return e > 0 || (e == 0 && topLeft[i]);
    };
    long lo = x0, hi = x1;
    for (int i = 0; i < 3 && lo <= hi; ++i) {
        if (ey[i] == 0) {
            if (!inside(i, lo)) hi = lo - 1;
            continue;
        }
        double cross = Floor(vx[i] + ex[i] * (py - vy[i]) / ey[i] - 0.5);
        long g = cross > hi ? hi + 1 : cross >= lo ? static_cast<long>(cross) : lo - 1;
        if (ey[i] < 0) {  // inside to the right of the crossing
            g = std::max(g, lo);
            while (g <= hi && !inside(i, g)) ++g;
            while (g > lo && inside(i, g - 1)) --g;
            lo = g;
        } else {
            g = std::min(g, hi);
            while (g >= lo && !inside(i, g)) --g;
            while (g < hi && inside(i, g + 1)) ++g;
            hi = g;
        }
    }
    *from = lo, *to = hi;
}

}  // namespace d3d8

struct IDirect3DDevice8::Vertex {
    double x, y, z;
    uint32_t diffuse;
    double u, v;
    double q = 1.0;    // 1 / w of an untransformed vertex: the weight of its attributes
    double fog = 1.0;  // 1 no fog, 0 all fog colour
    uint32_t specular = 0;  // r, g, b added after the texture stage while SPECULARENABLE
};
