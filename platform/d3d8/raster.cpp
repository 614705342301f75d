// Rasterising and shading: triangles, lines and points to pixels, texture stage, fog, alpha
// test, blending and depth.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "platform/d3d8/d3d8_internal.h"

using namespace d3d8;

namespace {

// Turns triangles into shaded, blended pixels in the back buffer; lines and points get there too,
// as one-pixel squares that PixelQuad splits into two triangles. Triangle rejects or orients the
// shape, walks the pixel centres inside the viewport and takes a pixel through depth test, Shade,
// AddSpecular, fog, alpha test and blending, in that order. Depth is written last, so a pixel
// rejected on the way leaves it alone. Render states, drawTexture_, perspective_ and fogColour_
// are read from the device rather than passed in, so they must be set before Triangle runs.
int Compare(D3DCMPFUNC f, double a, double b) {
    switch (f) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return 1;
    }
}

// Factors are on a 0 to 255 scale where 255 stands for one, so the caller divides the weighted sum
// by 255. srcC and dstC are the channel being blended; on the alpha channel they equal srcA and
// dstA, which makes the colour factors act as alpha factors there.
uint32_t BlendFactor(DWORD blend, uint32_t srcA, uint32_t dstA, uint32_t srcC, uint32_t dstC) {
    switch (blend) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 255;
    case D3DBLEND_SRCCOLOR: return srcC;
    case D3DBLEND_INVSRCCOLOR: return 255 - srcC;
    case D3DBLEND_SRCALPHA: return srcA;
    case D3DBLEND_INVSRCALPHA: return 255 - srcA;
    case D3DBLEND_DESTALPHA: return dstA;
    case D3DBLEND_INVDESTALPHA: return 255 - dstA;
    case D3DBLEND_DESTCOLOR: return dstC;
    case D3DBLEND_INVDESTCOLOR: return 255 - dstC;
    default: assert(!"blend factor not supported"); return 0;
    }
}

}  // namespace

// Combines the interpolated vertex colour with a single texel of level 0. The weights are expected
// to sum to one and, for projected triangles, to be perspective-corrected already, as Triangle
// does before calling.
uint32_t IDirect3DDevice8::Shade(const Vertex& a, const Vertex& b, const Vertex& c, double w0, double w1,
                                 double w2) {
    // Flat shading takes the first vertex's colour, which is why Triangle keeps a in first place
    // when it reorders the other two.
    uint32_t diffuse = a.diffuse;
    if (renderStates_[D3DRS_SHADEMODE] != D3DSHADE_FLAT && !(a.diffuse == b.diffuse && a.diffuse == c.diffuse))
        diffuse = Gouraud(a.diffuse, b.diffuse, c.diffuse, w0, w1, w2);
    const DWORD* st = stageStates_[0];
    IDirect3DTexture8* texture = drawTexture_;
    if (!texture || st[D3DTSS_COLOROP] == D3DTOP_DISABLE) return diffuse;
    const D3DPixelStore* level = texture->Level(0);
    double u = w0 * a.u + w1 * b.u + w2 * c.u;
    double v = w0 * a.v + w1 * b.v + w2 * c.v;
    uint32_t texel = ReadPixel(level, TexelIndex(u, level->width, st[D3DTSS_ADDRESSU]),
                               TexelIndex(v, level->height, st[D3DTSS_ADDRESSV]));
    // The top byte of an X8 pixel is no alpha value, so it is forced to opaque; otherwise whatever
    // it holds would reach the alpha test and the blend.
    if (level->format == D3DFMT_X8R8G8B8) texel |= 0xFF000000u;
    // The stage as the device starts: colour texture x diffuse, alpha from the texture.
    if (st[D3DTSS_COLOROP] == D3DTOP_MODULATE && st[D3DTSS_COLORARG1] == D3DTA_TEXTURE &&
        (st[D3DTSS_COLORARG2] == D3DTA_CURRENT || st[D3DTSS_COLORARG2] == D3DTA_DIFFUSE) &&
        st[D3DTSS_ALPHAOP] == D3DTOP_SELECTARG1 && st[D3DTSS_ALPHAARG1] == D3DTA_TEXTURE) {
        if ((diffuse & 0x00FFFFFFu) == 0x00FFFFFFu) return texel;  // times 255 changes nothing
        return (texel & 0xFF000000u) | Mul8(Channel(texel, 16), Channel(diffuse, 16)) << 16 |
               Mul8(Channel(texel, 8), Channel(diffuse, 8)) << 8 | Mul8(Channel(texel, 0), Channel(diffuse, 0));
    }
    // No stage comes before this one, so CURRENT means the diffuse colour, just as DIFFUSE does.
    auto arg = [&](DWORD which, int shift) -> uint32_t {
        switch (which & D3DTA_SELECTMASK) {
        case D3DTA_TEXTURE: return Channel(texel, shift);
        case D3DTA_DIFFUSE:
        case D3DTA_CURRENT: return Channel(diffuse, shift);
        default: assert(!"texture argument not supported"); return 0;
        }
    };
    auto op = [&](DWORD o, DWORD a1, DWORD a2, int shift) -> uint32_t {
        switch (o) {
        case D3DTOP_SELECTARG1: return arg(a1, shift);
        case D3DTOP_SELECTARG2: return arg(a2, shift);
        case D3DTOP_MODULATE: return Mul8(arg(a1, shift), arg(a2, shift));
        case D3DTOP_DISABLE: return Channel(diffuse, shift);
        default: assert(!"texture operation not supported"); return 0;
        }
    };
    // The three colour channels share one operation while alpha at shift 24 has its own, so alpha
    // may come from the texture alone while colour is modulated.
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= op(st[D3DTSS_COLOROP], st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2], shift) << shift;
    out |= op(st[D3DTSS_ALPHAOP], st[D3DTSS_ALPHAARG1], st[D3DTSS_ALPHAARG2], 24) << 24;
    return out;
}

