// Display type 9, the board: a rectangle of an image as a textured plane in world space,
// drawn by its node through a camera.
#pragma once
#include "core/CqObj.h"
#include "display/CqNode3D.h"

constexpr uint32_t DK_BOARD = 0x05000000u;

class CqBoard3D : public CqNode3D {
public:
    CqBoard3D();
    ~CqBoard3D() override;

    void Setup(int32_t imageId, const float* rect, const float* position, const float* scale, float* rotation);
    void Step();
    void BuildVertices(bool force);
    void UpdateQuads(bool force);
    void Draw(bool force);
    void DevInvalidate(int mode) { vb_.DevInvalidate(mode); }
    bool DevRestore(int mode);

    const D3DXMATRIX& World() const { return world_; }
    bool Drawable() const { return drawable_ != 0; }

private:
    uint8_t firstDrawn_ = 0;
};

class CqDOBrd : public CqObj {
public:
    CqDOBrd();
    ~CqDOBrd() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override { node_->DevInvalidate(mode); }
    bool DevRestore(int mode) override { return node_->DevRestore(mode); }

    CqBoard3D* Node() { return node_; }

private:
    int32_t Update();

    CqBoard3D* node_;
};
