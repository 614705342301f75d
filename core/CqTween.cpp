/*
 * Moves a set of floats from from_ to to_, one step per call, with the result kept in current_.
 * Set starts a run, StepMask advances step_ and lets Compute write the values in between, and the
 * last step copies the end values. A null current_ marks a tween without memory, on which these
 * calls do nothing. CqTweenBase owns three separate arrays, CqTween points the same members into
 * one block, and CqTweenArray starts a row of CqTween together.
 */
#include "core/CqTween.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr int32_t MAX_CHANNELS = 32;

// Floats per array for a channel count: 4, 8, 16 or 32.
int32_t Capacity(int32_t n) { return n <= 4 ? 4 : n <= 8 ? 8 : n <= 16 ? 16 : 32; }

// s^3 / T^3 in double, so long runs neither overflow nor lose monotony, then held as a float.
float Cube(double s, double t) { return static_cast<float>((s * s * s) / (t * t * t)); }

}  // namespace

// ---- CqTweenBase

CqTweenBase::~CqTweenBase() { FreeArrays(); }

void CqTweenBase::FreeArrays() {
    delete[] from_;
    delete[] to_;
    delete[] current_;
    from_ = to_ = current_ = nullptr;
    channels_ = 0;
}

void CqTweenBase::Reset(int32_t n) {
    channels_ = n;
    mode_ = 0;
    steps_ = 0;
    step_ = 0;
}

void CqTweenBase::Initialize(int32_t n) {
    FreeArrays();
    n = std::clamp(n, 1, 16);
    int32_t cap = Capacity(n);
    from_ = new (std::nothrow) float[cap]();
    to_ = new (std::nothrow) float[cap]();
    current_ = new (std::nothrow) float[cap]();
    if (!from_ || !to_ || !current_) {
        // One or two of the arrays may exist at this point; deleting the null ones is harmless.
        FreeArrays();
        Reset(0);
        return;
    }
    Reset(n);
}

void CqTweenBase::Set(const float* from, const float* to, int32_t steps, uint32_t mode) {
    if (steps < 1 || !current_) return;
    // The arguments may point into this tween's own arrays.
    float f[MAX_CHANNELS];
    float t[MAX_CHANNELS];
    const size_t bytes = static_cast<size_t>(channels_) * sizeof(float);
    // Without from, the run starts at the values reached so far, so a tween can be redirected
    // midway without a jump.
    std::memcpy(f, from ? from : current_, bytes);
    std::memcpy(t, to ? to : f, bytes);
    std::memcpy(from_, f, bytes);
    std::memcpy(current_, f, bytes);
    std::memcpy(to_, t, bytes);
    mode_ = mode;
    steps_ = steps;
    step_ = 0;
}

bool CqTweenBase::StepMask(uint32_t* mask) {
    if (mask) *mask = 0;
    if (!current_) return false;
    // Stops at INT_MAX instead of overflowing when calls go on long after the end.
    if (step_ < INT_MAX) ++step_;
    uint32_t changed = 0;
    if (step_ < steps_) {
        float before[MAX_CHANNELS];
        // Compute overwrites current_, so the old values are kept to find the channels that
        // changed. The comparison is exact: a step too small to alter a float leaves its bit
        // clear.
        std::memcpy(before, current_, static_cast<size_t>(channels_) * sizeof(float));
        Compute(current_);
        for (int32_t i = 0; i < channels_; ++i)
            if (current_[i] != before[i]) changed |= 1u << i;
        if (mask) *mask = changed;
        return true;
    }
    // Copying to_ lands exactly on the end values, free of the rounding in from + d * k. With
    // steps_ 3, two calls answer true and the third ends here with false.
    for (int32_t i = 0; i < channels_; ++i) {
        if (current_[i] != to_[i]) changed |= 1u << i;
        current_[i] = to_[i];
    }
    if (mask) *mask = changed;
    return false;
}

bool CqTweenBase::Step() { return StepMask(nullptr); }

// The returned pointer is the live array, which later steps change and Initialize frees.
float* CqTweenBase::Get(float* out) {
    if (out && current_) std::memcpy(out, current_, static_cast<size_t>(channels_) * sizeof(float));
    return current_;
}

void CqTweenBase::Peek(float* out) {
    if (!out || !current_) return;
    // The next step would be the last one, or the run is over, so the end values are the answer,
    // as in StepMask. The 64-bit sum keeps step_ + 1 from overflowing.
    if (static_cast<int64_t>(step_) + 1 >= steps_) {
        std::memcpy(out, to_, static_cast<size_t>(channels_) * sizeof(float));
        return;
    }
    // Compute takes its position from step_, so the count is raised for the call and put back
    // afterwards.
    ++step_;
    Compute(out);
    --step_;
}

