// MPEG audio: frame headers, decode information, stream start and frame dispatch.
#include <cstring>
#include <mutex>
#include <new>

#include "sound/mpegint.h"

namespace {

// kbit/s by id, layer code and bitrate index.
constexpr int32_t kBitrates[2][4][16] = {
    {
        {0},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // III
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // II
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},  // I
    },
    {
        {0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},      // II
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // I
    },
};

constexpr int32_t kSampleRates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// Output options; the engine always decodes at full rate, channels as coded, 16-bit.
constexpr int32_t kReduction = 0;
constexpr int32_t kConversion = 0;

// Zero stands for out-of-range arguments as well as for free format and index 15, so callers need
// one test. MPEG-1 Layer III (id 1, code 1) at index 9 gives 128.
int32_t Bitrate(int32_t id, int32_t layer, int32_t index) {
    if (id < 0 || id > 1 || layer < 1 || layer > 3 || index < 0 || index > 15) return 0;
    return kBitrates[id][layer][index];
}

// Wants twelve set bits, so the id bit that follows tells just MPEG-1 from the lower sample rates.
// Reads two bytes, which the caller must have.
bool IsSync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0; }

// Bytes of an ID3v2 tag at the start of the data (0 when there is none).
int32_t Id3v2Size(const uint8_t* data, int32_t length) {
    if (length < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3') return 0;
    if (data[3] == 0xFF || data[4] == 0xFF) return 0;
    if ((data[6] | data[7] | data[8] | data[9]) & 0x80) return 0;
    // Each size byte carries seven bits, which is why a set top bit was refused above: bytes 0, 0,
    // 2, 1 mean 2 * 128 + 1 = 257. The stored size leaves out the ten header bytes, so the tag
    // spans 267.
    int32_t size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9];
    size += 10;
    if (data[5] & 0x10) size += 10;  // footer
    return size;
}

}  // namespace

void mpegInit() {
    // Streams may be created on several threads; call_once makes late callers wait until the
    // tables are complete.
    static std::once_flag once;
    std::call_once(once, [] {
        mpegInitL12();
        mpegInitL3();
        mpegInitSynth();
    });
}

int mpegGetHeader(const uint8_t* data, int32_t length, MpegHeader* h, int32_t* offset) {
    *offset = 0;
    if (!data || length < 4) return 0;
    int32_t i = Id3v2Size(data, length);
    // A tag longer than the data puts i past the end, so the loop does not run and the answer is
    // 0. Stopping at length - 3 keeps all four header bytes readable.
    for (; i < length - 3; ++i) {
        if (IsSync(data + i)) break;
    }
    if (i >= length - 3) return 0;
    const uint8_t* p = data + i;
    // Fields are taken as coded, without judging them: a reserved layer or rate index 3 still
    // answers 1, and mpegGetDecodeInfo is what refuses it.
    h->id = (p[1] >> 3) & 1;
    h->layer = (p[1] >> 1) & 3;
    h->protection = p[1] & 1;
    h->bitrateIndex = p[2] >> 4;
    h->rateIndex = (p[2] >> 2) & 3;
    h->padding = (p[2] >> 1) & 1;
    h->privateBit = p[2] & 1;
    h->mode = p[3] >> 6;
    h->modeExt = (p[3] >> 4) & 3;
    h->copyright = (p[3] >> 3) & 1;
    h->original = (p[3] >> 2) & 1;
    h->emphasis = p[3] & 3;
    h->bitrate = Bitrate(h->id, h->layer, h->bitrateIndex);
    h->sampleRate = kSampleRates[h->id][h->rateIndex];
    *offset = i;
    return 1;
}

int mpegGetDecodeInfo(const MpegHeader* h, MpegDecodeInfo* info) {
    if (h->id < 0 || h->id > 1 || h->layer < 1 || h->layer > 3 || h->rateIndex < 0 ||
        h->rateIndex > 2 || h->mode < 0 || h->mode > 3)
        return 0;
    // Free format and index 15 have no frame length.
    int32_t kbit = Bitrate(h->id, h->layer, h->bitrateIndex);
    int32_t hz = kSampleRates[h->id][h->rateIndex];
    if (kbit == 0 || hz == 0) return 0;
    int32_t bytes, samples, unit;
    if (h->layer == 1) {
        // 1152 samples are 144 bytes for each bit per sample, and kbit brings the factor 1000. 128
        // kbit/s at 44100 Hz gives 417 bytes, 418 with padding.
        bytes = 144000 * kbit / hz;
        samples = 1152 >> kReduction;
        // A lower-rate Layer III frame holds 576 samples, so its length halves too: 64 kbit/s at
        // 22050 Hz gives 417 / 2 = 208 bytes.
        if (h->id == 0) {
            bytes /= 2;
            samples /= 2;
        }
        unit = 1;
    } else if (h->layer == 2) {
        bytes = 144000 * kbit / hz;
        samples = 1152 >> kReduction;
        unit = 1;
    } else {
        bytes = (12000 * kbit / hz) * 4;
        samples = 384 >> kReduction;
        unit = 4;
    }
    info->channels = (h->mode != 3 && (kConversion & 3) == 0) ? 2 : 1;
    info->bits = (kConversion & 8) ? 8 : 16;
    info->rate = hz >> kReduction;
    info->frameBytes = bytes;
    info->paddedFrameBytes = bytes + unit;
    info->outputBytes = info->channels * samples * (info->bits / 8);
    return 1;
}

