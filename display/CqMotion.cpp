/*
 * Holds the animation state of a displayed object: tracks and controls that are created when first
 * needed, and flags telling which of them run. AnimMessage turns numbered messages into tweens and
 * raises the matching flags. StepTracks then advances the flagged tracks, lowers a flag when its
 * track ends, and reports in dirty bits what must be rebuilt. The tween methods themselves raise
 * no flags, so a direct caller has to see to flags and rebuilding. A track that has ended stays in
 * place with its value, while passing no vectors deletes it.
 */
#include "display/CqMotion.h"

#include <cmath>
#include <cstring>

#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"

namespace {

// Nulling the pointer matters as much as the delete: a null track means "not set" throughout, and
// dropping twice does nothing.
template <class T>
void Drop(T** p) {
    delete *p;
    *p = nullptr;
}

// The start value reaches a new track only; an existing one keeps what it holds. Scale passes 1
// and colour 255, so a tween given without a start does not begin from zero.
CqTween* Make(CqTween** track, int32_t channels, float start) {
    if (!*track) {
        *track = new CqTween(channels);
        if (start != 0.0f) {
            float v[4] = {start, start, start, start};
            (*track)->Set(v, v, 1, 0);
        }
    }
    return *track;
}

// Starts a pair of tracks; all four vectors none deletes both.
void TweenPair(CqTween** a, CqTween** b, int32_t channels, float start, const float* fromA, const float* toA,
               const float* fromB, const float* toB, int32_t frames, uint32_t mode) {
    if (!fromA && !toA && !fromB && !toB) {
        Drop(a);
        Drop(b);
        return;
    }
    // One vector is enough to create both tracks; the second of the pair starts from zero.
    Make(a, channels, start)->Set(fromA, toA, frames, mode);
    Make(b, channels, 0.0f)->Set(fromB, toB, frames, mode);
}

// Not a plain query: it advances the track, so it must be called once per track and step.
bool Running(CqTween* t) { return t && t->Step(); }

// Raises a below b by whole turns in one go while it is more than 1024 turns short, so that
// huge or endless angles do not turn the loops below into hangs.
void Approach(float* a, float b) {
    constexpr double kTwoPi = 6.2831855f;
    // With both values made equal or endless, the callers' differences are zero or NaN, and their
    // loops end at once.
    if (!std::isfinite(*a) || !std::isfinite(b)) {
        *a = b;
        return;
    }
    // For b 5000.25 turns above a, turns is 5000: a goes up by 4998 turns here and the caller's
    // loop adds the last two.
    double turns = std::floor((static_cast<double>(b) - *a) / kTwoPi);
    if (turns > 1024) *a = static_cast<float>(*a + (turns - 2) * kTwoPi);
    // Where float steps of a whole turn no longer move the value, stand on the goal.
    if (*a + static_cast<float>(kTwoPi) == *a) *a = b;
}

// Angles from f towards t along the shorter way round.
void ShortestTurn(float* f, float* t) {
    // Works by raising the smaller angle, be it start or goal, and writes into the caller's
    // values. From 6.0 to 0.5 the goal becomes 6.78, a turn of 0.78 forwards instead of 5.5 back.
    constexpr float kTwoPi = 6.2831855f, kPi = 3.1415927f;
    if (*f > *t) {
        Approach(t, *f);
        while (*f - *t > kTwoPi) *t += kTwoPi;
        if (*f - *t > kPi) *t += kTwoPi;
    } else if (*t > *f) {
        Approach(f, *t);
        while (*t - *f > kTwoPi) *f += kTwoPi;
        // The start moves here instead: 0.5 to 6.0 becomes 6.78 to 6.0. A whole turn added to the
        // start does not show.
        if (*t - *f > kPi) *f += kTwoPi;
    }
}

}  // namespace

// The qualified call runs this class's Clear; a derived class must free its own members itself.
CqMotion::~CqMotion() { CqMotion::Clear(); }

