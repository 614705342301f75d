/*
 * Keeps a camera's view and projection matrices in step with its moving eye, look-at point, up
 * vector and lens. Messages load the tracks and set a flag for each; Update steps the flagged
 * tracks, clears the flags of those that ended, lets shake, follow and aim act, and then rebuilds
 * only the matrices affected. Both matrices persist between frames, so a resting camera costs no
 * rebuild.
 */
#include "display/CqDOCam.h"

#include <cmath>

#include "display/CqDOTable.h"
#include "display/draw3d.h"

namespace {

// Slots in the node's spare tracks: the up vector uses three channels, the lens four.
constexpr int kUp = 0;
constexpr int kLens = 1;

}  // namespace

CqTween* CqEyeNode::Spare(int k, int32_t channels) {
    // The channel count matters only when the track is first made; later calls get the existing
    // track whatever they pass.
    if (!spare_[k]) spare_[k] = new CqTween(channels);
    return spare_[k];
}

bool CqEyeNode::StepFollowers(uint32_t* flags) {
    bool moved = false;
    // Recorded before follow and aim act, so the trace holds the eye as the track left it.
    if (position_ && trace_) trace_->Record(position_->Get(nullptr));
    if ((*flags & MF_SHAKE) && shake_) {
        if (!shake_->Step()) *flags &= ~MF_SHAKE;
        // Also set on the frame the shake ends, so the view is built once more with the offset
        // back at zero.
        moved = true;
    }
    float p[4];
    if ((*flags & MF_FOLLOW) && follow_ && follow_->Step(p)) {
        // The same point as start and end over one step puts the eye on the target.
        TweenPosition(p, p, nullptr, nullptr, 1, 0);
        *flags |= MF_POSITION;
        moved = true;
    }
    // Uses the target point, not the aim's angles, because the view is built from a look-at point.
    // It counts as moved each frame, even for a resting target.
    if ((*flags & MF_AIM) && aim_ && aim_->GetTarget(p)) {
        TweenPosition(nullptr, nullptr, p, p, 1, 0);
        *flags |= MF_POSITION;
        moved = true;
    }
    return moved;
}

CqDOCam::CqDOCam() : node_(new CqEyeNode) {
    node_->Init(this);
    D3DXMatrixIdentity(&view_);
    D3DXMatrixIdentity(&projection_);
}

CqDOCam::~CqDOCam() { delete node_; }

bool CqDOCam::DevRestore(int) {
    // There is no device resource to restore; the flag makes the next running Update rebuild the
    // view.
    flags_ |= MF_POSITION;
    return true;
}

void CqDOCam::BuildView() {
    float eye[4] = {}, at[4] = {}, up[4] = {0, 1, 0, 0}, shake[4] = {};
    if (node_->Position()) node_->Position()->Get(eye);
    if (node_->Position2()) node_->Position2()->Get(at);
    if (node_->SpareIf(kUp)) node_->SpareIf(kUp)->Get(up);
    if (node_->ShakeCtl()) node_->ShakeCtl()->CtlGetValue(shake);
    // Eye and look-at point get the same offset, so shaking shifts the camera without turning it.
    D3DXVECTOR3 e{eye[0] + shake[0], eye[1] + shake[1], eye[2] + shake[2]};
    D3DXVECTOR3 a{at[0] + shake[0], at[1] + shake[1], at[2] + shake[2]};
    D3DXVECTOR3 u{up[0], up[1], up[2]};
    D3DXMatrixLookAtLH(&view_, &e, &a, &u);
}

void CqDOCam::BuildProjection() {
    CqTween* lens = node_->SpareIf(kLens);
    if (!lens) return;
    const float* l = lens->Get(nullptr);
    // The channels are the vertical field of view in radians, the aspect ratio, and the near and
    // far distances.
    D3DXMatrixPerspectiveFovLH(&projection_, l[0], l[1], l[2], l[3]);
    DivideByW(&projection_);
}

