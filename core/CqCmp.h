// Base of the engine's byte-stream coders, with the plane run-length format they share.
//
// Run-length format, per plane (plane k holds the bytes at k, k + stride, ...): control
// bytes with their data, ended by a control byte 0. A control c of 1..127 repeats the next
// byte c times; -1..-128 copies the next -c bytes; 0 ends the plane.
#pragma once
#include <cstdint>

// Answer of a decoder that refuses its input (short, overlong or corrupt stream).
constexpr int32_t CMP_FAILED = -1;

class CqCmp {
public:
    virtual ~CqCmp() = default;

    virtual const uint8_t* GetSrc() const { return src_; }
    virtual uint8_t* GetDst() const { return dst_; }
    virtual int32_t GetSize() const { return size_; }
    // Size of the last output, or the count of input consumed by the last decode.
    virtual int32_t GetResult() const { return result_; }

    // Packs size bytes into dst, which holds at least the coder's bound for size.
    // Answers the bytes written, 0 on failure.
    virtual int32_t Encode(const void* src, int32_t size, void* dst) = 0;
    // Unpacks exactly size bytes into dst from at most srcSize bytes of src. Answers the
    // bytes of input consumed, or CMP_FAILED; dst may be partly written on failure.
    virtual int32_t Decode(const void* src, int32_t srcSize, void* dst, int32_t size) = 0;

    // Run-length codes size bytes at stride 1..4 into dst (RunBound(size, stride) bytes).
    virtual int32_t RunEncode(const void* src, int32_t size, void* dst, int stride);
    // Answers the planes' bytes including every plane's terminator except, at stride 1,
    // the final one. Each plane must end inside the input and fill exactly its share.
    virtual int32_t RunDecode(const void* src, int32_t srcSize, void* dst, int32_t size, int stride);

    // Largest output RunEncode can write for size bytes at this stride.
    static int64_t RunBound(int64_t size, int stride);

protected:
    void SetCall(const void* src, void* dst, int32_t size);

    const uint8_t* src_ = nullptr;
    uint8_t* dst_ = nullptr;
    int32_t size_ = 0;
    int32_t result_ = 0;
};
