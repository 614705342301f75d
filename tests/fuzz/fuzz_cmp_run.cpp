// Run-length decoding of hostile streams at every stride, and encode/decode round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/CqCmpRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    if (n < 3) return 0;
    // Strides 1 to 4, so a first byte of 6 gives 1 + 2 = 3.
    const int stride = 1 + data[0] % 4;
    const int32_t size = data[1] | (data[2] & 0x3F) << 8;
    data += 3;
    n -= 3;

    CqCmpRun1 coder;
    auto src = std::make_unique<uint8_t[]>(n);
    std::memcpy(src.get(), data, n);
    auto dst = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    coder.RunDecode(src.get(), static_cast<int32_t>(n), dst.get(), size, stride);

    const int32_t len = static_cast<int32_t>(n);
    // RunBound is the room allowed for the worst case, so here the encoded length may be smaller,
    // unlike an exact size.
    auto packed = std::make_unique<uint8_t[]>(static_cast<size_t>(CqCmp::RunBound(len, stride)));
    const int32_t m = coder.RunEncode(src.get(), len, packed.get(), stride);
    auto back = std::make_unique<uint8_t[]>(n);
    // Even empty input has to encode to at least one byte and come back unchanged.
    if (m <= 0 || coder.RunDecode(packed.get(), m, back.get(), len, stride) == CMP_FAILED ||
        std::memcmp(back.get(), data, n) != 0) {
        std::abort();
    }
    return 0;
}
