// The save-file codec: run-length coding at stride 1, then Huffman coding.
//
// Stream: u32 little-endian = size of the run-length stage's output, then the Huffman
// stream of that output.
#pragma once
#include "core/CqCmp.h"

class CqCmpRH : public CqCmp {
public:
    // Answers the bytes of the whole stream (0 on failure); with a null dst only the size
    // is computed, so a caller can size its buffer first.
    int32_t Encode(const void* src, int32_t size, void* dst) override;
    // Answers the run-length stage's consumed count, or CMP_FAILED. dst is written only on
    // success; a null dst only checks the stream.
    int32_t Decode(const void* src, int32_t srcSize, void* dst, int32_t size) override;

    // Largest output Encode can write for size bytes.
    static int64_t Bound(int64_t size);
};
