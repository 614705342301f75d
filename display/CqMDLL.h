// One part of an MDL model: a triangle list, plain or skinned by a bone tree with two blend
// weights a vertex, material groups whose eight channels are key-frame curves, the part's
// own transform channels, its bounds and a segment test against its triangles.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/CqCurve.h"
#include "core/CqHierarchy.h"
#include "display/CqVB.h"
#include "display/CqXform.h"
#include "platform/d3dx/matrixstack.h"

class CqMDLR;

// Part attribute bits.
enum : uint32_t {
    MDL_ACTIVE = 0x1,
    MDL_FROZEN = 0x2,
    MDL_HIDDEN = 0x400,
    MDL_TWO_SIDED = 0x800,
    MDL_LIGHTING = 0x1000,
    MDL_BOUNDS = 0x2000,
};

// Entry layout.
constexpr size_t MDL_NAME_SIZE = 16;
constexpr size_t MDL_PART_HEADER_SIZE = 0x48;
constexpr size_t MDL_VERTEX_RECORD_SIZE = 64;
constexpr size_t MDL_BONE_RECORD_SIZE = 56;
constexpr size_t MDL_GROUP_HEADER_SIZE = 0x24;
constexpr int32_t MDL_GROUP_CHANNELS = 8;
// Bones a part may have: every bone and the part's own matrix need a device world matrix.
constexpr int32_t MDL_MAX_BONES = 255;

// Device vertex layouts: plain (position, normal, diffuse, uv) and skinned (position, two
// weights, four bone index bytes, normal, diffuse, uv).
constexpr uint32_t MDL_FVF_SKINNED = 0x115A;
constexpr int32_t MDL_STRIDE_SKINNED = 48;
struct MdlSkinVertex {
    float x, y, z;
    float weight1, weight2;
    uint8_t bones[4];
    float nx, ny, nz;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(MdlSkinVertex) == MDL_STRIDE_SKINNED);

// Group channels.
enum : int32_t {
    MDL_RED = 0,
    MDL_GREEN = 1,
    MDL_BLUE = 2,
    MDL_EMISSIVE = 3,
    MDL_DIFFUSE = 4,
    MDL_SPECULAR = 5,
    MDL_POWER = 6,
    MDL_TRANSPARENCY = 7,
};

// One entry of a ray test's hit list.
struct MdlHit {
    uint32_t part;  // bit 31: the segment starts behind the triangle
    float distance;
    uint32_t hit;
};
static_assert(sizeof(MdlHit) == 12);
constexpr uint32_t MDL_HIT_BEHIND = 0x80000000u;
constexpr int32_t MDL_HIT_CAPACITY = 256;
constexpr int32_t MDL_HIT_LIMIT = 255;

struct MdlBone {
    char name[MDL_NAME_SIZE];
    float head[3];
    float tail[3];
    D3DXMATRIX work;
    D3DXMATRIX skin;
    float rest[3];  // yaw, pitch, roll
    CqXform* xform;
};

struct MdlGroup {
    int32_t first;
    int32_t count;
    char name[MDL_NAME_SIZE];
    uint32_t flags;  // bit 0: textured
    uint32_t hit;
    CqCurveArray* channels;
};

struct Vertex3D;

class CqMDLL {
public:
    CqMDLL();
    virtual ~CqMDLL();
    CqMDLL(const CqMDLL&) = delete;
    CqMDLL& operator=(const CqMDLL&) = delete;

    // From a record that starts size bytes before the end of its entry. A record that does
    // not fit, promises more than the entry holds, names bones it lacks or has no triangles
    // or groups leaves the part empty.
    void Initialize(const uint8_t* record, size_t size, uint32_t attribute);
    void Clear();
    void Step();
    void UpdateMatrices(bool force);
    void BoneMatrices(CqHierarchy* node);
    void UpdateColour(bool force);
    bool MatrixChanged();
    void Bounds(bool force);
    void Draw(bool force);
    void Material(D3DMATERIAL8* out, const MdlGroup& group) const;
    void DevInvalidate(int mode) { vb_.DevInvalidate(mode); }
    bool DevRestore(int mode);
    // Appends this part's hits (start and end in world space) while the list holds fewer
    // than 255; true when it added one.
    bool ColliRay(const float* start, const float* end, MdlHit* list, int32_t* count);

    const char* Name() const { return name_; }
    char* NameBuffer() { return name_; }
    int32_t Parent() const { return parent_; }
    void SetParent(int32_t p) { parent_ = p; }
    const float* Position() const { return position_; }
    int32_t TriangleCount() const { return triangles_; }
    int32_t BoneCount() const { return bones_; }
    int32_t GroupCount() const { return groups_; }
    bool Empty() const { return triangles_ < 1; }
    uint32_t Attribute() const { return attribute_; }
    void SetAttribute(uint32_t a) { attribute_ = a; }
    int32_t TextureId() const { return textureId_; }
    void SetTextureId(int32_t id) { textureId_ = id; }
    void SetOwner(CqMDLR* owner) { owner_ = owner; }
    CqXform* Xform() const { return xform_; }
    MdlBone* Bone(int32_t i) const { return bones_ > 0 && i >= 0 && i <= bones_ ? &boneArray_[i] : nullptr; }
    MdlGroup* Group(int32_t i) const { return i >= 0 && i < groups_ ? &groupArray_[i] : nullptr; }
    CqHierarchy* BoneTree() const { return boneTree_; }
    const D3DXMATRIX& World() const { return world_; }
    void MarkMatrix() { matrixDirty_ = 1; }
    void MarkColour() { colourDirty_ = 1; }

private:
    bool Read(const uint8_t* record, size_t size);
    bool ReadGroup(const uint8_t* at, size_t left, MdlGroup* group, size_t* used);
    void BuildBoneTree();
    void LinkBones(CqHierarchy* node, int32_t k, uint8_t* placed);
    // A vertex position of the system copy.
    const float* VertexPosition(int32_t i) const;
    // The part's index in its owner, -1 when it is not there.
    int32_t Index() const;

    char name_[MDL_NAME_SIZE] = {};
    int32_t parent_ = 0;
    float position_[3] = {};
    float boxMin_[3] = {};
    float boxMax_[3] = {};
    int32_t triangles_ = 0;
    int32_t bones_ = 0;
    int32_t groups_ = 0;
    CqMDLR* owner_ = nullptr;
    uint32_t attribute_ = 0;
    int32_t textureId_ = -1;
    int32_t screenQuad_[16] = {};
    float worldBox_[16] = {};
    CqVB vb_;
    D3DXMATRIX local_;
    D3DXMATRIX world_;
    D3DMATERIAL8 material_{};
    uint8_t colourDirty_ = 0;
    uint8_t matrixDirty_ = 0;
    uint8_t boundsDirty_ = 0;
    uint8_t drawn_ = 0;
    CqXform* xform_ = nullptr;
    CqHierarchy* boneTree_ = nullptr;
    ID3DXMatrixStack* boneStack_ = nullptr;
    ID3DXMatrixStack* restStack_ = nullptr;
    Vertex3D* plain_ = nullptr;
    MdlSkinVertex* skinned_ = nullptr;
    MdlBone* boneArray_ = nullptr;
    MdlGroup* groupArray_ = nullptr;
    D3DXMATRIX parentSeen_;
    uint8_t firstDrawn_ = 0;
};
