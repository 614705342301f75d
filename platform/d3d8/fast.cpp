// The fast paths of the rasteriser: the quad most sprites are (an axis-aligned rectangle of
// one colour and one depth whose texture maps one texel to one pixel), and pre-transformed
// triangles, each drawn a row at a time by a kernel chosen once per state combination. They
// write what the general rasteriser writes, bit for bit, and decline what they cannot.
#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/d3d8/d3d8_internal.h"

using namespace d3d8;

namespace {

// What every pixel of one quad shares.
struct QuadPixels {
    uint32_t force;  // channels the stage takes from the diffuse colour: the texel's are set to 255
    uint32_t mul;    // per channel what the texel is multiplied by (255 leaves it)
    int alphaLo, alphaHi;  // the alpha test passes lo <= source alpha <= hi
    float z;
};

// Each channel of s times that of mul, as the stage's modulate rounds it.
uint32_t Modulate(uint32_t s, uint32_t mul) {
    if (mul == 0xFFFFFFFFu) return s;
    uint32_t m = 0;
    for (int shift = 0; shift < 32; shift += 8) m |= Mul8(Channel(s, shift), Channel(mul, shift)) << shift;
    return m;
}

template <DWORD F>
bool DepthPasses(float z, float d) {
    switch (F) {
    case D3DCMP_LESS: return z < d;
    case D3DCMP_EQUAL: return z == d;
    case D3DCMP_LESSEQUAL: return z <= d;
    case D3DCMP_GREATER: return z > d;
    case D3DCMP_NOTEQUAL: return z != d;
    case D3DCMP_GREATEREQUAL: return z >= d;
    default: return true;
    }
}

bool DepthPasses(DWORD f, float z, float d) {
    switch (f) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return DepthPasses<D3DCMP_LESS>(z, d);
    case D3DCMP_EQUAL: return DepthPasses<D3DCMP_EQUAL>(z, d);
    case D3DCMP_LESSEQUAL: return DepthPasses<D3DCMP_LESSEQUAL>(z, d);
    case D3DCMP_GREATER: return DepthPasses<D3DCMP_GREATER>(z, d);
    case D3DCMP_NOTEQUAL: return DepthPasses<D3DCMP_NOTEQUAL>(z, d);
    case D3DCMP_GREATEREQUAL: return DepthPasses<D3DCMP_GREATEREQUAL>(z, d);
    default: return true;
    }
}

// ZF: depth test (ALWAYS: none); M: the texel is multiplied; B: source alpha over the
// destination; ZW: depth written where drawn; ZA: a depth for each pixel, else q.z for all.
template <DWORD ZF, bool M, bool B, bool ZW>
void OnePixel(const QuadPixels& q, uint32_t texel, uint32_t* dst, float* depth, float z) {
    uint32_t s = texel | q.force;
    if (M) s = Modulate(s, q.mul);
    const int a = static_cast<int>(s >> 24);
    if (a < q.alphaLo || a > q.alphaHi) return;
    if (ZF != D3DCMP_ALWAYS && !DepthPasses<ZF>(z, *depth)) return;
    if (B) {
        const uint32_t d = *dst, ua = static_cast<uint32_t>(a);
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8)
            out |= ((Channel(s, shift) * ua + Channel(d, shift) * (255 - ua) + 127) / 255) << shift;
        s = out;
    }
    *dst = s | 0xFF000000u;
    if (ZW) *depth = z;
}

#if defined(__SSE2__)
// x / 255 in each 16-bit lane (exact for every 16-bit x).
inline __m128i Div255x4(__m128i x) { return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(-32639)), 7); }

// (x * y + 127) / 255 in each 16-bit lane of 8-bit values.
inline __m128i Mul8x4(__m128i x, __m128i y) { return Div255x4(_mm_add_epi16(_mm_mullo_epi16(x, y), _mm_set1_epi16(127))); }

