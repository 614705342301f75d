/*
 * Plays a list of timed entries one tick at a time. Set-up checks the header and jump targets
 * once, so Update can follow jumps without range checks. index_ names the entry being waited for,
 * and remaining_ holds its ticks; when they run out it becomes current_ and index_ moves on. The
 * fraction of a tick left by the speed is carried in accumulator_. Set-up must succeed before
 * Update does anything.
 */
#include "core/CqASeq.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/base.h"

namespace {

// The sign is kept, so a size or count of 0x8000 and up turns negative and Setup refuses it.
int16_t ReadI16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A duration word beyond the i32 range holds the entry for as long as a tick count can say.
int32_t Duration(uint32_t word) { return word > INT32_MAX ? INT32_MAX : static_cast<int32_t>(word); }

}  // namespace

CqASeq::CqASeq() = default;

// A virtual call in a destructor runs this class's own Release, not an override.
CqASeq::~CqASeq() { Release(); }

bool CqASeq::Initialize(const void* data, size_t size) { return Setup(data, size, true); }

bool CqASeq::Attach(const void* data, size_t size) { return Setup(data, size, false); }

bool CqASeq::Setup(const void* data, size_t size, bool copy) {
    // Releasing first means that a refusal below leaves the sequence empty. speed_ is not reset
    // and carries over to the new data.
    Release();
    if (!data || size < 4) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int32_t entrySize = ReadI16(bytes);
    int32_t count = ReadI16(bytes + 2);
    if (entrySize < 4 || count < 1) return false;
    size_t body = static_cast<size_t>(entrySize) * static_cast<size_t>(count);
    // size is at least 4 here, so the subtraction cannot wrap.
    if (body > size - 4) return false;
    const uint8_t* entries = bytes + 4;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t word = ReadU32(entries + static_cast<size_t>(i) * entrySize);
        if ((word & ASEQ_KIND_MASK) == ASEQ_JUMP && static_cast<int32_t>(word & ASEQ_TARGET_MASK) >= count)
            return false;
    }
    if (copy) {
        // One zero word behind the entries.
        uint8_t* block = static_cast<uint8_t*>(MemAlloc(static_cast<int32_t>(body + 4), "CqASeq::Initialize"));
        // The old data is already gone at this point, so a failed allocation also leaves the
        // sequence empty.
        if (!block) return false;
        std::memcpy(block, entries, body);
        std::memset(block + body, 0, 4);
        data_ = block;
        flags_ = ASEQ_OWNS_DATA;
    } else {
        data_ = const_cast<uint8_t*>(entries);
        flags_ = 0;
    }
    entrySize_ = entrySize;
    count_ = count;
    index_ = 0;
    current_ = data_;
    // Entry 0 is timed by its low 28 bits alone; its kind bits are not looked at.
    remaining_ = static_cast<int32_t>(Word0(0) & ASEQ_TARGET_MASK);
    accumulator_ = 0.0f;
    return true;
}

void CqASeq::Release() {
    if (flags_ & ASEQ_OWNS_DATA) MemFree(&data_);
    data_ = nullptr;
    current_ = nullptr;
    flags_ = 0;
}

const uint8_t* CqASeq::Entry(int32_t i) const { return data_ + static_cast<size_t>(i) * entrySize_; }

uint32_t CqASeq::Word0(int32_t i) const { return ReadU32(Entry(i)); }

int32_t CqASeq::Update() {
    if (!data_ || remaining_ < 1) return 0;
    // At speed 1.5 with 3 ticks left, the first update takes 1 tick and keeps 0.5; the second
    // reaches 2.0, which uses up the remaining 2.
    accumulator_ += speed_;
    if (accumulator_ < 1.0f) return 0;
    if (accumulator_ < static_cast<float>(remaining_)) {
        float whole = std::floor(accumulator_);
        remaining_ -= static_cast<int32_t>(whole);
        accumulator_ -= whole;
        return 0;
    }
    accumulator_ -= static_cast<float>(remaining_);
    remaining_ = 0;
    // Each pass leaves one entry behind; a speed that would run round the sequence more
    // often than this in one tick (or one that is not a number) drops the excess.
    const int64_t maxPasses = static_cast<int64_t>(count_) * 4 + 16;
    for (int64_t pass = 0;; ++pass) {
        current_ = Entry(index_);
        // Behind the last entry there is nothing to time, so remaining_ stays 0 and later updates
        // return at the top.
        if (index_ >= count_ - 1) return 0;
        ++index_;
        // Jump targets were checked on set-up; a ring of jumps alone acts as a stop.
        int32_t hops = 0;
        uint32_t word = Word0(index_);
        while ((word & ASEQ_KIND_MASK) == ASEQ_JUMP) {
            if (++hops > count_) return -1;
            index_ = static_cast<int32_t>(word & ASEQ_TARGET_MASK);
            word = Word0(index_);
        }
        if ((word & ASEQ_KIND_MASK) == ASEQ_STOP) return -1;
        // A zero word ends the sequence with remaining_ at 0; the entry before it stays current.
        if (word == 0) return 1;
        int32_t duration = Duration(word);
        remaining_ = duration;
        if (accumulator_ < static_cast<float>(remaining_)) {
            float whole = std::floor(accumulator_);
            remaining_ -= static_cast<int32_t>(whole);
            accumulator_ -= whole;
            return 1;
        }
        if (pass >= maxPasses) {
            accumulator_ = 0.0f;
            return 1;
        }
        accumulator_ -= static_cast<float>(duration);
        remaining_ = 0;
    }
}

const void* CqASeq::GetCurrent(void* out) const {
    if (out && current_) std::memcpy(out, current_, static_cast<size_t>(entrySize_));
    return current_;
}

int32_t CqASeq::SetIndex(int32_t i) {
    if (i >= 0 && i < count_) {
        index_ = i;
        // One tick is left, so entry i becomes current at the next update at speed 1.0, or at the
        // second at 0.5.
        remaining_ = 1;
        accumulator_ = 0.0f;
    }
    return i;
}
