/*
 * Turns timed schedules and other objects' positions into the values that shift, tint, hide or
 * turn a display object. Shake, flash and blink share one pattern: Set loads a tween, and Step
 * counts frames until the current period runs out, then steps the tween and takes the next period
 * from its values. The Step methods of follow and aim query g_ctlPosition and report a result only
 * when it differs from the last one. Fog keeps its raw parameters beside the effective ones, which
 * may depend on a distance.
 */
#include "display/CqCtl.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "platform/win32/crt.h"

namespace {

void FacadePosition(int32_t id, int32_t part, float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (qgapp.pDisp) qgapp.pDisp->GetPosition(id, part, out);
}

// The whole part of a schedule value, held inside the int range.
int32_t Whole(float v) {
    // The negated test also catches NaN, which fails every comparison. 2147483648 is the first
    // float above the int range, and casting it would be undefined. 2.9 becomes 2.
    if (!(v > -2147483648.0f)) return INT32_MIN;
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// One frame of a period; true when it ran out. A period below 1 never runs out (the effect
// stands still), and the count stops at the bottom of the range.
bool CountDown(int32_t* n) {
    // A count of 3 gives false, false, true. The guard keeps the decrement from overflowing.
    if (*n > INT32_MIN) --*n;
    return *n == 0;
}

float Clamp(float v, float lo, float hi) {
    // Written negated so that NaN becomes lo.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

}  // namespace

CtlPositionFn g_ctlPosition = FacadePosition;

const float* CqOutputCtl::CtlGetValue(float* out) const {
    if (out) std::memcpy(out, out_, sizeof out_);
    return out_;
}

// ---- shake

void CqShakeCtl::Set(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t shakeMode) {
    schedule_.Set(from, to, steps, tweenMode);
    // A count of 1 runs out on the next Step, so a new schedule starts at once, whatever was left
    // of the old period.
    countDown_ = 1;
    mode_ = shakeMode;
}

bool CqShakeCtl::Step() {
    if (!CountDown(&countDown_)) return true;
    if (!schedule_.Step()) {
        // The schedule has ended: the offset goes back to zero, so the object comes to rest at its
        // own place.
        std::memset(out_, 0, sizeof out_);
        return false;
    }
    const float* v = schedule_.Get(nullptr);
    countDown_ = Whole(v[6]);
    for (int axis = 0; axis < 3; ++axis) {
        float lo = v[2 * axis], hi = v[2 * axis + 1];
        if (mode_ & 1) {
            out_[axis] = 0.0f;
            int64_t a = Whole(lo), b = Whole(hi);
            if (a != b) {
                int64_t span = b - a;
                // For lo = -3 and hi = 4 the span is 7, r is 0 to 6 and the offset -3 to 3, so hi
                // itself is not reached. 64-bit arithmetic keeps the span from overflowing.
                int64_t r = crt::rand() % span;  // the remainder takes the sign of rand(): 0 or more
                if (r < 0) r = -r;
                out_[axis] = lo + static_cast<float>(r);
            }
        } else {
            // Without the random bit the axis swings between the ends: with -2 and 2 it goes from
            // 0 to -2, then 2, then -2.
            out_[axis] = out_[axis] != lo ? lo : hi;
        }
    }
    out_[3] = 0.0f;
    return true;
}

// ---- flash

void CqFlashCtl::Set(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode) {
    schedule_.Set(from, to, steps, tweenMode);
    countDown_ = 1;
    mode_ = mode;
    phase_ = 0;
}

bool CqFlashCtl::Step() {
    if (!CountDown(&countDown_)) return true;
    if (!schedule_.Step()) {
        std::memset(out_, 0, sizeof out_);
        return false;
    }
    const float* v = schedule_.Get(nullptr);
    countDown_ = Whole(v[4]);
    if (phase_ == 0) {
        // Copies four of the five channels; the period stays behind. The colour and the zeros
        // after it each last one period.
        std::memcpy(out_, v, sizeof out_);
        phase_ = 1;
    } else {
        std::memset(out_, 0, sizeof out_);
        phase_ = 0;
    }
    return true;
}

// ---- blink

void CqBlinkCtl::Set(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t blinkMode) {
    schedule_.Set(from, to, steps, tweenMode);
    mode_ = blinkMode;
    visible_ = 1;
    countDown_ = 1;
}

bool CqBlinkCtl::Step() {
    if (!CountDown(&countDown_)) return true;
    if (!schedule_.Step()) {
        // The mode's low four bits choose how a finished blink leaves the object: shown for 1,
        // otherwise hidden.
        visible_ = (mode_ & 15) == 1 ? 1 : 0;
        return false;
    }
    const float* v = schedule_.Get(nullptr);
    // Set leaves the object visible, so the first due step hides it. Values 2 and 5 give two
    // hidden frames, then five shown.
    if (visible_) {
        visible_ = 0;
        countDown_ = Whole(v[0]);
    } else {
        visible_ = 1;
        countDown_ = Whole(v[1]);
    }
    return true;
}

// ---- follow

CqFollowCtl::CqFollowCtl() : last_{FLT_MIN, FLT_MIN, FLT_MIN, 0.0f} {}

void CqFollowCtl::Set(int32_t target, int32_t part, const float* offset) {
    target_ = target;
    part_ = part;
    if (offset) std::memcpy(out_, offset, sizeof out_);
}

bool CqFollowCtl::Step(float out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    g_ctlPosition(target_, part_, out);
    // The FLT_MIN start values differ from zero, so even a target at the origin counts as moved on
    // the first call.
    if (out[0] == last_[0] && out[1] == last_[1] && out[2] == last_[2]) return false;
    std::memcpy(last_, out, sizeof last_);
    return true;
}

// ---- aim

CqAimCtl::CqAimCtl() : last_{FLT_MIN, FLT_MIN, FLT_MIN, 0.0f} {}

void CqAimCtl::Set(int32_t own, int32_t target, const float* offset, int32_t frames, uint32_t tweenMode,
                   int32_t kind) {
    own_ = own;
    target_ = target;
    if (offset) std::memcpy(offset_, offset, sizeof offset_);
    frames_ = frames;
    tweenMode_ = tweenMode;
    kind_ = kind;
}

bool CqAimCtl::GetTarget(float* out) const {
    if (own_ < 0 || target_ < 0 || !out) return false;
    g_ctlPosition(target_, 0, out);
    for (int i = 0; i < 3; ++i) out[i] += offset_[i];
    return true;
}

bool CqAimCtl::Step(float out[4]) {
    if (own_ < 0 || target_ < 0) return false;
    float p[4], t[4];
    g_ctlPosition(own_, 0, p);
    GetTarget(t);
    float d[3] = {t[0] - p[0], t[1] - p[1], t[2] - p[2]};
    // Kind 2 turns about y only, and a target straight ahead in x gives no new angle. Kind 5 also
    // tilts about x.
    if (kind_ == 2) {
        if (d[0] == 0.0f) return false;
        DirToAngles(d, out);
        out[0] = 0.0f;
    } else if (kind_ == 5) {
        DirToAngles(d, out);
    } else {
        return false;
    }
    if (out[0] == last_[0] && out[1] == last_[1] && out[2] == last_[2]) return false;
    std::memcpy(last_, out, sizeof last_);
    return true;
}

void DirToAngles(const float* d, float* out) {
    if (!d || !out) return;
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    float l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (l2 == 0.0f) return;
    // The tilt is the angle between the direction and the horizontal plane, signed by y. For (1,
    // 1, 0) it is acos(0.707) = 0.785, and the turn about y is -1.571.
    out[0] = std::acos(std::sqrt(d[0] * d[0] + d[2] * d[2]) / std::sqrt(l2));
    if (d[1] < 0) out[0] = -out[0];
    constexpr float kHalfPi = 1.5707964f;
    if (d[0] > 0) out[1] = -std::atan(d[2] / d[0]) - kHalfPi;
    else if (d[0] < 0) out[1] = kHalfPi - std::atan(d[2] / d[0]);
}

// ---- fog

void CqFogCtl::Set(const float* colour, uint32_t mode, const float* params) {
    if (colour) std::memcpy(colour_, colour, sizeof colour_);
    mode_ = mode;
    // Without parameters the colour and mode still change, but params_ and effective_ keep their
    // old values.
    if (!params) return;
    std::memcpy(params_, params, sizeof params_);
    uint32_t m = mode & 0xFF;
    if (m == 1 || m == 2) {
        params_[0] = Clamp(params_[0], 0.0f, 1.0f);
    } else if (m == 3 && !(mode & 0x100)) {
        params_[0] = Clamp(params_[0], 1.0f, 1000.0f);
        params_[1] = Clamp(params_[1], 1.0f, 1000.0f);
    }
    std::memcpy(effective_, params_, sizeof effective_);
}

void CqFogCtl::ScaleByDistance(const float* a, const float* b) {
    if ((mode_ & 0xFF) != 3 || !(mode_ & 0x100) || !a || !b) return;
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Works from params_, not from the last effective values, so repeated calls do not build up.
    // Factors 0.5 and 2 at distance 40 give 20 and 80.
    effective_[0] = Clamp(d * params_[0], 1.0f, 1000.0f);
    effective_[1] = Clamp(d * params_[1], 1.0f, 1000.0f);
}
