// The engine's MPEG audio decoder: MPEG-1 and MPEG-2 (lower sample rates), Layers I, II
// and III, to 16-bit PCM. The tables are built once by mpegInit and only read afterwards;
// each stream decodes with its own MpegStream, so streams never share running state.
#pragma once
#include <cstdint>

// The frame header as found by mpegGetHeader (14 words).
struct MpegHeader {
    int32_t id;          // 1 MPEG-1, 0 MPEG-2 lower sample rates
    int32_t layer;       // as coded: 3 Layer I, 2 Layer II, 1 Layer III, 0 reserved
    int32_t protection;  // 1: no CRC follows the header
    int32_t bitrateIndex;
    int32_t rateIndex;
    int32_t padding;
    int32_t privateBit;
    int32_t mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t modeExt;
    int32_t copyright;
    int32_t original;
    int32_t emphasis;
    int32_t bitrate;     // kbit/s, 0 for free format and index 15
    int32_t sampleRate;  // Hz, 0 for index 3
};

// What one frame of a stream decodes to (6 words).
struct MpegDecodeInfo {
    int32_t channels;
    int32_t bits;
    int32_t rate;
    int32_t frameBytes;         // without padding
    int32_t paddedFrameBytes;   // with one padding unit
    int32_t outputBytes;        // per frame
};

struct MpegFrameResult {
    int32_t used;     // input bytes of the frame
    int32_t written;  // output bytes
};

struct MpegStream;

// Largest output of one frame (Layer II or MPEG-1 Layer III stereo, 16-bit).
constexpr int32_t MPEG_MAX_OUTPUT_BYTES = 1152 * 2 * 2;

void mpegInit();
// Finds the first frame sync (an ID3v2 tag at the start is skipped by its size).
int mpegGetHeader(const uint8_t* data, int32_t length, MpegHeader* header, int32_t* offset);
int mpegGetDecodeInfo(const MpegHeader* header, MpegDecodeInfo* info);

MpegStream* mpegCreateStream();
void mpegDeleteStream(MpegStream* stream);
// Sets the stream up for the header's format: 1, or 0 when it cannot be decoded.
int mpegDecodeStart(MpegStream* stream, const MpegHeader* header);
// Decodes the frame at input (at most `available` bytes are read) into output, which must
// hold the stream's output bytes per frame. (0, 0) when no whole frame of the stream's
// format starts there.
MpegFrameResult mpegDecodeFrame(MpegStream* stream, const uint8_t* input, int32_t available,
                                uint8_t* output);
