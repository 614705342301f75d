/*
 * Combines animated position, rotation and scale channels into one matrix, with separate pivots
 * for scaling and rotation and a constant offset on the position. Update advances the curves and
 * calls Build when something changed; GetMatrix hands out the last result built.
 */
#include "display/CqXform.h"

#include <cstring>

namespace {

bool IsZero(const float* v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

}  // namespace

CqXform::CqXform() {
    D3DXMatrixIdentity(&matrix_);
    D3DXMatrixIdentity(&scaleRotation_);
    D3DXMatrixIdentity(&translation_);
}

CqXform::~CqXform() = default;

void CqXform::Init() {
    Release();
    Create(XF_CHANNELS);
    for (int32_t i = 0; i < XF_CHANNELS; ++i)
        if (CqCurve* c = Get(i)) c->SetValue(i >= XF_SCALE_X ? 1.0f : 0.0f);
    std::memset(rotationPivot_, 0, sizeof rotationPivot_);
    std::memset(scalePivot_, 0, sizeof scalePivot_);
    std::memset(offset_, 0, sizeof offset_);
    D3DXMatrixIdentity(&matrix_);
    D3DXMatrixIdentity(&scaleRotation_);
    D3DXMatrixIdentity(&translation_);
    // The identity matrices already match zero positions, angles and pivots and unit scales, so no
    // rebuild is pending.
    changed_ = 0;
}

float CqXform::value(int32_t i) const {
    CqCurve* c = Get(i);
    // A channel without a curve reads as neutral: 1 for scale, so the model does not collapse, and
    // 0 otherwise.
    return c ? c->GetValue() : (i >= XF_SCALE_X ? 1.0f : 0.0f);
}

bool CqXform::Update() {
    if (AdvanceAll()) changed_ = 1;
    if (!changed_) return false;
    Build(false);
    return true;
}

void CqXform::Build(bool force) {
    if (!changed_ && !force) return;
    D3DXMATRIX a, m;
    D3DXMatrixScaling(&a, value(XF_SCALE_X), value(XF_SCALE_Y), value(XF_SCALE_Z));
    // D3DX uses row vectors, so the left factor applies first: move the pivot to the origin,
    // scale, move back. With pivot x 2 and scale 3, x 3 becomes 1, 3, then 5, while x 2 stays put.
    if (!IsZero(scalePivot_)) {
        D3DXMatrixTranslation(&m, -scalePivot_[0], -scalePivot_[1], -scalePivot_[2]);
        D3DXMatrixMultiply(&a, &m, &a);
        D3DXMatrixTranslation(&m, scalePivot_[0], scalePivot_[1], scalePivot_[2]);
        D3DXMatrixMultiply(&a, &a, &m);
    }
    D3DXMATRIX r;
    D3DXMatrixRotationYawPitchRoll(&r, value(XF_HEADING), value(XF_PITCH), value(XF_BANK));
    if (!IsZero(rotationPivot_)) {
        D3DXMatrixTranslation(&m, -rotationPivot_[0], -rotationPivot_[1], -rotationPivot_[2]);
        D3DXMatrixMultiply(&a, &a, &m);
        D3DXMatrixMultiply(&a, &a, &r);
        D3DXMatrixTranslation(&m, rotationPivot_[0], rotationPivot_[1], rotationPivot_[2]);
        D3DXMatrixMultiply(&a, &a, &m);
    } else {
        D3DXMatrixMultiply(&a, &a, &r);
    }
    // Holds the pivot shifts too, so its translation row may be nonzero.
    scaleRotation_ = a;
    D3DXMatrixTranslation(&translation_, value(XF_POS_X) + offset_[0], value(XF_POS_Y) + offset_[1],
                          value(XF_POS_Z) + offset_[2]);
    D3DXMatrixMultiply(&matrix_, &scaleRotation_, &translation_);
    changed_ = 0;
}

void CqXform::SetPivot1(float x, float y, float z) {
    rotationPivot_[0] = x, rotationPivot_[1] = y, rotationPivot_[2] = z;
}

void CqXform::SetPivot2(float x, float y, float z) {
    scalePivot_[0] = x, scalePivot_[1] = y, scalePivot_[2] = z;
}

void CqXform::SetPivot3(float x, float y, float z) { offset_[0] = x, offset_[1] = y, offset_[2] = z; }

const D3DXMATRIX* CqXform::GetMatrix(D3DXMATRIX* out) const {
    if (out) *out = matrix_;
    // The pointer refers to the member, so its contents change with the next Build; pass out to
    // keep a copy.
    return &matrix_;
}
