// A sound sequence: a small program of 16-byte steps that drives sounds one sound tick at a
// time (play a file from the shared file-name table, delete, fade, pause, wait, loop, end).
// It addresses its sounds by category within a range of sound ids.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "sound/sndtypes.h"

constexpr int32_t SQ_FILE_NAMES = 32;

// Step opcodes (bits 0-3 of the command).
enum : uint32_t {
    SQ_OP_PLAY = 1,
    SQ_OP_DELETE = 2,
    SQ_OP_FADE_VOLUME = 3,
    SQ_OP_FADE_PAN = 4,
    SQ_OP_FADE_FREQUENCY = 5,
    SQ_OP_PAUSE = 6,
    SQ_OP_WAIT_PLAY = 7,
    SQ_OP_WAIT_VOLUME = 8,
    SQ_OP_WAIT_PAN = 9,
    SQ_OP_WAIT_FREQUENCY = 10,
    SQ_OP_STAY = 11,
    SQ_OP_LOOP_ALL = 12,
    SQ_OP_LOOP = 13,
    SQ_OP_END = 14,
};

class CqSQ : public CqObj {
public:
    CqSQ();
    ~CqSQ() override;

    int32_t Message(int code, CqObjParam* block) override;

    // One sound tick: 0 when the sequence has ended.
    int32_t Step();
    void Create(int32_t capacity);
    static void SetFileName(int32_t slot, const char* name);
    static const char* GetFileName(int32_t slot);  // null outside 0 to 31
    void GetRange(int32_t* low, int32_t* high) const;
    void SetRange(int32_t low, int32_t high);
    SQStep GetStep() const;
    // steps points at count little-endian 16-byte steps.
    void LoadSteps(const void* steps, int32_t count);
    void InsertSteps(const void* steps, int32_t count);
    void Clear();

    int32_t GetCapacity() const { return capacity_; }
    int32_t GetPosition() const { return position_; }
    int32_t GetWait() const { return wait_; }
    int32_t GetLoopCounter() const { return loop_; }
    SQStep GetStepAt(int32_t i) const;

private:
    int32_t FindTarget(uint32_t category) const;
    int32_t MoveTo(int64_t position);
    void Reset();

    int32_t capacity_ = 0;
    SQStep* steps_ = nullptr;
    int32_t low_ = -1, high_ = -1;
    int32_t position_ = 0;
    int32_t wait_ = 0;
    int32_t loop_ = -1;
};