// (s * a + d * (255 - a) + 127) / 255 in each 16-bit lane of 8-bit values; the sum is formed
// as d * 255 + (s - d) * a + 127, which wraps in between but ends in 0..65152.
inline __m128i Overx4(__m128i s, __m128i d, __m128i a) {
    const __m128i d255 = _mm_sub_epi16(_mm_slli_epi16(d, 8), d);
    return Div255x4(_mm_add_epi16(_mm_add_epi16(d255, _mm_mullo_epi16(_mm_sub_epi16(s, d), a)), _mm_set1_epi16(127)));
}

template <DWORD F>
__m128 DepthMask(__m128 z, __m128 d) {
    switch (F) {
    case D3DCMP_LESS: return _mm_cmplt_ps(z, d);
    case D3DCMP_EQUAL: return _mm_cmpeq_ps(z, d);
    case D3DCMP_LESSEQUAL: return _mm_cmple_ps(z, d);
    case D3DCMP_GREATER: return _mm_cmpgt_ps(z, d);
    case D3DCMP_NOTEQUAL: return _mm_cmpneq_ps(z, d);
    case D3DCMP_GREATEREQUAL: return _mm_cmpge_ps(z, d);
    default: return _mm_castsi128_ps(_mm_set1_epi32(-1));
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define PAVO_WIDE __attribute__((target("avx2")))
#include <immintrin.h>

// The same as Run below, eight pixels at a time on processors with AVX2.
const bool kWide = __builtin_cpu_supports("avx2");

PAVO_WIDE inline __m256i Div255x8(__m256i x) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(-32639)), 7);
}
PAVO_WIDE inline __m256i Mul8x8(__m256i x, __m256i y) {
    return Div255x8(_mm256_add_epi16(_mm256_mullo_epi16(x, y), _mm256_set1_epi16(127)));
}
PAVO_WIDE inline __m256i Overx8(__m256i s, __m256i d, __m256i a) {
    const __m256i d255 = _mm256_sub_epi16(_mm256_slli_epi16(d, 8), d);
    return Div255x8(_mm256_add_epi16(_mm256_add_epi16(d255, _mm256_mullo_epi16(_mm256_sub_epi16(s, d), a)),
                                     _mm256_set1_epi16(127)));
}

template <DWORD F>
PAVO_WIDE inline __m256 DepthMaskx8(__m256 z, __m256 d) {
    switch (F) {
    case D3DCMP_LESS: return _mm256_cmp_ps(z, d, _CMP_LT_OQ);
    case D3DCMP_EQUAL: return _mm256_cmp_ps(z, d, _CMP_EQ_OQ);
    case D3DCMP_LESSEQUAL: return _mm256_cmp_ps(z, d, _CMP_LE_OQ);
    case D3DCMP_GREATER: return _mm256_cmp_ps(z, d, _CMP_GT_OQ);
    case D3DCMP_NOTEQUAL: return _mm256_cmp_ps(z, d, _CMP_NEQ_UQ);
    case D3DCMP_GREATEREQUAL: return _mm256_cmp_ps(z, d, _CMP_GE_OQ);
    default: return _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    }
}