int32_t mpegSubbandLimit(int32_t hz, int32_t sblimit) {
    constexpr int32_t kFrequencyLimit = 24000;
    // Rounds 64 * 24000 / hz to the nearest subband: 44100 Hz gives 35. At the rates in
    // kSampleRates this is at least 32, so the cap of 31 or the table's sblimit decides.
    int32_t limit = (hz / 2 + 64 * kFrequencyLimit) / hz;
    int32_t cap = 32 >> kReduction;
    if (cap > 8) cap -= 1;
    if (limit > cap) limit = cap;
    if (limit > sblimit) limit = sblimit;
    return limit;
}

int32_t mpegFrameBytes(const MpegStream* s, int32_t index) {
    // Works on a copy, so asking about another bitrate leaves the stream's header as it was.
    MpegHeader h = s->header;
    h.bitrateIndex = index;
    MpegDecodeInfo info;
    if (!mpegGetDecodeInfo(&h, &info)) return 0;
    return info.frameBytes;
}

MpegStream* mpegCreateStream() {
    mpegInit();
    auto* s = new (std::nothrow) MpegStream;
    // Zero is MPEG_FRAME_NONE, so mpegDecodeFrame answers (0, 0) until mpegDecodeStart succeeds.
    if (s) std::memset(static_cast<void*>(s), 0, sizeof *s);
    return s;
}

void mpegDeleteStream(MpegStream* s) { delete s; }

int mpegDecodeStart(MpegStream* s, const MpegHeader* h) {
    mpegInit();
    if (!s) return 0;
    // Drops the overlap, reservoir and synthesis state of earlier data. The header passed in must
    // not lie inside this stream, as it is read after the clearing.
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    if (!mpegGetDecodeInfo(h, &s->info)) return 0;
    // The layer starts below read the rate, mode and bitrate from this copy, so it must be set
    // first.
    s->header = *h;
    mpegSynthReset(s);
    switch (h->layer) {
    case 2:
        if (!mpegStartL2(s)) return 0;
        s->routine = MPEG_FRAME_L2;
        break;
    case 3:
        mpegStartL1(s);
        s->routine = MPEG_FRAME_L1;
        break;
    default:
        mpegStartL3(s);
        s->routine = h->id ? MPEG_FRAME_L3 : MPEG_FRAME_L3_LSF;
        break;
    }
    return 1;
}

MpegFrameResult mpegDecodeFrame(MpegStream* s, const uint8_t* in, int32_t available,
                                uint8_t* out) {
    if (!s || s->routine == MPEG_FRAME_NONE || !in || available < 4 || !IsSync(in))
        return {0, 0};
    MpegHeader& h = s->header;
    int32_t id = (in[1] >> 3) & 1, layer = (in[1] >> 1) & 3, rate = (in[2] >> 2) & 3;
    // A frame of another format would not fit the stream's output.
    if (id != h.id || layer != h.layer || rate != h.rateIndex) return {0, 0};
    // Each frame's length comes from its own bitrate.
    int32_t index = in[2] >> 4;
    int32_t bytes = mpegFrameBytes(s, index);
    if (bytes == 0) return {0, 0};
    int32_t padding = (in[2] >> 1) & 1, mode = in[3] >> 6;
    if (s->routine == MPEG_FRAME_L2) {
        // Bitrate and mode may change from frame to frame, and with them the allocation table.
        int32_t table = mpegL2Choose(id, mode, rate, index);
        if (table < 0) return {0, 0};
        s->l2Table = table;
    }
    int32_t length = bytes + padding * (layer == 3 ? 4 : 1);
    if (length > available) return {0, 0};
    // Layer II: a frame whose padding bit is clear but which is not followed by a sync is
    // taken as padded, when the data holds that byte.
    if (s->routine == MPEG_FRAME_L2 && !padding && length < available) {
        // A sync takes two bytes to recognise, so a single byte left after the frame counts as its
        // padding.
        bool sync = length + 1 < available && IsSync(in + length);
        if (!sync) {
            padding = 1;
            ++length;
        }
    }
    // The frame bodies read mode and modeExt from the stream's header, so it is brought up to date
    // before the dispatch, and only once the frame is known to be whole.
    h.protection = in[1] & 1;
    h.bitrateIndex = index;
    h.bitrate = Bitrate(id, layer, index);
    h.padding = padding;
    h.mode = mode;
    h.modeExt = (in[3] >> 4) & 3;

    // Four header bytes, and two more when a CRC follows.
    int32_t skip = h.protection ? 4 : 6;  // the CRC is not checked
    MpegBits bits;
    bits.Start(in + skip, length - skip);
    switch (s->routine) {
    case MPEG_FRAME_L1: mpegL1Frame(s, &bits, out); break;
    case MPEG_FRAME_L2: mpegL2Frame(s, &bits, out); break;
    default: mpegL3Frame(s, &bits, out); break;
    }
    return {length, s->info.outputBytes};
}
