// MPEG audio Layers I and II: bit allocation, scale factors and sample requantisation,
// handing 12 or 36 time slots of 32 subband samples per channel to the synthesis. Values
// come out 32768 times the standard's, the 16-bit output scale.
#include <cmath>
#include <cstring>

#include "sound/mpegint.h"

namespace {

// Quantisation classes of Layer II: steps, bits per code, grouped (three samples a code).
struct L2Class {
    // Odd in every class, so the middle code stands for zero.
    int32_t steps;
    int8_t bits;
    int8_t grouped;
};
// Grouping saves bits: three 9-step samples have 729 combinations and fit 10 bits, where separate
// codes would take 12. The order must match the enum below, whose values index this table and
// gClassFactor.
constexpr L2Class kClasses[17] = {
    {3, 5, 1},       {5, 7, 1},       {7, 3, 0},       {9, 10, 1},      {15, 4, 0},
    {31, 5, 0},      {63, 6, 0},      {127, 7, 0},     {255, 8, 0},     {511, 9, 0},
    {1023, 10, 0},   {2047, 11, 0},   {4095, 12, 0},   {8191, 13, 0},   {16383, 14, 0},
    {32767, 15, 0},  {65535, 16, 0},
};
enum { Q3, Q5, Q7, Q9, Q15, Q31, Q63, Q127, Q255, Q511, Q1023, Q2047, Q4095, Q8191, Q16383,
       Q32767, Q65535, QNONE = -1 };

// Rows of allocation: the index width and the class of each index (index 0 = none).
struct L2Row {
    int8_t width;
    // Only the first 2^width entries can be reached. The unlisted rest of a narrow row is 0, which
    // is Q3 and not QNONE, so width and list must agree.
    int8_t cls[16];
};
constexpr L2Row kRowA0 = {4, {QNONE, Q3, Q7, Q15, Q31, Q63, Q127, Q255, Q511, Q1023, Q2047,
                              Q4095, Q8191, Q16383, Q32767, Q65535}};
constexpr L2Row kRowA1 = {4, {QNONE, Q3, Q5, Q7, Q9, Q15, Q31, Q63, Q127, Q255, Q511, Q1023,
                              Q2047, Q4095, Q8191, Q65535}};
constexpr L2Row kRowA2 = {3, {QNONE, Q3, Q5, Q7, Q9, Q15, Q31, Q65535}};
constexpr L2Row kRowA3 = {2, {QNONE, Q3, Q5, Q65535}};
constexpr L2Row kRowC0 = {4, {QNONE, Q3, Q5, Q9, Q15, Q31, Q63, Q127, Q255, Q511, Q1023,
                              Q2047, Q4095, Q8191, Q16383, Q32767}};
constexpr L2Row kRowC1 = {3, {QNONE, Q3, Q5, Q9, Q15, Q31, Q63, Q127}};
constexpr L2Row kRowL0 = {4, {QNONE, Q3, Q5, Q7, Q9, Q15, Q31, Q63, Q127, Q255, Q511, Q1023,
                              Q2047, Q4095, Q8191, Q16383}};
constexpr L2Row kRowL2 = {2, {QNONE, Q3, Q5, Q9}};

// The allocation tables: a, b, c, d of MPEG-1 and the one of the lower sample rates.
struct L2Table {
    // Rows from sblimit on are null pointers; loops over the rows must stop here.
    int32_t sblimit;
    const L2Row* row[30];
};
#define A0 &kRowA0
#define A1 &kRowA1
#define A2 &kRowA2
#define A3 &kRowA3
#define C0 &kRowC0
#define C1 &kRowC1
#define L0 &kRowL0
#define L2 &kRowL2
constexpr L2Table kTables[5] = {
    {27, {A0, A0, A0, A1, A1, A1, A1, A1, A1, A1, A1, A2, A2, A2, A2, A2, A2, A2, A2, A2,
          A2, A2, A2, A3, A3, A3, A3}},
    {30, {A0, A0, A0, A1, A1, A1, A1, A1, A1, A1, A1, A2, A2, A2, A2, A2, A2, A2, A2, A2,
          A2, A2, A2, A3, A3, A3, A3, A3, A3, A3}},
    {8, {C0, C0, C1, C1, C1, C1, C1, C1}},
    {12, {C0, C0, C1, C1, C1, C1, C1, C1, C1, C1, C1, C1}},
    {30, {L0, L0, L0, L0, C1, C1, C1, C1, C1, C1, C1, L2, L2, L2, L2, L2, L2, L2, L2, L2,
          L2, L2, L2, L2, L2, L2, L2, L2, L2, L2}},
};
#undef A0
#undef A1
#undef A2
#undef A3
#undef C0
#undef C1
#undef L0
#undef L2
constexpr int32_t kTableLsf = 4;

// MPEG-1 table by channels (0 single, 1 two), sample-rate index and bitrate index; -1
// where the standard allows no such combination of bitrate and mode.
constexpr int8_t kChoice[2][3][16] = {
    {
        {-1, 2, 2, 0, 0, 0, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1},  // 44100
        {-1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1},  // 48000
        {-1, 3, 3, 0, 0, 0, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1},  // 32000
    },
    {
        {-1, -1, -1, -1, 2, -1, 2, 0, 0, 0, 1, 1, 1, 1, 1, -1},
        {-1, -1, -1, -1, 2, -1, 2, 0, 0, 0, 0, 0, 0, 0, 0, -1},
        {-1, -1, -1, -1, 3, -1, 3, 0, 0, 0, 1, 1, 1, 1, 1, -1},
    },
};

// Covers all 64 values a six-bit index can take. Index 3 halves the scale to 32768, and three
// steps more halve it again.
float gScale[64];     // 2^(-i/3) x 65536
float gClassFactor[17];  // 2 / steps
float gL1Factor[16];  // 2 / (2^n - 1), n = allocation + 1
// Grouped codes split into three digits, least significant first; every code the width
// can hold is covered (codes the standard leaves unused too).
int8_t gGroup3[32][3];
int8_t gGroup5[128][3];
int8_t gGroup9[1024][3];

// First subband whose codes both channels share. Only joint stereo has one below 32: modeExt 0 to
// 3 gives 4, 8, 12 or 16.
int32_t Bound(const MpegHeader& h) {
    if (h.mode == 3) return 32;
    if (h.mode == 1) return (h.modeExt + 1) * 4;
    return 32;
}

// Takes a code apart in base `levels` and centres each digit on zero. With 3 levels, code 14 has
// the digits 2, 1, 1 and becomes 1, 0, 0. The last digit is not reduced, so unused codes may
// exceed the range but still fit int8_t.
void Ungroup(int8_t (*table)[3], int32_t codes, int32_t levels) {
    for (int32_t c = 0; c < codes; ++c) {
        int32_t v = c;
        for (int k = 0; k < 3; ++k) {
            int32_t digit = k < 2 ? v % levels : v;
            table[c][k] = int8_t(digit - (levels - 1) / 2);
            v /= levels;
        }
    }
}

void Output(MpegStream* s, int nslots, int nch, uint8_t* out) {
    // nch is the frame's channel count, info.channels the stream's. A single-channel frame in a
    // two-channel stream leaves samples[1] unwritten, and without the clearing old samples would
    // sound again.
    if (nch == 1) std::memset(s->samples[1], 0, sizeof s->samples[1]);
    for (int ch = 0; ch < s->info.channels; ++ch)
        mpegSynth(s, s->samples[ch], nslots, ch, s->info.channels, out);
}

}  // namespace

