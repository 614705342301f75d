/*
 * Keeps the last texts in a fixed ring of owned copies. Set moves newest_ on and overwrites the
 * oldest slot once the ring is full; Get counts back from newest_. A failed construction leaves
 * entries_ null, which makes Set do nothing and Get answer null.
 */
#include "display/CqTHst.h"

#include <cstring>

#include "core/base.h"

CqTHst::CqTHst(int32_t capacity) {
    if (capacity < 1 || int64_t(capacity) * int64_t(sizeof(Entry)) > INT32_MAX) return;
    entries_ = static_cast<Entry*>(MemAlloc(capacity * static_cast<int32_t>(sizeof(Entry)), "CqTHst::CqTHst"));
    if (!entries_) return;
    std::memset(entries_, 0, static_cast<size_t>(capacity) * sizeof(Entry));
    capacity_ = capacity;
}

CqTHst::~CqTHst() {
    for (int32_t i = 0; i < capacity_; ++i) MemFree(&entries_[i].text);
    MemFree(&entries_);
}

void CqTHst::Set(const char* text, const int32_t* voices) {
    if (!entries_) return;
    // From -1 the first text lands in slot 0; with a capacity of 3, slot 2 is followed by slot 0.
    newest_ = newest_ + 1 >= capacity_ ? 0 : newest_ + 1;
    Entry& e = entries_[newest_];
    MemFree(&e.text);
    const size_t n = text ? std::strlen(text) : 0;
    e.text = static_cast<char*>(MemAlloc(static_cast<int32_t>(n + 1), "CqTHst::Set"));
    if (e.text) {
        if (n) std::memcpy(e.text, text, n);
        e.text[n] = '\0';
    }
    if (voices) std::memcpy(e.voices, voices, sizeof e.voices);
    // Counts texts set, not slots filled, and stops at INT32_MAX.
    if (count_ < INT32_MAX) ++count_;
}

const char* CqTHst::Get(int32_t offset, char* textOut, size_t textSize, int32_t* voicesOut) const {
    if (voicesOut)
        for (int i = 0; i < THST_VOICES; ++i) voicesOut[i] = -1;
    if (textOut && textSize) textOut[0] = '\0';
    if (offset > 0 || !entries_) return nullptr;
    // The remainder can be negative: newest_ 1, offset -3 and capacity 5 give -2, which becomes
    // slot 3.
    int64_t index = (int64_t(newest_) + offset) % capacity_;
    if (index < 0) index += capacity_;
    const Entry& e = entries_[index];
    if (!e.text) return nullptr;
    if (textOut) CopyText(textOut, textSize, e.text);
    if (voicesOut)
        for (int i = 0; i < THST_VOICES && e.voices[i] >= 0; ++i) voicesOut[i] = e.voices[i];
    return e.text;
}
