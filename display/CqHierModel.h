// The node both hierarchical models build on: the parts made from a model entry, the tree
// under the root, the matrix and colour stacks, and the motion operations on the parts.
// ModelT is the model class, Part its part class (a CqModelPart with Initialize and Step).
#pragma once
#include <cstdint>
#include <vector>

#include "core/CqArc.h"
#include "core/CqHierarchy.h"
#include "core/CqStack.h"
#include "display/CqMotion.h"
#include "display/modelentry.h"
#include "platform/d3dx/matrixstack.h"

template <class ModelT, class Part>
class CqHierModel : public CqMotion {
public:
    ~CqHierModel() override { Release(); }

    // Deletes the parts, empties the tree (only the root stays) and drops both stacks; the
    // tracks and controllers stay.
    void Clear() override { Release(); }
    void SetChannelMode(int32_t part, int32_t channel, float speed) {
        SetModelChannelSpeed(parts_, count_, part, channel, speed);
    }
    bool ApplyMotionRecord(const void* record) {
        MotionRecordView v;
        if (ReadMotionBlock(record, &v)) static_cast<ModelT*>(this)->ApplyRecord(v);
        colourDirty_ = matrixDirty_ = 1;
        return true;
    }
    // Every part is reset first, also when the entry cannot be read.
    bool LoadMotion(const char* file, int32_t entry) {
        for (int32_t k = 0; k < count_; ++k) parts_[k].ResetChannels(k == 0);
        ModelEntryData data;
        if (!data.Read(file, entry, ARC_TAG_MOTION)) return false;
        auto apply = [this](const MotionRecordView& r) { static_cast<ModelT*>(this)->ApplyRecord(r); };
        if (ForEachMotionRecord(data, apply) < 1) return false;
        colourDirty_ = matrixDirty_ = 1;
        return true;
    }
    void DevInvalidate(int mode) {
        for (int32_t k = 0; k < count_; ++k) parts_[k].VertexBuffer().DevInvalidate(mode);
    }

    int32_t PartCount() const { return count_; }
    Part* GetPart(int32_t k) const { return k >= 0 && k < count_ ? &parts_[k] : nullptr; }
    CqHierarchy& Tree() { return root_; }
    ID3DXMatrixStack* MatrixStack() const { return matrices_; }
    CqStack* ColourStack() const { return colours_; }
    bool Paused() const { return (flags_ & MF_PAUSE) != 0; }
    void MarkDeleted() { flags_ |= MF_DELETE; }

protected:
    CqHierModel() {
        root_.SetName("_root");
        root_.SetId(-1);
    }
    bool HasFlash() const override { return false; }

    // After Clear: the parts of a model entry under the root and both stacks; false leaves
    // the model empty (no entry, another tag, records past the entry, no stack).
    bool LoadParts(const char* file, int32_t entry) {
        ModelEntryData data;
        std::vector<ModelRecordView> records;
        if (!data.Read(file, entry, ARC_TAG_MODEL) || !ReadModelRecords(data, &records)) return false;
        const auto n = static_cast<int32_t>(records.size());
        count_ = n + 1;
        parts_ = new Part[static_cast<size_t>(count_)];
        for (int32_t k = 0; k < count_; ++k) parts_[k].SetOwner(static_cast<ModelT*>(this));
        parts_[0].InitializeRoot();
        for (int32_t k = 0; k < n; ++k) parts_[k + 1].Initialize(records[static_cast<size_t>(k)], n);
        BuildModelTree(&root_, parts_, count_);
        if (FAILED(D3DXCreateMatrixStack(0, &matrices_))) {
            matrices_ = nullptr;
            Release();
            return false;
        }
        matrices_->LoadIdentity();
        colours_ = new CqStack;
        if (!colours_->Initialize(STACK_FLOATS, 4)) {
            Release();
            return false;
        }
        colourDirty_ = matrixDirty_ = 1;
        return true;
    }
    // Whether the model has what a step needs.
    bool Ready() const { return count_ > 0 && matrices_ && colours_ && (flags_ & MF_RUN); }
    // The tracks and controllers of a step, the root part's colour channels first; false
    // when a blink hides the model this frame.
    bool StepModelTracks() {
        if (flags_ & MF_RECTS) {
            colourDirty_ = matrixDirty_ = 1;
            flags_ &= ~MF_RECTS;
        }
        if (parts_[0].Colour()->AdvanceAll()) colourDirty_ = 1;
        uint32_t dirty = 0;
        const bool visible = StepTracks(&dirty);
        if (dirty & MD_TRANSFORM) matrixDirty_ = 1;
        if (dirty & MD_GEOMETRY) colourDirty_ = 1;
        return visible;
    }
    // The colour track (white without one) times the root part's channels on the colour
    // stack; every part's colour goes stale.
    void UpdateColour() {
        if (!colourDirty_) return;
        float col[4] = {255, 255, 255, 255};
        if (color_) color_->Get(col);
        for (int i = 0; i < 4; ++i) col[i] *= parts_[0].Colour()->Get(i)->GetValue();
        colours_->SetTop(col);
        for (int32_t k = 0; k < count_; ++k) parts_[k].MarkColour();
        colourDirty_ = 0;
    }
    // Loads the model matrix; every part's matrix goes stale.
    void LoadModelMatrix(const D3DXMATRIX& m) {
        matrices_->LoadMatrix(&m);
        for (int32_t k = 0; k < count_; ++k) parts_[k].MarkMatrix();
        matrixDirty_ = 0;
    }
    // Every part under the root, parents before children.
    void Traverse() {
        WalkModelTree(&root_, matrices_, colours_, [this](int32_t id) {
            if (id > 0 && id < count_) parts_[id].Step();
        });
    }

    uint8_t colourDirty_ = 0;
    uint8_t matrixDirty_ = 0;
    uint8_t drawable_ = 0;
    CqHierarchy root_;
    ID3DXMatrixStack* matrices_ = nullptr;
    CqStack* colours_ = nullptr;
    int32_t count_ = 0;
    Part* parts_ = nullptr;

private:
    void Release() {
        delete[] parts_;
        parts_ = nullptr;
        count_ = 0;
        root_.DeleteChildren();
        if (matrices_) matrices_->Release();
        matrices_ = nullptr;
        delete colours_;
        colours_ = nullptr;
    }
};
