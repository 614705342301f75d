// What the stages of the software device share: the pixel store, pixel access and the
// vertex the rasteriser takes.
#pragma once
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

// (a * b + 127) / 255: a product of two 8-bit fractions.
inline uint32_t Mul8(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

}  // namespace d3d8

struct IDirect3DDevice8::Vertex {
    double x, y, z;
    uint32_t diffuse;
    double u, v;
    double q = 1.0;    // 1 / w of an untransformed vertex: the weight of its attributes
    double fog = 1.0;  // 1 no fog, 0 all fog colour
};
