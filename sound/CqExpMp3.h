// MPEG audio entries: the whole entry in memory, decoded frame by frame ahead into a ring.
// Each decoder has its own MPEG decoding state, so several streams may decode at once.
#pragma once
#include "sound/CqExp.h"
#include "sound/mpeg.h"

class CqRingBuff;

class CqExpMp3 : public CqExp {
public:
    CqExpMp3() = default;
    ~CqExpMp3() override;

    bool Create(const char* name, int32_t number) override;
    void Release() override;
    // Position and loop are ignored: the loop choice is made at SetupBuffer.
    int32_t Read(int32_t position, int32_t bytes, void* dest, int32_t* reported, int loop) override;

    // A ring of ringBytes, the sound's flags (EXP_FLAG_LOOP loops), and a first decode-ahead.
    bool SetupBuffer(int32_t ringBytes, uint32_t flags);
    // Decodes ahead until the ring is full (count 0) or for at most count frames: 1 when
    // the ring is full, 0 after the end, -2 when the data ended in this call.
    int32_t Decode(int32_t count);

    const MpegDecodeInfo& GetDecodeInfo() const { return info_; }

private:
    int32_t EndOfData();

    uint8_t* image_ = nullptr;
    int32_t imageSize_ = 0;
    int32_t readPos_ = 0;
    uint8_t* decodeBuf_ = nullptr;
    CqRingBuff* ring_ = nullptr;
    uint32_t flags_ = 0;
    MpegHeader header_{};
    MpegDecodeInfo info_{};
    int32_t dataStart_ = 0;
    MpegStream* stream_ = nullptr;
};