// Runs after Shade so that the highlight is added on top of the textured colour instead of being
// multiplied by the texel. Alpha passes through unchanged.
uint32_t IDirect3DDevice8::AddSpecular(uint32_t colour, const Vertex& a, const Vertex& b, const Vertex& c, double w0,
                                       double w1, double w2) const {
    uint32_t out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        double s = Channel(a.specular, shift);
        if (!(a.specular == b.specular && a.specular == c.specular))
            s = std::floor(w0 * s + w1 * Channel(b.specular, shift) + w2 * Channel(c.specular, shift) + 0.5);
        // Saturates, so 200 + 100 gives 255 and cannot carry into the next channel.
        const double sum = Channel(colour, shift) + std::clamp(s, 0.0, 255.0);
        out |= static_cast<uint32_t>(std::min(sum, 255.0)) << shift;
    }
    return out;
}

// Covers exactly the pixel (x, y), whose centre is the only one inside the square. The corners are
// copies of v, so the pixel gets v's values whatever the weights. The centre lies on the diagonal
// the two triangles share, and the top-left rule gives it to just one of them, so it is blended
// once.
void IDirect3DDevice8::PixelQuad(long x, long y, const Vertex& v) {
    Vertex c[4] = {v, v, v, v};
    c[0].x = c[2].x = static_cast<double>(x);
    c[1].x = c[3].x = static_cast<double>(x) + 1;
    c[0].y = c[1].y = static_cast<double>(y);
    c[2].y = c[3].y = static_cast<double>(y) + 1;
    // Points and lines have no face to cull.
    DWORD cull = renderStates_[D3DRS_CULLMODE];
    // Triangle reads the cull mode from the device, so it is changed there and must be put back
    // before returning, or later triangles would go unculled.
    renderStates_[D3DRS_CULLMODE] = D3DCULL_NONE;
    Triangle(c[0], c[1], c[2]);
    Triangle(c[2], c[1], c[3]);
    renderStates_[D3DRS_CULLMODE] = cull;
}

// The pixels whose centres the line passes along its major axis, the last one left out so
// that the lines of a strip meet without drawing their joints twice; the vertex values are
// interpolated to each centre.
void IDirect3DDevice8::Line(const Vertex& a, const Vertex& b) {
    // Dropping NaN, infinite and huge coordinates bounds the loop below and keeps the conversions
    // to long in range.
    for (const Vertex* v : {&a, &b})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || std::fabs(v->x) > 1e7 || std::fabs(v->y) > 1e7) return;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double from = xMajor ? a.x : a.y, to = xMajor ? b.x : b.y;
    if (from == to) return;
    const int step = to > from ? 1 : -1;
    // From 2.0 to 5.0 this gives pixels 2, 3 and 4, and a following line from 5.0 starts at 5.
    // Backwards, from 5.0 to 2.0, it gives 4, 3 and 2.
    long first = step > 0 ? std::lround(std::ceil(from - 0.5)) : std::lround(std::floor(from - 0.5));
    long last = step > 0 ? std::lround(std::ceil(to - 0.5)) - 1 : std::lround(std::floor(to - 0.5)) + 1;
    for (long i = first; step > 0 ? i <= last : i >= last; i += step) {
        const double t = (i + 0.5 - from) / (to - from);
        Vertex v = a;
        v.x = a.x + dx * t;
        v.y = a.y + dy * t;
        v.z = a.z + (b.z - a.z) * t;
        v.u = a.u + (b.u - a.u) * t;
        v.v = a.v + (b.v - a.v) * t;
        v.diffuse = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            double c = Channel(a.diffuse, shift) + (static_cast<double>(Channel(b.diffuse, shift)) - Channel(a.diffuse, shift)) * t;
            v.diffuse |= static_cast<uint32_t>(std::clamp(std::lround(std::floor(c + 0.5)), 0L, 255L)) << shift;
        }
        const long px = xMajor ? i : std::lround(std::floor(v.x));
        const long py = xMajor ? std::lround(std::floor(v.y)) : i;
        PixelQuad(px, py, v);
    }
}

