// Stack of fixed-width tuples of 32-bit integers or floats whose top entry can be set, added
// to and multiplied (the colour stack of the hierarchical models).
#pragma once
#include <cstdint>

enum : int32_t {
    STACK_INTEGERS = 0,
    STACK_FLOATS = 1,
};

class CqStack {
public:
    CqStack() = default;
    virtual ~CqStack();
    CqStack(const CqStack&) = delete;
    CqStack& operator=(const CqStack&) = delete;

    // Releases, then a zeroed bottom entry of width words (1 to 4095) in a buffer of at least
    // 1024 bytes. False for another width or when the buffer cannot be made.
    virtual bool Initialize(int32_t mode, int32_t width);
    virtual void Release();
    // Copies the top entry one entry up and makes the copy the top; the buffer grows as needed.
    virtual void Push();
    // Drops the top entry; the bottom entry stays.
    virtual void Pop();
    virtual void ZeroTop();
    // values: width words.
    virtual void SetTop(const void* values);
    // top[i] += or *= values[i] over the width, as integers or floats by the mode. The forms
    // with separate values touch only as many words as they are given.
    virtual void Add(const void* values);
    virtual void Add(int32_t v0, int32_t v1, int32_t v2, int32_t v3);
    virtual void Add(int32_t v0, int32_t v1, int32_t v2);
    virtual void Add(int32_t v0, int32_t v1);
    virtual void Add(float v0, float v1, float v2, float v3);
    virtual void Add(float v0, float v1, float v2);
    virtual void Add(float v0, float v1);
    virtual void Mul(const void* values);
    virtual void Mul(int32_t v0, int32_t v1, int32_t v2, int32_t v3);
    virtual void Mul(int32_t v0, int32_t v1, int32_t v2);
    virtual void Mul(int32_t v0, int32_t v1);
    virtual void Mul(float v0, float v1, float v2, float v3);
    virtual void Mul(float v0, float v1, float v2);
    virtual void Mul(float v0, float v1);
    // The top entry (null without a buffer).
    virtual void* Top();

    int32_t GetMode() const { return mode_; }
    int32_t GetWidth() const { return width_; }
    int32_t GetTopIndex() const { return top_; }
    int32_t GetCapacity() const { return capacity_; }

private:
    enum class Op { Add, Mul };
    void Apply(const void* values, int32_t n, Op op);
    template <class T, class... V>
    void ApplyPacked(Op op, V... values);

    uint32_t* buffer_ = nullptr;
    int32_t capacity_ = 0;  // bytes
    int32_t mode_ = 0;
    int32_t width_ = 0;  // words per entry
    int32_t top_ = 0;    // word index of the top entry
};
