// MPEG audio: the polyphase synthesis filterbank. Each time slot of 32 subband samples goes
// through a 32-point DCT into a ring of 16 slots per channel; the 512-tap window then
// gives 32 PCM samples, truncated toward zero and clipped to 16 bits. The DCT, the window
// and the conversion run over the 32 values of a slot at once, in plain loops the compiler
// turns into vector code; a second build of them for AVX2 with FMA is chosen at start when
// the processor has them.
#include <bit>
#include <cmath>
#include <cstring>

#include "sound/mpegint.h"

namespace {

// The synthesis window D[i] x 65536 for i = 0..256; D[512 - i] mirrors D[i], and the sign
// of D flips in every second block of 64.
constexpr int32_t kWindow[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,
    -3,     -3,     -4,     -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,
    -10,    -11,    -13,    -14,    -16,    -17,    -19,    -21,    -24,    -26,    -29,
    -31,    -35,    -38,    -41,    -45,    -49,    -53,    -58,    -63,    -68,    -73,
    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,   -132,   -139,   -147,
    -154,   -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   -213,   -218,
    -222,   -225,   -227,   -228,   -228,   -227,   -224,   -221,   -215,   -208,   -200,
    -189,   -177,   -163,   -146,   -127,   -106,   -83,    -57,    -29,    2,      36,
    72,     111,    153,    197,    244,    294,    347,    401,    459,    519,    581,
    645,    711,    779,    848,    919,    991,    1064,   1137,   1210,   1283,   1356,
    1428,   1498,   1567,   1634,   1698,   1759,   1817,   1870,   1919,   1962,   2001,
    2032,   2057,   2075,   2085,   2087,   2080,   2063,   2037,   2000,   1952,   1893,
    1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,    794,    605,    402,
    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,
    -3004,  -3351,  -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,
    -6935,  -7271,  -7597,  -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,
    -9727,  -9838,  -9916,  -9959,  -9966,  -9935,  -9863,  -9750,  -9592,  -9389,  -9139,
    -8840,  -8492,  -8092,  -7640,  -7134,  -6574,  -5959,  -5288,  -4561,  -3776,  -2935,
    -2037,  -1082,  -70,    998,    2122,   3300,   4533,   5818,   7154,   8540,   9975,
    11455,  12980,  14548,  16155,  17799,  19478,  21189,  22929,  24694,  26482,  28289,
    30112,  31947,  33791,  35640,  37489,  39336,  41176,  43006,  44821,  46617,  48390,
    50137,  51853,  53534,  55178,  56778,  58333,  59838,  61289,  62684,  64019,  65290,
    66494,  67629,  68692,  69679,  70590,  71420,  72169,  72835,  73415,  73908,  74313,
    74630,  74856,  74992,  75038,
};

// The ring keeps its 32 values of a slot (and the window its factors) in the order of the
// output samples j = 0, 2, ..., 30, 1, 3, ..., 31. Sample j reads DCT output X[m] of a parity
// equal to j's, where X[m] = sum x[k] cos(pi m (2k + 1) / 64), so with u = x[k] + x[31 - k]
// and d = x[k] - x[31 - k] the first 16 values of a slot come from u alone and the last 16
// from d alone: four 16 x 16 products. gDct[k] holds, for u[k] and then d[k], the factors of
// the even-age values, then those of the odd-age values.
alignas(32) float gDct[16][2][2][16];

// Window factors by age s of a ring slot and sample position (the V vector's symmetry
// folded in).
alignas(32) float gWin[16][32];

// One slot of 32 subband samples: the DCT into the ring at `pos` (in both orders), the
// 16-tap window over the ring and the 16-bit samples at out[j * 2 * kChannels] (little-endian).
template <bool kFused, int kChannels>
__attribute__((always_inline)) inline void SynthSlot(const float* x, float (*ring)[2][32], int pos, uint8_t* out) {
    float u[16], d[16];
    for (int k = 0; k < 16; ++k) {
        u[k] = x[k] + x[31 - k];
        d[k] = x[k] - x[31 - k];
    }
    float even[2][16] = {}, odd[2][16] = {};  // by age parity: the u half, the d half
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 16; ++i) {
            even[0][i] = mpegMulAdd<kFused>(even[0][i], gDct[k][0][0][i], u[k]);
            even[1][i] = mpegMulAdd<kFused>(even[1][i], gDct[k][0][1][i], u[k]);
            odd[0][i] = mpegMulAdd<kFused>(odd[0][i], gDct[k][1][0][i], d[k]);
            odd[1][i] = mpegMulAdd<kFused>(odd[1][i], gDct[k][1][1][i], d[k]);
        }
    }
    for (int a = 0; a < 2; ++a)
        for (int i = 0; i < 16; ++i) {
            ring[pos][a][i] = even[a][i];
            ring[pos][a][16 + i] = odd[a][i];
        }
    float sum[32] = {};
    for (int s = 0; s < 16; ++s) {
        const float* r = ring[(pos + s) & 15][s & 1];
        const float* w = gWin[s];
        for (int p = 0; p < 32; ++p) sum[p] = mpegMulAdd<kFused>(sum[p], w[p], r[p]);
    }
    int16_t pcm[32];
    for (int p = 0; p < 32; ++p) {
        float c = sum[p] > -32768.0f ? sum[p] : -32768.0f;
        c = c < 32767.0f ? c : 32767.0f;
        pcm[p] = int16_t(c);  // toward zero
    }
    for (int p = 0; p < 32; ++p) {
        int j = p < 16 ? 2 * p : 2 * (p - 16) + 1;
        uint8_t* o = out + j * 2 * kChannels;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(o, &pcm[p], 2);
        } else {
            o[0] = uint8_t(pcm[p] & 0xFF);
            o[1] = uint8_t((pcm[p] >> 8) & 0xFF);
        }
    }
}