void mpegInitL12() {
    for (int i = 0; i < 64; ++i) gScale[i] = float(std::pow(2.0, -i / 3.0) * 65536.0);
    for (int i = 0; i < 17; ++i) gClassFactor[i] = float(2.0 / kClasses[i].steps);
    // Entry 0 stays unused because allocation 0 means no samples. Allocation 1 has 2-bit codes and
    // the factor 2 / 3.
    for (int a = 1; a < 16; ++a) gL1Factor[a] = float(2.0 / ((1 << (a + 1)) - 1));
    Ungroup(gGroup3, 32, 3);
    Ungroup(gGroup5, 128, 5);
    Ungroup(gGroup9, 1024, 9);
}

int32_t mpegL2Choose(int32_t id, int32_t mode, int32_t rateIndex, int32_t bitrateIndex) {
    if (id == 0) return kTableLsf;
    if (rateIndex < 0 || rateIndex > 2 || bitrateIndex < 0 || bitrateIndex > 15) return -1;
    // Two channels at 44100 Hz take table 2 at index 6 and table 0 at index 7, while index 5 has
    // none and gives -1.
    return kChoice[mode == 3 ? 0 : 1][rateIndex][bitrateIndex];
}

int mpegStartL1(MpegStream* s) {
    // The cap in mpegSubbandLimit makes this 31, so the top subband is read but comes out silent.
    s->subbandLimit = mpegSubbandLimit(s->header.sampleRate, 32);
    std::memset(s->samples, 0, sizeof s->samples);
    return 1;
}