// Returns how many pixels it drew: a multiple of eight.
template <DWORD ZF, bool M, bool B, bool ZW, bool ZA>
PAVO_WIDE long RunWide(const QuadPixels& q, const uint32_t* tex, uint32_t* dst, float* depth, const float* zs, long n) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF), force = _mm256_set1_epi32(static_cast<int>(q.force));
    const __m256i mulRB = _mm256_set1_epi32(static_cast<int>(q.mul & 0x00FF00FFu));
    const __m256i mulGA = _mm256_set1_epi32(static_cast<int>((q.mul >> 8) & 0x00FF00FFu));
    const __m256i lo = _mm256_set1_epi32(q.alphaLo - 1), hi = _mm256_set1_epi32(q.alphaHi + 1);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256 zq = _mm256_set1_ps(q.z);
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 zv = ZA ? _mm256_loadu_ps(zs + i) : zq;
        __m256i s = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tex + i)), force);
        __m256i sRB = _mm256_and_si256(s, low), sGA = _mm256_and_si256(_mm256_srli_epi32(s, 8), low);
        if (M) {
            sRB = Mul8x8(sRB, mulRB);
            sGA = Mul8x8(sGA, mulGA);
            s = _mm256_or_si256(sRB, _mm256_slli_epi32(sGA, 8));
        }
        const __m256i a = _mm256_srli_epi32(s, 24);
        __m256i pass = _mm256_and_si256(_mm256_cmpgt_epi32(a, lo), _mm256_cmpgt_epi32(hi, a));
        __m256 dz = zv;
        if (ZF != D3DCMP_ALWAYS || ZW) dz = _mm256_loadu_ps(depth + i);
        if (ZF != D3DCMP_ALWAYS) pass = _mm256_and_si256(pass, _mm256_castps_si256(DepthMaskx8<ZF>(zv, dz)));
        if (_mm256_testz_si256(pass, pass)) continue;
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i out = s;
        if (B) {
            const __m256i a2 = _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
            const __m256i dRB = _mm256_and_si256(d, low), dGA = _mm256_and_si256(_mm256_srli_epi32(d, 8), low);
            out = _mm256_or_si256(Overx8(sRB, dRB, a2), _mm256_slli_epi32(Overx8(sGA, dGA, a2), 8));
        }
        out = _mm256_blendv_epi8(d, _mm256_or_si256(out, opaque), pass);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
        if (ZW) _mm256_storeu_ps(depth + i, _mm256_blendv_ps(dz, zv, _mm256_castsi256_ps(pass)));
    }
    return i;
}
#endif

// n pixels of one row: texels (and with ZA depths) in, destination colour and depth updated.
template <DWORD ZF, bool M, bool B, bool ZW, bool ZA>
void Run(const QuadPixels& q, const uint32_t* tex, uint32_t* dst, float* depth, const float* zs, long n) {
    long i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kWide) i = RunWide<ZF, M, B, ZW, ZA>(q, tex, dst, depth, zs, n);
#endif
#if defined(__SSE2__)
    // Four pixels at a time, each split into its blue-red and green-alpha channel pairs.
    const __m128i low = _mm_set1_epi32(0x00FF00FF), force = _mm_set1_epi32(static_cast<int>(q.force));
    const __m128i mulRB = _mm_set1_epi32(static_cast<int>(q.mul & 0x00FF00FFu));
    const __m128i mulGA = _mm_set1_epi32(static_cast<int>((q.mul >> 8) & 0x00FF00FFu));
    const __m128i lo = _mm_set1_epi32(q.alphaLo - 1), hi = _mm_set1_epi32(q.alphaHi + 1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128 zq = _mm_set1_ps(q.z);
    for (; i + 4 <= n; i += 4) {
        const __m128 zv = ZA ? _mm_loadu_ps(zs + i) : zq;
        __m128i s = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(tex + i)), force);
        __m128i sRB = _mm_and_si128(s, low), sGA = _mm_and_si128(_mm_srli_epi32(s, 8), low);
        if (M) {
            sRB = Mul8x4(sRB, mulRB);
            sGA = Mul8x4(sGA, mulGA);
            s = _mm_or_si128(sRB, _mm_slli_epi32(sGA, 8));
        }
        const __m128i a = _mm_srli_epi32(s, 24);
        __m128i pass = _mm_and_si128(_mm_cmpgt_epi32(a, lo), _mm_cmplt_epi32(a, hi));
        __m128 dz = zv;
        if (ZF != D3DCMP_ALWAYS || ZW) dz = _mm_loadu_ps(depth + i);
        if (ZF != D3DCMP_ALWAYS) pass = _mm_and_si128(pass, _mm_castps_si128(DepthMask<ZF>(zv, dz)));
        if (_mm_movemask_epi8(pass) == 0) continue;
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i out = s;
        if (B) {
            const __m128i a2 = _mm_or_si128(a, _mm_slli_epi32(a, 16));
            const __m128i dRB = _mm_and_si128(d, low), dGA = _mm_and_si128(_mm_srli_epi32(d, 8), low);
            out = _mm_or_si128(Overx4(sRB, dRB, a2), _mm_slli_epi32(Overx4(sGA, dGA, a2), 8));
        }
        out = _mm_or_si128(out, opaque);
        out = _mm_or_si128(_mm_and_si128(pass, out), _mm_andnot_si128(pass, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
        if (ZW) {
            const __m128 p = _mm_castsi128_ps(pass);
            _mm_storeu_ps(depth + i, _mm_or_ps(_mm_and_ps(p, zv), _mm_andnot_ps(p, dz)));
        }
    }
#endif
    for (; i < n; ++i) OnePixel<ZF, M, B, ZW>(q, tex[i], dst + i, depth ? depth + i : nullptr, ZA ? zs[i] : q.z);
}

