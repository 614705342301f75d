// Static Huffman coder of archive method 16.
//
// Stream: the 256 scaled byte counts, run-length coded at stride 1, then the bit stream:
// the code of every byte and of the end symbol 256 (count 1, not stored), most significant
// bit first, the last byte padded with 0 bits. Encoder and decoder build the same tree
// from the counts.
#pragma once
#include "core/CqCmp.h"

class CqCmpHuf : public CqCmp {
public:
    int32_t Encode(const void* src, int32_t size, void* dst) override;
    // Refuses an all-zero count table, an end symbol before size bytes and a bit stream
    // that runs past srcSize.
    int32_t Decode(const void* src, int32_t srcSize, void* dst, int32_t size) override;

    // Bytes that Encode writes for these size bytes (exact, one counting pass); 0 on failure.
    static int64_t EncodedSize(const void* src, int32_t size);
    // Largest output Encode can write for size bytes.
    static int64_t Bound(int64_t size);
};
