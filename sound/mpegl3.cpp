// MPEG audio Layer III: side information, the main-data reservoir, scale factors,
// requantisation, stereo processing, alias reduction and the hybrid filterbank, for
// MPEG-1 (two granules a frame) and MPEG-2 (one granule). Values come out 32768 times the
// standard's, the 16-bit output scale.
#include <bit>
#include <cmath>
#include <cstring>

#include "sound/mpegint.h"

namespace {

// Scale-factor band boundaries: 44100, 48000, 32000, 22050, 24000, 16000 Hz.
struct Bands {
    // 23 boundaries enclose 22 long bands, so band b covers lines l[b] to l[b + 1] - 1 and an
    // index above 22 runs off the table.
    int16_t l[23];
    int16_t s[14];
};
constexpr Bands kBands[6] = {
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342,
      418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330,
      384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448,
      550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464,
      522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464,
      540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464,
      522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
};

// MPEG-1 scale-factor lengths by scalefac_compress.
constexpr uint8_t kSlen[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};
// Extra steps added to the long-band scale factors when preflag is set; DecodeChannel multiplies
// them by the same step size as the factors themselves.
constexpr uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// MPEG-2 scale-factor counts by length set, block kind (long, short, mixed) and group;
// short counts are in windows.
constexpr uint8_t kSfbCount[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// Offset that makes negative exponents valid indices: q = 0 is entry 512, with the value 32768.
constexpr int kGainBase = 512;
float gGain[kGainBase + 64];  // 2^(q/4) x 32768 for q = -512..63
// i^(4/3) for every magnitude the Huffman codes give (15 + 8191 at most)
constexpr int kPowCount = 15 + 8192;
float gPow43[kPowCount];
// Cosine-like and sine-like factors of the alias butterflies, derived from kAliasC so that the
// squares of each pair add up to 1.
float gAliasS[8], gAliasA[8];
float gIsMpeg1[2][8][2];        // [mid/side][position] = (kl, kr)
float gIsMpeg2[2][2][32][2];    // [mid/side][intensity scale][position]
// The 36-point IMDCT y[t] = sum x[k] cos(pi / 72 (2t + 19)(2k + 1)) has y[17 - t] = -y[t] and
// y[35 - t] = y[18 + t], so only y[0..8] and y[18..26] are computed: gImdct[k] holds their
// factors for input k (and 6 zeros, for whole vectors), so the transform runs over its
// outputs at once, each summing its inputs in order. The 12-point transforms have the short
// window folded in, by input k and output.
alignas(32) float gImdct[18][24];
alignas(32) float gLongWin[4][36];  // by block type
alignas(32) float gShort[6][12];

using Scalefactors = MpegScalefactors;

// A zero-width field takes no bits and has the value 0, which happens whenever a scale-factor
// length is 0.
inline int32_t ReadN(MpegBits* b, int n) { return n ? int32_t(b->Read(n)) : 0; }

// Looks up 2^(q/4) x 32768. Exponents below the table give silence and exponents above it give the
// last entry, so no q can index outside gGain.
inline float Gain(int32_t q) {
    q += kGainBase;
    if (q < 0) return 0.0f;
    if (q >= kGainBase + 64) q = kGainBase + 63;
    return gGain[q];
}

// Lines [from, to) from their values: sign x |v|^(4/3) x factor (factor > 0), without a
// branch on the sign.
inline void Requant(const int32_t* ix, float* xr, int32_t from, int32_t to, float factor) {
    // The magnitude goes through the table and the sign bit of v is then XORed into the float.
    // With v = -8 and a factor of 32768, gPow43[8] = 16 gives 524288, which the XOR turns into
    // -524288. Magnitudes beyond the table fall back to pow.
    for (int32_t k = from; k < to; ++k) {
        int32_t v = ix[k];
        int32_t a = v < 0 ? -v : v;
        float m = a < kPowCount ? gPow43[a] : std::pow(float(a), 4.0f / 3.0f);
        xr[k] = std::bit_cast<float>(std::bit_cast<uint32_t>(m * factor) ^ (uint32_t(v) & 0x80000000u));
    }
}

// Rows 0 to 2 are MPEG-1 and rows 3 to 5 are MPEG-2, so rateIndex must be 0 to 2. For example id 0
// with rateIndex 2 selects row 5, 16000 Hz.
const Bands& BandsOf(const MpegHeader& h) { return kBands[(h.id ? 0 : 3) + h.rateIndex]; }

// Parses the side information in bitstream order, so no read may be moved. In MPEG-1 each channel
// of a granule takes 59 bits whichever branch is used: with two channels, 20 + 4 * 59 = 256 bits,
// the 32 bytes that mpegL3Frame skips to reach the main data. In MPEG-2 it is 63 bits, giving 8 +
// 2 + 2 * 63 = 136 bits or 17 bytes.
void ReadSide(MpegStream* s, MpegBits* b, int nch, int ngr, bool lsf, int* mainDataBegin) {
    const MpegHeader& h = s->header;
    bool ms = h.mode == 1 && (h.modeExt & 2);
    if (lsf) {
        *mainDataBegin = int(b->Read(8));
        b->Skip(nch == 1 ? 1 : 2);
    } else {
        *mainDataBegin = int(b->Read(9));
        b->Skip(nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ++ch)
            for (int g = 0; g < 4; ++g) s->scfsi[ch][g] = int32_t(b->Bit());
    }
    for (int gr = 0; gr < ngr; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            MpegL3Channel& c = s->side[gr][ch];
            c.part23 = int32_t(b->Read(12));
            c.bigValues = int32_t(b->Read(9));
            // Two quarter steps less is a factor of 1/sqrt(2). It gives mid/side its normalisation
            // here, so Stereo needs only a plain sum and difference.
            c.globalGain = int32_t(b->Read(8)) - (ms ? 2 : 0);
            c.sfCompress = int32_t(b->Read(lsf ? 9 : 4));
            if (b->Bit()) {
                c.blockType = int32_t(b->Read(2));
                c.mixed = int32_t(b->Bit());
                c.table[0] = int32_t(b->Read(5));
                c.table[1] = int32_t(b->Read(5));
                c.table[2] = 0;
                for (int w = 0; w < 3; ++w) c.subblockGain[w] = int32_t(b->Read(3));
                if (lsf && c.blockType == 2) {
                    c.region0 = 5;
                    c.region1 = 15;
                } else {
                    c.region0 = 7;
                    c.region1 = 13;
                }
            } else {
                c.blockType = 0;
                c.mixed = 0;
                for (int k = 0; k < 3; ++k) c.table[k] = int32_t(b->Read(5));
                for (int w = 0; w < 3; ++w) c.subblockGain[w] = 0;
                c.region0 = int32_t(b->Read(4));
                c.region1 = int32_t(b->Read(3));
            }
            // MPEG-2 sends no preflag bit; ReadScalefactorsLsf sets the flag later for sfCompress
            // values of 500 and up.
            c.preflag = lsf ? 0 : int32_t(b->Bit());
            c.sfScale = int32_t(b->Bit());
            c.count1Table = int32_t(b->Bit());
        }
    }
}

// Reads MPEG-1 scale factors into sf, which must still hold granule 0's values when granule 1 is
// read, because groups flagged in scfsi are skipped and not copied. Clearing sf between the
// granules would lose them.
void ReadScalefactors(MpegStream* s, MpegBits* b, int gr, int ch, Scalefactors* sf) {
    const MpegL3Channel& c = s->side[gr][ch];
    int slen1 = kSlen[0][c.sfCompress & 15], slen2 = kSlen[1][c.sfCompress & 15];
    if (c.blockType == 2) {
        int first = 0;
        if (c.mixed) {
            for (int band = 0; band < 8; ++band) sf->l[band] = uint8_t(ReadN(b, slen1));
            first = 3;
        }
        for (int band = first; band < 12; ++band)
            for (int w = 0; w < 3; ++w) sf->s[band][w] = uint8_t(ReadN(b, band < 6 ? slen1 : slen2));
        // The last short band has no transmitted factor, but requantisation reads its entry, so it
        // has to be zeroed here. The same goes for long band 21 below.
        for (int w = 0; w < 3; ++w) sf->s[12][w] = 0;
        return;
    }
    constexpr int kGroup[5] = {0, 6, 11, 16, 21};
    for (int g = 0; g < 4; ++g) {
        if (gr == 1 && s->scfsi[ch][g]) continue;  // kept from granule 0
        for (int band = kGroup[g]; band < kGroup[g + 1]; ++band)
            sf->l[band] = uint8_t(ReadN(b, g < 2 ? slen1 : slen2));
    }
    sf->l[21] = 0;
}

// Splits the 9-bit sfCompress into four bit lengths and a row of kSfbCount. For example 250 gives
// 250 >> 4 = 15, so lengths 3 and 0, then 10 >> 2 = 2 and 250 & 3 = 2, with set 0. The right
// channel of an intensity pair uses other ranges on half the value: 300 becomes 150, lengths 4, 1,
// 0 and set 3. The bit dropped by the halving is the intensity scale that Stereo reads.
void ReadScalefactorsLsf(MpegStream* s, MpegBits* b, int ch, Scalefactors* sf, bool isRight) {
    MpegL3Channel& c = s->side[0][ch];
    int32_t sfc = c.sfCompress;
    int slen[4] = {0, 0, 0, 0};
    int set;
    if (!isRight) {
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5;
            slen[1] = (sfc >> 4) % 5;
            slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3;
            set = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5;
            slen[1] = (sfc >> 2) % 5;
            slen[2] = sfc & 3;
            set = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3;
            slen[1] = sfc % 3;
            set = 2;
            c.preflag = 1;
        }
    } else {
        int32_t isc = sfc >> 1;
        if (isc < 180) {
            slen[0] = isc / 36;
            slen[1] = (isc % 36) / 6;
            slen[2] = (isc % 36) % 6;
            set = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc & 63) >> 4;
            slen[1] = (isc & 15) >> 2;
            slen[2] = isc & 3;
            set = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3;
            slen[1] = isc % 3;
            set = 5;
        }
    }
    int kind = c.blockType == 2 ? (c.mixed ? 2 : 1) : 0;
    std::memset(sf, 0, sizeof *sf);
    // The flags are shared by both channels and cleared on each call. Channel 1 has to be decoded
    // last, so that its flags are the ones left for Stereo.
    std::memset(s->isIllegal, 0, sizeof s->isIllegal);
    // Slots in reading order: long bands, or (band, window) pairs; a mixed block starts
    // with 6 long bands and goes on with short band 3.
    int slot = 0;
    for (int g = 0; g < 4; ++g) {
        int maxValue = (1 << slen[g]) - 1;
        for (int i = 0; i < kSfbCount[set][kind][g]; ++i, ++slot) {
            int32_t v = ReadN(b, slen[g]);
            // The largest position of a band is not allowed; a band without scale-factor
            // bits has position 0, which is.
            bool illegal = isRight && slen[g] > 0 && v == maxValue;
            if (kind == 0) {
                sf->l[slot] = uint8_t(v);
                s->isIllegal[slot] = illegal;
            } else if (kind == 2 && slot < 6) {
                sf->l[slot] = uint8_t(v);
                s->isIllegal[slot] = illegal;
            } else {
                int k = kind == 2 ? slot - 6 + 9 : slot;  // short band 3 window 0 is slot 9
                if (k / 3 < 13) {
                    sf->s[k / 3][k % 3] = uint8_t(v);
                    // Short bands keep one byte each from index 22 on, after the long bands, with
                    // bit w for window w. Stereo tests the same bits.
                    if (illegal) s->isIllegal[22 + k / 3] |= uint8_t(1 << (k % 3));
                }
            }
        }
    }
}