using RunFn = void (*)(const QuadPixels&, const uint32_t*, uint32_t*, float*, const float*, long);

template <DWORD ZF, bool M, bool B>
RunFn PickRun(bool zw, bool za) {
    if (zw) return za ? Run<ZF, M, B, true, true> : Run<ZF, M, B, true, false>;
    return za ? Run<ZF, M, B, false, true> : Run<ZF, M, B, false, false>;
}

template <DWORD ZF>
RunFn PickRun(bool m, bool b, bool zw, bool za) {
    if (m) return b ? PickRun<ZF, true, true>(zw, za) : PickRun<ZF, true, false>(zw, za);
    return b ? PickRun<ZF, false, true>(zw, za) : PickRun<ZF, false, false>(zw, za);
}

// One kernel per state combination.
RunFn PickRun(DWORD zFunc, bool m, bool b, bool zw, bool za) {
    switch (zFunc) {
    case D3DCMP_LESS: return PickRun<D3DCMP_LESS>(m, b, zw, za);
    case D3DCMP_EQUAL: return PickRun<D3DCMP_EQUAL>(m, b, zw, za);
    case D3DCMP_LESSEQUAL: return PickRun<D3DCMP_LESSEQUAL>(m, b, zw, za);
    case D3DCMP_GREATER: return PickRun<D3DCMP_GREATER>(m, b, zw, za);
    case D3DCMP_NOTEQUAL: return PickRun<D3DCMP_NOTEQUAL>(m, b, zw, za);
    case D3DCMP_GREATEREQUAL: return PickRun<D3DCMP_GREATEREQUAL>(m, b, zw, za);
    default: return PickRun<D3DCMP_ALWAYS>(m, b, zw, za);
    }
}

// Where one channel group (colour or alpha) of the stage takes its value from.
enum class Source { Texel, Diffuse, Product, Other };

Source ArgSource(DWORD arg) {
    switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_TEXTURE: return Source::Texel;
    case D3DTA_DIFFUSE:
    case D3DTA_CURRENT: return Source::Diffuse;
    default: return Source::Other;
    }
}

Source OpSource(DWORD op, DWORD arg1, DWORD arg2) {
    switch (op) {
    case D3DTOP_SELECTARG1: return ArgSource(arg1);
    case D3DTOP_SELECTARG2: return ArgSource(arg2);
    case D3DTOP_MODULATE: {
        Source a = ArgSource(arg1), b = ArgSource(arg2);
        bool mixed = (a == Source::Texel && b == Source::Diffuse) || (a == Source::Diffuse && b == Source::Texel);
        return mixed ? Source::Product : Source::Other;
    }
    case D3DTOP_DISABLE: return Source::Diffuse;
    default: return Source::Other;
    }
}

// The alpha test as a range of passing alpha values; false for a test that is not one range.
bool AlphaRange(bool enabled, DWORD func, DWORD ref, QuadPixels* q) {
    const int r = static_cast<int>(ref & 0xFF);
    q->alphaLo = 0, q->alphaHi = 255;
    if (!enabled) return true;
    switch (func) {
    case D3DCMP_NEVER: q->alphaLo = 1, q->alphaHi = 0; return true;
    case D3DCMP_LESS: q->alphaHi = r - 1; return true;
    case D3DCMP_EQUAL: q->alphaLo = q->alphaHi = r; return true;
    case D3DCMP_LESSEQUAL: q->alphaHi = r; return true;
    case D3DCMP_GREATER: q->alphaLo = r + 1; return true;
    case D3DCMP_GREATEREQUAL: q->alphaLo = r; return true;
    case D3DCMP_NOTEQUAL: return false;
    default: return true;
    }
}

