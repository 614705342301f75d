// MPEG audio: the polyphase synthesis filterbank. Each time slot of 32 subband samples goes
// through a fast 32-point DCT into a ring of 16 slots per channel; the 512-tap window then
// gives 32 PCM samples, truncated toward zero and clipped to 16 bits.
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

// DCT butterfly factors 0.5 / cos((2k + 1) pi / (4n)) for n = 16, 8, 4, 2, 1.
float gDctFactor[31];
const float* gDctHalf[5];  // by log2(n): the n factors of a transform of 2n points

// Output sample j of a slot sums, over the 16 slots s in the ring, window[j][s] times the
// DCT value ringIndex[j][s & 1] of slot s (the V vector's symmetry folded in).
float gWin[32][16];
int gIndex[32][2];

// X[m] = sum x[k] cos(pi m (2k + 1) / (2n)), n a power of two up to 32 (Lee's recursion).
void Dct(const float* x, float* out, int n, int level) {
    if (n == 1) {
        out[0] = x[0];
        return;
    }
    int h = n / 2;
    float a[16] = {}, b[16] = {}, ta[16], tb[16];  // cleared: only the first h are used
    const float* f = gDctHalf[level - 1];
    for (int k = 0; k < h; ++k) {
        a[k] = x[k] + x[n - 1 - k];
        b[k] = (x[k] - x[n - 1 - k]) * f[k];
    }
    Dct(a, ta, h, level - 1);
    Dct(b, tb, h, level - 1);
    for (int m = 0; m < h; ++m) {
        out[2 * m] = ta[m];
        out[2 * m + 1] = tb[m] + (m + 1 < h ? tb[m + 1] : 0.0f);
    }
}

inline int16_t ToSample(float v) {
    if (v >= 32767.0f) return 32767;
    if (v > -32768.0f) return int16_t(v);  // toward zero
    return -32768;
}

}  // namespace

void mpegInitSynth() {
    const double pi = 3.14159265358979323846;
    int at = 0;
    for (int l = 4; l >= 0; --l) {
        int n = 1 << l;  // 16, 8, 4, 2, 1
        gDctHalf[l] = gDctFactor + at;
        for (int k = 0; k < n; ++k)
            gDctFactor[at++] = float(0.5 / std::cos((2 * k + 1) * pi / (4 * n)));
    }
    for (int j = 0; j < 32; ++j) {
        for (int s = 0; s < 16; ++s) {
            int i = 32 * s + j;
            double d = kWindow[i <= 256 ? i : 512 - i] / 65536.0;
            if ((i >> 6) & 1) d = -d;
            double sign;
            if (s % 2 == 0) {  // V[j]
                sign = j < 16 ? 1 : (j == 16 ? 0 : -1);
            } else {  // V[32 + j]
                sign = -1;
            }
            gWin[j][s] = float(d * sign);
        }
        gIndex[j][0] = j < 16 ? 16 + j : (j == 16 ? 0 : 48 - j);
        gIndex[j][1] = j < 16 ? 16 - j : j - 16;
    }
}

void mpegSynthReset(MpegStream* s) {
    std::memset(s->ring, 0, sizeof s->ring);
    s->ringPos[0] = s->ringPos[1] = 0;
}

void mpegSynth(MpegStream* st, const float (*slots)[32], int nslots, int ch, int stride,
               uint8_t* out) {
    float* ring = st->ring[ch];
    int pos = st->ringPos[ch];
    for (int t = 0; t < nslots; ++t) {
        Dct(slots[t], ring + pos, 32, 5);
        uint8_t* o = out + (t * 32 * stride + ch) * 2;
        for (int j = 0; j < 32; ++j) {
            const float* w = gWin[j];
            int i0 = gIndex[j][0], i1 = gIndex[j][1];
            float sum = 0.0f;
            for (int s = 0; s < 16; s += 2) {
                sum += w[s] * ring[((pos + 32 * s) & 511) + i0];
                sum += w[s + 1] * ring[((pos + 32 * (s + 1)) & 511) + i1];
            }
            int16_t v = ToSample(sum);
            o[0] = uint8_t(v & 0xFF);
            o[1] = uint8_t((v >> 8) & 0xFF);
            o += stride * 2;
        }
        pos = (pos - 32) & 511;
    }
    st->ringPos[ch] = pos;
}