// Decodes one granule of one channel into s->lines[ch] and s->nonZero[ch].
void DecodeChannel(MpegStream* s, const MpegBits& reservoir, int32_t bitPos, int gr, int ch,
                   Scalefactors* sf, bool lsf) {
    // Works on its own copy of the reader, placed by bitPos alone, so what an earlier channel
    // consumed has no effect here. The steps depend on each other: scale factors come before the
    // Huffman data in the stream, and the line count from the Huffman stage bounds the
    // requantisation.
    const MpegL3Channel& c = s->side[gr][ch];
    const Bands& bands = BandsOf(s->header);
    MpegBits b = reservoir;
    b.pos = bitPos >> 3;
    b.acc = 0;
    b.held = 0;
    if (bitPos & 7) b.Skip(bitPos & 7);
    // part23 covers the scale factors and the Huffman data together, so the end is counted from
    // the start of the scale factors.
    int32_t partEnd = bitPos + c.part23;
    b.end = (partEnd + 39) / 8;

    if (lsf) {
        bool isRight = ch == 1 && s->header.mode == 1 && (s->header.modeExt & 1);
        ReadScalefactorsLsf(s, &b, ch, sf, isRight);
    } else {
        ReadScalefactors(s, &b, gr, ch, sf);
    }

    int32_t ix[576];  // written up to where the Huffman data ends; read below nz only
    int32_t hlimit = s->huffLimit;
    int32_t big = c.bigValues * 2;
    // bigValues is a 9-bit count of pairs and can ask for up to 1022 lines, more than ix holds.
    if (big > hlimit) big = hlimit;
    // The largest fields, 15 and 7, give r2 = 24, past the last boundary of the band table, hence
    // the cap at 22. Clamping the start lines to big keeps 0 <= start1 <= start2 <= big, so a
    // region beyond the coded values is just empty.
    int r1 = c.region0 + 1, r2 = c.region0 + c.region1 + 2;
    if (r1 > 22) r1 = 22;
    if (r2 > 22) r2 = 22;
    int32_t start1 = bands.l[r1], start2 = bands.l[r2];
    if (start1 > big) start1 = big;
    if (start2 > big) start2 = big;
    mpegHuffPairs(&b, c.table[0], ix, 0, start1);
    mpegHuffPairs(&b, c.table[1], ix, start1, start2);
    mpegHuffPairs(&b, c.table[2], ix, start2, big);
    int32_t nz = mpegHuffCount1(&b, c.count1Table, ix, big, hlimit, partEnd);
    int32_t limit = c.blockType == 2 ? s->shortLimit : s->longLimit;
    if (nz > limit) nz = limit;
    // On an overrun the decoded values are dropped and the channel is zero for this granule; the
    // overlap from the previous granule still plays out in the filterbank.
    if (b.Overrun()) nz = 0;

    // Requantisation writes every line below nz.
    float* xr = s->lines[ch];
    // Clears the lines requantisation will not write. Stereo scans whole bands of the second
    // channel for non-zero lines, so stale values here would move its intensity bound.
    std::memset(xr + nz, 0, sizeof(float) * size_t(576 - nz));
    s->nonZero[ch] = nz;
    // A global gain of 210 is the neutral point: it gives q = 0 and so a factor of 32768.
    int32_t gain = c.globalGain - 210;
    int shift = c.sfScale ? 4 : 2;  // quarter steps per scale-factor step
    int longBands = c.blockType != 2 ? 22 : (c.mixed ? s->mixedLongBands : 0);
    for (int band = 0; band < longBands; ++band) {
        int32_t from = bands.l[band], to = bands.l[band + 1];
        if (from >= nz) break;
        if (to > nz) to = nz;
        int32_t pre = c.preflag ? kPretab[band] : 0;
        Requant(ix, xr, from, to, Gain(gain - shift * (sf->l[band] + pre)));
    }
    if (c.blockType == 2) {
        int first = c.mixed ? 3 : 0;
        // Lines are still in band-window order here: window w of a band starts at 3 * s[band] + w
        // * width. A window starting at or above nz is skipped with continue. Each step of
        // subblock gain is 8 quarter steps, a factor of 1/4.
        for (int band = first; band < 13; ++band) {
            int32_t width = bands.s[band + 1] - bands.s[band];
            for (int w = 0; w < 3; ++w) {
                int32_t from = 3 * bands.s[band] + w * width;
                if (from >= nz) continue;
                int32_t to = from + width > nz ? nz : from + width;
                Requant(ix, xr, from, to, Gain(gain - 8 * c.subblockGain[w] - shift * sf->s[band][w]));
            }
        }
    }
}

