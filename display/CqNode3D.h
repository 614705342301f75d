// The node shared by boards and 3D primitives: a vertex buffer drawn in world space through a
// camera, with the world matrix, the lighting material and the marks of what went stale.
#pragma once
#include <cstdint>

#include "display/CqMotion.h"
#include "display/CqVB.h"
#include "display/draw3d.h"

class CqNode3D : public CqMotion {
public:
    int32_t cameraId = -1;
    CqVB& VertexBuffer() { return vb_; }
    // Message 43's copies: the screen quad as it is, the world quad in 16.16 with the fourth
    // word of each corner 0. A null destination is skipped.
    void CopyQuads(void* screen, void* world);

protected:
    CqNode3D();

    // The world matrix from the scale, rotation and position tracks, moved by shake and
    // follow; without all three tracks the node is not drawn.
    void UpdateWorld(bool force);
    // The colour track (white without one), the flash's colour while it is on; with lighting
    // the material takes it.
    void BaseColour(float* c);

    CqVB vb_;
    D3DXMATRIX world_;
    D3DMATERIAL8 material_{};
    uint8_t verticesDirty_ = 1;
    uint8_t matrixDirty_ = 1;
    uint8_t changed_ = 0;
    uint8_t drawable_ = 0;
};
