// The simple edition's sprite node (sprites and screen-space message windows): colour, flash
// and alpha are applied to the image pixels in software when they change, and the picture is
// blitted with the source colour key as an upright rectangle onto the drawing surface.
#pragma once
#include <cstdint>

#include "display/CqSprite2D.h"
#include "platform/d3dx/d3dx8.h"

class CqDOGrS;

class Cq2DRR : public CqSpriteNode {
public:
    Cq2DRR();

    void Step(bool force) override;
    void Transform(bool force);
    void UpdateColor(bool force);
    // Bakes the image's alpha against what the drawing surface holds under the sprite now.
    void MergeTarget(CqDOGrS* image);
    void UpdateTransform(bool force);
    void Render(bool force);
    void MarkDirty() override { transformDirty_ = geometryDirty_ = cornersPending_ = 1; }

    static CqSpriteNode* Make() { return new Cq2DRR; }

private:
    CqDOGrS* ImageAt(int32_t id) const;

    D3DXMATRIX matrix_;
    uint8_t geometryDirty_ = 1;
    uint8_t transformDirty_ = 1;
    uint8_t cornersPending_ = 1;
    float lastColor_[4] = {255, 255, 255, 255};
    float lastFlash_[4] = {};
};