void CqDOCam::Create(const CqObjParam* b) {
    node_->TweenPosition(b->vec[0], b->vec[0], b->vec[1], b->vec[1], 1, 0);
    // The up vector arrives as angles: (0, pi/2, 0) becomes (0, 1, 0).
    float up[4] = {std::sin(b->vec[2][0]), std::sin(b->vec[2][1]), std::sin(b->vec[2][2]), 0};
    node_->Spare(kUp, 3)->Set(up, nullptr, 1, 0);
    node_->Spare(kLens, 4)->Set(b->vec[3], nullptr, 1, 0);
    BuildView();
    BuildProjection();
}

int32_t CqDOCam::Update() {
    if (flags_ & MF_DELETE) return 0;
    if (!(flags_ & MF_RUN) || (flags_ & MF_PAUSE)) return 1;
    CqEyeNode* n = node_;
    bool view = false, projection = false;
    if ((flags_ & MF_POSITION) && n->Position()) {
        // Both tracks are stepped in separate statements so that neither is skipped when the other
        // still runs. The flag falls only when both have ended.
        bool a = n->Position()->Step();
        bool b = n->Position2() && n->Position2()->Step();
        if (!a && !b) flags_ &= ~MF_POSITION;
        if (n->Fog() && n->Position2())
            n->Fog()->ScaleByDistance(n->Position()->Get(nullptr), n->Position2()->Get(nullptr));
        view = true;
    }
    if ((flags_ & MF_ROTATION) && n->SpareIf(kUp)) {
        if (!n->SpareIf(kUp)->Step()) flags_ &= ~MF_ROTATION;
        view = true;
    }
    if ((flags_ & MF_SCALE) && n->SpareIf(kLens)) {
        if (!n->SpareIf(kLens)->Step()) flags_ &= ~MF_SCALE;
        projection = true;
    }
    // Runs after the tracks and before the matrices are built, so a followed or aimed position
    // replaces the track's value in this same frame.
    if (n->StepFollowers(&flags_)) view = true;
    if (projection) BuildProjection();
    if (view) BuildView();
    return 1;
}

int32_t CqDOCam::Message(int code, CqObjParam* b) {
    if (code == OM_RUN) return Update();
    if (!b) return 1;
    auto mode = [&](int i) { return static_cast<uint32_t>(b->arg[i]); };
    switch (code) {
    case OM_CREATE:
        Create(b);
        flags_ = (flags_ & 0x70FFFFFFu) | DK_CAMERA;
        return 1;
    case 36:
        node_->TweenPosition(b->vec[0], b->vec[1], b->vec[2], b->vec[3], b->arg[0], mode(1));
        flags_ |= MF_POSITION;
        return 1;
    case 37:
        for (int v = 0; v < 2; ++v)
            for (int i = 0; i < 3; ++i) b->vec[v][i] = std::sin(b->vec[v][i]);
        // The sines were written into the caller's block, so sending the same block again would
        // apply them twice.
        node_->Spare(kUp, 3)->Set(b->vec[0], b->vec[1], b->arg[0], mode(1));
        flags_ |= MF_ROTATION;
        return 1;
    case 38:
        // Only the first channel is an angle: 60 degrees becomes 1.047. Create takes its lens
        // angle without this conversion.
        b->vec[0][0] = b->vec[0][0] * 3.1415927f * (1.0f / 180.0f);
        b->vec[1][0] = b->vec[1][0] * 3.1415927f * (1.0f / 180.0f);
        node_->Spare(kLens, 4)->Set(b->vec[0], b->vec[1], b->arg[0], mode(1));
        flags_ |= MF_SCALE;
        return 1;
    case 40:
    case 48:
    case 49:
    case 50:
    case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    case 51:
        node_->AimAt(b->arg[0], b->vec[0], b->arg[1], mode(2), b->arg[3]);
        flags_ |= MF_AIM;
        return 1;
    case 52:
        if (b->arg[0] == 0) {
            node_->SetFog(nullptr, 0, nullptr);
        } else {
            node_->SetFog(b->vec[0], mode(0), b->vec[1]);
            // Fog is scaled in Update's position branch, so the flag gets the new fog its distance
            // even when the camera rests.
            flags_ |= MF_POSITION;
        }
        return 1;
    case 54: flags_ &= ~0x240E0u; return 1;
    default: return 1;
    }
}
