// The filter graph's sources and decoders, with FFmpeg: the first video stream of a movie file,
// each picture converted to 32-bit pixels of the size asked for, and its first audio stream,
// converted to 16-bit samples at the rate asked for.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/types.h"

namespace dshow {

// Times are in 100-nanosecond units from the first picture of the stream.
struct Picture {
    std::vector<uint32_t> pixels;  // 0xFFRRGGBB, top row first; empty when no size was asked for
    int32_t width = 0, height = 0;
    int64_t start = 0, end = 0;
};

class VideoDecoder {
public:
    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // path is a host path (UTF-8). VFW_E_NOT_FOUND for a file that cannot be opened,
    // VFW_E_CANNOT_RENDER for one without a video stream that decodes.
    HRESULT Open(const std::string& path);
    // The next picture, stretched to width x height (no pixels when either is 0); false at the
    // end of the stream. A stream that cannot be read on ends where the reading failed;
    // packets that do not decode are skipped.
    bool Next(int32_t width, int32_t height, Picture* out);
    // Goes back to the picture shown at time t; false when the stream cannot be positioned.
    bool Seek(int64_t t);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class AudioDecoder {
public:
    AudioDecoder();
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // path is a host path (UTF-8); the samples come as `channels` (1 or 2) interleaved at
    // `rate`. VFW_E_NOT_FOUND for a file that cannot be opened, VFW_E_CANNOT_RENDER for one
    // without an audio stream that decodes.
    HRESULT Open(const std::string& path, int32_t rate, int32_t channels);
    // The next samples in stream order, from the first time of the stream (false at its end).
    bool Next(std::vector<int16_t>* out);
    // Goes back to the samples at time t (100 ns); false when the stream cannot be positioned.
    bool Seek(int64_t t);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dshow
