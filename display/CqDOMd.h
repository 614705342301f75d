// Display type 14, the MDL model: an array of parts read from an MDL entry, linked into a
// part tree, animated by MDL motion entries and records, and tested against segments.
#pragma once
#include <cstdint>

#include "core/CqHierarchy.h"
#include "core/CqObj.h"
#include "core/CqStack.h"
#include "display/CqMDLL.h"
#include "display/CqNode3D.h"
#include "display/modelentry.h"
#include "platform/d3dx/matrixstack.h"

constexpr uint32_t DK_MDL = 0x08000000u;

class CqMDLR : public CqNode3D {
public:
    CqMDLR();
    ~CqMDLR() override;

    bool Load(int32_t imageId, const char* file, int32_t entry, const float* position, const float* scale,
              float* rotation, uint32_t attribute);
    void Clear() override;
    void Step();
    void SetChannelMode(int32_t part, int32_t channel, float speed);
    bool ApplyMotionRecord(const void* record);
    bool LoadMotion(const char* file, int32_t entry);
    void DevInvalidate(int mode);
    bool DevRestore(int mode);

    int32_t FindEmptyPart() const;
    int32_t FindPart(const char* name) const;
    bool LoadPart(int32_t part, const char* file, int32_t entry, int32_t record, uint32_t attribute);
    void RemovePart(int32_t part);
    uint32_t GetPartAttr(int32_t part) const;
    void SetPartAttr(int32_t part, uint32_t value);
    int32_t GetParent(int32_t part) const;
    // Refused when parent is the part itself or lies below it.
    void SetParent(int32_t part, int32_t parent);
    void GetPartName(int32_t part, char* out) const;
    void SetPartName(int32_t part, const char* name);
    void SetPartTexture(int32_t part, int32_t imageId);
    // The hits of every part (part < 0) or one part, nearest first, in a list of 256 entries
    // from MemAlloc that the caller frees; false (no list) without a hit.
    bool ColliRay(int32_t part, const float* start, const float* end, MdlHit** list, int32_t* count);

    int32_t PartCount() const { return count_; }
    CqMDLL* Part(int32_t i) const { return parts_ && i >= 0 && i < count_ ? &parts_[i] : nullptr; }
    int32_t PartIndex(const CqMDLL* part) const;
    CqHierarchy& Tree() { return root_; }
    ID3DXMatrixStack* MatrixStack() const { return matrices_; }
    CqStack* ColourStack() const { return colours_; }
    static const Camera3D& DefaultCamera();

private:
    // record: the raw record (its name and rest angles), v: its checked fields.
    void ApplyRecord(const uint8_t* record, const MotionRecordView& v);
    void BuildHierarchy();
    bool LoadPartInto(int32_t part, const char* file, int32_t entry, int32_t record, uint32_t attribute);
    void UpdateColour();
    void ResetQuads();
    void Traverse(CqHierarchy* node);
    void CollideParts(int32_t part, const float* start, const float* end, MdlHit* list, int32_t* count);
    // The part's tree node below the root, null when it has none.
    CqHierarchy* NodeOf(int32_t part);

    uint8_t colourDirty_ = 0;
    CqHierarchy root_;
    ID3DXMatrixStack* matrices_ = nullptr;
    CqStack* colours_ = nullptr;
    int32_t count_ = 0;
    CqMDLL* parts_ = nullptr;
};

class CqDOMd : public CqObj {
public:
    CqDOMd();
    ~CqDOMd() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int mode) override { node_->DevInvalidate(mode); }
    bool DevRestore(int mode) override { return node_->DevRestore(mode); }

    CqMDLR* Node() { return node_; }

private:
    CqMDLR* node_;
};
