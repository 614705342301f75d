/*
 * Serves a request from a ring, padding any shortfall with zeros.
 */
#include "sound/CqExp.h"

#include <cstring>

#include "core/CqRingBuff.h"

int32_t CqExp::TakeFromRing(CqRingBuff* ring, int32_t bytes, void* dest) {
    if (bytes <= 0 || !dest) return 0;
    int32_t held = ring ? ring->DataSize() : 0;
    if (held >= bytes) {
        ring->Read(dest, bytes);
        return bytes;
    }
    // With 100 of 256 bytes held, 156 zeros stay behind the data and 100 is answered.
    std::memset(dest, 0, static_cast<size_t>(bytes));
    if (held > 0) ring->Read(dest, held);
    return held;
}
