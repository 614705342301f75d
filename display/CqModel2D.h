// The 2D model's node: a tree of textured quads read from a model entry, each node moved
// and coloured by key-frame channels from motion entries, nested through a matrix stack and
// drawn in screen space.
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/CqHierModel.h"
#include "display/modelentry.h"

class CqDOGr;
class CqModel2D;

// One model unit in pixels.
constexpr float MODEL_UNIT = 100.0f;

// One node of the model.
class Cq2DSL : public CqModelPart {
public:
    // From a record of a model of `nodes` records.
    void Initialize(const ModelRecordView& record, int32_t nodes);
    void Step();

    const D3DXMATRIX& World() const { return world_; }
    bool Drawable() const { return drawable_ != 0; }
    void SetOwner(CqModel2D* owner) { owner_ = owner; }

private:
    void BuildVertices();
    void Transform();
    void Draw();
    CqDOGr* Image(int32_t k) const;

    CqModel2D* owner_ = nullptr;
    D3DXMATRIX matrix_ = {};
    D3DXMATRIX world_ = {};
    uint8_t built_ = 0;
    uint8_t drawable_ = 0;
    float lastColour_[4] = {};
    D3DXMATRIX parentSeen_ = {};
};

class CqModel2D : public CqHierModel<CqModel2D, Cq2DSL> {
public:
    bool Load(int32_t imageId, const char* file, int32_t entry, const float* position);
    void Step();
    bool DevRestore(int mode);

    float Depth() const;
    // The screen quad's fresh-start mark (the first corner's fourth word).
    bool QuadFresh() const { return screenQuad_[3] != 0; }
    void GrowQuad(const int32_t* corners);

private:
    friend class CqHierModel<CqModel2D, Cq2DSL>;
    void ApplyRecord(const MotionRecordView& record);
    void UpdateMatrix();
};
