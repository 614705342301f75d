// D3DX meshes: buffers, triangle meshes with attribute ids and an attribute table, the skin
// mesh read from .x data with its conversions, progressive meshes, bounding volumes and
// texture files.
//
// Meshes keep their vertices, indices and attribute ids in memory (they survive a device
// reset); DrawSubset draws the faces of one attribute id with the vertex format of the mesh
// on the device the mesh was made for.
#pragma once
#include <vector>

#include "platform/d3dx/d3dx8.h"
#include "platform/dxfile/dxfile.h"

#define D3DXMESH_32BIT 0x001u
#define D3DXMESH_SYSTEMMEM 0x110u
#define D3DXMESH_MANAGED 0x220u
#define D3DXMESH_WRITEONLY 0x440u

#define D3DXMESHOPT_ATTRSORT 0x2u
#define D3DXMESHOPT_VERTEXCACHE 0x4u

#define D3DXMESHSIMP_VERTEX 0x2u


#define D3DXERR_CANNOTATTRSORT ((HRESULT)0x88760B60L)
#define D3DXERR_INVALIDMESH ((HRESULT)0x88760B61L)
#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B62L)
#define D3DXERR_SKINNINGNOTSUPPORTED ((HRESULT)0x88760B63L)

struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

struct D3DXMATERIAL {
    D3DMATERIAL8 MatD3D;
    LPSTR pTextureFilename;  // points into the same buffer, or null
};

// One bone combination of a blended mesh: the faces of one attribute range and the bones
// (palette entries for an indexed mesh, 0xFFFFFFFF unused) they blend.
struct D3DXBONECOMBINATION {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
    DWORD* BoneId;
};

class ID3DXBuffer : public D3DRefCounted {
public:
    virtual LPVOID GetBufferPointer() { return data_.data(); }
    virtual DWORD GetBufferSize() { return static_cast<DWORD>(data_.size()); }

private:
    friend HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);
    ID3DXBuffer() = default;
    std::vector<uint8_t> data_;
};

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer);

// Vertex bytes of a flexible vertex format, 0 for a format the meshes do not take.
UINT D3DXGetFVFVertexSize(DWORD fvf);

class ID3DXMesh;

// What meshes and progressive meshes share: vertices, faces (three indices each) and one
// attribute id per face.
class ID3DXBaseMesh : public D3DRefCounted {
public:
    virtual HRESULT DrawSubset(DWORD attribId);
    virtual DWORD GetNumFaces() { return static_cast<DWORD>(attributes_.size()); }
    virtual DWORD GetNumVertices() { return vertexCount_; }
    virtual DWORD GetFVF() { return fvf_; }
    virtual DWORD GetNumBytesPerVertex() { return stride_; }
    virtual DWORD GetOptions() { return options_; }
    virtual HRESULT GetDevice(IDirect3DDevice8** device);
    virtual HRESULT LockVertexBuffer(DWORD flags, BYTE** data);
    virtual HRESULT UnlockVertexBuffer();
    // 16-bit indices, or 32-bit ones with D3DXMESH_32BIT.
    virtual HRESULT LockIndexBuffer(DWORD flags, BYTE** data);
    virtual HRESULT UnlockIndexBuffer();
    // size in: entries the table holds; out: the entries there are. A null table asks for
    // the count only.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size);
    virtual HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice8* device, ID3DXMesh** out);

    // ---- the substitute's own access
    DWORD Index(size_t corner) const;

protected:
    ID3DXBaseMesh(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice8* device);
    ~ID3DXBaseMesh() override;
    void SetIndex(size_t corner, DWORD v);
    // Faces sorted by attribute id (stable) and the table rebuilt; remap[new] = old face.
    void SortByAttribute(std::vector<DWORD>* remap);
    // Draws the faces [first, first + count) that pass keep with the indices given by map.
    HRESULT DrawFaces(const std::vector<DWORD>& faces);

    friend class ID3DXSkinMesh;
    friend HRESULT D3DXGeneratePMesh(ID3DXMesh*, const DWORD*, const void*, const float*, DWORD, DWORD,
                                     class ID3DXPMesh**);
    DWORD options_, fvf_, stride_, vertexCount_;
    IDirect3DDevice8* device_;
    std::vector<uint8_t> vertices_;
    std::vector<uint8_t> indices_;
    std::vector<DWORD> attributes_;
    std::vector<D3DXATTRIBUTERANGE> table_;
    int locks_ = 0;
};

class ID3DXMesh : public ID3DXBaseMesh {
public:
    virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data);
    virtual HRESULT UnlockAttributeBuffer();
    // Faces sorted by attribute (both flags do that here, the table follows); adjacency in
    // and out (three entries per face, 0xFFFFFFFF none) follow the faces.
    virtual HRESULT OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                                    ID3DXBuffer** vertexRemap);
    virtual HRESULT Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                             ID3DXBuffer** vertexRemap, ID3DXMesh** out);

private:
    friend HRESULT D3DXCreateMeshFVF(DWORD, DWORD, DWORD, DWORD, IDirect3DDevice8*, ID3DXMesh**);
    using ID3DXBaseMesh::ID3DXBaseMesh;
};

// Faces and vertices of a vertex format; vertices, indices and attribute ids start as 0.
HRESULT D3DXCreateMeshFVF(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                          ID3DXMesh** out);

