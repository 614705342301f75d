/*
 * Bytes enter at write_ and leave at read_, and both offsets wrap to 0 at size_. Equal offsets can
 * mean an empty or a full ring, so full_ records whether the last move was a write. Read, Write
 * and Transfer check the whole request first, so they move all n bytes or change nothing.
 */
#include "core/CqRingBuff.h"

#include <cstring>

#include "core/base.h"

CqRingBuff::CqRingBuff(int32_t size) { Initialize(size); }

CqRingBuff::~CqRingBuff() { Initialize(0); }

bool CqRingBuff::Initialize(int32_t size) {
    MemFree(&buffer_);
    size_ = 0;
    read_ = write_ = 0;
    full_ = 0;
    if (size <= 0) return true;
    buffer_ = static_cast<uint8_t*>(MemAlloc(size, "CqRingBuff::Initialize"));
    if (!buffer_) return false;
    std::memset(buffer_, 0, static_cast<size_t>(size));
    size_ = size;
    return true;
}

// The offsets alone settle it unless they meet: with size_ 8, read_ 1 and write_ 6 leave 8 - 6 + 1
// = 3 bytes free.
int32_t CqRingBuff::FreeSize() const {
    if (read_ > write_) return read_ - write_;
    if (read_ < write_) return size_ - write_ + read_;
    return full_ ? 0 : size_;
}

int32_t CqRingBuff::DataSize() const { return size_ - FreeSize(); }

bool CqRingBuff::Read(void* dest, int32_t n) {
    if (!buffer_ || n < 0 || DataSize() < n) return false;
    if (n == 0) return true;
    auto* out = static_cast<uint8_t*>(dest);
    // A request that runs past the end is split: with size_ 8, read_ 6 and n 5, first is 2 and the
    // other 3 bytes come from the start of the buffer.
    int32_t first = size_ - read_ < n ? size_ - read_ : n;
    if (out) {
        std::memcpy(out, buffer_ + read_, static_cast<size_t>(first));
        std::memcpy(out + first, buffer_, static_cast<size_t>(n - first));
    }
    read_ = (read_ + n) % size_;
    full_ = 0;
    return true;
}

bool CqRingBuff::Write(const void* src, int32_t n) {
    if (!buffer_ || n < 0 || FreeSize() < n) return false;
    // Has to return before full_ is set, or an empty ring would count as full.
    if (n == 0) return true;
    auto* in = static_cast<const uint8_t*>(src);
    int32_t first = size_ - write_ < n ? size_ - write_ : n;
    if (in) {
        std::memcpy(buffer_ + write_, in, static_cast<size_t>(first));
        std::memcpy(buffer_, in + first, static_cast<size_t>(n - first));
    } else {
        std::memset(buffer_ + write_, 0, static_cast<size_t>(first));
        std::memset(buffer_, 0, static_cast<size_t>(n - first));
    }
    write_ = (write_ + n) % size_;
    // Set even by a small write, since it is looked at only when write_ has caught up with read_.
    full_ = 1;
    return true;
}

bool CqRingBuff::Clear() {
    if (!buffer_) return false;
    read_ = write_ = 0;
    full_ = 0;
    std::memset(buffer_, 0, static_cast<size_t>(size_));
    return true;
}

bool CqRingBuff::Transfer(CqRingBuff* other, int32_t n) {
    if (!other || other == this || !buffer_ || !other->buffer_ || n < 0) return false;
    if (other->DataSize() < n || FreeSize() < n) return false;
    if (n == 0) return true;
    int32_t left = n;
    while (left > 0) {
        int32_t chunk = left;
        // Each pass stops at the nearer end of the two rings, so at most three copies are needed.
        if (chunk > other->size_ - other->read_) chunk = other->size_ - other->read_;
        if (chunk > size_ - write_) chunk = size_ - write_;
        std::memcpy(buffer_ + write_, other->buffer_ + other->read_, static_cast<size_t>(chunk));
        other->read_ = (other->read_ + chunk) % other->size_;
        write_ = (write_ + chunk) % size_;
        left -= chunk;
    }
    other->full_ = 0;
    full_ = 1;
    return true;
}
