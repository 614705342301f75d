// The animation state of a drawable display object: tracks of rectangles, depth, colour,
// position, rotation and scale made on first use, a position trace, the six effect
// controllers, the image ids, a copy of the owner's flags and the corner quads.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "core/CqTrace.h"
#include "core/CqTween.h"
#include "display/CqCtl.h"

// Flags word of a drawable object.
enum : uint32_t {
    MF_RUN = 0x1,
    MF_PAUSE = 0x2,
    MF_DELETE = 0x8,
    MF_RECTS = 0x10,
    MF_POSITION = 0x20,
    MF_ROTATION = 0x40,
    MF_SCALE = 0x80,
    MF_COLOR = 0x100,
    MF_ALPHA = 0x200,
    MF_SECOND_IMAGE = 0x800,
    MF_LIGHTING = 0x1000,
    MF_KEEP_QUADS = 0x2000,
    MF_SHAKE = 0x4000,
    MF_FLASH = 0x8000,
    MF_BLINK = 0x10000,
    MF_FOLLOW = 0x20000,
    MF_AIM = 0x40000,
    MF_XANIM = 0x100000,
};
// What a step made stale.
enum : uint32_t {
    MD_GEOMETRY = 0x1,
    MD_TRANSFORM = 0x2,
};
// Rotation mode bit: turn the shorter way.
constexpr uint32_t MOTION_SHORTEST_TURN = 0x10000;

class CqDOGr;

class CqMotion {
public:
    CqMotion() = default;
    virtual ~CqMotion();
    CqMotion(const CqMotion&) = delete;
    CqMotion& operator=(const CqMotion&) = delete;

    virtual void Init(CqObj* owner);
    virtual void Clear();
    virtual uint32_t GetFlags() const { return flags_; }
    virtual void SetFlags(uint32_t flags) { flags_ = flags; }
    virtual int32_t* GetImageIds() { return imageIds_; }
    virtual void SetImageIds(int32_t a, int32_t b);
    virtual int32_t* GetScreenQuad() { return screenQuad_; }
    virtual float* GetWorldQuad() { return worldQuad_; }
    virtual void TweenRects(const float* fromSrc, const float* toSrc, const float* fromDst, const float* toDst,
                            int32_t frames, uint32_t mode);
    virtual void TweenZ(const float* from, const float* to, int32_t frames, uint32_t mode);
    virtual void TweenColor(const float* from, const float* to, int32_t frames, uint32_t mode);
    virtual void TweenColor2(const float* from, const float* to, int32_t frames, uint32_t mode);
    virtual void TweenPosition(const float* from, const float* to, const float* from2, const float* to2,
                               int32_t frames, uint32_t mode);
    virtual void TweenRotation(float* from, float* to, const float* fromCentre, const float* toCentre,
                               int32_t frames, uint32_t mode);
    virtual void TweenScale(const float* from, const float* to, const float* fromCentre, const float* toCentre,
                            int32_t frames, uint32_t mode);
    virtual bool TweenVertices(const float* from, const float* to, int32_t channels, int32_t count, int32_t frames,
                               uint32_t mode);
    virtual bool StartTrace(int32_t count, int32_t mode, int32_t interval, const float* initial);
    // With a trace its entry at the offset, else the position track's values; 0 without both.
    virtual int32_t GetPosition(int32_t offset, float* out);
    virtual void Follow(int32_t target, int32_t part, const float* offset);
    virtual void AimAt(int32_t target, const float* offset, int32_t frames, uint32_t mode, int32_t kind);
    virtual void SetFog(const float* colour, uint32_t mode, const float* params);
    virtual void Shake(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode);
    virtual void Flash(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode);
    virtual void Blink(const float* from, const float* to, int32_t steps, uint32_t tweenMode, uint32_t mode);

    // The animation messages a wrapper forwards (32, 34 to 43, 48 to 50, 54, 56); false
    // for any other code.
    bool AnimMessage(int code, CqObjParam* block);
    // Steps 4 to 8 of a drawer's frame: tracks, trace, controllers, follow and aim, adding
    // to *dirty what went stale. False when a blink hides the object this frame.
    bool StepTracks(uint32_t* dirty);

    CqTween* SrcRect() const { return src_; }
    CqTween* DstRect() const { return dst_; }
    CqTween* Depth() const { return depth_; }
    CqTween* Color() const { return color_; }
    CqTween* Position() const { return position_; }
    CqTween* Rotation() const { return rotation_; }
    CqTween* RotationCentre() const { return rotationCentre_; }
    CqTween* Scale() const { return scale_; }
    CqTween* ScaleCentre() const { return scaleCentre_; }
    CqShakeCtl* ShakeCtl() const { return shake_; }
    CqFlashCtl* FlashCtl() const { return flash_; }
    CqBlinkCtl* BlinkCtl() const { return blink_; }
    CqFollowCtl* FollowCtl() const { return follow_; }
    CqTrace* Trace() const { return trace_; }
    CqObj* Owner() const { return owner_; }

protected:
    // Whether this kind takes the flash message (a kind without one keeps 0x8000 on stop).
    virtual bool HasFlash() const { return true; }
    CqDOGr* Image(int32_t id) const;
    // The first image's texture size, 1 by 1 without it.
    void TextureSize(float* w, float* h) const;
    // The images a draw shows, purged: none while the flash is on; the reverse only when
    // the back is drawn.
    void DrawImages(bool back, CqDOGr** front, CqDOGr** reverse) const;

    CqTween* src_ = nullptr;
    CqTween* dst_ = nullptr;
    CqTween* depth_ = nullptr;
    CqTween* color_ = nullptr;
    CqTween* position_ = nullptr;
    CqTween* position2_ = nullptr;
    CqTween* rotation_ = nullptr;
    CqTween* rotationCentre_ = nullptr;
    CqTween* scale_ = nullptr;
    CqTween* scaleCentre_ = nullptr;
    CqTween* spare_[4] = {};
    CqTweenArray* vertices_ = nullptr;
    CqTrace* trace_ = nullptr;
    CqShakeCtl* shake_ = nullptr;
    CqFlashCtl* flash_ = nullptr;
    CqBlinkCtl* blink_ = nullptr;
    CqFollowCtl* follow_ = nullptr;
    CqAimCtl* aim_ = nullptr;
    CqFogCtl* fog_ = nullptr;
    CqObj* owner_ = nullptr;
    uint32_t flags_ = 0;
    int32_t imageIds_[2] = {-1, -1};
    int32_t screenQuad_[16] = {};
    float worldQuad_[16] = {};
};