int mpegStartL2(MpegStream* s) {
    const MpegHeader& h = s->header;
    int32_t t = mpegL2Choose(h.id, h.mode, h.rateIndex, h.bitrateIndex);
    if (t < 0) return 0;
    s->l2Table = t;
    s->subbandLimit = mpegSubbandLimit(h.sampleRate, kTables[t].sblimit);
    std::memset(s->samples, 0, sizeof s->samples);
    return 1;
}

// The frame holds all allocations, then all scale factors, then twelve rounds of samples, with
// nothing to mark where a field starts. Each code must therefore be read in this order and at its
// exact width, even for subbands that are silenced afterwards.
void mpegL1Frame(MpegStream* s, MpegBits* b, uint8_t* out) {
    const MpegHeader& h = s->header;
    int nch = h.mode == 3 ? 1 : 2;
    int bound = Bound(h);
    int limit = s->subbandLimit;
    int alloc[2][32];
    float factor[2][32];
    for (int sb = 0; sb < 32; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch) alloc[ch][sb] = b->Read(4);
        } else {
            // Shared subbands have one allocation but still a scale factor for each channel. A
            // single channel never gets here, since its bound is 32.
            alloc[0][sb] = alloc[1][sb] = b->Read(4);
        }
    }
    // A scale factor is present only where the allocation is not zero; reading one elsewhere would
    // shift everything after it.
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            factor[ch][sb] = alloc[ch][sb] ? gScale[b->Read(6)] * gL1Factor[alloc[ch][sb]] : 0.0f;
    for (int t = 0; t < 12; ++t) {
        for (int sb = 0; sb < 32; ++sb) {
            // From the bound up both channels share one code.
            int codes = sb < bound ? nch : 1;
            for (int ch = 0; ch < codes; ++ch) {
                int a = alloc[ch][sb];
                float v = 0.0f;
                if (a) {
                    int n = a + 1;
                    // Centres the code: allocation 3 has n = 4 bits, so 7 is subtracted and codes
                    // 0 to 14 become -7 to 7. With scale index 3, code 14 gives 7 * 2 / 15 *
                    // 32768, about 30583.
                    v = float(int32_t(b->Read(n)) - ((1 << (n - 1)) - 1));
                }
                // A shared code runs on to the second channel, which applies its own factor;
                // otherwise the inner loop covers ch alone.
                int last = codes == nch ? ch + 1 : nch;
                for (int cc = ch; cc < last; ++cc)
                    s->samples[cc][t][sb] = (a && sb < limit) ? v * factor[cc][sb] : 0.0f;
            }
        }
    }
    Output(s, 12, nch, out);
}

