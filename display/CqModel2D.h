// The 2D model's node: a tree of textured quads read from a model entry, each node moved
// and coloured by key-frame channels from motion entries, nested through a matrix stack and
// drawn in screen space.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/CqCurve.h"
#include "core/CqHierarchy.h"
#include "core/CqStack.h"
#include "display/CqMotion.h"
#include "display/CqVB.h"
#include "display/CqXform.h"
#include "display/entries.h"
#include "platform/d3dx/matrixstack.h"

class CqDOGr;
class CqModel2D;

// Model record: i32 parent, f32 pivot[3], box min[3], box max[3], i32 quad count, 4 bytes,
// then 4 points {x, y, z, u, v} per quad.
constexpr size_t MODEL_RECORD_SIZE = 0x30;
constexpr size_t MODEL_POINT_SIZE = 20;
// Motion record: char name[16], i32 kind, node, channel, f32[8], i32 pre, post, key count,
// then 40-byte keys.
constexpr size_t MOTION_RECORD_SIZE = 0x48;
// Colour channels of a node: r, g, b, alpha; motion channels 9 to 11 and 13.
constexpr int32_t MODEL_COLOUR_CHANNELS = 4;
constexpr int32_t MODEL_CHANNELS = 14;
// One model unit in pixels.
constexpr float MODEL_UNIT = 100.0f;

// One node of the model.
class Cq2DSL {
public:
    Cq2DSL() = default;
    ~Cq2DSL();
    Cq2DSL(const Cq2DSL&) = delete;
    Cq2DSL& operator=(const Cq2DSL&) = delete;

    // From a record that the caller checked holds the points it promises, in a model of
    // `nodes` records.
    void Initialize(const uint8_t* record, int32_t nodes);
    // The root: colour channels only, all at 1.0.
    void InitializeRoot();
    void Release();
    void Step();
    // Every channel loses its keys; the rest values of a motion load (alpha 1.0 for the root).
    void ResetChannels(bool root);
    // Channel 0-8 transform, 9-11 colour r, g, b, 13 alpha; null for another number.
    CqCurve* Channel(int32_t channel) const;

    int32_t Parent() const { return parent_; }
    const float* Pivot() const { return pivot_; }
    int32_t QuadCount() const { return count_; }
    CqXform* Xform() const { return xform_; }
    CqCurveArray* Colour() const { return colour_; }
    CqVB& VertexBuffer() { return vb_; }
    const D3DXMATRIX& World() const { return world_; }
    bool Drawable() const { return drawable_ != 0; }
    void SetOwner(CqModel2D* owner) { owner_ = owner; }
    void MarkMatrix() { matrixDirty_ = 1; }
    void MarkGeometry() { geometryDirty_ = 1; }
    void MarkBoth() { matrixDirty_ = geometryDirty_ = 1; }

private:
    void BuildVertices();
    void Transform();
    void Draw();
    CqDOGr* Image(int32_t k) const;

    int32_t parent_ = -1;
    float pivot_[3] = {};
    uint32_t zero_ = 0;
    float boxMin_[4] = {};
    float boxMax_[4] = {};
    int32_t count_ = 0;
    CqModel2D* owner_ = nullptr;
    float* points_ = nullptr;  // 4n x {x, y, z, u, v} in pixels
    CqVB vb_;                  // 8n vertices: the front quads, then the reverse side
    D3DXMATRIX matrix_ = {};
    D3DXMATRIX world_ = {};
    uint8_t geometryDirty_ = 0;
    uint8_t matrixDirty_ = 0;
    uint8_t built_ = 0;
    uint8_t drawable_ = 0;
    CqXform* xform_ = nullptr;
    CqCurveArray* colour_ = nullptr;
    float lastColour_[4] = {};
    D3DXMATRIX parentSeen_ = {};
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
    void MarkDeleted() { flags_ |= MF_DELETE; }
    // The screen quad's fresh-start mark (the first corner's fourth word).
    bool QuadFresh() const { return screenQuad_[3] != 0; }
    void GrowQuad(const int32_t* corners);

protected:
    bool HasFlash() const override { return false; }

private:
    void ApplyRecord(const uint8_t* record, size_t size);
    void BuildHierarchy();
    void UpdateMatrix();
    void UpdateColour();
    void Traverse(CqHierarchy* h);

    uint8_t colourDirty_ = 0;
    uint8_t matrixDirty_ = 0;
    uint8_t drawable_ = 0;
    CqHierarchy root_;
    ID3DXMatrixStack* matrices_ = nullptr;
    CqStack* colours_ = nullptr;
    int32_t count_ = 0;
    Cq2DSL* nodes_ = nullptr;
};
