// The 2D model's node: a tree of textured quads read from a model entry, each node moved
// and coloured by key-frame channels from motion entries, nested through a matrix stack and
// drawn in screen space.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/CqHierarchy.h"
#include "core/CqStack.h"
#include "display/CqDOGr.h"
#include "display/CqMotion.h"
#include "display/modelentry.h"
#include "platform/d3dx/matrixstack.h"

class CqDOGr;
class CqModel2D;

// One model unit in pixels.
constexpr float MODEL_UNIT = 100.0f;

// Copies a rectangle of an image onto the screen without the vertex pipeline, stretching to the
// destination (the simple edition's blit with the source colour key).
// Its result is the blit's.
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

class CqModel2D : public CqMotion {
public:
    CqModel2D();
    ~CqModel2D() override;

    bool Load(int32_t imageId, const char* file, int32_t entry, const float* position);
    void Clear() override;
    void Step();
    void SetChannelMode(int32_t node, int32_t channel, float speed);
    bool ApplyMotionRecord(const void* record);
    bool LoadMotion(const char* file, int32_t entry);
    void DevInvalidate(int mode);
    bool DevRestore(int mode);

    int32_t NodeCount() const { return count_; }
    Cq2DSL* Node(int32_t k) const { return k >= 0 && k < count_ ? &nodes_[k] : nullptr; }
    CqHierarchy& Tree() { return root_; }
    ID3DXMatrixStack* MatrixStack() const { return matrices_; }
    CqStack* ColourStack() const { return colours_; }
    float Depth() const;
    bool Paused() const { return (flags_ & MF_PAUSE) != 0; }
    ModelQuadBlit Blit() const { return blit_; }
    void SetBlit(ModelQuadBlit blit) { blit_ = blit; }
    void MarkDeleted() { flags_ |= MF_DELETE; }
    // The screen quad's fresh-start mark (the first corner's fourth word).
    bool QuadFresh() const { return screenQuad_[3] != 0; }
    void GrowQuad(const int32_t* corners);

protected:
    bool HasFlash() const override { return false; }

private:
    void ApplyRecord(const MotionRecordView& record);
    void UpdateMatrix();
    void UpdateColour();

    uint8_t colourDirty_ = 0;
    uint8_t matrixDirty_ = 0;
    uint8_t drawable_ = 0;
    CqHierarchy root_;
    ID3DXMatrixStack* matrices_ = nullptr;
    CqStack* colours_ = nullptr;
    int32_t count_ = 0;
    Cq2DSL* nodes_ = nullptr;
    ModelQuadBlit blit_ = nullptr;
};
