// The effect controllers of a display object's animation state: shake, flash, blink,
// follow, aim and fog. Shake, flash and blink run a schedule tween stepped once per period.
#pragma once
#include <cstdint>

#include "core/CqTween.h"

// The four output words of shake (offset), flash (colour) and follow (offset).
class CqOutputCtl {
public:
    virtual ~CqOutputCtl() = default;
    const float* CtlGetValue(float* out) const;

protected:
    float out_[4] = {};
};

class CqShakeCtl : public CqOutputCtl {
public:
    CqShakeCtl() : schedule_(7) {}
    // from, to: x min, x max, y min, y max, z min, z max, period.
    void Set(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t shakeMode);
    bool Step();

private:
    uint32_t mode_ = 0;
    int32_t countDown_ = 0;
    CqTween schedule_;
};

class CqFlashCtl : public CqOutputCtl {
public:
    CqFlashCtl() : schedule_(5) {}
    // from, to: r, g, b, a, period.
    void Set(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode);
    bool Step();
    bool IsOn() const { return out_[0] != 0 || out_[1] != 0 || out_[2] != 0 || out_[3] != 0; }

private:
    uint32_t mode_ = 0;
    int32_t countDown_ = 0;
    CqTween schedule_;
    int32_t phase_ = 0;
};

class CqBlinkCtl {
public:
    CqBlinkCtl() : schedule_(2) {}
    virtual ~CqBlinkCtl() = default;
    // from, to: hidden frames, shown frames.
    void Set(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t blinkMode);
    bool Step();
    bool Visible() const { return visible_ != 0; }

private:
    uint32_t mode_ = 0;
    CqTween schedule_;
    uint8_t visible_ = 1;
    int32_t countDown_ = 0;
};

// Position of the object at a display id and part; zeros for an empty id.
using CtlPositionFn = void (*)(int32_t id, int32_t part, float out[4]);
// The display facade's position query; tests may put their own in its place.
extern CtlPositionFn g_ctlPosition;

class CqFollowCtl : public CqOutputCtl {
public:
    CqFollowCtl();
    void Set(int32_t target, int32_t part, const float* offset);
    // True when the target moved; out gets its position.
    bool Step(float out[4]);

private:
    int32_t target_ = -1;
    int32_t part_ = 0;
    float last_[4];
};

class CqAimCtl {
public:
    CqAimCtl();
    virtual ~CqAimCtl() = default;
    void Set(int32_t own, int32_t target, const float* offset, int32_t frames, uint32_t tweenMode, int32_t kind);
    bool Step(float out[4]);
    bool GetTarget(float* out) const;
    int32_t Frames() const { return frames_; }
    uint32_t TweenMode() const { return tweenMode_; }

private:
    int32_t own_ = -1;
    int32_t target_ = -1;
    int32_t frames_ = 1;
    uint32_t tweenMode_ = 0;
    int32_t kind_ = 0;
    float offset_[4] = {};
    float last_[4];
};

class CqFogCtl {
public:
    virtual ~CqFogCtl() = default;
    void Set(const float* colour, uint32_t mode, const float* params);
    void ScaleByDistance(const float* a, const float* b);
    const float* Colour() const { return colour_; }
    uint32_t Mode() const { return mode_; }
    const float* Effective() const { return effective_; }

private:
    float colour_[4] = {};
    uint32_t mode_ = 0;
    float params_[4] = {};
    float effective_[4] = {};
};

// Angles about x and y that turn +z towards the direction; out[2] and out[3] are 0.
void DirToAngles(const float* d, float* out);
