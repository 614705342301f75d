// Ring of the last n 16-byte values (four floats) written to it: the position trace.
#pragma once
#include <cstdint>

enum : int32_t {
    TRACE_EVERY = 0,    // record every interval
    TRACE_CHANGES = 1,  // record only values that differ from the last one
};

class CqTrace {
public:
    CqTrace() = default;
    virtual ~CqTrace();
    CqTrace(const CqTrace&) = delete;
    CqTrace& operator=(const CqTrace&) = delete;

    // Releases, then count entries all set to initial (4 floats, or zeros). False when
    // count < 1, interval < 0 or the buffer cannot be made.
    virtual bool Initialize(int32_t count, int32_t mode, int32_t interval, const float* initial);
    virtual void Release();
    // Stores the value as the newest entry when the mode and the interval let it through.
    virtual bool Record(const float* value);
    // The entry at newest + offset, wrapped (0 the newest, -1 the one before); copied into out
    // when given. Null without a buffer.
    virtual float* Get(int32_t offset, float* out);
    // Stores the value (null: zeros) as the newest entry at once and as the last value.
    virtual void Push(const float* value);

    int32_t GetCount() const { return count_; }

private:
    float* buffer_ = nullptr;  // count entries of 4 floats
    int32_t count_ = 0;
    int32_t mode_ = 0;
    int32_t interval_ = 0;
    int32_t countDown_ = 0;
    int32_t newest_ = 0;
    float last_[4] = {};
};