// Intensity pair for a band: kl, kr.
void IntensityPair(const MpegStream* s, bool lsf, bool ms, int pos, bool illegal, int scale,
                   float* kl, float* kr) {
    // For MPEG-1, position 7 is the "no intensity" entry of the table and larger values are
    // treated the same. The illegal flags matter for MPEG-2 only.
    if (!lsf) {
        if (pos > 7) pos = 7;
        *kl = gIsMpeg1[ms][pos][0];
        *kr = gIsMpeg1[ms][pos][1];
        return;
    }
    // No intensity for this band: the factors reproduce what the earlier steps left. After
    // mid/side both channels hold the mid signal, since the side signal is zero here, hence 1 and
    // 1; otherwise the right channel stays silent.
    if (illegal) {
        *kl = 1.0f;
        *kr = ms ? 1.0f : 0.0f;
        return;
    }
    *kl = gIsMpeg2[ms][scale][pos & 31][0];
    *kr = gIsMpeg2[ms][scale][pos & 31][1];
}

void ApplyIntensity(float* l, float* r, int32_t from, int32_t to, int32_t nz0, float kl, float kr) {
    // The left channel is zero from nz0 on and the right one is zero throughout the intensity
    // region, so there is nothing to scale above nz0.
    if (to > nz0) to = nz0;
    for (int32_t k = from; k < to; ++k) {
        float x = l[k];
        l[k] = x * kl;
        r[k] = x * kr;
    }
}