// A coordinate whose edge products the general rasteriser computes without rounding.
bool OnGrid(double c) { return std::fabs(c) <= 16384.0 && c * 256.0 == std::floor(c * 256.0); }

// The texel column or row of integer coordinate k under an addressing mode.
UINT Address(int64_t k, UINT n, DWORD mode) {
    if (mode == D3DTADDRESS_CLAMP) return static_cast<UINT>(k < 0 ? 0 : k >= n ? n - 1 : k);
    if ((n & (n - 1)) == 0) return static_cast<UINT>(k & (n - 1));
    int64_t m = k % static_cast<int64_t>(n);
    return static_cast<UINT>(m < 0 ? m + n : m);
}

// The whole texel coordinate of the first pixel centre along one axis: the texture must map
// one texel to one pixel there and no centre may lie near a texel boundary.
bool TexelStart(double x0, double x1, double u0, double u1, UINT n, int64_t* start) {
    if (!(std::fabs(u0) * n <= 1048576.0 && std::fabs(u1) * n <= 1048576.0)) return false;
    if ((u1 - u0) * n != x1 - x0) return false;
    const double at = u0 * n - x0 + 0.5, whole = std::floor(at), frac = at - whole;
    if (!(frac >= 1.0 / 1024 && frac <= 1.0 - 1.0 / 1024)) return false;
    *start = static_cast<int64_t>(whole);
    return true;
}

// What the kernels draw a primitive with, chosen once from the states.
struct Choice {
    QuadPixels q{};                         // force and the alpha range set
    uint32_t dmask = 0;                     // channels multiplied by the diffuse colour
    const D3DPixelStore* level = nullptr;  // null: the diffuse colour alone
    bool zTest = false, zWrite = false, blend = false;
    DWORD zFunc = D3DCMP_ALWAYS;
};

bool ApplySource(Source s, uint32_t mask, Choice* k) {
    switch (s) {
    case Source::Texel: return true;
    case Source::Diffuse: k->q.force |= mask, k->dmask |= mask; return true;
    case Source::Product: k->dmask |= mask; return true;
    default: return false;
    }
}

// False for states only the general rasteriser draws.
bool Choose(const DWORD* rs, const DWORD* st, IDirect3DTexture8* texture, const D3DPixelStore* target, bool depth,
            Choice* k) {
    if (target->format != D3DFMT_X8R8G8B8 || rs[D3DRS_SPECULARENABLE]) return false;
    k->zTest = rs[D3DRS_ZENABLE] && depth;
    k->zWrite = k->zTest && rs[D3DRS_ZWRITEENABLE];
    k->zFunc = k->zTest ? rs[D3DRS_ZFUNC] : D3DCMP_ALWAYS;
    if (!AlphaRange(rs[D3DRS_ALPHATESTENABLE], rs[D3DRS_ALPHAFUNC], rs[D3DRS_ALPHAREF], &k->q)) return false;
    k->blend = rs[D3DRS_ALPHABLENDENABLE];
    if (k->blend && (rs[D3DRS_SRCBLEND] != D3DBLEND_SRCALPHA || rs[D3DRS_DESTBLEND] != D3DBLEND_INVSRCALPHA))
        return false;
    k->level = texture ? texture->Level(0) : nullptr;
    if (!k->level || st[D3DTSS_COLOROP] == D3DTOP_DISABLE) {
        k->level = nullptr;
        k->q.force = k->dmask = 0xFFFFFFFFu;
        return true;
    }
    if (k->level->format == D3DFMT_R5G6B5) return false;
    if (k->level->format == D3DFMT_X8R8G8B8) k->q.force = 0xFF000000u;
    return ApplySource(OpSource(st[D3DTSS_COLOROP], st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2]), 0x00FFFFFFu, k) &&
           ApplySource(OpSource(st[D3DTSS_ALPHAOP], st[D3DTSS_ALPHAARG1], st[D3DTSS_ALPHAARG2]), 0xFF000000u, k);
}

