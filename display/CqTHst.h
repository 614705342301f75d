// The text backlog: a ring of the last texts shown, each with the voices it played.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int THST_VOICES = 8;

class CqTHst {
public:
    // A capacity below 1 (or one that cannot be allocated) makes a backlog that keeps nothing.
    explicit CqTHst(int32_t capacity);
    ~CqTHst();
    CqTHst(const CqTHst&) = delete;
    CqTHst& operator=(const CqTHst&) = delete;

    // voices: THST_VOICES words, or null.
    void Set(const char* text, const int32_t* voices);
    // offset <= 0 counts back from the newest entry, wrapping round the ring. The text is
    // copied to textOut (textSize bytes, cut on a whole character); the voices to voicesOut
    // (THST_VOICES words: the entry's voices up to the first negative one, -1 after them).
    // Answers the entry's text, null for an empty entry or an offset above 0.
    const char* Get(int32_t offset, char* textOut, size_t textSize, int32_t* voicesOut) const;

    int32_t Capacity() const { return capacity_; }
    int32_t Count() const { return count_; }

private:
    struct Entry {
        char* text;
        int32_t voices[THST_VOICES];
    };

    int32_t capacity_ = 0;
    int32_t newest_ = -1;
    int32_t count_ = 0;
    Entry* entries_ = nullptr;
};
