// Timed entry sequence: fixed-size entries whose first word is a duration in ticks, a jump,
// a stop or the end; played at a speed that may be fractional.
#pragma once
#include <cstddef>
#include <cstdint>

// Word 0 of an entry.
constexpr uint32_t ASEQ_KIND_MASK = 0xF0000000;
constexpr uint32_t ASEQ_JUMP = 0x10000000;  // low 28 bits: index of the next entry
constexpr uint32_t ASEQ_STOP = 0x20000000;
constexpr uint32_t ASEQ_TARGET_MASK = 0x0FFFFFFF;
// Flags: the entry data belongs to the sequence.
constexpr uint32_t ASEQ_OWNS_DATA = 0x1000000;

class CqASeq {
public:
    CqASeq();
    virtual ~CqASeq();
    CqASeq(const CqASeq&) = delete;
    CqASeq& operator=(const CqASeq&) = delete;

    // data: i16 entry size in bytes, i16 entry count, then the entries; size is the number of
    // bytes readable at data. Releases first, then copies the entries into an owned block.
    // Data with entries smaller than a word, no entries, fewer bytes than the header
    // promises, or a jump that names no entry is refused (false, the sequence stays empty);
    // null data only releases.
    virtual bool Initialize(const void* data, size_t size);
    // As Initialize but plays the caller's entries in place; they must outlive the sequence.
    virtual bool Attach(const void* data, size_t size);
    virtual void Release();
    // One tick: 1 when the current entry changed (or the end entry was reached), -1 at a stop,
    // 0 otherwise.
    virtual int32_t Update();
    // The current entry (null when empty); copies EntrySize() bytes into out when given.
    virtual const void* GetCurrent(void* out) const;
    virtual int32_t EntrySize() const { return entrySize_; }
    virtual int32_t Count() const { return count_; }
    virtual int32_t Index() const { return index_; }
    // When 0 <= i < count the next update reaches entry i; answers i.
    virtual int32_t SetIndex(int32_t i);
    virtual int32_t Remaining() const { return remaining_; }
    virtual void SetRemaining(int32_t ticks) { remaining_ = ticks; }
    virtual float GetSpeed() const { return speed_; }
    virtual void SetSpeed(float speed) { speed_ = speed; }

    uint32_t GetFlags() const { return flags_; }

private:
    bool Setup(const void* data, size_t size, bool copy);
    uint32_t Word0(int32_t i) const;
    const uint8_t* Entry(int32_t i) const;

    uint32_t flags_ = 0;
    uint8_t* data_ = nullptr;           // entry 0
    const uint8_t* current_ = nullptr;  // the entry whose time ran out last
    int32_t entrySize_ = 0;
    int32_t count_ = 0;
    int32_t index_ = 0;
    int32_t remaining_ = 0;
    float speed_ = 1.0f;
    float accumulator_ = 0.0f;
};
