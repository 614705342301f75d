// Decoders: turn one archive entry into PCM for a sound object. A decoder always fills the
// whole request, with zeros after its real data, and counts the real bytes it delivered.
#pragma once
#include <cstdint>

#include "platform/win32/mmsystem.h"

class CqRingBuff;

// Sound flags a stream decoder keeps (the sound's flags plus its own end mark).
constexpr uint32_t EXP_FLAG_LOOP = 0x800;     // the decoder loops the file
constexpr uint32_t EXP_FLAG_END = 0x800000;   // the data has ended

class CqExp {
public:
    CqExp() = default;
    virtual ~CqExp() = default;
    CqExp(const CqExp&) = delete;
    CqExp& operator=(const CqExp&) = delete;

    // Opens entry `number` of archive `name`.
    virtual bool Create(const char* name, int32_t number) = 0;
    virtual void Release() = 0;
    // Fills `bytes` bytes at dest; position -1 reads on. reported = bytes; answers the real
    // bytes delivered.
    virtual int32_t Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) = 0;
    virtual int32_t GetSize() { return total_; }
    virtual int32_t GetPos() { return delivered_; }

    const WAVEFORMATEX& GetFormat() const { return format_; }

protected:
    // Moves up to `bytes` bytes from a stream decoder's ring to dest, zero-filling what the
    // ring does not hold; answers the real bytes taken.
    static int32_t TakeFromRing(CqRingBuff* ring, int32_t bytes, void* dest);
    // Adds real bytes to the delivered count, which stops at INT32_MAX instead of wrapping
    // (a looping stream delivers without end).
    void AddDelivered(int32_t n) {
        if (n <= 0) return;
        delivered_ = delivered_ > INT32_MAX - n ? INT32_MAX : delivered_ + n;
    }

    int32_t total_ = 0;      // PCM bytes (wave only)
    int32_t delivered_ = 0;  // real bytes handed out so far
    WAVEFORMATEX format_{};
};
