// Internals of the MPEG audio decoder shared by its stages: the bit reader, the running
// state of one stream and the stage entry points.
#pragma once
#include <cstdint>

#include "sound/mpeg.h"

// Reads most significant bit first from data[0, size): bytes from `size` on read as zero,
// so a reader never touches memory outside its data. `end` (a byte count, settable) only
// marks where an overrun begins.
struct MpegBits {
    const uint8_t* data = nullptr;
    int32_t pos = 0;
    int32_t size = 0;
    int32_t end = 0;
    uint32_t acc = 0;
    int held = 0;

    void Start(const uint8_t* from, int32_t bytes) {
        data = from;
        pos = 0;
        size = end = bytes < 0 ? 0 : bytes;
        acc = 0;
        held = 0;
    }
    // Tops the accumulator up to at least 25 bits whenever fewer than n are held, so the
    // position runs up to four bytes ahead of the last bit answered.
    void Fill(int n) {
        if (held >= n) return;
        if (pos + 4 <= size) {
            // The bytes the loop below would take, at once: the bits of the byte after them
            // that land in the low end are the ones a later fill puts there again.
            uint32_t w = uint32_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 | uint32_t(data[pos + 2]) << 8 |
                         uint32_t(data[pos + 3]);
            acc |= w >> held;
            int take = (32 - held) >> 3;
            pos += take;
            held += 8 * take;
            return;
        }
        while (held < 25) {
            uint32_t b = pos < size ? data[pos] : 0;
            ++pos;
            acc |= b << (24 - held);
            held += 8;
        }
    }
    // 1 <= n <= 25
    uint32_t Read(int n) {
        Fill(n);
        uint32_t v = acc >> (32 - n);
        acc <<= n;
        held -= n;
        return v;
    }
    uint32_t Peek(int n) {
        Fill(n);
        return acc >> (32 - n);
    }
    void Skip(int n) {
        Fill(n);
        acc <<= n;
        held -= n;
    }
    uint32_t Bit() { return Read(1); }
    bool Overrun() const { return pos > end; }
    int32_t Used() const { return pos * 8 - held; }
};

enum MpegRoutine { MPEG_FRAME_NONE, MPEG_FRAME_L1, MPEG_FRAME_L2, MPEG_FRAME_L3, MPEG_FRAME_L3_LSF };

struct MpegL3Channel {
    int32_t part23;
    int32_t bigValues;
    int32_t globalGain;
    int32_t sfCompress;
    int32_t blockType;  // 0 normal, 1 start, 2 short, 3 stop
    int32_t mixed;
    int32_t table[3];
    int32_t subblockGain[3];
    int32_t region0;
    int32_t region1;
    int32_t preflag;
    int32_t sfScale;
    int32_t count1Table;
};

struct MpegScalefactors {
    uint8_t l[22];     // long bands
    uint8_t s[13][3];  // short bands by window
};

struct MpegStream {
    MpegHeader header;
    MpegDecodeInfo info;
    MpegRoutine routine;
    int32_t subbandLimit;  // subbands decoded; from here up they give zeros

    // Layers I and II
    int32_t l2Table;  // allocation table in use
    float samples[2][36][32];

    // Layer III
    int32_t mixedLongBands;
    int32_t longLimit, shortLimit, huffLimit, subbandCount;
    uint8_t reservoir[8192];
    int32_t resWrite;
    int32_t scfsi[2][4];
    MpegL3Channel side[2][2];
    MpegScalefactors scalefac[2];
    // Second channel's intensity positions that must not be used: long bands 0..21, then
    // a window mask per short band.
    uint8_t isIllegal[22 + 13];
    float lines[2][576];
    int32_t nonZero[2];
    float overlap[2][32][18];
    int32_t overlapBands[2];
    float hybrid[18][32];

    // synthesis: the last 16 DCT outputs of each channel, each kept in the two orders the
    // window reads them in (even and odd ages), so the window runs over contiguous lines
    alignas(32) float ring[2][16][2][32];
    int32_t ringPos[2];
};

// The transforms have a second build for processors with AVX2 and FMA, chosen at start;
// it fuses each multiply-add (one rounding instead of two).
inline bool mpegHasAvx2Fma() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}
template <bool kFused>
inline float mpegMulAdd(float a, float b, float c) {
    if constexpr (kFused)
        return __builtin_fmaf(b, c, a);
    else
        return a + b * c;
}

// Shared by the layers: subband limit from the 24000 Hz frequency limit at full rate.
int32_t mpegSubbandLimit(int32_t sampleRate, int32_t sblimit);
// Frame bytes for the stream's format at a bitrate index (0 when the index is not usable).
int32_t mpegFrameBytes(const MpegStream* s, int32_t bitrateIndex);

void mpegInitL12();
void mpegInitL3();
void mpegInitSynth();

int mpegStartL1(MpegStream* s);
int mpegStartL2(MpegStream* s);
int mpegStartL3(MpegStream* s);
// Layer II allocation table for a frame (-1 when the combination has none).
int32_t mpegL2Choose(int32_t id, int32_t mode, int32_t rateIndex, int32_t bitrateIndex);

// Frame bodies: the frame's header is already taken into s->header; the reader holds the
// frame from its first byte after the header (and CRC) to its end. Each writes the
// stream's output bytes per frame.
void mpegL1Frame(MpegStream* s, MpegBits* bits, uint8_t* out);
void mpegL2Frame(MpegStream* s, MpegBits* bits, uint8_t* out);
void mpegL3Frame(MpegStream* s, MpegBits* bits, uint8_t* out);

// Layer III: the IMDCT of one channel's lines (in subband order) with overlap-add and
// frequency inversion into s->hybrid.
void mpegHybrid(MpegStream* s, int ch, const MpegL3Channel& c);

// The synthesis window D[i] of the standard, i = 0..511.
double mpegSynthWindow(int i);
void mpegSynthReset(MpegStream* s);
// Runs `slots` time slots of 32 subband samples of one channel through the synthesis and
// writes the 16-bit samples at out[(slot * 32 + j) * stride + channel] (as sample pairs);
// stride is the number of channels, 1 or 2.
void mpegSynth(MpegStream* s, const float (*slots)[32], int nslots, int channel, int stride,
               uint8_t* out);

// Layer III Huffman decoding: big values pairs over lines [from, to); count1 quadruples
// from line `from` while they fit below `limit` and the granule's bits (to `partEnd`), a
// quadruple that ends past them left as zeros. Answers the line after the last non-zero
// line of the granule (at least `from`).
void mpegInitHuffman();
void mpegHuffPairs(MpegBits* b, int32_t table, int32_t* ix, int32_t from, int32_t to);
int32_t mpegHuffCount1(MpegBits* b, int32_t table, int32_t* ix, int32_t from, int32_t limit, int32_t partEnd);
