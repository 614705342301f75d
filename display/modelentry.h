// The model and motion entries that the 2D and 3D hierarchical models read, and what both
// do alike with them: the records checked against the entry, the part channels, the tree of
// parts, the key tracks, the model matrix and the colour rounding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/CqCurve.h"
#include "core/CqHierarchy.h"
#include "core/CqStack.h"
#include "display/CqVB.h"
#include "display/CqXform.h"
#include "platform/d3dx/matrixstack.h"

// Model record: i32 parent, f32 pivot[3], box min[3], box max[3], i32 quad count, 4 bytes,
// then 4 points {x, y, z, u, v} per quad.
constexpr size_t MODEL_RECORD_SIZE = 0x30;
constexpr size_t MODEL_POINT_SIZE = 20;
// Motion record: char name[16], i32 kind, node, channel, f32[8], i32 pre, post, key count,
// then 40-byte keys.
constexpr size_t MOTION_RECORD_SIZE = 0x48;
constexpr size_t MOTION_KEY_SIZE = 40;
// Colour channels of a part: r, g, b, alpha; motion channels 9 to 11 and 13.
constexpr int32_t MODEL_COLOUR_CHANNELS = 4;
constexpr int32_t MODEL_CHANNELS = 14;

// Little-endian fields of the entries.
uint32_t EntryU32(const uint8_t* p);
int32_t EntryI32(const uint8_t* p);
float EntryF32(const uint8_t* p);
// A colour level to its byte: below 2 gives 0, above 254 gives 255, otherwise truncated.
uint32_t ModelColourByte(float c);

// One archive entry of model or motion data, freed with the object.
class ModelEntryData {
public:
    ModelEntryData() = default;
    ~ModelEntryData();
    ModelEntryData(const ModelEntryData&) = delete;
    ModelEntryData& operator=(const ModelEntryData&) = delete;

    // The entry with the tag; false (nothing held) when it cannot be read or has another tag.
    bool Read(const char* file, int32_t entry, uint32_t tag);
    // Records of the offset table; -1 when the table does not fit the data.
    int64_t RecordCount() const;
    // Record k and the bytes from it to the end of the entry; null when it starts outside.
    const uint8_t* Record(int64_t k, size_t* available) const;

private:
    uint8_t* data_ = nullptr;
    int32_t size_ = 0;
};

struct ModelPoint {
    float x, y, z, u, v;
};

struct ModelRecordView {
    int32_t parent;  // index of the parent record, -1 at the top level, as stored
    float pivot[3];
    float boxMin[3];
    float boxMax[3];
    int32_t quads;
    const uint8_t* points;
    ModelPoint Point(int32_t i) const;
};

// Every record of a model entry with all the points it promises; false (out empty) when
// there is none or any runs past the entry.
bool ReadModelRecords(const ModelEntryData& entry, std::vector<ModelRecordView>* out);

struct MotionRecordView {
    int32_t kind, node, channel, pre, post, keys;
    const uint8_t* keyData;
};

// A motion record of at least one key whose keys lie inside the available bytes and whose
// values and times are finite; false otherwise.
bool ReadMotionRecord(const uint8_t* record, size_t available, MotionRecordView* out);
// A record built in memory (72 + 40 x its key count bytes, as the script call builds it).
bool ReadMotionBlock(const void* record, MotionRecordView* out);
// Whether a motion kind and channel name a part curve: kind 1 with the transform channels
// 0 to 8 or alpha 13, kind 2 with colour 9 to 11.
bool MotionSelects(int32_t kind, int32_t channel);
// The curve takes the record: one key gives a constant, more a copy of the track with its
// times turned into frames; values multiplied by scale.
void ApplyKeyTrack(const MotionRecordView& record, CqCurve* curve, float scale);

// Scaling by s about sc, then yaw-pitch-roll r (x pitch, y yaw, z roll) about rc, then the
// translation t; a zero centre leaves its shift out.
void ModelMatrix(const float* s, const float* sc, const float* r, const float* rc, const float* t, D3DXMATRIX* out);

// What both models keep of a part: its parent, pivot, box, points, vertex buffer, transform
// channels and colour channels.
class CqModelPart {
public:
    CqModelPart() = default;
    virtual ~CqModelPart();
    CqModelPart(const CqModelPart&) = delete;
    CqModelPart& operator=(const CqModelPart&) = delete;

    // The root part: colour channels only, all at 1.0.
    void InitializeRoot();
    void Release();
    // Every channel loses its keys; the rest values of a motion load (alpha 1.0 for the root).
    void ResetChannels(bool root);
    // Channel 0-8 transform, 9-11 colour r, g, b, 13 alpha; null for another number.
    CqCurve* Channel(int32_t channel) const;
    // The part's colour: its channels times the colour-stack top, as floats and as bytes
    // (below 2 gives 0, above 254 gives 255, otherwise truncated); false when there is nothing
    // to draw (no points, alpha 0 before or after the rounding).
    bool TakeColour(const float* top, float c[4], uint32_t b[4]) const;