// What the stage multiplies the texel's channels by for a diffuse colour.
uint32_t Multiplier(const Choice& k, uint32_t diffuse) { return (diffuse & k.dmask) | ~k.dmask; }

}  // namespace

bool IDirect3DDevice8::FastQuad(const Vertex* v) {
    Choice k;
    if (perspective_ || renderStates_[D3DRS_CULLMODE] == D3DCULL_CW ||
        !Choose(renderStates_, stageStates_[0], drawTexture_, backBuffer_, depth_ != nullptr, &k))
        return false;
    // Corners: 0 top left, 1 top right, 2 bottom left, 3 bottom right, as a strip has them.
    const double X0 = v[0].x, X1 = v[1].x, Y0 = v[0].y, Y1 = v[2].y;
    if (v[2].x != X0 || v[3].x != X1 || v[1].y != Y0 || v[3].y != Y1 || !(X0 < X1) || !(Y0 < Y1)) return false;
    if (!OnGrid(X0) || !OnGrid(X1) || !OnGrid(Y0) || !OnGrid(Y1)) return false;
    const uint32_t diffuse = v[0].diffuse;
    for (int i = 1; i < 4; ++i)
        if (v[i].diffuse != diffuse) return false;
    QuadPixels& q = k.q;
    q.z = static_cast<float>(v[0].z);
    if (k.zTest) {
        if (!std::isfinite(v[0].z)) return false;
        for (int i = 1; i < 4; ++i)
            if (v[i].z != v[0].z) return false;
        if (k.zFunc == D3DCMP_NEVER) return true;
    }
    q.mul = Multiplier(k, diffuse);
    const D3DPixelStore* level = k.level;
    const DWORD* st = stageStates_[0];
    int64_t tx = 0, ty = 0;
    if (level) {
        if (v[2].u != v[0].u || v[3].u != v[1].u || v[1].v != v[0].v || v[3].v != v[2].v) return false;
        if (!TexelStart(X0, X1, v[0].u, v[1].u, level->width, &tx) ||
            !TexelStart(Y0, Y1, v[0].v, v[2].v, level->height, &ty))
            return false;
    }

    const long xs = std::max(static_cast<long>(viewport_.X), static_cast<long>(std::ceil(X0 - 0.5)));
    const long xe = std::min(static_cast<long>(viewport_.X + viewport_.Width), static_cast<long>(std::ceil(X1 - 0.5)));
    const long ys = std::max(static_cast<long>(viewport_.Y), static_cast<long>(std::ceil(Y0 - 0.5)));
    const long ye = std::min(static_cast<long>(viewport_.Y + viewport_.Height), static_cast<long>(std::ceil(Y1 - 0.5)));
    if (xs >= xe || ys >= ye) return true;
    const long n = xe - xs;
    const RunFn run = PickRun(k.zFunc, q.mul != 0xFFFFFFFFu, k.blend, k.zWrite, false);

    uint32_t texels[kMaxSize];  // one row's texels where they are not one run of the texture
    const int64_t kx = tx + xs;
    const DWORD addressU = st[D3DTSS_ADDRESSU];
    bool contiguous = false;
    UINT first = 0;
    if (level) {
        first = Address(kx, level->width, addressU);
        contiguous = addressU == D3DTADDRESS_CLAMP ? kx >= 0 && kx + n <= level->width : first + n <= level->width;
    } else {
        std::fill_n(texels, n, 0u);
    }
    for (long y = ys; y < ye; ++y) {
        const uint32_t* tex = texels;
        if (level) {
            const int64_t ky = ty + y;
            const uint32_t* row = Row32(level, Address(ky, level->height, st[D3DTSS_ADDRESSV]));
            if (contiguous) {
                tex = row + first;
            } else {
                for (long i = 0; i < n; ++i) texels[i] = row[Address(kx + i, level->width, addressU)];
            }
        }
        run(q, tex, Row32(backBuffer_, static_cast<UINT>(y)) + xs,
            k.zTest ? DepthRow(static_cast<UINT>(y)) + xs : nullptr, nullptr, n);
    }
    return true;
}