// Clear deletes through the pointers, so they must be null or owned already. The owner is only
// remembered, not owned. Image id -1 stands for no image, as Image refuses negative ids.
void CqMotion::Init(CqObj* owner) {
    Clear();
    owner_ = owner;
    imageIds_[0] = imageIds_[1] = -1;
    flags_ = 0;
    std::memset(screenQuad_, 0, sizeof screenQuad_);
    std::memset(worldQuad_, 0, sizeof worldQuad_);
}

// Flags, image ids and quads are left alone. StepTracks tests the pointers, so a flag may outlive
// its track.
void CqMotion::Clear() {
    for (CqTween** t : {&src_, &dst_, &depth_, &color_, &position_, &position2_, &rotation_, &rotationCentre_,
                        &scale_, &scaleCentre_, &spare_[0], &spare_[1], &spare_[2], &spare_[3]})
        Drop(t);
    Drop(&vertices_);
    Drop(&trace_);
    Drop(&shake_);
    Drop(&flash_);
    Drop(&blink_);
    Drop(&follow_);
    Drop(&aim_);
    Drop(&fog_);
}

void CqMotion::SetImageIds(int32_t a, int32_t b) {
    if (a != NUM_ANY) imageIds_[0] = a;
    if (b != NUM_ANY) imageIds_[1] = b;
}

void CqMotion::TweenRects(const float* fromSrc, const float* toSrc, const float* fromDst, const float* toDst,
                          int32_t frames, uint32_t mode) {
    TweenPair(&src_, &dst_, 4, 0.0f, fromSrc, toSrc, fromDst, toDst, frames, mode);
}

void CqMotion::TweenZ(const float* from, const float* to, int32_t frames, uint32_t mode) {
    if (!from && !to) {
        Drop(&depth_);
        return;
    }
    Make(&depth_, 1, 0.0f)->Set(from, to, frames, mode);
}

void CqMotion::TweenColor(const float* from, const float* to, int32_t frames, uint32_t mode) {
    if (!from && !to) {
        Drop(&color_);
        return;
    }
    Make(&color_, 4, 255.0f)->Set(from, to, frames, mode);
}

// Works on the same track as TweenColor, so whichever is called last decides colour and alpha
// together.
void CqMotion::TweenColor2(const float* from, const float* to, int32_t frames, uint32_t mode) {
    TweenColor(from, to, frames, mode);
}

void CqMotion::TweenPosition(const float* from, const float* to, const float* from2, const float* to2,
                             int32_t frames, uint32_t mode) {
    TweenPair(&position_, &position2_, 3, 0.0f, from, to, from2, to2, frames, mode);
}

void CqMotion::TweenRotation(float* from, float* to, const float* fromCentre, const float* toCentre, int32_t frames,
                             uint32_t mode) {
    // Needs both ends, and changes the caller's arrays. Each axis is turned on its own.
    if ((mode & MOTION_SHORTEST_TURN) && from && to)
        for (int i = 0; i < 3; ++i) ShortestTurn(&from[i], &to[i]);
    TweenPair(&rotation_, &rotationCentre_, 3, 0.0f, from, to, fromCentre, toCentre, frames, mode);
}

void CqMotion::TweenScale(const float* from, const float* to, const float* fromCentre, const float* toCentre,
                          int32_t frames, uint32_t mode) {
    TweenPair(&scale_, &scaleCentre_, 3, 1.0f, from, to, fromCentre, toCentre, frames, mode);
}

bool CqMotion::TweenVertices(const float* from, const float* to, int32_t channels, int32_t count, int32_t frames,
                             uint32_t mode) {
    if (!vertices_) vertices_ = new CqTweenArray;
    // A failed call also deletes vertices set by an earlier one, so the caller falls back to
    // having none.
    if (!vertices_->SetAll(from, to, channels, count, frames, mode)) {
        Drop(&vertices_);
        return false;
    }
    return true;
}

