// Save-file codec: hostile streams, and encode/decode round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/CqCmpRH.h"
#include "tests/fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietHost();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    fuzz::Run run;
    if (n < 2) return 0;
    // The wanted size comes from the input, 0 to 16383, and need not fit the stream that follows.
    const int32_t size = data[0] | (data[1] & 0x3F) << 8;
    data += 2;
    n -= 2;

    CqCmpRH coder;
    auto src = std::make_unique<uint8_t[]>(n);
    std::memcpy(src.get(), data, n);
    auto dst = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    // The result is ignored, since a damaged stream may fail; what matters is staying within both
    // buffers.
    coder.Decode(src.get(), static_cast<int32_t>(n), dst.get(), size);

    const int32_t len = static_cast<int32_t>(n);
    // Without a destination, Encode just returns the size it needs. That must be positive even for
    // empty input and must equal the length written by the second call.
    const int32_t exact = coder.Encode(src.get(), len, nullptr);
    if (exact <= 0) std::abort();
    auto packed = std::make_unique<uint8_t[]>(static_cast<size_t>(exact));
    const int32_t m = coder.Encode(src.get(), len, packed.get());
    auto back = std::make_unique<uint8_t[]>(n);
    if (m != exact || coder.Decode(packed.get(), m, back.get(), len) == CMP_FAILED ||
        std::memcmp(back.get(), data, n) != 0) {
        std::abort();
    }
    return 0;
}
