// Display type 13, the 3D primitive: a script-made vertex list drawn in world space as one
// Direct3D primitive, each vertex's position, colour and texture coordinates animated.
#pragma once
#include "core/CqObj.h"
#include "display/CqNode3D.h"

constexpr uint32_t DK_PRIM3D = 0x82000000u;
constexpr int32_t PRIM3D_CHANNELS = 9;  // x, y, z, r, g, b, a, u, v

class CqPrim3D : public CqNode3D {
public:
    CqPrim3D();
    ~CqPrim3D() override;

    void Setup(int32_t imageId, const float* values, int32_t count, int32_t type, const float* position,
               const float* scale, float* rotation);
    // A morph of every vertex; a list of another length takes its place.
    void TweenAll(const float* from, const float* to, int32_t channels, int32_t count, int32_t frames,
                  uint32_t mode);
    void Step();
    void BuildVertices(bool force);
    void Bounds(bool force);
    void Draw(bool force);
    bool DevRestore(int mode);

    int32_t Count() const { return count_; }
    // Primitives a draw of the type and count makes.
    static int32_t PrimitiveCount(int32_t type, int32_t n);

private:
    int32_t count_ = 0;
    int32_t type_ = 0;
};

class CqDOPr3 : public CqObj {
public:
    CqDOPr3();
    ~CqDOPr3() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override { node_->VertexBuffer().DevInvalidate(mode); }
    bool DevRestore(int mode) override { return node_->DevRestore(mode); }

    CqPrim3D* Node() { return node_; }

private:
    CqPrim3D* node_;
};