bool CqMotion::StartTrace(int32_t count, int32_t mode, int32_t interval, const float* initial) {
    if (!trace_) trace_ = new CqTrace;
    if (!trace_->Initialize(count, mode, interval, initial)) {
        Drop(&trace_);
        return false;
    }
    return true;
}

// A trace takes precedence, and offset counts only with one. Without a trace the current position
// is copied as three floats; 0 means there was neither, and out is untouched.
int32_t CqMotion::GetPosition(int32_t offset, float* out) {
    if (trace_) return trace_->Get(offset, out) ? 1 : 0;
    if (position_ && out) {
        const float* v = position_->Get(nullptr);
        std::memcpy(out, v, 3 * sizeof(float));
        return 1;
    }
    return 0;
}

void CqMotion::Follow(int32_t target, int32_t part, const float* offset) {
    if (target < 0) {
        Drop(&follow_);
        return;
    }
    if (!follow_) follow_ = new CqFollowCtl;
    follow_->Set(target, part, offset);
}

// A negative target ends the aiming. The control gets this object's own id, or -1 without a
// display. StepTracks consults it only while MF_AIM is up, which is not raised here.
void CqMotion::AimAt(int32_t target, const float* offset, int32_t frames, uint32_t mode, int32_t kind) {
    if (target < 0) {
        Drop(&aim_);
        return;
    }
    if (!aim_) aim_ = new CqAimCtl;
    int32_t own = qgapp.pDisp ? qgapp.pDisp->IdOf(owner_) : -1;
    aim_->Set(own, target, offset, frames, mode, kind);
}

void CqMotion::SetFog(const float* colour, uint32_t mode, const float* params) {
    if (!colour && !params) {
        Drop(&fog_);
        return;
    }
    if (!fog_) fog_ = new CqFogCtl;
    fog_->Set(colour, mode, params);
}

// An existing control is reused with the new settings. As with Flash and Blink, two null vectors
// delete it, and the running flag is left to the caller.
void CqMotion::Shake(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode) {
    if (!from && !to) {
        Drop(&shake_);
        return;
    }
    if (!shake_) shake_ = new CqShakeCtl;
    shake_->Set(from, to, steps, tweenMode, mode);
}

void CqMotion::Flash(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode) {
    if (!from && !to) {
        Drop(&flash_);
        return;
    }
    if (!flash_) flash_ = new CqFlashCtl;
    flash_->Set(from, to, steps, tweenMode, mode);
}

void CqMotion::Blink(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode) {
    if (!from && !to) {
        Drop(&blink_);
        return;
    }
    if (!blink_) blink_ = new CqBlinkCtl;
    blink_->Set(from, to, steps, tweenMode, mode);
}

