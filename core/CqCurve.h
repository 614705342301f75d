// Key-frame curves: one float channel as a function of time, with TCB, Hermite, Bezier,
// linear and step segments and six behaviours before the first and after the last key.
#pragma once
#include <cstdint>

// Key shapes: how the segment that ends at a key is drawn, and the key's tangent kind.
enum : int32_t {
    CURVE_TCB = 0,
    CURVE_HERMITE = 1,
    CURVE_BEZIER1D = 2,
    CURVE_LINEAR = 3,
    CURVE_STEP = 4,
    CURVE_BEZIER2D = 5,
};
// Behaviours before the first and after the last key.
enum : int32_t {
    CURVE_RESET = 0,
    CURVE_CONSTANT = 1,
    CURVE_REPEAT = 2,
    CURVE_OSCILLATE = 3,
    CURVE_OFFSET_REPEAT = 4,
    CURVE_LINEAR_EXTEND = 5,
};
// The answer of an unknown post behaviour; a channel that takes it keeps it.
constexpr float CURVE_END_MARKER = 1.17549435e-38f;

struct CqCurveKey {
    // The ten words of a key in the motion entries, in order.
    float value;
    float time;  // frames
    int32_t shape;
    float tension, continuity, bias;  // TCB
    // Hermite and 1D Bezier: p0 incoming, p1 outgoing tangent. 2D Bezier: (p0, p1) the time
    // and value offsets of the incoming handle, (p2, p3) those of the outgoing handle.
    float p0, p1, p2, p3;
    CqCurveKey* next;
    CqCurveKey* previous;
};

struct CqCurveData {
    int32_t pre;
    int32_t post;
    int32_t count;
    CqCurveKey* keys;  // count keys in time order
};

class CqCurve {
public:
    CqCurve() = default;
    virtual ~CqCurve();
    CqCurve(const CqCurve&) = delete;
    CqCurve& operator=(const CqCurve&) = delete;

    // n zeroed keys linked in order, pre and post constant; replaces the old keys (the time
    // is kept). n < 1, or more keys than a block can hold: null and nothing changes.
    CqCurveData* Create(int32_t n);
    // Frees the keys; time := 0 (value and speed stay).
    void Release();
    // time += speed (clamped at 0), then the value there; true when the value changed.
    bool Advance();
    float Evaluate(float t) const;

    CqCurveData* GetData() const { return curve_; }
    float GetValue() const { return value_; }
    void SetValue(float v) { value_ = v; }
    float GetSpeed() const { return speed_; }
    void SetSpeed(float s) { speed_ = s; }
    float GetTime() const { return time_; }
    void SetTime(float t) { time_ = t; }

private:
    void FreeData();

    CqCurveData* curve_ = nullptr;
    float value_ = 0.0f;
    float speed_ = 1.0f;
    float time_ = 0.0f;
};

// A fixed number of curves (the channels of a model node).
class CqCurveArray {
public:
    CqCurveArray() = default;
    virtual ~CqCurveArray();
    CqCurveArray(const CqCurveArray&) = delete;
    CqCurveArray& operator=(const CqCurveArray&) = delete;

    // Releases, then n curves with their defaults; n < 1 leaves the array empty.
    virtual void Create(int32_t n);
    virtual void Release();
    // Advance on every curve in order; true when any value changed.
    virtual bool AdvanceAll();
    virtual CqCurve* Get(int32_t i) const;
    virtual int32_t GetCount() const { return count_; }

private:
    CqCurve* curves_ = nullptr;
    int32_t count_ = 0;
};
