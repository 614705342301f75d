// The sprite's node: the animation state plus four pre-transformed vertices (and four more
// for the reverse side), the 2D transform and the drawing. The screen-space message window
// draws through it too.
#pragma once
#include <cstdint>

#include "display/CqMotion.h"
#include "display/CqVB.h"
#include "platform/d3dx/d3dx8.h"

class CqDOGr;

constexpr uint32_t SPRITE_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;  // 0x144
constexpr int32_t SPRITE_STRIDE = 28;

// The render states of every screen-space drawer.
void Set2DRenderStates(IDirect3DDevice8* device);

// The node of a sprite or a screen-space message window; each edition draws it its own way.
class CqSpriteNode : public CqMotion {
public:
    void Setup(int32_t imageId, const float* src, const float* dst, float depth);
    // One frame: the tracks, then the drawing.
    virtual void Step(bool force) = 0;
    virtual void MarkDirty() = 0;
    virtual void DevInvalidate(int mode) { (void)mode; }
    // Back after a device reset: everything is built again.
    virtual bool DevRestore(int mode) {
        (void)mode;
        MarkDirty();
        return true;
    }
    bool Drawable() const { return drawable_ != 0; }

protected:
    uint8_t drawable_ = 0;
};
using SpriteNodeMaker = CqSpriteNode* (*)();

class CqSprite2D : public CqSpriteNode {
public:
    CqSprite2D();
    ~CqSprite2D() override;

    void Step(bool force) override;
    void Transform(bool force);
    void BuildVertices(bool force);
    void ApplyMatrix(bool force);
    void Draw(bool force);
    void MarkDirty() override { transformDirty_ = geometryDirty_ = 1; }
    void DevInvalidate(int mode) override { vb_.DevInvalidate(mode); }
    bool DevRestore(int mode) override;

    CqVB& VertexBuffer() { return vb_; }
    const D3DXMATRIX& Matrix() const { return matrix_; }

    static CqSpriteNode* Make() { return new CqSprite2D; }

private:
    CqVB vb_;
    D3DXMATRIX matrix_;
    uint8_t geometryDirty_ = 1;
    uint8_t transformDirty_ = 1;
    uint8_t verticesBuilt_ = 0;
    float lastColor_[4] = {255, 255, 255, 255};
};
