// The 3D model's node: a tree of textured quads read from a model entry, in world units as
// stored, each part moved and coloured by key-frame channels from motion entries, nested
// through a matrix stack and drawn in world space through a camera.
#pragma once
#include <cstdint>

#include "display/CqHierModel.h"
#include "display/draw3d.h"
#include "display/modelentry.h"

class CqModel3D;

// One part of the model.
class Cq3DSL : public CqModelPart {
public:
    // From a record of a model of `records` records.
    void Initialize(const ModelRecordView& record, int32_t records);
    void Step();
    // Positions, normals, white and the texture coordinates of every vertex, front and back;
    // false when the buffer cannot be locked.
    bool WritePoints();

    const D3DXMATRIX& World() const { return world_; }
    void SetOwner(CqModel3D* owner) { owner_ = owner; }

private:
    void CacheMatrix();
    void BuildVertices();
    bool MatrixChanged();
    void Transform();
    void Draw();

    CqModel3D* owner_ = nullptr;
    D3DXMATRIX local_ = {};
    D3DXMATRIX world_ = {};
    D3DMATERIAL8 material_{};
    uint8_t changed_ = 0;
    uint8_t drawable_ = 0;
    D3DXMATRIX lastTop_ = {};
    uint8_t firstDrawn_ = 0;
};

class CqModel3D : public CqHierModel<CqModel3D, Cq3DSL> {
public:
    CqModel3D();

    // False when the model stays empty (no entry, another tag, records past the entry).
    bool Load(int32_t imageId, const char* file, int32_t entry, const float* position, const float* scale,
              float* rotation);
    void Step();
    bool DevRestore(int mode);
    // Message 43's copies of the bounds.
    void CopyQuads(void* screen, void* world) { CopyQuads3D(screenQuad_, worldQuad_, screen, world); }

    int32_t cameraId = -1;

    // The camera the parts draw through; false while it does not run.
    bool Camera(Camera3D* out) const;
    // The images a part shows, purged; the second only with the back side.
    void PartImages(CqDOGr** front, CqDOGr** reverse) const;
    // Grows the bounds by a part's four projected and world corners.
    void GrowBounds(const D3DXVECTOR3* screen, const D3DXVECTOR4* world);

private:
    friend class CqHierModel<CqModel3D, Cq3DSL>;
    void ApplyRecord(const MotionRecordView& record);
    void UpdateMatrix();
};