void CqTweenBase::Compute(float* out) {
    if (!out || !current_) return;
    if (steps_ == TWEEN_ENDLESS) {
        if (step_ < 0) step_ = 0;
        // Adds to what out already holds, so out must contain the present values; StepMask passes
        // current_ for this. From 2 with an increment of 0.5 the steps give 2.5, 3, 3.5.
        for (int32_t i = 0; i < channels_; ++i) out[i] += to_[i];
        return;
    }
    if (steps_ < 1) return;
    const int32_t s = step_;
    const int32_t T = steps_;
    const int32_t half = T / 2;
    // Every curve is brought to the form from + d * (k + tail), where k + tail is the share of the
    // way covered.
    float k = 0.0f;
    float tail = 0.0f;  // the share of d added after d * k
    switch (mode_ & TWEEN_EASING_MASK) {
    case TWEEN_LINEAR:
        k = static_cast<float>(static_cast<double>(s) / T);
        break;
    case TWEEN_CUBIC_IN:
        k = Cube(s, T);
        break;
    case TWEEN_CUBIC_OUT:
        // s - T is negative, so k climbs from -1 to 0 and tail lifts it to 0 to 1. With T 10 and s
        // 5, k is -0.125 and the share is 0.875: fast at first, slow at the end.
        k = Cube(static_cast<double>(s) - T, T);
        tail = 1.0f;
        break;
    case TWEEN_CUBIC_IN_OUT:
        // The factor 4 makes the two halves meet in the middle: with T 10, s 4 gives 0.256, s 5
        // gives 0.5 and s 6 gives 1 - 0.256 = 0.744.
        if (s <= half) {
            k = 4.0f * Cube(s, T);
        } else {
            k = 4.0f * Cube(static_cast<double>(s) - T, T);
            tail = 1.0f;
        }
        break;
    case TWEEN_CUBIC_OUT_IN:
        // One cubic centred on the middle step, slowest there: with T 10 the share is 0 at s 0,
        // 0.392 at s 2 and 0.5 at s 5.
        k = 4.0f * Cube(static_cast<double>(s) - half, T);
        tail = 0.5f;
        break;
    // An unknown easing leaves out untouched, so a run holds its values until the last step sets
    // the end values.
    default:
        return;
    }
    for (int32_t i = 0; i < channels_; ++i) {
        float d = to_[i] - from_[i];
        float v = from_[i] + d * k;
        if (tail != 0.0f) v += tail * d;
        out[i] = v;
    }
}

// ---- CqTween16

CqTween16::CqTween16(int32_t n) { Initialize(n); }

CqTween16::~CqTween16() = default;

// ---- CqTween

CqTween::CqTween(int32_t n) { Initialize(n); }

CqTween::~CqTween() { Release(); }

void CqTween::Initialize(int32_t n) {
    Release();
    n = std::clamp(n, 1, MAX_CHANNELS);
    int32_t cap = Capacity(n);
    // One allocation holds the three arrays in a row: 5 channels give cap 8, with from_ at 0, to_
    // at 8 and current_ at 16.
    block_ = new (std::nothrow) float[3 * cap]();
    if (!block_) {
        Reset(0);
        return;
    }
    from_ = block_;
    to_ = block_ + cap;
    current_ = block_ + 2 * cap;
    Reset(n);
}

void CqTween::Release() {
    delete[] block_;
    block_ = nullptr;
    // These point into the block just deleted. They must be null before the base destructor runs,
    // because FreeArrays would delete them again.
    from_ = to_ = current_ = nullptr;
    channels_ = 0;
}

// ---- CqTweenArray

CqTweenArray::~CqTweenArray() { Release(); }

int32_t CqTweenArray::Stride(int32_t channels) { return Capacity(channels); }

bool CqTweenArray::Initialize(int32_t channels, int32_t count) {
    Release();
    if (count < 1 || channels < 1 || channels > MAX_CHANNELS) return false;
    CqTween* elements = new (std::nothrow) CqTween[static_cast<size_t>(count)];
    if (!elements) return false;
    for (int32_t k = 0; k < count; ++k) {
        elements[k].Initialize(channels);
        // Initialize returns nothing, so a null value array is the sign that its allocation
        // failed.
        if (!elements[k].Get(nullptr)) {
            delete[] elements;
            return false;
        }
    }
    // The members are set only once every element is ready, so a failure leaves the array empty.
    elements_ = elements;
    channels_ = channels;
    count_ = count;
    return true;
}

void CqTweenArray::Release() {
    delete[] elements_;
    elements_ = nullptr;
    channels_ = 0;
    count_ = 0;
}

bool CqTweenArray::SetAll(const float* from, const float* to, int32_t channels, int32_t count, int32_t steps,
                          uint32_t mode) {
    // A change of size makes new tweens, whose values are zero, so a null from then starts at 0
    // instead of the earlier values.
    if (!elements_ || channels != channels_ || count != count_) {
        if (!Initialize(channels, count)) return false;
    }
    if (!from && !to) return false;
    // The caller's rows are padded to the stride: with 3 channels it is 4, so element 2 reads
    // floats 8 to 10.
    const size_t stride = static_cast<size_t>(Stride(channels));
    for (int32_t k = 0; k < count_; ++k) {
        const size_t at = static_cast<size_t>(k) * stride;
        elements_[k].Set(from ? from + at : nullptr, to ? to + at : nullptr, steps, mode);
    }
    return true;
}