    int32_t Parent() const { return parent_; }
    const float* Pivot() const { return pivot_; }
    int32_t QuadCount() const { return count_; }
    CqXform* Xform() const { return xform_; }
    CqCurveArray* Colour() const { return colour_; }
    CqVB& VertexBuffer() { return vb_; }
    void MarkMatrix() { matrixDirty_ = 1; }
    void MarkColour() { colourDirty_ = 1; }
    void MarkBoth() { matrixDirty_ = colourDirty_ = 1; }
    // The transform offset becomes the pivot minus the parent's.
    void OffsetFrom(const CqModelPart& parent);

protected:
    // Releases, then takes the record in a model of `records` records: positions multiplied
    // by unit (x, y, z; a negative y turns the box so that its minimum stays below), a
    // transform at the pivot, colours 1.0 and alpha 0. A parent that names no record is kept
    // out of range, so the part stays out of the tree.
    void ReadRecord(const ModelRecordView& record, int32_t records, const float unit[3], const char* tag);

    int32_t parent_ = -1;
    float pivot_[3] = {};
    float boxMin_[4] = {};
    float boxMax_[4] = {};
    int32_t count_ = 0;
    float* points_ = nullptr;  // 4n x {x, y, z, u, v}
    CqVB vb_;
    CqXform* xform_ = nullptr;
    CqCurveArray* colour_ = nullptr;
    uint8_t colourDirty_ = 0;
    uint8_t matrixDirty_ = 0;
};

// Hangs parts 1 .. count - 1 under the root by their parents, each parent's children in
// index order, breadth first so that deep chains need no deep recursion; a part's transform
// offset becomes its pivot minus its parent's. Parts whose chain never reaches the top
// level (no record, a cycle) stay out.
template <class Part>
void BuildModelTree(CqHierarchy* root, Part* parts, int32_t count) {
    std::vector<std::vector<int32_t>> children(static_cast<size_t>(count));
    for (int32_t k = 1; k < count; ++k) {
        const int32_t p = parts[k].Parent();
        if (p == -1) children[0].push_back(k);
        else if (p >= 1 && p < count) children[static_cast<size_t>(p)].push_back(k);
    }
    std::vector<std::pair<CqHierarchy*, int32_t>> queue{{root, 0}};
    for (size_t i = 0; i < queue.size(); ++i) {
        auto [h, p] = queue[i];
        for (int32_t k : children[static_cast<size_t>(p)]) {
            CqHierarchy* child = h->AddChild();
            child->SetId(k);
            child->SetUser(&parts[k]);
            if (p > 0) parts[k].OffsetFrom(parts[p]);
            queue.emplace_back(child, k);
        }
    }
}

// The walk of a recursive traversal from h: a node, its subtree, then its later siblings,
// with both stacks pushed for a node and popped after its subtree; visit(id) for each node.
template <class Visit>
void WalkModelTree(CqHierarchy* h, ID3DXMatrixStack* matrices, CqStack* colours, Visit visit) {
    WalkTree(
        h,
        [&](CqHierarchy* at) {
            matrices->Push();
            colours->Push();
            visit(at->GetId());
        },
        [&](CqHierarchy*) {
            matrices->Pop();
            colours->Pop();
        });
}

// Speed of one part channel (part < 0: every part, channel < 0: every channel 0 to 13).
template <class Part>
void SetModelChannelSpeed(Part* parts, int32_t count, int32_t part, int32_t channel, float speed) {
    for (int32_t k = 0; k < count; ++k) {
        if (part >= 0 && k != part) continue;
        for (int32_t ch = 0; ch < MODEL_CHANNELS; ++ch) {
            if (channel >= 0 && ch != channel) continue;
            if (CqCurve* c = parts[k].Channel(ch)) c->SetSpeed(speed);
        }
    }
}

// The part a motion record names, with its curve; null when the record names none.
template <class Part>
Part* MotionTarget(Part* parts, int32_t count, const MotionRecordView& r, CqCurve** curve) {
    if (r.node < 0 || r.node >= count || !MotionSelects(r.kind, r.channel)) return nullptr;
    *curve = parts[r.node].Channel(r.channel);
    return *curve ? &parts[r.node] : nullptr;
}

// Calls apply on every motion record of an entry that reads; the record count, 0 without any.
template <class Apply>
int64_t ForEachMotionRecord(const ModelEntryData& entry, Apply apply) {
    const int64_t n = entry.RecordCount();
    for (int64_t k = 0; k < n; ++k) {
        size_t available = 0;
        MotionRecordView r;
        const uint8_t* at = entry.Record(k, &available);
        if (at && ReadMotionRecord(at, available, &r)) apply(r);
    }
    return n < 0 ? 0 : n;
}
