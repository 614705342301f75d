// .x models: the loader (`CqXMesh`) that turns .x data into a frame tree with mesh containers
// and key-frame animations, and keeps, animates, bounds and draws it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx/mesh.h"

// Option word of a loader.
enum : uint32_t {
    XO_SKIN_MASK = 0x3,  // 0 blended, 1 indexed blended, 2 software, 3 none
    XO_PROGRESSIVE = 0x4,
    XO_TEXTURES = 0x8,
    XO_SPHERE = 0x10,
};
constexpr uint32_t XO_END_SHIFT = 28;

struct XKeyVector {
    uint32_t time;
    float x, y, z;
};
struct XKeyRotation {
    uint32_t time;
    D3DXQUATERNION q;
};
struct XKeyMatrix {
    uint32_t time;
    D3DXMATRIX m;
};

class CqXMeshCont {
public:
    CqXMeshCont() = default;
    virtual ~CqXMeshCont();
    CqXMeshCont(const CqXMeshCont&) = delete;
    CqXMeshCont& operator=(const CqXMeshCont&) = delete;

    // Releases the device meshes (the skin mesh, materials and textures stay).
    void ReleaseDeviceMeshes();
    // The mesh whose vertices are drawn (and bounded).
    ID3DXBaseMesh* BoundsMesh() const;

    uint32_t options = 0;
    std::string name;
    ID3DXMesh* mesh = nullptr;
    uint32_t materialCount = 0;
    std::vector<D3DMATERIAL8> materials;
    std::vector<D3DMATERIAL8> modulated;
    std::vector<IDirect3DTexture8*> textures;
    std::vector<DWORD> adjacency;
    std::vector<D3DXATTRIBUTERANGE> attributeTable;
    uint32_t subsetCount = 0;
    CqXMeshCont* next = nullptr;
    ID3DXPMesh* pmesh = nullptr;
    ID3DXSkinMesh* skin = nullptr;
    ID3DXMesh* hardwarePart = nullptr;
    ID3DXMesh* softwarePart = nullptr;
    uint32_t splitIndex = 0;
    std::vector<const D3DXMATRIX*> bones;
    ID3DXBuffer* boneNames = nullptr;
    ID3DXBuffer* boneOffsets = nullptr;
    uint32_t matricesPerVertex = 0;
    ID3DXBuffer* boneCombinations = nullptr;
    float box[6] = {};
    float sphere[4] = {};
};

class CqXFrame {
public:
    CqXFrame();
    // Deletes the containers, the keys, the first child and the next siblings.
    virtual ~CqXFrame();
    CqXFrame(const CqXFrame&) = delete;
    CqXFrame& operator=(const CqXFrame&) = delete;

    // The first child, or linked right after it.
    void AddChild(CqXFrame* child);
    // This frame when its name equals, else the first match in the children, then in the
    // following siblings.
    CqXFrame* FindFrame(const char* name);
    // Local = loaded matrix and second = identity over the whole tree below and beside.
    void ResetMatrices();
    // The target's local matrix from the key arrays at the time.
    void SetKeys(float time);
    // The new container becomes the first.
    void AddMeshContainer(CqXMeshCont* container);

    std::string name;
    bool named = false;
    CqXFrame* child = nullptr;
    CqXFrame* sibling = nullptr;
    CqXMeshCont* containers = nullptr;
    D3DXMATRIX loaded, local, second, combined;
    uint8_t animation = 0;
    std::vector<XKeyVector> positionKeys, scaleKeys;
    std::vector<XKeyRotation> rotationKeys;
    std::vector<XKeyMatrix> matrixKeys;
    CqXFrame* target = nullptr;
    CqXFrame* nextAnimation = nullptr;
};

class CqXInstance {
public:
    CqXInstance();
    virtual ~CqXInstance();
    CqXInstance(const CqXInstance&) = delete;
    CqXInstance& operator=(const CqXInstance&) = delete;

    void AddAnimation(CqXFrame* animation);
    CqXFrame* FindFrame(const char* name) { return root ? root->FindFrame(name) : nullptr; }

    CqXFrame* root = nullptr;
    CqXFrame* animations = nullptr;
    float time = 0;
    float endTime = 0;
    int32_t imageId = -1;
    float step = 1.0f;
};

class CqXMesh {
public:
    CqXMesh() = default;
    virtual ~CqXMesh() = default;
    CqXMesh(const CqXMesh&) = delete;
    CqXMesh& operator=(const CqXMesh&) = delete;

    // Each value that is not 0x7fffffff is stored.
    void SetParams(IDirect3DDevice8* device, uint32_t fvf, uint32_t loadOptions, uint32_t options);
    uint32_t Options() const { return options_; }

    // A model from .x data in memory; false (and none) when any part of it is refused.
    bool Load(const void* data, uint32_t size, CqXInstance** out);
    void Advance(CqXInstance* model, float step);
    bool UpdateMatrices(CqXFrame* frame, const D3DXMATRIX& parent);
    bool Draw(CqXFrame* frame);
    void SetDetail(CqXFrame* frame, int32_t percent);
    void SetColour(CqXFrame* frame, const float colour[4]);
    // Box: min x, y, z, max x, y, z; sphere (option 0x10): centre x, y, z, radius.
    void GetBounds(CqXFrame* frame, float bounds[6]);
    void DevInvalidate(CqXFrame* frame);
    void DevRestore(CqXFrame* frame);

private:
    bool LoadFrame(IDirectXFileData* object, CqXInstance* model, CqXFrame* parent, int depth);
    bool LoadMesh(IDirectXFileData* object, CqXFrame* frame);
    bool LoadAnimationSet(IDirectXFileData* object, CqXInstance* model, CqXFrame* parent, int depth);
    bool LoadAnimation(IDirectXFileData* object, CqXInstance* model, CqXFrame* parent, int depth);
    void BindBones(CqXFrame* frame, CqXInstance* model);
    bool BuildDeviceMesh(CqXMeshCont* c);
    void MakeProgressive(CqXMeshCont* c);
    bool BuildBlendedMesh(CqXMeshCont* c);
    bool DrawContainer(CqXMeshCont* c, CqXFrame* frame);
    // The bone combinations of a blended or indexed blended mesh, each with its matrices.
    bool DrawBlended(CqXMeshCont* c);
    void SetMaterial(IDirect3DDevice8* device, const CqXMeshCont* c, uint32_t i);

    IDirect3DDevice8* device_ = nullptr;
    uint32_t fvf_ = 0;
    uint32_t loadOptions_ = 0;
    uint32_t options_ = 0;
};