void IDirect3DDevice8::Triangle(const Vertex& a, const Vertex& b0, const Vertex& c0) {
    for (const Vertex* v : {&a, &b0, &c0})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || std::fabs(v->x) > 1e7 || std::fabs(v->y) > 1e7) return;
    double area = (b0.x - a.x) * (c0.y - a.y) - (b0.y - a.y) * (c0.x - a.x);
    if (area == 0) return;
    // area > 0: clockwise on screen (y points down).
    DWORD cull = renderStates_[D3DRS_CULLMODE];
    // With y pointing down, (0,0), (4,0), (0,4) runs clockwise and has area 16, so culling CCW
    // keeps it.
    if ((cull == D3DCULL_CCW && area < 0) || (cull == D3DCULL_CW && area > 0)) return;
    const Vertex* b = &b0;
    const Vertex* c = &c0;
    if (area < 0) {
        // With the area made positive, a centre inside has positive values on all three edges, so
        // one test serves both windings.
        std::swap(b, c);
        area = -area;
    }
    const Vertex* v[3] = {&a, b, c};
    // Edge i runs from v[i] to v[i+1]; a centre exactly on it counts only for top and left edges.
    double ex[3], ey[3];
    bool topLeft[3];
    for (int i = 0; i < 3; ++i) {
        const Vertex* p = v[i];
        const Vertex* q = v[(i + 1) % 3];
        ex[i] = q->x - p->x;
        ey[i] = q->y - p->y;
        // Neighbouring triangles of one winding run along their shared edge in opposite
        // directions, and only one direction counts as top or left. A centre on that edge is
        // therefore drawn once, with neither a gap nor a double blend.
        topLeft[i] = (ey[i] == 0 && ex[i] > 0) || ey[i] < 0;
    }
    double minX = std::min({a.x, b->x, c->x}), maxX = std::max({a.x, b->x, c->x});
    double minY = std::min({a.y, b->y, c->y}), maxY = std::max({a.y, b->y, c->y});
    // The first and last centres inside the bounds: 2.3 to 5.2 gives pixels 2 to 4, with centres
    // 2.5 to 4.5. Clamping to the viewport may leave an empty range, and the loops then do
    // nothing.
    long x0 = std::max(static_cast<long>(viewport_.X), static_cast<long>(std::ceil(minX - 0.5)));
    long x1 = std::min(static_cast<long>(viewport_.X + viewport_.Width) - 1, static_cast<long>(std::floor(maxX - 0.5)));
    long y0 = std::max(static_cast<long>(viewport_.Y), static_cast<long>(std::ceil(minY - 0.5)));
    long y1 = std::min(static_cast<long>(viewport_.Y + viewport_.Height) - 1, static_cast<long>(std::floor(maxY - 0.5)));

    const DWORD* rs = renderStates_;
    const double invArea = 1.0 / area;
    bool zTest = rs[D3DRS_ZENABLE] && depth_;
    bool zWrite = zTest && rs[D3DRS_ZWRITEENABLE];
    // A true result means the triangle has been dealt with; otherwise the general loop below draws
    // it.
    if (fastPaths_ && FastRows(v, ex, ey, topLeft, x0, x1, y0, y1, invArea)) return;
    const double vx[3] = {a.x, b->x, c->x}, vy[3] = {a.y, b->y, c->y};
    for (long y = y0; y <= y1; ++y) {
        double py = y + 0.5;
        long from = x0, to = x1;
        if (fastPaths_) RowSpan(vx, vy, ex, ey, topLeft, x0, x1, py, &from, &to);
        float* depth = zTest && from <= to ? DepthRow(static_cast<UINT>(y)) : nullptr;
        for (long x = from; x <= to; ++x) {
            double px = x + 0.5;
            double e[3];
            bool inside = true;
            for (int i = 0; i < 3 && inside; ++i) {
                // Twice the area of the triangle between this edge and the centre. The three
                // values add up to area, so multiplying by invArea gives weights that sum to one.
                e[i] = ex[i] * (py - v[i]->y) - ey[i] * (px - v[i]->x);
                inside = e[i] > 0 || (e[i] == 0 && topLeft[i]);
            }
            if (!inside) continue;
            // Barycentric weights: the edge opposite a vertex measures its share.
            double w0 = e[1] * invArea, w1 = e[2] * invArea, w2 = e[0] * invArea;
            float z = 0.0f;
            // Projected depth is linear on the screen, so it must use the weights before the
            // perspective correction further down changes them.
            if (zTest || perspective_) z = static_cast<float>(w0 * a.z + w1 * b->z + w2 * c->z);
            if (perspective_ && !(z >= 0.0f && z <= 1.0f)) continue;
            if (zTest && !Compare(static_cast<D3DCMPFUNC>(rs[D3DRS_ZFUNC]), z, depth[x])) continue;
            double fog = 1.0;
            if (perspective_) {
                // Scales each weight by its vertex's q, which is 1 / w: weights 0.5 and 0.5 with q
                // 1 and 0.25 become 0.8 and 0.2, favouring the nearer vertex.
                double q0 = w0 * a.q, q1 = w1 * b->q, q2 = w2 * c->q, sum = q0 + q1 + q2;
                if (!(sum > 0.0)) continue;
                w0 = q0 / sum, w1 = q1 / sum, w2 = q2 / sum;
                if (rs[D3DRS_FOGENABLE])
                    fog = a.fog == b->fog && a.fog == c->fog ? a.fog : w0 * a.fog + w1 * b->fog + w2 * c->fog;
            }
            uint32_t src = Shade(a, *b, *c, w0, w1, w2);
            if (rs[D3DRS_SPECULARENABLE]) src = AddSpecular(src, a, *b, *c, w0, w1, w2);
            if (fog < 1.0) src = Fog(src, fog, fogColour_);
            uint32_t srcA = Channel(src, 24);
            // Rejecting here also skips the depth write, so cut-out parts of a texture do not hide
            // what is drawn behind them later.
            if (rs[D3DRS_ALPHATESTENABLE] &&
                !Compare(static_cast<D3DCMPFUNC>(rs[D3DRS_ALPHAFUNC]), srcA, rs[D3DRS_ALPHAREF] & 0xFF))
                continue;
            uint32_t out = src;
            if (rs[D3DRS_ALPHABLENDENABLE] && rs[D3DRS_SRCBLEND] == D3DBLEND_SRCALPHA &&
                rs[D3DRS_DESTBLEND] == D3DBLEND_INVSRCALPHA) {
                // At full alpha the formula returns src unchanged, so the back buffer need not be
                // read.
                if (srcA != 255) {
                    uint32_t dst = ReadPixel(backBuffer_, static_cast<UINT>(x), static_cast<UINT>(y));
                    out = 0;
                    for (int shift = 0; shift < 32; shift += 8)
                        out |= ((Channel(src, shift) * srcA + Channel(dst, shift) * (255 - srcA) + 127) / 255) << shift;
                }
            } else if (rs[D3DRS_ALPHABLENDENABLE]) {
                uint32_t dst = ReadPixel(backBuffer_, static_cast<UINT>(x), static_cast<UINT>(y));
                uint32_t dstA = Channel(dst, 24);
                out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    uint32_t s = Channel(src, shift), d = Channel(dst, shift);
                    uint32_t f = BlendFactor(rs[D3DRS_SRCBLEND], srcA, dstA, s, d);
                    uint32_t g = BlendFactor(rs[D3DRS_DESTBLEND], srcA, dstA, s, d);
                    // Factors may add up to more than one: with ONE and ONE, 200 and 100 give 300,
                    // which is capped at 255 to stay within the channel.
                    out |= std::min(255u, (s * f + d * g + 127) / 255) << shift;
                }
            }
            WritePixel(backBuffer_, static_cast<UINT>(x), static_cast<UINT>(y), out);
            if (zWrite) depth[x] = z;
        }
    }
}
