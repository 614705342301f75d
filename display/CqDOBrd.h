// Display type 9, the board: a rectangle of an image as a textured plane in world space,
// drawn by its node through a camera.
#pragma once
#include "core/CqObj.h"
#include "display/CqMotion.h"
#include "display/CqVB.h"
#include "display/draw3d.h"

constexpr uint32_t DK_BOARD = 0x05000000u;

class CqDOGr;

class CqBoard3D : public CqMotion {
public:
    CqBoard3D();
    ~CqBoard3D() override;

    void Setup(int32_t imageId, const float* rect, const float* position, const float* scale, float* rotation);
    void Step();
    void Transform(bool force);
    void BuildVertices(bool force);
    void UpdateQuads(bool force);
    void Draw(bool force);
    void DevInvalidate(int mode) { vb_.DevInvalidate(mode); }
    bool DevRestore(int mode);

    int32_t cameraId = -1;
    CqVB& VertexBuffer() { return vb_; }
    const D3DXMATRIX& World() const { return world_; }
    bool Drawable() const { return drawable_ != 0; }

private:
    CqDOGr* Image(int32_t id) const;

    CqVB vb_;
    D3DXMATRIX world_;
    D3DMATERIAL8 material_{};
    uint8_t verticesDirty_ = 1;
    uint8_t matrixDirty_ = 1;
    uint8_t changed_ = 0;
    uint8_t drawable_ = 0;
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
