// The 2D model's node: a tree of textured quads read from a model entry, each node moved
// and coloured by key-frame channels from motion entries, nested through a matrix stack and
// drawn in screen space.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/CqDOGr.h"
#include "display/CqHierModel.h"
#include "display/modelentry.h"

class CqDOGr;
class CqModel2D;

// One model unit in pixels.
constexpr float MODEL_UNIT = 100.0f;

// Copies a rectangle of an image onto the screen without the vertex pipeline, stretching to the
// destination (the simple edition's blit with the source colour key); its result is the blit's.
using ModelQuadBlit = HRESULT (*)(CqDOGr* image, const GrRect& source, const GrRect& destination);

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
    // Without a blit: the quads as vertices through the vertex pipeline.
    void BuildVertices();
    void Transform();
    void Draw();
    // With a blit: each quad as the upright rectangle between its first and fourth points.
    void BuildRects();
    void TransformRects();
    void DrawRects();
    void GrowOwnerQuad();
    CqDOGr* Image(int32_t k) const;
    // The image a quad shows: the second one when its corners turned it over.
    CqDOGr* QuadImage(size_t quad, CqDOGr* front, CqDOGr* back) const;

    // One quad drawn by blits: its two opposite corners in pixels, the same on screen, and its
    // rectangle of the image.
    struct BlitQuad {
        float base[4];
        float uv[4];
        int32_t corners[4];
        GrRect source;
    };

    CqModel2D* owner_ = nullptr;
    D3DXMATRIX matrix_ = {};
    D3DXMATRIX world_ = {};
    uint8_t built_ = 0;
    uint8_t drawable_ = 0;
    float lastColour_[4] = {};
    D3DXMATRIX parentSeen_ = {};
    std::vector<BlitQuad> rects_;
};

class CqModel2D : public CqHierModel<CqModel2D, Cq2DSL> {
public:
    bool Load(int32_t imageId, const char* file, int32_t entry, const float* position);
    void Step();
    bool DevRestore(int mode);

    float Depth() const;
    ModelQuadBlit Blit() const { return blit_; }
    void SetBlit(ModelQuadBlit blit) { blit_ = blit; }
    // The screen quad's fresh-start mark (the first corner's fourth word).
    bool QuadFresh() const { return screenQuad_[3] != 0; }
    void GrowQuad(const int32_t* corners);

private:
    friend class CqHierModel<CqModel2D, Cq2DSL>;
    void ApplyRecord(const MotionRecordView& record);
    void UpdateMatrix();

    ModelQuadBlit blit_ = nullptr;
};
