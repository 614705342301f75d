// The plane run-length coders of archive methods 1 to 4.
#pragma once
#include "core/CqCmp.h"

// Binds the shared run-length routines of CqCmp to a stride fixed at compile time, so that each
// stride becomes a codec of its own behind the common Encode and Decode interface.
template <int Stride>
class CqCmpRun : public CqCmp {
public:
    int32_t Encode(const void* src, int32_t size, void* dst) override {
        return RunEncode(src, size, dst, Stride);
    }
    int32_t Decode(const void* src, int32_t srcSize, void* dst, int32_t size) override {
        return RunDecode(src, srcSize, dst, size, Stride);
    }
    static int64_t Bound(int64_t size) { return RunBound(size, Stride); }
};

using CqCmpRun1 = CqCmpRun<1>;
using CqCmpRun2 = CqCmpRun<2>;
using CqCmpRun3 = CqCmpRun<3>;
using CqCmpRun4 = CqCmpRun<4>;