bool AnyNonZero(const float* v, int32_t from, int32_t to) {
    for (int32_t k = from; k < to; ++k)
        if (v[k] != 0.0f) return true;
    return false;
}

// Undoes joint stereo on both spectra, so both channels must be decoded first. It must also run
// before Reorder, because short blocks are addressed here in band-window order. Block type and
// positions are taken from the second channel.
void Stereo(MpegStream* s, int gr, const Scalefactors* sfRight, bool lsf) {
    const MpegHeader& h = s->header;
    if (h.mode != 1) return;
    bool ms = h.modeExt & 2, is = h.modeExt & 1;
    if (!ms && !is) return;
    float* l = s->lines[0];
    float* r = s->lines[1];
    const Bands& bands = BandsOf(h);
    const MpegL3Channel& c = s->side[gr][1];
    int32_t nz0 = s->nonZero[0], nz1 = s->nonZero[1];
    int32_t n = nz0 > nz1 ? nz0 : nz1;

    // The intensity region starts above the second channel's last non-zero band; find it
    // before mid/side changes the second channel.
    int longFrom = 22, shortFrom[3] = {13, 13, 13};
    if (is) {
        if (c.blockType != 2) {
            longFrom = 0;
            for (int band = 21; band >= 0; --band)
                if (AnyNonZero(r, bands.l[band], bands.l[band + 1])) {
                    longFrom = band + 1;
                    break;
                }
        } else {
            int first = c.mixed ? 3 : 0;
            bool anyShort = false;
            for (int w = 0; w < 3; ++w) {
                shortFrom[w] = first;
                for (int band = 12; band >= first; --band) {
                    int32_t width = bands.s[band + 1] - bands.s[band];
                    int32_t from = 3 * bands.s[band] + w * width;
                    if (AnyNonZero(r, from, from + width)) {
                        shortFrom[w] = band + 1;
                        anyShort = true;
                        break;
                    }
                }
            }
            // The long part of a mixed block can be intensity coded only if all three windows of
            // the short part are zero in the second channel; a non-zero line higher up leaves
            // longFrom at 22.
            if (c.mixed && !anyShort) {
                longFrom = 0;
                for (int band = s->mixedLongBands - 1; band >= 0; --band)
                    if (AnyNonZero(r, bands.l[band], bands.l[band + 1])) {
                        longFrom = band + 1;
                        break;
                    }
            }
        }
    }

    // This also runs over the intensity region. There d is 0, so l keeps the mid value, which
    // ApplyIntensity then uses as its source while overwriting r.
    if (ms) {
        for (int32_t k = 0; k < n; ++k) {
            float m = l[k], d = r[k];
            l[k] = m + d;
            r[k] = m - d;
        }
    }

    if (is) {
        int scale = c.sfCompress & 1;
        // Long band 21 and short band 12 carry no transmitted position, so the loops stop before
        // them.
        int longTo = c.blockType != 2 ? 21 : s->mixedLongBands;
        for (int band = longFrom; band < longTo; ++band) {
            float kl, kr;
            IntensityPair(s, lsf, ms, sfRight->l[band], s->isIllegal[band] != 0, scale, &kl, &kr);
            ApplyIntensity(l, r, bands.l[band], bands.l[band + 1], nz0, kl, kr);
        }
        if (c.blockType == 2) {
            for (int w = 0; w < 3; ++w) {
                for (int band = shortFrom[w]; band < 12; ++band) {
                    int32_t width = bands.s[band + 1] - bands.s[band];
                    int32_t from = 3 * bands.s[band] + w * width;
                    bool illegal = (s->isIllegal[22 + band] >> w) & 1;
                    float kl, kr;
                    IntensityPair(s, lsf, ms, sfRight->s[band][w], illegal, scale, &kl, &kr);
                    ApplyIntensity(l, r, from, from + width, nz0, kl, kr);
                }
            }
        }
    }
    // Either step can put lines into a channel that had fewer, so both take the larger count;
    // otherwise Alias and the filterbank would cut off the new ones.
    s->nonZero[0] = s->nonZero[1] = n;
}

