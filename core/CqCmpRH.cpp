/*
 * Chains two coders through a temporary heap block. Encode run-length codes the input into the
 * block, then Huffman codes the block behind a 4-byte length; Decode undoes the stages in the
 * opposite order. The stored length is the size of the middle stage, which Decode needs to
 * allocate the block and to tell the Huffman stage how many bytes to produce.
 */
#include "core/CqCmpRH.h"

#include <cstring>

#include "core/CqCmpHuf.h"
#include "core/CqCmpRun.h"
#include "core/base.h"

namespace {

constexpr int32_t kHeader = 4;

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
    // The top byte is widened to unsigned first: as a promoted int, a value of 128 or more would
    // not fit after the shift by 24.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int64_t CqCmpRH::Bound(int64_t size) {
    if (size < 0) return 0;
    // The Huffman coder's input is the run-length output, so its worst case is taken over that
    // stage's worst case, not over size.
    return kHeader + CqCmpHuf::Bound(CqCmp::RunBound(size, 1));
}

int32_t CqCmpRH::Encode(const void* src, int32_t size, void* dstv) {
    SetCall(src, dstv, size);
    if (size < 0 || (!src && size > 0)) return 0;
    const int64_t runBound = RunBound(size, 1);
    if (runBound > MEM_MAX_SIZE) return 0;
    uint8_t* run = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(runBound), "CqCmpRH::Encode"));
    if (!run) return 0;
    CqCmpRun1 runCoder;
    const int32_t runSize = runCoder.Encode(src, size, run);
    int64_t total = 0;
    // Without a dst the run-length stage still runs in full, because the Huffman size depends on
    // the bytes it produces.
    if (runSize > 0 && !dstv) {
        const int64_t hufSize = CqCmpHuf::EncodedSize(run, runSize);
        if (hufSize > 0 && kHeader + hufSize <= INT32_MAX) total = kHeader + hufSize;
    } else if (runSize > 0) {
        uint8_t* dst = static_cast<uint8_t*>(dstv);
        PutU32(dst, static_cast<uint32_t>(runSize));
        CqCmpHuf huf;
        const int64_t hufSize = huf.Encode(run, runSize, dst + kHeader);
        if (hufSize > 0 && kHeader + hufSize <= INT32_MAX) total = kHeader + hufSize;
    }
    MemFree(&run);
    result_ = static_cast<int32_t>(total);
    return result_;
}

int32_t CqCmpRH::Decode(const void* srcv, int32_t srcSize, void* dstv, int32_t size) {
    SetCall(srcv, dstv, size);
    if (!srcv || srcSize < kHeader || size < 0) return CMP_FAILED;
    const uint8_t* src = static_cast<const uint8_t*>(srcv);
    // The run-length stage holds at least its terminator and never more than its bound.
    const uint32_t runSize = GetU32(src);
    // Checked before the allocation, so a damaged length cannot ask for more memory than size
    // output bytes could need.
    if (runSize < 1 || runSize > RunBound(size, 1) || runSize > static_cast<uint32_t>(MEM_MAX_SIZE)) {
        return CMP_FAILED;
    }
    uint8_t* run = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(runSize), "CqCmpRH::Decode"));
    if (!run) return CMP_FAILED;
    int32_t used = CMP_FAILED;
    // The output buffer is made only for a stream whose Huffman stage decodes.
    CqCmpHuf huf;
    if (huf.Decode(src + kHeader, srcSize - kHeader, run, static_cast<int32_t>(runSize)) != CMP_FAILED) {
        uint8_t* out = nullptr;
        if (size > 0) out = static_cast<uint8_t*>(MemAlloc(size, "CqCmpRH::Decode"));
        if (size == 0 || out) used = CqCmpRun1().Decode(run, static_cast<int32_t>(runSize), out, size);
        if (used != CMP_FAILED && dstv && size > 0) std::memcpy(dstv, out, static_cast<size_t>(size));
        MemFree(&out);
    }
    MemFree(&run);
    result_ = used;
    return result_;
}
