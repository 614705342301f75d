// Huffman decoding of hostile streams, and encode/decode round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/CqCmpHuf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    if (n < 2) return 0;
    // Gives 14 bits, 0 to 16383: the bytes 0x10 and 0x41 make 0x110, or 272. It is chosen apart
    // from the stream, so the two often disagree.
    const int32_t size = data[0] | (data[1] & 0x3F) << 8;
    data += 2;
    n -= 2;

    CqCmpHuf coder;
    // The heap copy has exactly n bytes, which lets a memory checker catch a read one byte past
    // the end.
    auto src = std::make_unique<uint8_t[]>(n);
    std::memcpy(src.get(), data, n);
    auto dst = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
    coder.Decode(src.get(), static_cast<int32_t>(n), dst.get(), size);

    const int32_t len = static_cast<int32_t>(n);
    const int64_t exact = CqCmpHuf::EncodedSize(src.get(), len);
    auto packed = std::make_unique<uint8_t[]>(static_cast<size_t>(exact));
    const int32_t m = coder.Encode(src.get(), len, packed.get());
    auto back = std::make_unique<uint8_t[]>(n);
    // The size promised by EncodedSize must match what Encode wrote.
    if (m != exact || coder.Decode(packed.get(), m, back.get(), len) == CMP_FAILED ||
        std::memcmp(back.get(), data, n) != 0) {
        std::abort();
    }
    return 0;
}