// Short-block lines go from band-window order to subband order (3 windows interleaved).
void Reorder(MpegStream* s, int ch, const MpegL3Channel& c) {
    const Bands& bands = BandsOf(s->header);
    float* xr = s->lines[ch];
    float tmp[576];
    int first = c.mixed ? 3 : 0;
    int32_t base = 3 * bands.s[first];
    for (int band = first; band < 13; ++band) {
        int32_t start = bands.s[band], width = bands.s[band + 1] - start;
        for (int w = 0; w < 3; ++w)
            for (int32_t k = 0; k < width; ++k)
                tmp[3 * (start + k) + w] = xr[3 * start + w * width + k];
    }
    std::memcpy(xr + base, tmp + base, sizeof(float) * size_t(576 - base));
}

void Alias(MpegStream* s, int ch, const MpegL3Channel& c) {
    if (c.blockType == 2 && !c.mixed) return;
    int32_t& nz = s->nonZero[ch];
    int n = c.mixed ? 1 : (nz + 7) / 18;
    if (n > 31) n = 31;
    float* xr = s->lines[ch];
    for (int sb = 1; sb <= n; ++sb) {
        for (int i = 0; i < 8; ++i) {
            float a = xr[18 * sb - 1 - i], b = xr[18 * sb + i];
            xr[18 * sb - 1 - i] = a * gAliasS[i] - b * gAliasA[i];
            xr[18 * sb + i] = b * gAliasS[i] + a * gAliasA[i];
        }
    }
    // The butterflies spread energy up to 8 lines above the last boundary, and the filterbank
    // derives its subband count from nz.
    if (n > 0 && nz < n * 18 + 8) nz = n * 18 + 8;
}

