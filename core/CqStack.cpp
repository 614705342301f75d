/*
 * Keeps the entries end to end in one block of 32-bit words, with top_ always a multiple of
 * width_. Push duplicates the top entry, the other operations change just that copy, and Pop
 * returns to the untouched entry below. Initialize has to succeed first; without a buffer these
 * operations do nothing. The Add and Mul forms all end in Apply, where the mode of the stack, not
 * the argument type, picks integer or float arithmetic.
 */
#include "core/CqStack.h"

#include <bit>
#include <cstring>

#include "core/base.h"

namespace {
constexpr int32_t FIRST_CAPACITY = 1024;
constexpr int32_t MAX_WIDTH = 4095;
}  // namespace

CqStack::~CqStack() { Release(); }

bool CqStack::Initialize(int32_t mode, int32_t width) {
    Release();
    // The upper limit keeps width * 4 at 16380 or less, so the doubling below ends at 16384 bytes
    // at most.
    if (width < 1 || width > MAX_WIDTH) return false;
    // The first buffer holds at least the bottom entry.
    int32_t capacity = FIRST_CAPACITY;
    while (capacity < width * 4) capacity *= 2;
    buffer_ = static_cast<uint32_t*>(MemAlloc(capacity, "CqStack::Initialize"));
    if (!buffer_) return false;
    std::memset(buffer_, 0, static_cast<size_t>(capacity));
    capacity_ = capacity;
    mode_ = mode;
    width_ = width;
    top_ = 0;
    return true;
}

void CqStack::Release() {
    MemFree(&buffer_);
    capacity_ = 0;
    mode_ = 0;
    width_ = 0;
    top_ = 0;
}

void CqStack::Push() {
    if (!buffer_) return;
    // Bytes for everything up to the top entry plus one more. With width_ 4 the first 1024 bytes
    // hold 64 entries; on the last of them top_ is 252, so need is (252 + 8) * 4 = 1040 and the
    // buffer grows to 2048. The 64-bit sum cannot overflow before the size limit is tested.
    const int64_t need = (static_cast<int64_t>(top_) + 2 * static_cast<int64_t>(width_)) * 4;
    if (need > capacity_) {
        int64_t capacity = capacity_;
        while (capacity < need) capacity *= 2;
        // The old buffer is still in place here, so a push that cannot grow leaves the entries and
        // top_ as they were.
        if (capacity > MEM_MAX_SIZE) return;
        uint32_t* grown = static_cast<uint32_t*>(MemAlloc(static_cast<int32_t>(capacity), "CqStack::Push"));
        if (!grown) return;
        std::memset(grown, 0, static_cast<size_t>(capacity));
        std::memcpy(grown, buffer_, static_cast<size_t>(capacity_));
        // A pointer taken from Top before the growth is dead from here on, so callers fetch it
        // again after a Push.
        MemFree(&buffer_);
        buffer_ = grown;
        capacity_ = static_cast<int32_t>(capacity);
    }
    std::memcpy(buffer_ + top_ + width_, buffer_ + top_, static_cast<size_t>(width_) * 4);
    top_ += width_;
}

void CqStack::Pop() {
    // At the bottom entry, and in a released stack, top_ is 0 and stays there.
    if (top_ >= 1) top_ -= width_;
}

void CqStack::ZeroTop() {
    if (buffer_) std::memset(buffer_ + top_, 0, static_cast<size_t>(width_) * 4);
}

void CqStack::SetTop(const void* values) {
    if (buffer_ && values) std::memcpy(buffer_ + top_, values, static_cast<size_t>(width_) * 4);
}

void* CqStack::Top() { return buffer_ ? buffer_ + top_ : nullptr; }

void CqStack::Apply(const void* values, int32_t n, Op op) {
    if (!buffer_ || !values) return;
    // Four values given to a stack of width 3 lose the last one instead of writing beyond the
    // entry.
    if (n > width_) n = width_;
    uint32_t* top = buffer_ + top_;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t v;
        // Copying the word lets values be unaligned and hold either type.
        std::memcpy(&v, static_cast<const uint8_t*>(values) + 4 * static_cast<size_t>(i), 4);
        if (mode_ == STACK_INTEGERS) {
            // Two's complement wrap, as the 32-bit machine arithmetic has it.
            top[i] = op == Op::Add ? top[i] + v : top[i] * v;
        } else if (mode_ == STACK_FLOATS) {
            // The buffer stores raw words, so floats are rebuilt from their bits and put back the
            // same way. A mode other than the two leaves the entry unchanged.
            float a = std::bit_cast<float>(top[i]);
            float b = std::bit_cast<float>(v);
            top[i] = std::bit_cast<uint32_t>(op == Op::Add ? a + b : a * b);
        }
    }
}

// Because only bits are passed, an integer form used on a float stack adds or multiplies by the
// float with that bit pattern: Add(1, 1) adds a tiny denormal, not 1.0.
template <class T, class... V>
void CqStack::ApplyPacked(Op op, V... values) {
    // The words are passed on unchanged; only as many as were given are used.
    const T packed[] = {values...};
    Apply(packed, static_cast<int32_t>(sizeof...(V)), op);
}

void CqStack::Add(const void* values) { Apply(values, width_, Op::Add); }
void CqStack::Add(int32_t v0, int32_t v1, int32_t v2, int32_t v3) { ApplyPacked<int32_t>(Op::Add, v0, v1, v2, v3); }
void CqStack::Add(int32_t v0, int32_t v1, int32_t v2) { ApplyPacked<int32_t>(Op::Add, v0, v1, v2); }
void CqStack::Add(int32_t v0, int32_t v1) { ApplyPacked<int32_t>(Op::Add, v0, v1); }
void CqStack::Add(float v0, float v1, float v2, float v3) { ApplyPacked<float>(Op::Add, v0, v1, v2, v3); }
void CqStack::Add(float v0, float v1, float v2) { ApplyPacked<float>(Op::Add, v0, v1, v2); }
void CqStack::Add(float v0, float v1) { ApplyPacked<float>(Op::Add, v0, v1); }
void CqStack::Mul(const void* values) { Apply(values, width_, Op::Mul); }
void CqStack::Mul(int32_t v0, int32_t v1, int32_t v2, int32_t v3) { ApplyPacked<int32_t>(Op::Mul, v0, v1, v2, v3); }
void CqStack::Mul(int32_t v0, int32_t v1, int32_t v2) { ApplyPacked<int32_t>(Op::Mul, v0, v1, v2); }
void CqStack::Mul(int32_t v0, int32_t v1) { ApplyPacked<int32_t>(Op::Mul, v0, v1); }
void CqStack::Mul(float v0, float v1, float v2, float v3) { ApplyPacked<float>(Op::Mul, v0, v1, v2, v3); }
void CqStack::Mul(float v0, float v1, float v2) { ApplyPacked<float>(Op::Mul, v0, v1, v2); }
void CqStack::Mul(float v0, float v1) { ApplyPacked<float>(Op::Mul, v0, v1); }