bool IDirect3DDevice8::FastRows(const Vertex* const v[3], const double ex[3], const double ey[3],
                                const bool topLeft[3], long x0, long x1, long y0, long y1, double invArea) {
    Choice k;
    if (!Choose(renderStates_, stageStates_[0], drawTexture_, backBuffer_, depth_ != nullptr, &k)) return false;
    if (k.zFunc == D3DCMP_NEVER) return true;
    const Vertex &a = *v[0], &b = *v[1], &c = *v[2];
    const double vx[3] = {a.x, b.x, c.x}, vy[3] = {a.y, b.y, c.y};
    const bool gouraud =
        renderStates_[D3DRS_SHADEMODE] != D3DSHADE_FLAT && !(a.diffuse == b.diffuse && a.diffuse == c.diffuse);
    const bool perspective = perspective_, fogged = perspective_ && renderStates_[D3DRS_FOGENABLE];
    const DWORD* st = stageStates_[0];
    const D3DPixelStore* level = k.level;
    const uint32_t force = k.q.force, flatMul = Multiplier(k, a.diffuse);
    k.q.force = 0;  // the row's colours come in final
    const RunFn run = PickRun(k.zFunc, false, k.blend, k.zWrite, k.zTest);
    uint32_t colours[kMaxSize];
    float zs[kMaxSize];
    for (long y = y0; y <= y1; ++y) {
        const double py = y + 0.5;
        long from, to;
        RowSpan(vx, vy, ex, ey, topLeft, x0, x1, py, &from, &to);
        uint32_t* dst = Row32(backBuffer_, static_cast<UINT>(y));
        float* depth = k.zTest && from <= to ? DepthRow(static_cast<UINT>(y)) : nullptr;
        long start = from;  // of the run of pixels gathered for the kernel
        auto flush = [&](long end) {
            if (end > start) run(k.q, colours, dst + start, depth ? depth + start : nullptr, zs, end - start);
        };
        for (long x = from; x <= to; ++x) {
            // What the general rasteriser computes for the pixel, in its order.
            const double px = x + 0.5;
            double e[3];
            for (int i = 0; i < 3; ++i) e[i] = ex[i] * (py - vy[i]) - ey[i] * (px - vx[i]);
            double w0 = e[1] * invArea, w1 = e[2] * invArea, w2 = e[0] * invArea;
            float z = 0.0f;
            if (k.zTest || perspective) z = static_cast<float>(w0 * a.z + w1 * b.z + w2 * c.z);
            double fog = 1.0;
            // A pixel left out (outside 0..1 in depth, behind, or of no weight) ends a run.
            if ((perspective && !(z >= 0.0f && z <= 1.0f)) || (k.zTest && !DepthPasses(k.zFunc, z, depth[x]))) {
                flush(x);
                start = x + 1;
                continue;
            }
            if (perspective) {
                double q0 = w0 * a.q, q1 = w1 * b.q, q2 = w2 * c.q, sum = q0 + q1 + q2;
                if (!(sum > 0.0)) {
                    flush(x);
                    start = x + 1;
                    continue;
                }
                w0 = q0 / sum, w1 = q1 / sum, w2 = q2 / sum;
                if (fogged) fog = a.fog == b.fog && a.fog == c.fog ? a.fog : w0 * a.fog + w1 * b.fog + w2 * c.fog;
            }
            uint32_t diffuse = a.diffuse;
            if (gouraud) diffuse = Gouraud(a.diffuse, b.diffuse, c.diffuse, w0, w1, w2);
            uint32_t s = diffuse;
            if (level) {
                const double u = w0 * a.u + w1 * b.u + w2 * c.u, t = w0 * a.v + w1 * b.v + w2 * c.v;
                s = Row32(level, TexelIndex(t, level->height, st[D3DTSS_ADDRESSV]))
                        [TexelIndex(u, level->width, st[D3DTSS_ADDRESSU])];
                s = Modulate(s | force, gouraud ? Multiplier(k, diffuse) : flatMul);
            }
            if (fog < 1.0) s = Fog(s, fog, fogColour_);
            colours[x - start] = s;
            zs[x - start] = z;
        }
        flush(to + 1);
    }
    return true;
}