// IMDCT with overlap-add and frequency inversion of one channel into s->hybrid.
template <bool kFused>
__attribute__((always_inline)) inline void HybridChannel(MpegStream* s, int ch, const MpegL3Channel& c) {
    const float* xr = s->lines[ch];
    int count = s->subbandCount;
    // Short blocks run all subbands, because Reorder may have moved lines above nonZero. Other
    // blocks stop at the last subband with a line in use.
    int bandsUsed = c.blockType == 2 ? count : (s->nonZero[ch] + 17) / 18;
    if (bandsUsed > count) bandsUsed = count;
    int previous = s->overlapBands[ch];
    for (int sb = 0; sb < 32; ++sb) {
        float* ov = s->overlap[ch][sb];
        float out[18];
        if (sb < bandsUsed) {
            const float* x = xr + 18 * sb;
            int type = (c.mixed && sb < 2) ? 0 : c.blockType;
            if (type == 2) {
                // The three 12-point outputs start at 6, 12 and 18 and overlap by half, leaving 0
                // to 5 and 30 to 35 at zero. The first 18 values complete this granule and the
                // rest wait in the overlap.
                float z[36] = {};
                for (int w = 0; w < 3; ++w) {
                    float y[12] = {};
                    for (int k = 0; k < 6; ++k) {
                        float xk = x[3 * k + w];
                        for (int i = 0; i < 12; ++i) y[i] = mpegMulAdd<kFused>(y[i], gShort[k][i], xk);
                    }
                    for (int i = 0; i < 12; ++i) z[6 + 6 * w + i] += y[i];
                }
                for (int t = 0; t < 18; ++t) {
                    out[t] = z[t] + ov[t];
                    ov[t] = z[t + 18];
                }
            } else {
                float z[24];
                for (int t = 0; t < 24; ++t) z[t] = gImdct[0][t] * x[0];
                for (int k = 1; k < 18; ++k)
                    for (int t = 0; t < 24; ++t) z[t] = mpegMulAdd<kFused>(z[t], gImdct[k][t], x[k]);
                const float* win = gLongWin[type];
                // Both halves are rebuilt from the computed outputs through the symmetries noted
                // at gImdct. Entries t and 17 - t of the overlap are read for the output before
                // they are replaced by the new tail, so these four statements must keep that
                // order.
                for (int t = 0; t < 9; ++t) {
                    out[t] = win[t] * z[t] + ov[t];
                    out[17 - t] = win[17 - t] * -z[t] + ov[17 - t];
                    ov[t] = win[18 + t] * z[9 + t];
                    ov[17 - t] = win[35 - t] * z[9 + t];
                }
            }
        } else if (sb < previous && sb < count) {
            for (int t = 0; t < 18; ++t) {
                out[t] = ov[t];
                ov[t] = 0.0f;
            }
        } else {
            for (int t = 0; t < 18; ++t) out[t] = 0.0f;
            if (sb >= count)
                for (int t = 0; t < 18; ++t) ov[t] = 0.0f;
        }
        // Frequency inversion negates odd time slots of odd subbands. The result is stored by time
        // slot first, one row of 32 subbands for each.
        for (int t = 0; t < 18; ++t) s->hybrid[t][sb] = (sb & t & 1) ? -out[t] : out[t];
    }
    s->overlapBands[ch] = bandsUsed;
}

void HybridPlain(MpegStream* s, int ch, const MpegL3Channel& c) { HybridChannel<false>(s, ch, c); }

#if defined(__x86_64__) || defined(__i386__)
// The shared body is forced inline, so its loops are compiled with this function's AVX2 and FMA
// target. It may only be called after the processor check in mpegInitL3.
__attribute__((target("avx2,fma"))) void HybridAvx2(MpegStream* s, int ch, const MpegL3Channel& c) {
    HybridChannel<true>(s, ch, c);
}
#endif