// True means the message is known, not that it succeeded: 49 returns true even when no trace could
// be started. False is left for no parameters, unknown codes and a flash on an object without one.
bool CqMotion::AnimMessage(int code, CqObjParam* b) {
    if (!b) return false;
    auto mode = [&](int i) { return static_cast<uint32_t>(b->arg[i]); };
    switch (code) {
    // There is no track behind an image change. MF_RECTS is raised so that the next StepTracks
    // reports geometry and transform as dirty; it falls again in that step unless a rectangle
    // track runs.
    case 32:
        SetImageIds(b->arg[0], b->arg[1]);
        flags_ |= MF_RECTS;
        return true;
    case 34:
        TweenZ(b->vec[0], nullptr, 1, 0);
        flags_ |= MF_RECTS;
        return true;
    case 35:
        TweenRects(b->vec[0], b->vec[1], b->vec[2], b->vec[3], b->arg[0], mode(1));
        flags_ |= MF_RECTS;
        return true;
    case 36:
        TweenPosition(b->vec[0], b->vec[1], b->vec[2], b->vec[3], b->arg[0], mode(1));
        flags_ |= MF_POSITION;
        return true;
    case 37:
        TweenRotation(b->vec[0], b->vec[1], b->vec[2], b->vec[3], b->arg[0], mode(1));
        flags_ |= MF_ROTATION;
        return true;
    case 38:
        TweenScale(b->vec[0], b->vec[1], b->vec[2], b->vec[3], b->arg[0], mode(1));
        flags_ |= MF_SCALE;
        return true;
    // Equal ends start nothing and raise no flag. Fading alpha from 0 to 255 over an unchanged
    // colour takes only the second branch, which still sets all four channels.
    case 39: {
        const float* f = b->vec[0];
        const float* t = b->vec[1];
        if (f[0] != t[0] || f[1] != t[1] || f[2] != t[2]) {
            TweenColor(f, t, b->arg[0], mode(1));
            flags_ |= MF_COLOR;
        }
        if (f[3] != t[3]) {
            TweenColor2(f, t, b->arg[0], mode(1));
            flags_ |= MF_ALPHA;
        }
        return true;
    }
    case 40:
        Shake(b->vec8[0], b->vec8[1], b->arg[0], mode(1), mode(2));
        flags_ |= MF_SHAKE;
        return true;
    case 41:
        if (!HasFlash()) return false;
        Flash(b->vec8[0], b->vec8[1], b->arg[0], mode(1), mode(2));
        flags_ |= MF_FLASH;
        return true;
    case 42:
        Blink(b->vec[0], b->vec[1], b->arg[0], mode(1), mode(2));
        flags_ |= MF_BLINK;
        return true;
    // The buffer must have room for the whole of screenQuad_; without one the message is still
    // taken.
    case 43:
        if (b->ptr[0]) std::memcpy(b->ptr[0], screenQuad_, sizeof screenQuad_);
        return true;
    case 48:
        GetPosition(b->arg[0], b->vec[0]);
        return true;
    case 49:
        StartTrace(b->arg[0], b->arg[1], b->arg[2], nullptr);
        return true;
    case 50:
        Follow(b->arg[0], b->arg[1], b->vec[0]);
        flags_ |= MF_FOLLOW;
        return true;
    // Only the flags fall: the tracks stay and hold the values they reached. Following, aiming and
    // pause are not affected.
    case 54: {
        uint32_t stop = MF_RECTS | MF_POSITION | MF_ROTATION | MF_SCALE | MF_COLOR | MF_ALPHA | MF_SHAKE | MF_BLINK;
        if (HasFlash()) stop |= MF_FLASH;
        flags_ &= ~stop;
        return true;
    }
    // Here ret[0] is an input: nonzero pauses, zero resumes. StepTracks does not look at MF_PAUSE,
    // so its caller has to.
    case 56:
        if (b->ret[0]) flags_ |= MF_PAUSE;
        else flags_ &= ~MF_PAUSE;
        return true;
    default: return false;
    }
}

