/*
 * Overwrites the oldest entry of a ring with each value it stores, newest_ marking the latest.
 * Record filters by mode and then by interval, while Push bypasses both. Initialize fills every
 * entry, so Get has a defined value at any offset from the start.
 */
#include "core/CqTrace.h"

#include <cstring>

#include "core/base.h"

namespace {
constexpr int32_t ENTRY_BYTES = 16;
}

CqTrace::~CqTrace() { Release(); }

bool CqTrace::Initialize(int32_t count, int32_t mode, int32_t interval, const float* initial) {
    Release();
    if (count < 1 || interval < 0 || count > MEM_MAX_SIZE / ENTRY_BYTES) return false;
    buffer_ = static_cast<float*>(MemAlloc(count * ENTRY_BYTES, "CqTrace::Initialize"));
    if (!buffer_) return false;
    const float zero[4] = {};
    const float* v = initial ? initial : zero;
    std::memcpy(last_, v, ENTRY_BYTES);
    for (int32_t i = 0; i < count; ++i) std::memcpy(buffer_ + 4 * static_cast<size_t>(i), last_, ENTRY_BYTES);
    count_ = count;
    mode_ = mode;
    interval_ = interval;
    countDown_ = interval;
    newest_ = 0;
    return true;
}

void CqTrace::Release() {
    MemFree(&buffer_);
    count_ = 0;
}

bool CqTrace::Record(const float* value) {
    if (!buffer_ || !value) return false;
    if (mode_ == TRACE_CHANGES) {
        if (value[0] == last_[0] && value[1] == last_[1] && value[2] == last_[2] && value[3] == last_[3])
            return false;
        std::memcpy(last_, value, ENTRY_BYTES);
    } else if (mode_ != TRACE_EVERY) {
        return false;
    }
    // With interval_ 2 the counter runs 1, 0, -1, so every third value that passes the mode is
    // stored; with 0 each one is.
    if (--countDown_ >= 0) return false;
    countDown_ = interval_;
    if (++newest_ >= count_) newest_ = 0;
    std::memcpy(buffer_ + 4 * static_cast<size_t>(newest_), value, ENTRY_BYTES);
    return true;
}

float* CqTrace::Get(int32_t offset, float* out) {
    if (!buffer_) return nullptr;
    // The remainder can be negative: with count_ 4, newest_ 1 and offset -3 it is -2, which
    // becomes entry 2.
    int64_t i = (static_cast<int64_t>(newest_) + offset) % count_;
    if (i < 0) i += count_;
    float* entry = buffer_ + 4 * static_cast<size_t>(i);
    if (out) std::memcpy(out, entry, ENTRY_BYTES);
    return entry;
}

void CqTrace::Push(const float* value) {
    if (!buffer_) return;
    const float zero[4] = {};
    // Setting last_ makes a following Record of the same value count as unchanged in TRACE_CHANGES
    // mode; countDown_ is left alone.
    std::memcpy(last_, value ? value : zero, ENTRY_BYTES);
    if (++newest_ >= count_) newest_ = 0;
    std::memcpy(buffer_ + 4 * static_cast<size_t>(newest_), last_, ENTRY_BYTES);
}