void (*gHybrid)(MpegStream*, int, const MpegL3Channel&) = HybridPlain;

// Decodes all coded channels of a granule, then takes each output channel through reordering,
// alias reduction, hybrid and synthesis. bitPos advances by the declared part23 length, not by
// what was read, so damaged data in one channel does not shift the start of the next.
void Granule(MpegStream* s, const MpegBits& reservoir, int32_t* bitPos, int gr, int nch,
             bool lsf, uint8_t* out) {
    Scalefactors* sf = s->scalefac;
    for (int ch = 0; ch < nch; ++ch) {
        DecodeChannel(s, reservoir, *bitPos, gr, ch, &sf[ch], lsf);
        *bitPos += s->side[gr][ch].part23;
    }
    if (nch == 1) {
        // The loop below counts output channels, which need not equal nch. The second channel
        // therefore gets an empty spectrum and a copy of the side information, so its block type
        // is defined.
        std::memset(s->lines[1], 0, sizeof s->lines[1]);
        s->nonZero[1] = 0;
        s->side[gr][1] = s->side[gr][0];
    } else {
        Stereo(s, gr, &sf[1], lsf);
    }
    for (int ch = 0; ch < s->info.channels; ++ch) {
        const MpegL3Channel& c = s->side[gr][ch];
        if (c.blockType == 2) Reorder(s, ch, c);
        Alias(s, ch, c);
        gHybrid(s, ch, c);
        mpegSynth(s, s->hybrid, 18, ch, s->info.channels, out);
    }
}

}  // namespace

