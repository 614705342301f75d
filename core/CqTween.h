// Tweens: 1 to 32 float channels moved from start to end values over a whole number of steps
// with an easing curve, or by a fixed increment per step without end.
#pragma once
#include <cstdint>

// Steps value that selects the endless mode: `to` is then the increment added per step.
constexpr int32_t TWEEN_ENDLESS = 0x7fffffff;
// Easing modes (low 16 bits of the mode word; the high bits belong to the owner).
enum : uint32_t {
    TWEEN_LINEAR = 0,
    TWEEN_CUBIC_IN = 1,
    TWEEN_CUBIC_OUT = 2,
    TWEEN_CUBIC_IN_OUT = 3,
    TWEEN_CUBIC_OUT_IN = 4,
};
constexpr uint32_t TWEEN_EASING_MASK = 0xFFFF;

// Step logic over three arrays (from, to, current) of one channel count.
class CqTweenBase {
public:
    CqTweenBase() = default;
    virtual ~CqTweenBase();
    CqTweenBase(const CqTweenBase&) = delete;
    CqTweenBase& operator=(const CqTweenBase&) = delete;

    // Releases, clamps n into 1..16 and allocates three zeroed arrays of 4, 8 or 16 floats.
    virtual void Initialize(int32_t n);
    // Starts a run of `steps` steps; a null from starts where the tween stands, a null to
    // holds still. Fewer than 1 step changes nothing.
    virtual void Set(const float* from, const float* to, int32_t steps, uint32_t mode);
    // As Step; bit i of mask is set for each channel i that changed.
    virtual bool StepMask(uint32_t* mask);
    // One step; false on the step that reaches the end values and after it.
    virtual bool Step();
    // The current values; copied into out when given.
    virtual float* Get(float* out);
    // The values of the next step, without advancing.
    virtual void Peek(float* out);
    virtual int32_t GetChannels() const { return channels_; }
    virtual uint32_t GetMode() const { return mode_; }
    virtual int32_t GetSteps() const { return steps_; }
    virtual int32_t GetStep() const { return step_; }
    // The easing formula at the present step count, into out.
    virtual void Compute(float* out);

protected:
    void FreeArrays();
    void Reset(int32_t n);

    int32_t channels_ = 0;
    uint32_t mode_ = 0;
    int32_t steps_ = 0;
    int32_t step_ = 0;
    float* from_ = nullptr;
    float* to_ = nullptr;
    float* current_ = nullptr;
};

// 1 to 16 channels, initialised by its constructor (the sound faders).
class CqTween16 : public CqTweenBase {
public:
    explicit CqTween16(int32_t n);
    ~CqTween16() override;
};

// 1 to 32 channels in one block (the display tweens).
class CqTween : public CqTweenBase {
public:
    CqTween() = default;  // Initialize must follow before use
    explicit CqTween(int32_t n);
    ~CqTween() override;

    // Releases, clamps n into 1..32 and allocates one zeroed block of three arrays of
    // 4, 8, 16 or 32 floats.
    void Initialize(int32_t n) override;
    virtual void Release();

private:
    float* block_ = nullptr;
};

// A row of CqTween of one channel count, set and stepped as one by its owner.
class CqTweenArray {
public:
    CqTweenArray() = default;
    virtual ~CqTweenArray();
    CqTweenArray(const CqTweenArray&) = delete;
    CqTweenArray& operator=(const CqTweenArray&) = delete;

    // Releases, then makes count tweens; false when count < 1, channels is outside 1..32 or
    // the elements cannot be allocated.
    virtual bool Initialize(int32_t channels, int32_t count);
    virtual void Release();
    // Element k reads its values at from + k * Stride(channels) and to + k * Stride(channels);
    // re-initialises when channels or count differ. False when that fails or when both
    // arrays are null.
    virtual bool SetAll(const float* from, const float* to, int32_t channels, int32_t count, int32_t steps,
                        uint32_t mode);

    int32_t GetChannels() const { return channels_; }
    int32_t GetCount() const { return count_; }
    CqTween* Get(int32_t k) { return k >= 0 && k < count_ ? &elements_[k] : nullptr; }

    // Floats between the values of two elements in the caller's arrays: 4, 8, 16 or 32.
    static int32_t Stride(int32_t channels);

private:
    int32_t channels_ = 0;
    int32_t count_ = 0;
    CqTween* elements_ = nullptr;
};