// A mesh whose vertex count can be lowered: vertices are taken away one edge collapse at a
// time in an order fixed when it is made (shortest edge first).
class ID3DXPMesh : public ID3DXBaseMesh {
public:
    HRESULT DrawSubset(DWORD attribId) override;
    DWORD GetNumFaces() override { return static_cast<DWORD>(faces_.size()); }
    DWORD GetNumVertices() override { return current_; }
    virtual DWORD GetMaxVertices() { return vertexCount_; }
    virtual DWORD GetMinVertices() { return min_; }
    // Held to GetMinVertices .. GetMaxVertices.
    virtual HRESULT SetNumVertices(DWORD vertices);

private:
    friend HRESULT D3DXGeneratePMesh(ID3DXMesh*, const DWORD*, const void*, const float*, DWORD, DWORD,
                                     ID3DXPMesh**);
    using ID3DXBaseMesh::ID3DXBaseMesh;
    std::vector<DWORD> rank_;      // vertex -> the number of vertices left when it goes
    std::vector<DWORD> collapse_;  // vertex -> the vertex it is merged into
    std::vector<DWORD> faces_;     // the faces drawn at the current count
    std::vector<DWORD> mapped_;    // their indices at the current count, three per face
    DWORD current_ = 0, min_ = 0;
};

// minValue: the fewest vertices (D3DXMESHSIMP_VERTEX); the weights are not used.
HRESULT D3DXGeneratePMesh(ID3DXMesh* mesh, const DWORD* adjacency, const void* attributeWeights,
                          const float* vertexWeights, DWORD minValue, DWORD options, ID3DXPMesh** out);

// A mesh with the bones that move its vertices. The original mesh is the unskinned one; the
// conversions make the meshes that are drawn.
class ID3DXSkinMesh : public D3DRefCounted {
public:
    virtual DWORD GetNumBones() { return static_cast<DWORD>(bones_.size()); }
    virtual HRESULT GetOriginalMesh(ID3DXMesh** mesh);
    virtual DWORD GetNumFaces() { return mesh_->GetNumFaces(); }
    virtual DWORD GetNumVertices() { return mesh_->GetNumVertices(); }
    virtual DWORD GetFVF() { return mesh_->GetFVF(); }
    virtual HRESULT GetMaxVertexInfluences(DWORD* out);
    virtual HRESULT GetMaxFaceInfluences(DWORD* out);
    // A copy of the original mesh for UpdateSkinnedMesh; its attribute table is set.
    virtual HRESULT GenerateSkinnedMesh(DWORD options, float minWeight, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                        ID3DXMesh** out);
    // Every vertex of out (made by GenerateSkinnedMesh) = the original vertex moved by its
    // bones' matrices, each weighted; normals turned the same way.
    virtual HRESULT UpdateSkinnedMesh(const D3DXMATRIX* boneTransforms, ID3DXMesh* out);
    // Vertices blended by up to as many matrices as the device blends at once; faces grouped
    // into bone combinations. Refused when the device blends none.
    virtual HRESULT ConvertToBlendedMesh(DWORD options, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                         DWORD* combinations, ID3DXBuffer** combinationTable, ID3DXMesh** out);
    // Vertices with matrix indices into a palette of paletteSize entries per combination.
    virtual HRESULT ConvertToIndexedBlendedMesh(DWORD options, const DWORD* adjacencyIn, DWORD paletteSize,
                                                DWORD* adjacencyOut, DWORD* combinations,
                                                ID3DXBuffer** combinationTable, ID3DXMesh** out);

    struct Bone {
        std::vector<DWORD> vertices;
        std::vector<float> weights;
    };

private:
    friend HRESULT D3DXLoadSkinMeshFromXof(IDirectXFileData*, DWORD, IDirect3DDevice8*, ID3DXBuffer**, ID3DXBuffer**,
                                           DWORD*, ID3DXBuffer**, ID3DXBuffer**, ID3DXSkinMesh**);
    ID3DXSkinMesh() = default;
    ~ID3DXSkinMesh() override;
    // Per vertex: its (bone, weight) pairs.
    std::vector<std::vector<std::pair<DWORD, float>>> Influences() const;
    HRESULT Combine(DWORD options, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD most, bool indexed,
                    DWORD* combinations, ID3DXBuffer** table, ID3DXMesh** out);

    ID3DXMesh* mesh_ = nullptr;
    std::vector<Bone> bones_;
};

// The Mesh data object with its normals, texture coordinates, vertex colours, material list
// and skin weights: vertices are split where a corner's normal differs; the vertex format is
// XYZ | NORMAL | TEX1 (with DIFFUSE when the file has vertex colours); polygons become fans
// of triangles. Adjacency holds three entries per face (0xFFFFFFFF: no neighbour); bone
// names are LPSTRs and bone offsets D3DXMATRIXes, one per SkinWeights object.
HRESULT D3DXLoadSkinMeshFromXof(IDirectXFileData* mesh, DWORD options, IDirect3DDevice8* device,
                                ID3DXBuffer** adjacency, ID3DXBuffer** materials, DWORD* materialCount,
                                ID3DXBuffer** boneNames, ID3DXBuffer** boneTransforms, ID3DXSkinMesh** out);

// Over the positions of count vertices of the format.
HRESULT D3DXComputeBoundingBox(const void* vertices, DWORD count, DWORD fvf, D3DXVECTOR3* min, D3DXVECTOR3* max);
// Centre: the mean of the positions; radius: the largest distance from it.
HRESULT D3DXComputeBoundingSphere(const void* vertices, DWORD count, DWORD fvf, D3DXVECTOR3* centre, float* radius);

// Along the shorter arc from a (t = 0) to b (t = 1).
D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b, float t);

// A managed A8R8G8B8 texture of a BMP, PNG or JPEG file (found as the file layer finds
// names: '\' as '/', any case); D3DXERR_INVALIDDATA for anything else.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice8* device, LPCSTR file, IDirect3DTexture8** texture);
