/*
 * Turns a 3D node's animation tracks into the world matrix and base colour its drawer takes.
 * UpdateWorld does nothing while the matrix is fresh unless forced, and sets changed_ after a
 * rebuild. BaseColour works from the tracks on each call and, for a lit node, refills the
 * material.
 */
#include "display/CqNode3D.h"

#include <cstring>

#include "display/vertex.h"

CqNode3D::CqNode3D() { D3DXMatrixIdentity(&world_); }

void CqNode3D::CopyQuads(void* screen, void* world) { CopyQuads3D(GetScreenQuad(), GetWorldQuad(), screen, world); }

void CqNode3D::UpdateWorld(bool force) {
    if (!matrixDirty_ && !force) return;
    if (!scale_ || !rotation_ || !position_) {
        // Clearing matrixDirty_ as well means an incomplete node is not looked at again until it
        // is marked or forced.
        drawable_ = 0;
        matrixDirty_ = 0;
        return;
    }
    float scale[4], scaleCentre[4] = {}, rotation[4], rotationCentre[4] = {}, move[4], offset[4];
    scale_->Get(scale);
    if (scaleCentre_) scaleCentre_->Get(scaleCentre);
    rotation_->Get(rotation);
    if (rotationCentre_) rotationCentre_->Get(rotationCentre);
    position_->Get(move);
    for (CqOutputCtl* c : {static_cast<CqOutputCtl*>(shake_), static_cast<CqOutputCtl*>(follow_)}) {
        if (!c) continue;
        c->CtlGetValue(offset);
        for (int i = 0; i < 3; ++i) move[i] += offset[i];
    }
    MakeTransform2D(&world_, scaleCentre, scale, rotationCentre, rotation, move);
    changed_ = 1;
    matrixDirty_ = 0;
}

void CqNode3D::BaseColour(float* c) {
    c[0] = c[1] = c[2] = c[3] = 255;
    if (color_) color_->Get(c);
    if (flash_ && flash_->IsOn()) flash_->CtlGetValue(c);
    if (flags_ & MF_LIGHTING) {
        std::memset(&material_, 0, sizeof material_);
        material_.Diffuse = D3DCOLORVALUE{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
        material_.Ambient = material_.Diffuse;
    }
}
