/*
 * Stores four or eight 32-bit words through typed pointers by way of one template, and does
 * nothing when given a null pointer.
 */
#include "core/values.h"

#include <cstring>

namespace {

template <class T, class... V>
void Store(T* destination, V... values) {
    if (!destination) return;
    // The braces refuse a narrowing conversion, and sizeof words gives the length: eight floats
    // copy 32 bytes.
    const T words[] = {values...};
    std::memcpy(destination, words, sizeof words);
}

}  // namespace

void SetValues4(float* d, float v0, float v1, float v2, float v3) { Store(d, v0, v1, v2, v3); }
void SetValues4(int32_t* d, int32_t v0, int32_t v1, int32_t v2, int32_t v3) { Store(d, v0, v1, v2, v3); }
void SetValues4(uint32_t* d, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3) { Store(d, v0, v1, v2, v3); }

void SetValues8(float* d, float v0, float v1, float v2, float v3, float v4, float v5, float v6, float v7) {
    Store(d, v0, v1, v2, v3, v4, v5, v6, v7);
}

void SetValues8(int32_t* d, int32_t v0, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5, int32_t v6,
                int32_t v7) {
    Store(d, v0, v1, v2, v3, v4, v5, v6, v7);
}

void CopyValues8(void* destination, const void* source) {
    if (!destination || !source) return;
    // memmove lets source and destination overlap.
    std::memmove(destination, source, 8 * sizeof(uint32_t));
}
