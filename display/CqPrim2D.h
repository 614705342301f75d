// The 2D primitive's node: a script-supplied list of screen-space vertices whose nine values
// (x, y, z, r, g, b, a, u, v) are tweens, drawn as one Direct3D primitive.
#pragma once
#include <cstdint>

#include "display/CqMotion.h"
#include "display/CqVB.h"
#include "platform/d3dx/d3dx8.h"

constexpr int32_t PRIM_CHANNELS = 9;

class CqPrim2D : public CqMotion {
public:
    CqPrim2D();
    ~CqPrim2D() override;

    void Setup(int32_t imageId, const float* values, int32_t count, int32_t type);
    void Step();
    // Message 46: the vertex values' SetAll, kept to arrays that hold nine values for each
    // of the primitive's vertices.
    bool SetVertexValues(const float* from, const float* to, int32_t channels, int32_t count, int32_t frames,
                         uint32_t mode);
    void MarkDirty() { transformDirty_ = geometryDirty_ = 1; }

    CqVB& VertexBuffer() { return vb_; }
    CqTweenArray* Values() const { return vertices_; }
    int32_t Count() const { return count_; }
    int32_t Type() const { return type_; }
    // Primitives drawn from the vertices by the primitive type; 0 for a type outside 1..6.
    int32_t Primitives() const;

private:
    void UpdateMatrix();
    void BuildVertices();
    void Transform();
    void Draw();

    CqVB vb_;
    D3DXMATRIX matrix_;
    uint8_t geometryDirty_ = 1;
    uint8_t transformDirty_ = 1;
    uint8_t built_ = 0;
    uint8_t drawable_ = 0;
    int32_t count_ = 0;
    int32_t type_ = 0;
};