// Adds to *dirty rather than setting it, so the caller clears the bits once handled. A track's
// last step is reported too, which gets its final value built. False means the object is blinked
// out and should not be drawn.
bool CqMotion::StepTracks(uint32_t* dirty) {
    uint32_t d = 0;
    if (flags_ & MF_RECTS) {
        d |= MD_GEOMETRY | MD_TRANSFORM;
        // Both tracks are stepped before the results are combined; a direct "or" of the calls
        // would leave the second standing while the first runs.
        bool a = src_ && dst_ && src_->Step();
        bool b = src_ && dst_ && dst_->Step();
        if (!a && !b) flags_ &= ~MF_RECTS;
    }
    if (flags_ & MF_POSITION) {
        d |= MD_TRANSFORM;
        if (!Running(position_)) flags_ &= ~MF_POSITION;
    }
    if (flags_ & MF_ROTATION) {
        d |= MD_TRANSFORM;
        bool a = Running(rotation_);
        bool b = Running(rotationCentre_);
        if (!a && !b) flags_ &= ~MF_ROTATION;
    }
    if (flags_ & MF_SCALE) {
        d |= MD_TRANSFORM;
        bool a = Running(scale_);
        bool b = Running(scaleCentre_);
        if (!a && !b) flags_ &= ~MF_SCALE;
    }
    // Colour and alpha share one track, so it is stepped once for both flags, and both fall
    // together.
    if (flags_ & (MF_COLOR | MF_ALPHA)) {
        d |= MD_GEOMETRY;
        if (!Running(color_)) flags_ &= ~(MF_COLOR | MF_ALPHA);
    }
    // Recorded on each call, moving or not, and before following: a position set by follow_ below
    // enters the trace at the next step.
    if (trace_ && position_) trace_->Record(position_->Get(nullptr));
    if (shake_ && (flags_ & MF_SHAKE)) {
        d |= MD_TRANSFORM;
        if (!shake_->Step()) flags_ &= ~MF_SHAKE;
    }
    if (flash_ && (flags_ & MF_FLASH)) {
        d |= MD_GEOMETRY;
        if (!flash_->Step()) flags_ &= ~MF_FLASH;
    }
    // Blinking sets no dirty bit, since it hides the object without changing what is built.
    if (blink_ && (flags_ & MF_BLINK)) {
        if (!blink_->Step()) flags_ &= ~MF_BLINK;
    }
    // The tracks above have moved on even while hidden, so their dirty bits are still handed over.
    // Following and aiming wait until the object shows again.
    if (blink_ && !blink_->Visible()) {
        *dirty |= d;
        return false;
    }
    if (follow_ && (flags_ & MF_FOLLOW)) {
        float to[4];
        if (follow_->Step(to)) {
            // The new position is set without raising MF_POSITION, so the transform is marked
            // dirty here.
            TweenPosition(to, nullptr, nullptr, nullptr, 1, 0);
            d |= MD_TRANSFORM;
        }
    }
    if (aim_ && (flags_ & MF_AIM)) {
        float angles[4];
        if (aim_->Step(angles)) {
            // Turns from the current rotation, or from zero without one. The rotation block has
            // already run, so the new tween takes its first step at the next call.
            float from[4] = {};
            if (rotation_) rotation_->Get(from);
            TweenRotation(from, angles, nullptr, nullptr, aim_->Frames(), aim_->TweenMode());
            flags_ |= MF_ROTATION;
            d |= MD_TRANSFORM;
        }
    }
    *dirty |= d;
    return true;
}

CqDOGr* CqMotion::Image(int32_t id) const {
    return id >= 0 && qgapp.pDisp ? qgapp.pDisp->GetImage(id) : nullptr;
}

void CqMotion::TextureSize(float* w, float* h) const {
    *w = *h = 1.0f;
    // Sizes are rounded up to powers of two: a 640 by 480 image gives 1024 by 512. Without an
    // image both stay 1, so they can be divided by.
    if (CqDOGr* image = Image(imageIds_[0])) {
        *w = static_cast<float>(CqDOGr::RoundUpPow2(image->Width()));
        *h = static_cast<float>(CqDOGr::RoundUpPow2(image->Height()));
    }
}

void CqMotion::DrawImages(bool back, CqDOGr** front, CqDOGr** reverse) const {
    // While a flash is on both images are null, and a drawer such as Cq3DSL::Draw then shows the
    // quads without a texture.
    bool flashOn = flash_ && flash_->IsOn();
    *front = flashOn ? nullptr : Image(imageIds_[0]);
    *reverse = nullptr;
    // With equal ids the back reuses the front's pointer, and the check below keeps that image
    // from being purged twice.
    if (back && !flashOn) *reverse = imageIds_[1] == imageIds_[0] ? *front : Image(imageIds_[1]);
    if (*front) (*front)->PurgeBuffer(nullptr, false);
    if (*reverse && *reverse != *front) (*reverse)->PurgeBuffer(nullptr, false);
}