using SynthSlotFn = void (*)(const float*, float (*)[2][32], int, uint8_t*);

template <int kChannels>
void SynthPlain(const float* x, float (*ring)[2][32], int pos, uint8_t* out) {
    SynthSlot<false, kChannels>(x, ring, pos, out);
}

#if defined(__x86_64__) || defined(__i386__)
template <int kChannels>
__attribute__((target("avx2,fma"))) void SynthAvx2(const float* x, float (*ring)[2][32], int pos, uint8_t* out) {
    SynthSlot<true, kChannels>(x, ring, pos, out);
}
#endif

SynthSlotFn gSynthSlot[2] = {SynthPlain<1>, SynthPlain<2>};  // by channels - 1

}  // namespace

void mpegInitSynth() {
    const double pi = 3.14159265358979323846;
    for (int p = 0; p < 32; ++p) {
        int j = p < 16 ? 2 * p : 2 * (p - 16) + 1;  // the sample at position p
        for (int s = 0; s < 16; ++s) {
            double w = mpegSynthWindow(32 * s + j);
            double sign;
            if (s % 2 == 0) {  // V[j]
                sign = j < 16 ? 1 : (j == 16 ? 0 : -1);
            } else {  // V[32 + j]
                sign = -1;
            }
            gWin[s][p] = float(w * sign);
        }
        // The DCT output sample j reads at even and at odd ages.
        int m[2] = {j < 16 ? 16 + j : (j == 16 ? 0 : 48 - j), j < 16 ? 16 - j : j - 16};
        for (int a = 0; a < 2; ++a)
            for (int k = 0; k < 16; ++k)
                gDct[k][p / 16][a][p % 16] = float(std::cos(pi * m[a] * (2 * k + 1) / 64));
    }
#if defined(__x86_64__) || defined(__i386__)
    if (mpegHasAvx2Fma()) {
        gSynthSlot[0] = SynthAvx2<1>;
        gSynthSlot[1] = SynthAvx2<2>;
    }
#endif
}

double mpegSynthWindow(int i) {
    double d = kWindow[i <= 256 ? i : 512 - i] / 65536.0;
    return (i >> 6) & 1 ? -d : d;
}

void mpegSynthReset(MpegStream* s) {
    std::memset(s->ring, 0, sizeof s->ring);
    s->ringPos[0] = s->ringPos[1] = 0;
}

void mpegSynth(MpegStream* st, const float (*slots)[32], int nslots, int ch, int stride, uint8_t* out) {
    float (*ring)[2][32] = st->ring[ch];
    int pos = st->ringPos[ch];
    SynthSlotFn slot = gSynthSlot[stride == 2];
    for (int t = 0; t < nslots; ++t) {
        slot(slots[t], ring, pos, out + (t * 32 * stride + ch) * 2);
        pos = (pos - 1) & 15;
    }
    st->ringPos[ch] = pos;
}