// Fills the tables and selects the filterbank routine. It has to run before any decoding, as the
// tables are zero until then.
void mpegInitL3() {
    const double pi = 3.14159265358979323846;
    for (int q = 0; q < kGainBase + 64; ++q)
        gGain[q] = float(std::pow(2.0, (q - kGainBase) / 4.0) * 32768.0);
    for (int i = 0; i < kPowCount; ++i)
        gPow43[i] = i < 32 ? float(std::pow(double(i), 4.0 / 3.0)) : std::pow(float(i), 4.0f / 3.0f);
    for (int i = 0; i < 8; ++i) {
        double d = std::sqrt(1.0 + kAliasC[i] * kAliasC[i]);
        gAliasS[i] = float(1.0 / d);
        gAliasA[i] = float(kAliasC[i] / d);
    }
    for (int ms = 0; ms < 2; ++ms) {
        // sqrt(2) cancels the reduction that ReadSide applied to the global gain for mid/side,
        // since an intensity band is scaled from one signal and not summed from two.
        double g = ms ? std::sqrt(2.0) : 1.0;
        // This is tan / (1 + tan) written with sine and cosine, which stays finite at position 6,
        // where the angle is 90 degrees and the pair is (1, 0).
        for (int p = 0; p < 7; ++p) {
            double sn = std::sin(p * pi / 12), cs = std::cos(p * pi / 12);
            gIsMpeg1[ms][p][0] = float(g * sn / (sn + cs));
            gIsMpeg1[ms][p][1] = float(g * cs / (sn + cs));
        }
        gIsMpeg1[ms][7][0] = 1.0f;
        gIsMpeg1[ms][7][1] = ms ? 1.0f : 0.0f;
        for (int scale = 0; scale < 2; ++scale) {
            double io = scale ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
            for (int p = 0; p < 32; ++p) {
                double kl = 1.0, kr = 1.0;
                // Odd positions attenuate the left channel and even ones the right. Position 3
                // with scale 1 gives kl = (2^-0.5)^2 = 0.5 and kr = 1, before g.
                if (p & 1)
                    kl = std::pow(io, (p + 1) / 2);
                else
                    kr = std::pow(io, p / 2);
                gIsMpeg2[ms][scale][p][0] = float(g * kl);
                gIsMpeg2[ms][scale][p][1] = float(g * kr);
            }
        }
    }
    double win[4][36];
    for (int i = 0; i < 36; ++i) {
        double w = std::sin(pi / 36 * (i + 0.5));
        win[0][i] = w;
        // The start window has a long rise, a flat part at 18 to 23, a short fall at 24 to 29 and
        // then zeros, to match the short windows that follow. Type 3 is its mirror image, leading
        // back to long blocks.
        win[1][i] = i < 18 ? w : i < 24 ? 1.0 : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5)) : 0.0;
        win[3][i] = i < 6 ? 0.0 : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : w;
        win[2][i] = w;
    }
    for (int type = 0; type < 4; ++type)
        for (int i = 0; i < 36; ++i) gLongWin[type][i] = float(win[type][i]);
    for (int k = 0; k < 18; ++k)
        for (int t = 0; t < 24; ++t) {
            int i = t < 9 ? t : t < 18 ? t + 9 : -1;  // y[0..8], then y[18..26]
            gImdct[k][t] = i < 0 ? 0.0f : float(std::cos(pi / 72 * (2 * i + 1 + 18) * (2 * k + 1)));
        }
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 6; ++k)
            gShort[k][i] = float(std::sin(pi / 12 * (i + 0.5)) *
                                 std::cos(pi / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
#if defined(__x86_64__) || defined(__i386__)
    if (mpegHasAvx2Fma()) gHybrid = HybridAvx2;
#endif
    mpegInitHuffman();
}

void mpegHybrid(MpegStream* s, int ch, const MpegL3Channel& c) { gHybrid(s, ch, c); }

// Derives the line limits from the header and must run before the first frame. At 22050 Hz the
// long limit is l[21] = 522, exactly 29 subbands; adding 8 gives 530 and, if the subband limit
// allows it, a count of 547 / 18 = 30, so the subband that alias reduction spills into is still
// transformed.
int mpegStartL3(MpegStream* s) {
    const MpegHeader& h = s->header;
    const Bands& bands = BandsOf(h);
    s->mixedLongBands = h.id ? 8 : 6;
    s->subbandLimit = mpegSubbandLimit(h.sampleRate, 32);
    int32_t limitLines = s->subbandLimit * 18;
    int32_t longLimit = h.id ? bands.l[22] : bands.l[21];
    int32_t shortLimit = h.id ? 3 * bands.s[13] : 3 * bands.s[12];
    int32_t huff = longLimit + 8;
    if (huff > limitLines) huff = limitLines;
    s->huffLimit = huff;
    s->longLimit = longLimit < huff ? longLimit : huff;
    s->shortLimit = shortLimit < huff ? shortLimit : huff;
    s->subbandCount = (huff + 17) / 18;
    // With an empty reservoir, a first frame that refers back to earlier data comes out silent.
    s->resWrite = 0;
    return 1;
}

void mpegL3Frame(MpegStream* s, MpegBits* b, uint8_t* out) {
    const MpegHeader& h = s->header;
    bool lsf = h.id == 0;
    int nch = h.mode == 3 ? 1 : 2;
    int ngr = lsf ? 1 : 2;
    int mainDataBegin;
    ReadSide(s, b, nch, ngr, lsf, &mainDataBegin);
    int32_t sideBytes = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);

    // Before the buffer fills up, the bytes this frame can still refer to are slid to the front.
    // With resWrite = 7000 and mainDataBegin = 300, bytes 6700 to 6999 move to 0 and resWrite
    // becomes 300. The ranges may overlap, hence memmove.
    if (s->resWrite > 6692) {
        int32_t keep = mainDataBegin < s->resWrite ? mainDataBegin : s->resWrite;
        std::memmove(s->reservoir, s->reservoir + s->resWrite - keep, size_t(keep));
        s->resWrite = keep;
    }
    // mainDataBegin counts back from the end of the earlier frames' data, so this must be computed
    // after the slide and before this frame's bytes are appended. The result is negative if fewer
    // bytes are held than the frame asks for.
    int32_t read = s->resWrite - mainDataBegin;
    int32_t mainBytes = b->size - sideBytes;
    if (mainBytes < 0) mainBytes = 0;
    if (mainBytes > int32_t(sizeof s->reservoir) - s->resWrite)
        mainBytes = int32_t(sizeof s->reservoir) - s->resWrite;
    if (mainBytes > 0) {
        std::memcpy(s->reservoir + s->resWrite, b->data + sideBytes, size_t(mainBytes));
        s->resWrite += mainBytes;
    }

    // The frame's own bytes were already appended above, so later frames can refer to them even
    // though this one is not decoded.
    if (read < 0) {  // main data not in the reservoir: a silent frame
        std::memset(out, 0, size_t(s->info.outputBytes));
        return;
    }
    MpegBits reservoir;
    reservoir.Start(s->reservoir, s->resWrite);
    int32_t bitPos = read * 8;
    // 576 samples for each channel at two bytes, so 2304 bytes with two channels; the second
    // MPEG-1 granule is written right after the first.
    int32_t granuleBytes = 576 * s->info.channels * 2;
    for (int gr = 0; gr < ngr; ++gr)
        Granule(s, reservoir, &bitPos, gr, nch, lsf, out + gr * granuleBytes);
}
