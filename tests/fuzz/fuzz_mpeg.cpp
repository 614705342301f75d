// mpegDecodeFrame over arbitrary bytes: the first frame header found starts the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/mpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MpegStream* stream = mpegCreateStream();
    static std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    // Exact-size copy, so that any read past the data is caught.
    std::vector<uint8_t> in(data, data + size);
    MpegHeader h;
    int32_t pos;
    if (!mpegGetHeader(in.data(), int32_t(in.size()), &h, &pos)) return 0;
    MpegDecodeInfo info;
    if (!mpegGetDecodeInfo(&h, &info)) return 0;
    if (info.outputBytes > MPEG_MAX_OUTPUT_BYTES) __builtin_trap();
    if (!mpegDecodeStart(stream, &h)) return 0;
    while (pos < int32_t(in.size())) {
        MpegFrameResult r = mpegDecodeFrame(stream, in.data() + pos, int32_t(in.size()) - pos, out.data());
        if (!r.used) break;
        if (r.written != info.outputBytes || r.used > int32_t(in.size()) - pos) __builtin_trap();
        pos += r.used;
    }
    return 0;
}
