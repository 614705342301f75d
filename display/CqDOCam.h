// Display type 7, the camera: a view and a projection moved by its node's tracks (eye,
// look-at point, up vector, lens), and optionally fog for the 3D objects that use it.
#pragma once
#include "core/CqObj.h"
#include "display/CqMotion.h"
#include "platform/d3dx/d3dx8.h"

constexpr uint32_t DK_CAMERA = 0x09000000u;

// The node of cameras and lights: the animation state with the second position track, the
// spare tracks and the aim and fog controllers in reach.
class CqEyeNode : public CqMotion {
public:
    CqTween* Position2() const { return position2_; }
    // Spare track k, made with the channel count when missing.
    CqTween* Spare(int k, int32_t channels);
    CqTween* SpareIf(int k) const { return spare_[k]; }
    CqAimCtl* Aim() const { return aim_; }
    CqFogCtl* Fog() const { return fog_; }
    // A frame's trace, shake, follow and aim, clearing in *flags what ended and marking the
    // position track when a follow or aim moved it. True when the eye moved.
    bool StepFollowers(uint32_t* flags);
};

class CqDOCam : public CqObj {
public:
    CqDOCam();
    ~CqDOCam() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override {}
    bool DevRestore(int mode) override;

    const D3DXMATRIX& View() const { return view_; }
    const D3DXMATRIX& Projection() const { return projection_; }
    const CqFogCtl* Fog() const { return node_->Fog(); }
    CqEyeNode* Node() { return node_; }

private:
    void Create(const CqObjParam* b);
    int32_t Update();
    void BuildView();
    void BuildProjection();

    CqEyeNode* node_;
    D3DXMATRIX view_;
    D3DXMATRIX projection_;
};
