// Display type 15, the .x model: 32 slots of models read from .x data, one of them current
// (animated, bounded and drawn), moved, turned, scaled and coloured as a whole.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "display/CqMotion.h"
#include "display/CqXMesh.h"
#include "display/draw3d.h"

constexpr uint32_t DK_XMODEL = 0x80000000u;
constexpr int32_t XMODEL_SLOTS = 32;

class CqModelX : public CqMotion {
public:
    CqModelX();
    ~CqModelX() override;

    // Message 31: loads the slot, makes it current and sets the tracks.
    void Load(int32_t imageId, const char* archive, int32_t entry, int32_t slot, const float* position,
              const float* scale, float* rotation, uint32_t options);
    // Message 63: loads or empties a slot without touching the current one.
    void LoadSlot(int32_t imageId, const char* archive, int32_t entry, int32_t slot, uint32_t options);
    void SelectSlot(int32_t slot);
    void SetDetail(int32_t slot, int32_t percent);
    void SetStep(int32_t slot, float step);
    void Step();
    void DevInvalidate();
    bool DevRestore();

    int32_t cameraId = -1;
    CqXInstance* Model(int32_t slot) const { return InRange(slot) ? models_[slot] : nullptr; }
    CqXMesh* Loader(int32_t slot) const { return InRange(slot) ? loaders_[slot] : nullptr; }
    int32_t CurrentSlot() const { return current_; }
    const D3DXMATRIX& ModelMatrix() const { return model_; }

private:
    static bool InRange(int32_t slot) { return slot >= 0 && slot < XMODEL_SLOTS; }
    void Empty(int32_t slot);
    // Steps 4 and 5 of Load: false when the entry cannot be read or the data is refused.
    bool ReadSlot(const char* archive, int32_t entry, int32_t slot, uint32_t options);
    void UpdateColour();
    void UpdateMatrices();
    void Bounds();
    void Draw();

    D3DXMATRIX model_;
    D3DXMATRIX translation_;
    CqXMesh* loaders_[XMODEL_SLOTS] = {};
    CqXInstance* models_[XMODEL_SLOTS] = {};
    int32_t current_ = 0;
    uint8_t colourDirty_ = 1, matrixDirty_ = 1, boundsDirty_ = 0, drawable_ = 0;
};

class CqDOHm : public CqObj {
public:
    CqDOHm();
    ~CqDOHm() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int) override { node_->DevInvalidate(); }
    bool DevRestore(int) override { return node_->DevRestore(); }

    CqModelX* Node() { return node_; }

private:
    CqModelX* node_;
};