void mpegL2Frame(MpegStream* s, MpegBits* b, uint8_t* out) {
    const MpegHeader& h = s->header;
    const L2Table& table = kTables[s->l2Table];
    int nch = h.mode == 3 ? 1 : 2;
    int sblimit = table.sblimit;
    int bound = Bound(h);
    // A table may end below the joint-stereo bound: 8 subbands with modeExt 3 turn 16 into 8, and
    // then no subband is shared.
    if (bound > sblimit) bound = sblimit;
    int limit = s->subbandLimit;
    int cls[2][32];
    int scfsi[2][32];
    float factor[2][32][3];
    for (int sb = 0; sb < sblimit; ++sb) {
        const L2Row& row = *table.row[sb];
        if (sb < bound) {
            for (int ch = 0; ch < nch; ++ch) cls[ch][sb] = row.cls[b->Read(row.width)];
        } else {
            cls[0][sb] = cls[1][sb] = row.cls[b->Read(row.width)];
        }
    }
    // All selectors come before the first scale factor, and shared subbands have one for each
    // channel too. Entries without a class stay unset and must not be read.
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (cls[ch][sb] != QNONE) scfsi[ch][sb] = b->Read(2);
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < nch; ++ch) {
            int c = cls[ch][sb];
            if (c == QNONE) continue;
            int i0, i1, i2;
            // The frame has three parts, and the selector says which of them share a scale factor:
            // 0 none, 1 the first two, 2 all three, 3 the last two.
            switch (scfsi[ch][sb]) {
            case 0: i0 = b->Read(6); i1 = b->Read(6); i2 = b->Read(6); break;
            case 1: i0 = i1 = b->Read(6); i2 = b->Read(6); break;
            case 2: i0 = i1 = i2 = b->Read(6); break;
            default: i0 = b->Read(6); i1 = i2 = b->Read(6); break;
            }
            // Folding in the class factor here leaves one multiplication for each sample.
            factor[ch][sb][0] = gScale[i0] * gClassFactor[c];
            factor[ch][sb][1] = gScale[i1] * gClassFactor[c];
            factor[ch][sb][2] = gScale[i2] * gClassFactor[c];
        }
    }
    for (int gr = 0; gr < 12; ++gr) {
        // Four granules of three slots make a part: granule 5 fills slots 15 to 17 and uses the
        // second factor.
        int part = gr / 4;
        for (int sb = 0; sb < sblimit; ++sb) {
            for (int ch = 0; ch < nch; ++ch) {
                if (sb >= bound && ch == 1) continue;  // shared codes, read once
                int c = cls[ch][sb];
                float v[3] = {0.0f, 0.0f, 0.0f};
                if (c != QNONE) {
                    const L2Class& q = kClasses[c];
                    if (q.grouped) {
                        // One code yields the samples of three successive slots. Its width of 5, 7
                        // or 10 bits matches the 32, 128 or 1024 rows of its table, so no code can
                        // index past the end.
                        uint32_t code = b->Read(q.bits);
                        const int8_t* d = q.steps == 3   ? gGroup3[code]
                                          : q.steps == 5 ? gGroup5[code]
                                                         : gGroup9[code];
                        for (int k = 0; k < 3; ++k) v[k] = d[k];
                    } else {
                        // Seven steps give a middle of 3, so codes 0 to 6 become -3 to 3.
                        int32_t mid = (q.steps - 1) / 2;
                        for (int k = 0; k < 3; ++k) v[k] = float(int32_t(b->Read(q.bits)) - mid);
                    }
                }
                int last = (sb >= bound && nch == 2) ? 2 : ch + 1;
                for (int cc = ch; cc < last; ++cc) {
                    // The limit is applied only after the codes were read, so a silenced subband
                    // does not upset the bit position.
                    float f = (c != QNONE && sb < limit) ? factor[cc][sb][part] : 0.0f;
                    for (int k = 0; k < 3; ++k) s->samples[cc][gr * 3 + k][sb] = v[k] * f;
                }
            }
        }
        // The allocation table can change between frames, so subbands above this one's sblimit may
        // still hold samples of an earlier frame.
        for (int sb = sblimit; sb < 32; ++sb)
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < 3; ++k) s->samples[ch][gr * 3 + k][sb] = 0.0f;
    }
    // 36 slots of 32 subbands make the 1152 samples per channel that mpegGetDecodeInfo counted.
    Output(s, 36, nch, out);
}
