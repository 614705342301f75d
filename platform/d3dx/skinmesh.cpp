// The skin mesh: read from a Mesh data object, converted into the meshes that are drawn.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "platform/d3dx/mesh.h"

namespace {

// Marks a corner without a normal, a triangle side without a neighbour and an unused bone slot.
constexpr DWORD NONE = 0xFFFFFFFFu;

// Reads a data object's packed members, failing past its end.
class Reader {
public:
    // A failure is remembered in ok and stays: later reads give 0 or null. Callers can therefore
    // read a run of members and test ok once at the end.
    explicit Reader(IDirectXFileData* d) {
        if (d->GetData(nullptr, &size_, &data_) != S_OK) ok = false;
    }
    DWORD U32() {
        DWORD v = 0;
        Copy(&v, 4);
        return v;
    }
    float F32() {
        float v = 0;
        Copy(&v, 4);
        // Infinities and NaNs from the data become 0 without failing the read, so they do not
        // spread into the positions and weights computed from them.
        return std::isfinite(v) ? v : 0.0f;
    }
    // The packed data holds a pointer to the text, not the characters, so this moves on by the
    // size of a pointer. It may answer null, which callers test for.
    const char* Str() {
        const char* s = nullptr;
        Copy(&s, sizeof s);
        return s;
    }
    // A count of records of at least `each` bytes that the data can still hold.
    DWORD Count(size_t each) {
        DWORD n = U32();
        // Tested before anyone sizes a vector by the count: with 100 bytes left and 12 per record,
        // 8 passes (96) and 9 fails (108). The product is taken in 64 bits, as a large count could
        // wrap round in 32. A refused count comes back as 0, so the caller's loop does not run.
        if (!ok || static_cast<uint64_t>(n) * each > size_ - at_) ok = false;
        return ok ? n : 0;
    }
    bool ok = true;

private:
    void Copy(void* out, size_t n) {
        // at_ stays at or below size_, so the subtraction cannot wrap. On failure out is not
        // written, and the caller's initial 0 or null is what it returns.
        if (!ok || size_ - at_ < n) {
            ok = false;
            return;
        }
        std::memcpy(out, static_cast<const uint8_t*>(data_) + at_, n);
        at_ += n;
    }
    void* data_ = nullptr;
    DWORD size_ = 0;
    size_t at_ = 0;
};

// One polygon of any number of corners. The numbers refer to positions or to normals, depending on
// the list it was read for.
struct Face {
    std::vector<DWORD> corners;
};

// A face takes at least the 4 bytes of its own corner count, which bounds the number of faces.
// Corners are checked against vertexLimit here, so later code indexes positions and normals with
// them unchecked. Running out of data shows in r.ok at the end.
bool ReadFaces(Reader& r, DWORD vertexLimit, std::vector<Face>* faces) {
    DWORD n = r.Count(4);
    faces->resize(n);
    for (Face& f : *faces) {
        DWORD k = r.Count(4);
        f.corners.resize(k);
        for (DWORD& c : f.corners) {
            c = r.U32();
            if (c >= vertexLimit) return false;
        }
    }
    return r.ok;
}

const GUID* TypeOf(IDirectXFileData* d) {
    const GUID* type = nullptr;
    d->GetType(&type);
    return type;
}

// Each child that is data, references resolved; fn answers false to fail.
template <class F>
bool EachChild(IDirectXFileData* parent, F&& fn) {
    IDirectXFileObject* child;
    while (parent->GetNextObject(&child) == S_OK) {
        IDirectXFileData* d = nullptr;
        IDirectXFileDataReference* ref = nullptr;
        if (child->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&d)) != S_OK &&
            child->QueryInterface(IID_IDirectXFileDataReference, reinterpret_cast<void**>(&ref)) == S_OK) {
            ref->Resolve(&d);
            ref->Release();
        }
        // The child is given up as soon as the query is done, because d holds a reference of its
        // own. d in turn is released before the answer of fn is looked at, so stopping early does
        // not leak it.
        child->Release();
        if (!d) continue;
        bool ok = fn(d);
        d->Release();
        if (!ok) return false;
    }
    return true;
}

// The texture name is kept as a separate string until the loader packs materials and names into
// one buffer.
struct Material {
    D3DMATERIAL8 m{};
    std::string texture;
};

bool ReadMaterial(IDirectXFileData* d, Material* out) {
    Reader r(d);
    float c[11];
    // Eleven floats in file order: four for diffuse, one for power, three each for specular and
    // emissive. The last two have no alpha in the data and get 1. Ambient stays 0.
    for (float& v : c) v = r.F32();
    if (!r.ok) return false;
    out->m.Diffuse = {c[0], c[1], c[2], c[3]};
    out->m.Power = c[4];
    out->m.Specular = {c[5], c[6], c[7], 1.0f};
    out->m.Emissive = {c[8], c[9], c[10], 1.0f};
    return EachChild(d, [&](IDirectXFileData* t) {
        if (*TypeOf(t) != TID_D3DRMTextureFilename) return true;
        Reader s(t);
        // A texture name that cannot be read leaves the name empty and does not fail the material.
        const char* name = s.Str();
        if (s.ok && name) out->texture = name;
        return true;
    });
}

}  // namespace

// Works in stages: read the mesh and its child objects into plain vectors, split vertices by
// normal and cut polygons into triangles, fill a mesh, spread the bone weights over the split
// vertices, and last pack the buffers asked for. Each output buffer may be left out by passing
// null. out is written at the very end, so past the first check a failed load leaves it null.
HRESULT D3DXLoadSkinMeshFromXof(IDirectXFileData* data, DWORD options, IDirect3DDevice8* device,
                                ID3DXBuffer** adjacencyOut, ID3DXBuffer** materialsOut, DWORD* materialCount,
                                ID3DXBuffer** boneNamesOut, ID3DXBuffer** boneTransformsOut, ID3DXSkinMesh** out) {
    if (!data || !out || *TypeOf(data) != TID_D3DRMMesh) return D3DERR_INVALIDCALL;
    *out = nullptr;
    try {
        Reader r(data);
        DWORD vertexCount = r.Count(12);
        std::vector<D3DXVECTOR3> positions(vertexCount);
        // A braced list is evaluated from left to right, so the three reads give x, y, z in file
        // order. Arguments of an ordinary function call would not promise that.
        for (D3DXVECTOR3& p : positions) p = {r.F32(), r.F32(), r.F32()};
        std::vector<Face> faces;
        if (!ReadFaces(r, vertexCount, &faces)) return D3DXERR_INVALIDDATA;

        std::vector<D3DXVECTOR3> normals;
        std::vector<Face> normalFaces;
        std::vector<float> uv;
        std::vector<DWORD> colours;
        std::vector<DWORD> faceMaterial;
        std::vector<Material> materials;
        std::vector<std::string> boneNames;
        std::vector<D3DXMATRIX> offsets;
        std::vector<ID3DXSkinMesh::Bone> bones;
        // Child objects may come in any order, since nothing is combined until they have all been
        // read. Types not named here are passed over. A second list of normals or coordinates
        // replaces the first, while materials and bones add up.
        bool ok = EachChild(data, [&](IDirectXFileData* c) {
            const GUID& type = *TypeOf(c);
            Reader d(c);
            if (type == TID_D3DRMMeshNormals) {
                normals.resize(d.Count(12));
                for (D3DXVECTOR3& n : normals) n = {d.F32(), d.F32(), d.F32()};
                if (!ReadFaces(d, static_cast<DWORD>(normals.size()), &normalFaces)) return false;
                // Normals are given per face corner and are later looked up by the same face and
                // corner number, so both lists must agree in shape exactly.
                if (normalFaces.size() != faces.size()) return false;
                for (size_t i = 0; i < faces.size(); ++i)
                    if (normalFaces[i].corners.size() != faces[i].corners.size()) return false;
            } else if (type == TID_D3DRMMeshTextureCoords) {
                DWORD n = d.Count(8);
                // Coordinates are indexed by position number, so there has to be one pair per
                // position.
                if (n != vertexCount) return false;
                uv.resize(2 * static_cast<size_t>(n));
                for (float& v : uv) v = d.F32();
            } else if (type == TID_D3DRMMeshVertexColors) {
                DWORD n = d.Count(20);
                // Records name their vertex, so some may have none; those stay opaque white. The
                // assignment also marks the mesh as having colours, which adds DIFFUSE to its
                // format below.
                colours.assign(vertexCount, 0xFFFFFFFFu);
                for (DWORD i = 0; i < n; ++i) {
                    DWORD v = d.U32();
                    float c[4] = {d.F32(), d.F32(), d.F32(), d.F32()};
                    if (v >= vertexCount) return false;
                    // Clamps, scales and rounds to the nearest: 0.5 becomes 128. Packed as alpha,
                    // red, green, blue from the top byte down, so opaque red is 0xFFFF0000.
                    auto byte = [](float f) { return static_cast<DWORD>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
                    colours[v] = byte(c[3]) << 24 | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
                }
            } else if (type == TID_D3DRMMeshMaterialList) {
                // n is the number of materials and k the number of face entries, which may be
                // fewer than the faces. An entry must be below n, so it names a material that
                // exists once the list is brought to n.
                DWORD n = d.U32();
                DWORD k = d.Count(4);
                faceMaterial.resize(k);
                for (DWORD& m : faceMaterial) {
                    m = d.U32();
                    if (m >= n) return false;
                }
                if (!EachChild(c, [&](IDirectXFileData* m) {
                        if (*TypeOf(m) != TID_D3DRMMaterial) return true;
                        Material mat;
                        if (!ReadMaterial(m, &mat)) return false;
                        materials.push_back(std::move(mat));
                        return true;
                    }))
                    return false;
                // Materials the list counts but does not give are plain white.
                Material white;
                white.m.Diffuse = {1, 1, 1, 1};
                // n comes straight from the data with no records behind it, so it may exceed the
                // materials given by 65536 at the utmost; beyond that the file is refused rather
                // than a huge list allocated.
                if (n > materials.size() + (1u << 16)) return false;
                // Fills up, then cuts to n. With n = 3 and two materials given, the third is
                // white; with n = 1 the second is dropped.
                materials.resize(std::max<size_t>(n, materials.size()), white);
                materials.resize(n);
            } else if (type == DXFILEOBJ_SkinWeights) {
                const char* name = d.Str();
                // The 8 bytes per record are the vertex number and the weight, although the data
                // holds the numbers first and then the weights.
                DWORD n = d.Count(8);
                ID3DXSkinMesh::Bone b;
                b.vertices.resize(n);
                for (DWORD& v : b.vertices) {
                    v = d.U32();
                    if (v >= vertexCount) return false;
                }
                b.weights.resize(n);
                for (float& w : b.weights) w = d.F32();
                D3DXMATRIX m;
                // Sixteen floats row by row: the seventh (i = 6) goes to row 1, column 2.
                for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = d.F32();
                if (!d.ok) return false;
                // The three vectors grow together, and only after d.ok has been tested, so one
                // index means the same bone in each. That index is the bone number used from here
                // on.
                boneNames.emplace_back(name ? name : "");
                offsets.push_back(m);
                bones.push_back(std::move(b));
            }
            return d.ok;
        });
        if (!ok || !r.ok) return D3DXERR_INVALIDDATA;

        // Triangles, with a vertex for each (position, normal) pair their corners use.
        std::map<std::pair<DWORD, DWORD>, DWORD> split;
        // origin and normalOf tell where each new vertex came from. corners holds three new vertex
        // numbers per triangle, attributes one material per triangle.
        std::vector<DWORD> origin, normalOf, corners, attributes;
        for (size_t f = 0; f < faces.size(); ++f) {
            const auto& fc = faces[f].corners;
            std::vector<DWORD> ids(fc.size());
            for (size_t k = 0; k < fc.size(); ++k) {
                DWORD n = normals.empty() ? NONE : normalFaces[f].corners[k];
                // The first use of a (position, normal) pair takes the next free number, and later
                // uses find it again. A cube with 8 positions and 6 face normals ends up with 24
                // vertices. Without normals NONE is the second half of the pair, and positions are
                // not split.
                auto [it, added] = split.emplace(std::make_pair(fc[k], n), static_cast<DWORD>(origin.size()));
                if (added) {
                    origin.push_back(fc[k]);
                    normalOf.push_back(n);
                }
                ids[k] = it->second;
            }
            // A list shorter than the faces repeats its last entry, so a single entry covers the
            // whole mesh.
            DWORD material = faceMaterial.empty() ? 0 : faceMaterial[std::min(f, faceMaterial.size() - 1)];
            // Fans out from corner 0: a pentagon gives (0, 1, 2), (0, 2, 3) and (0, 3, 4). A
            // polygon with fewer than three corners gives no triangle.
            for (size_t k = 2; k < ids.size(); ++k) {
                corners.insert(corners.end(), {ids[0], ids[k - 1], ids[k]});
                attributes.push_back(material);
            }
        }
        // Texture coordinates are in the format even when the file has none. They then keep the 0
        // the mesh memory starts with.
        const DWORD fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 | (colours.empty() ? 0 : D3DFVF_DIFFUSE);
        const DWORD triangles = static_cast<DWORD>(attributes.size());
        const DWORD vertices = static_cast<DWORD>(origin.size());
        // The choice of index size must be kept in meshOptions, because the loop that writes the
        // indices has to use the same size as the mesh.
        DWORD meshOptions = options | (vertices > 0xFFFF ? D3DXMESH_32BIT : 0);
        ID3DXMesh* mesh = nullptr;
        HRESULT hr = D3DXCreateMeshFVF(triangles, vertices, meshOptions, fvf, device, &mesh);
        if (FAILED(hr)) return hr;
        BYTE* v;
        mesh->LockVertexBuffer(0, &v);
        const DWORD stride = mesh->GetNumBytesPerVertex();
        for (DWORD i = 0; i < vertices; ++i) {
            uint8_t* p = v + static_cast<size_t>(i) * stride;
            std::memcpy(p, &positions[origin[i]], 12);
            D3DXVECTOR3 n = normalOf[i] == NONE ? D3DXVECTOR3{0, 0, 0} : normals[normalOf[i]];
            std::memcpy(p + 12, &n, 12);
            // Position at 0, normal at 12, then the colour if there is one, so the coordinates
            // land at 24 or 28 and the vertex takes 32 or 36 bytes. This must match the member
            // order of the vertex format.
            size_t at = 24;
            if (!colours.empty()) {
                std::memcpy(p + at, &colours[origin[i]], 4);
                at += 4;
            }
            if (!uv.empty()) std::memcpy(p + at, &uv[2 * static_cast<size_t>(origin[i])], 8);
        }
        mesh->UnlockVertexBuffer();
        BYTE* ib;
        mesh->LockIndexBuffer(0, &ib);
        for (size_t c = 0; c < corners.size(); ++c) {
            if (meshOptions & D3DXMESH_32BIT) {
                std::memcpy(ib + 4 * c, &corners[c], 4);
            } else {
                auto s = static_cast<uint16_t>(corners[c]);
                std::memcpy(ib + 2 * c, &s, 2);
            }
        }
        mesh->UnlockIndexBuffer();
        DWORD* attr;
        mesh->LockAttributeBuffer(0, &attr);
        std::copy(attributes.begin(), attributes.end(), attr);
        mesh->UnlockAttributeBuffer();

        auto* skin = new ID3DXSkinMesh;
        // The skin takes over the reference got from D3DXCreateMeshFVF, and its destructor gives
        // it up.
        skin->mesh_ = mesh;
        // Bone influences move to every vertex made from the position they name.
        std::vector<std::vector<DWORD>> made(vertexCount);
        // The inverse of origin. If position 5 was split into vertices 7 and 9, a weight given for
        // 5 goes to both below, so that the copies move together and no gap opens between them.
        for (DWORD i = 0; i < vertices; ++i) made[origin[i]].push_back(i);
        for (ID3DXSkinMesh::Bone& b : bones) {
            ID3DXSkinMesh::Bone s;
            for (size_t k = 0; k < b.vertices.size(); ++k)
                for (DWORD v2 : made[b.vertices[k]]) {
                    s.vertices.push_back(v2);
                    s.weights.push_back(b.weights[k]);
                }
            skin->bones_.push_back(std::move(s));
        }

        auto fail = [&](HRESULT e) {
            skin->Release();
            for (ID3DXBuffer** b : {adjacencyOut, materialsOut, boneNamesOut, boneTransformsOut})
                if (b && *b) {
                    (*b)->Release();
                    *b = nullptr;
                }
            return e;
        };
        // Has to run before the first call of fail, which releases whatever these pointers hold; a
        // value left there by the caller would be taken for a buffer made here.
        for (ID3DXBuffer** b : {adjacencyOut, materialsOut, boneNamesOut, boneTransformsOut})
            if (b) *b = nullptr;
        if (adjacencyOut) {
            if (FAILED(D3DXCreateBuffer(triangles * 12, adjacencyOut))) return fail(E_OUTOFMEMORY);
            auto* adj = static_cast<DWORD*>((*adjacencyOut)->GetBufferPointer());
            std::map<std::pair<DWORD, DWORD>, DWORD> edges;
            // Sides are recorded by position, not by vertex, so that triangles still meet where a
            // vertex was split. The direction is part of the key, and if several triangles have
            // the same directed side the first one is kept.
            for (DWORD f = 0; f < triangles; ++f)
                for (int k = 0; k < 3; ++k)
                    edges.emplace(std::make_pair(origin[corners[3 * f + k]], origin[corners[3 * f + (k + 1) % 3]]), f);
            for (DWORD f = 0; f < triangles; ++f)
                for (int k = 0; k < 3; ++k) {
                    // Neighbours with the same winding run along their common side in opposite
                    // directions, hence the swapped ends. For (0, 1, 2) and (2, 1, 3), side 1 to 2
                    // of the first finds side 2 to 1 of the second.
                    auto it = edges.find({origin[corners[3 * f + (k + 1) % 3]], origin[corners[3 * f + k]]});
                    adj[3 * f + k] = it == edges.end() || it->second == f ? NONE : it->second;
                }
        }
        if (materialCount) *materialCount = static_cast<DWORD>(materials.size());
        // Without materials no buffer is made, and the pointer stays null with a count of 0.
        if (materialsOut && !materials.empty()) {
            size_t bytes = materials.size() * sizeof(D3DXMATERIAL);
            // One buffer holds the records and, right behind them, the texture names with their
            // terminators. pTextureFilename points into that second part, so it is good for as
            // long as the buffer lives. A material without a texture takes no text and gets null.
            size_t text = 0;
            for (const Material& m : materials) text += m.texture.empty() ? 0 : m.texture.size() + 1;
            if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(bytes + text), materialsOut))) return fail(E_OUTOFMEMORY);
            auto* base = static_cast<uint8_t*>((*materialsOut)->GetBufferPointer());
            char* names = reinterpret_cast<char*>(base + bytes);
            for (size_t i = 0; i < materials.size(); ++i) {
                D3DXMATERIAL m{materials[i].m, nullptr};
                if (!materials[i].texture.empty()) {
                    std::memcpy(names, materials[i].texture.c_str(), materials[i].texture.size() + 1);
                    m.pTextureFilename = names;
                    names += materials[i].texture.size() + 1;
                }
                std::memcpy(base + i * sizeof m, &m, sizeof m);
            }
        }
        if (boneNamesOut) {
            size_t bytes = boneNames.size() * sizeof(char*);
            size_t text = 0;
            // Laid out like the materials: pointers first, then text. An unnamed bone still gets a
            // pointer, to an empty string, so that entry i belongs to bone i.
            for (const std::string& s : boneNames) text += s.size() + 1;
            if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(bytes + text), boneNamesOut))) return fail(E_OUTOFMEMORY);
            auto* base = static_cast<uint8_t*>((*boneNamesOut)->GetBufferPointer());
            char* names = reinterpret_cast<char*>(base + bytes);
            for (size_t i = 0; i < boneNames.size(); ++i) {
                std::memcpy(names, boneNames[i].c_str(), boneNames[i].size() + 1);
                std::memcpy(base + i * sizeof(char*), &names, sizeof(char*));
                names += boneNames[i].size() + 1;
            }
        }
        if (boneTransformsOut) {
            if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(offsets.size() * sizeof(D3DXMATRIX)), boneTransformsOut)))
                return fail(E_OUTOFMEMORY);
            // The buffer is made even when there are no bones. The copy is then skipped, as data()
            // of an empty vector may be null.
            if (!offsets.empty())
                std::memcpy((*boneTransformsOut)->GetBufferPointer(), offsets.data(), offsets.size() * sizeof(D3DXMATRIX));
        }
        *out = skin;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

ID3DXSkinMesh::~ID3DXSkinMesh() {
    if (mesh_) mesh_->Release();
}

HRESULT ID3DXSkinMesh::GetOriginalMesh(ID3DXMesh** mesh) {
    if (!mesh) return D3DERR_INVALIDCALL;
    // The caller gets the mesh itself with a reference of its own, not a copy. Changes to its
    // vertices therefore show in what UpdateSkinnedMesh and the conversions produce.
    mesh_->AddRef();
    *mesh = mesh_;
    return S_OK;
}

// Turns the lists per bone into lists per vertex, in order of bone number. It is worked out anew
// on each call. A bone that names a vertex twice gives that vertex two entries.
std::vector<std::vector<std::pair<DWORD, float>>> ID3DXSkinMesh::Influences() const {
    std::vector<std::vector<std::pair<DWORD, float>>> per(mesh_->GetNumVertices());
    for (size_t b = 0; b < bones_.size(); ++b)
        for (size_t k = 0; k < bones_[b].vertices.size(); ++k)
            per[bones_[b].vertices[k]].emplace_back(static_cast<DWORD>(b), bones_[b].weights[k]);
    return per;
}

HRESULT ID3DXSkinMesh::GetMaxVertexInfluences(DWORD* out) {
    if (!out) return D3DERR_INVALIDCALL;
    size_t most = 0;
    for (const auto& v : Influences()) most = std::max(most, v.size());
    *out = static_cast<DWORD>(most);
    return S_OK;
}

// Counts different bones over the three corners of a face: corners moved by {0, 1}, {1, 2} and {2}
// need 3. ConvertToBlendedMesh uses the result to size its combinations.
HRESULT ID3DXSkinMesh::GetMaxFaceInfluences(DWORD* out) {
    if (!out) return D3DERR_INVALIDCALL;
    auto per = Influences();
    size_t most = 0;
    for (DWORD f = 0; f < mesh_->GetNumFaces(); ++f) {
        std::vector<DWORD> used;
        for (int k = 0; k < 3; ++k)
            for (const auto& [b, w] : per[mesh_->Index(3 * f + k)])
                if (std::find(used.begin(), used.end(), b) == used.end()) used.push_back(b);
        most = std::max(most, used.size());
    }
    *out = static_cast<DWORD>(most);
    return S_OK;
}

HRESULT ID3DXSkinMesh::GenerateSkinnedMesh(DWORD options, float, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                           ID3DXMesh** out) {
    if (!out) return D3DERR_INVALIDCALL;
    ID3DXMesh* m = nullptr;
    // D3DXMESH_32BIT is carried over from the original, since a clone with 16-bit indices is
    // refused above 0x10000 vertices.
    HRESULT hr = mesh_->CloneMeshFVF(options | (mesh_->GetOptions() & D3DXMESH_32BIT), mesh_->GetFVF(), mesh_->device_, &m);
    if (FAILED(hr)) return hr;
    // Sorts faces and leaves vertices in place. UpdateSkinnedMesh depends on that: it writes
    // vertex v of the result from vertex v of the original.
    hr = m->OptimizeInplace(D3DXMESHOPT_ATTRSORT, adjacencyIn, adjacencyOut, nullptr, nullptr);
    if (FAILED(hr)) {
        m->Release();
        return hr;
    }
    *out = m;
    return S_OK;
}

HRESULT ID3DXSkinMesh::UpdateSkinnedMesh(const D3DXMATRIX* boneTransforms, ID3DXMesh* out) {
    // Equal formats mean equal strides, so one stride serves both meshes below. boneTransforms
    // must hold a matrix for each bone number, which cannot be checked here.
    if (!boneTransforms || !out || out->GetNumVertices() != mesh_->GetNumVertices() || out->GetFVF() != mesh_->GetFVF())
        return D3DERR_INVALIDCALL;
    const DWORD stride = mesh_->GetNumBytesPerVertex();
    const bool hasNormal = (mesh_->GetFVF() & D3DFVF_NORMAL) != 0;
    auto per = Influences();
    for (DWORD v = 0; v < mesh_->GetNumVertices(); ++v) {
        // A vertex that no bone moves is left as it stands in out; it holds the original values
        // from when the copy was made, unless someone has written to it.
        if (per[v].empty()) continue;
        const uint8_t* s = &mesh_->vertices_[static_cast<size_t>(v) * stride];
        uint8_t* d = &out->vertices_[static_cast<size_t>(v) * stride];
        float p[3], n[3] = {};
        // Reads from the original and not from out, so repeated calls do not pile one pose on
        // another.
        std::memcpy(p, s, 12);
        if (hasNormal) std::memcpy(n, s + 12, 12);
        double rp[3] = {}, rn[3] = {};
        for (const auto& [b, w] : per[v]) {
            const D3DXMATRIX& m = boneTransforms[b];
            for (int j = 0; j < 3; ++j) {
                // Row vector times matrix, with the translation in row 3; the normal leaves it
                // out. Two bones of weight 0.5 that shift x by 2 and 4 take x = 1 to 0.5 * 3 + 0.5
                // * 5 = 4.
                rp[j] += w * (p[0] * m.m[0][j] + p[1] * m.m[1][j] + p[2] * m.m[2][j] + m.m[3][j]);
                rn[j] += w * (n[0] * m.m[0][j] + n[1] * m.m[1][j] + n[2] * m.m[2][j]);
            }
        }
        float fp[3] = {static_cast<float>(rp[0]), static_cast<float>(rp[1]), static_cast<float>(rp[2])};
        std::memcpy(d, fp, 12);
        if (hasNormal) {
            // Blending shortens normals and matrices may scale them, so the length is brought back
            // to 1. A sum of zero, as for a mesh loaded without normals, stays zero instead of
            // being divided by 0.
            double len = std::sqrt(rn[0] * rn[0] + rn[1] * rn[1] + rn[2] * rn[2]);
            float fn[3] = {};
            if (len > 0)
                for (int j = 0; j < 3; ++j) fn[j] = static_cast<float>(rn[j] / len);
            std::memcpy(d + 12, fn, 12);
        }
    }
    return S_OK;
}

// Faces grouped by attribute into bone combinations of at most `most` bones each, and the
// mesh made of them: every combination has its own copy of the vertices it uses, carrying
// weights for its bones in its order (indexed: with the palette indices as the last beta).
HRESULT ID3DXSkinMesh::Combine(DWORD options, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD most,
                               bool indexed, DWORD* combinations, ID3DXBuffer** table, ID3DXMesh** out) {
    if (!combinations || !table || !out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    *table = nullptr;
    const auto per = Influences();
    const DWORD faces = mesh_->GetNumFaces();
    // Each vertex keeps its four strongest influences.
    std::vector<std::vector<std::pair<DWORD, float>>> inf(per.size());
    DWORD perVertex = 1;
    for (size_t v = 0; v < per.size(); ++v) {
        inf[v] = per[v];
        // Sorted from heavy to light so that the cut to four drops the weakest. perVertex starts
        // at 1, which gives a mesh without bones a valid vertex format too.
        std::stable_sort(inf[v].begin(), inf[v].end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        if (inf[v].size() > 4) inf[v].resize(4);
        perVertex = std::max<DWORD>(perVertex, static_cast<DWORD>(inf[v].size()));
    }
    // The place of a bone in bones is its slot: weights, palette indices and the BoneId array all
    // go by it, so bones are only appended.
    struct Combo {
        DWORD attrib;
        std::vector<DWORD> bones, faces;
    };
    std::vector<Combo> combos;
    std::vector<DWORD> order(faces);
    for (DWORD f = 0; f < faces; ++f) order[f] = f;
    // Brings the faces of one attribute together. The grouping below looks only at the latest
    // combination, so without this order it would start a new one at each change of attribute.
    std::stable_sort(order.begin(), order.end(),
                     [&](DWORD a, DWORD b) { return mesh_->attributes_[a] < mesh_->attributes_[b]; });
    for (DWORD f : order) {
        std::vector<DWORD> need;
        for (int k = 0; k < 3; ++k)
            for (const auto& [b, w] : inf[mesh_->Index(3 * f + k)])
                if (std::find(need.begin(), need.end(), b) == need.end()) need.push_back(b);
        // A triangle is drawn with one set of matrices and cannot be divided, so a face that needs
        // more than the limit ends the conversion.
        if (need.size() > most) return D3DXERR_SKINNINGNOTSUPPORTED;
        const DWORD attrib = mesh_->attributes_[f];
        // Counts the bones the combination would have with this face added. With a limit of 4, {1,
        // 2, 3} takes a face needing {2, 5} but not one needing {5, 6}. A fresh combination has
        // room for the face, as need has passed the test above.
        auto fits = [&](const Combo& c) {
            size_t n = c.bones.size();
            for (DWORD b : need)
                if (std::find(c.bones.begin(), c.bones.end(), b) == c.bones.end()) ++n;
            return n <= most;
        };
        if (combos.empty() || combos.back().attrib != attrib || !fits(combos.back())) combos.push_back({attrib, {}, {}});
        Combo& c = combos.back();
        for (DWORD b : need)
            if (std::find(c.bones.begin(), c.bones.end(), b) == c.bones.end()) c.bones.push_back(b);
        c.faces.push_back(f);
    }
    // Non-indexed: as many matrices as the most any combination blends; indexed: as many as
    // any vertex has.
    DWORD matrices = 1;
    if (indexed) {
        matrices = perVertex;
    } else {
        for (const Combo& c : combos) matrices = std::max<DWORD>(matrices, static_cast<DWORD>(c.bones.size()));
    }
    // Without indices the last weight is not stored, as Direct3D takes it to be 1 minus the
    // others. With indices, the four packed bytes fill the place that leaves free.
    const DWORD betas = indexed ? matrices : matrices - 1;  // indexed: weights then the indices
    // The position types step by 2 per beta from 0x6 for one. Three matrices give two betas and
    // 0x8 without indices, three betas and 0xA with them.
    const DWORD position = betas == 0 ? D3DFVF_XYZ : 0x4 + 2 * betas;
    const DWORD fvf = (mesh_->GetFVF() & ~D3DFVF_POSITION_MASK) | position | (indexed ? D3DFVF_LASTBETA_UBYTE4 : 0);
    const DWORD stride = mesh_->GetNumBytesPerVertex();
    // The vertices of each combination, made once per (combination, vertex).
    std::vector<std::pair<DWORD, DWORD>> made;  // (combination, original vertex)
    std::vector<DWORD> corners;
    std::vector<DWORD> faceOrder, attributes;
    for (DWORD ci = 0; ci < combos.size(); ++ci) {
        // The map is new for each combination: faces within one share vertices, while a vertex
        // used by two combinations is made twice, since its slots may differ. Numbers are given
        // out in order, so the vertices of a combination lie next to each other.
        std::map<DWORD, DWORD> local;
        for (DWORD f : combos[ci].faces) {
            for (int k = 0; k < 3; ++k) {
                DWORD v = mesh_->Index(3 * f + k);
                auto [it, added] = local.emplace(v, static_cast<DWORD>(made.size()));
                if (added) made.emplace_back(ci, v);
                corners.push_back(it->second);
            }
            faceOrder.push_back(f);
            attributes.push_back(combos[ci].attrib);
        }
    }
    const DWORD vertexCount = static_cast<DWORD>(made.size());
    ID3DXMesh* m = nullptr;
    HRESULT hr = D3DXCreateMeshFVF(faces, vertexCount, options | (vertexCount > 0xFFFF ? D3DXMESH_32BIT : 0), fvf,
                                   mesh_->device_, &m);
    if (FAILED(hr)) return hr;
    const DWORD outStride = m->GetNumBytesPerVertex();
    for (DWORD i = 0; i < vertexCount; ++i) {
        const auto [ci, v] = made[i];
        const uint8_t* src = &mesh_->vertices_[static_cast<size_t>(v) * stride];
        uint8_t* dst = &m->vertices_[static_cast<size_t>(i) * outStride];
        std::memcpy(dst, src, 12);
        // Whatever follows the 12 bytes of position moves back by 4 bytes per beta to make room
        // for weights and indices.
        std::memcpy(dst + 12 + 4 * betas, src + 12, stride - 12);  // normal, colours, coordinates
        const Combo& c = combos[ci];
        float w[4] = {};
        uint8_t slots[4] = {};
        for (size_t k = 0; k < inf[v].size(); ++k) {
            // The bone is found, because a combination holds the bones of all its faces. Slots
            // stay below the limit passed in: at most 4 for plain blending, which keeps w[slot] in
            // range, and at most 256 with a palette, which fits the byte.
            const DWORD slot = static_cast<DWORD>(std::find(c.bones.begin(), c.bones.end(), inf[v][k].first) - c.bones.begin());
            if (indexed) {
                w[k] = inf[v][k].second;
                slots[k] = static_cast<uint8_t>(slot);
            } else {
                // Weights stand in slot order here, so a bone listed twice for a vertex has its
                // weights added up.
                w[slot] += inf[v][k].second;
            }
        }
        const DWORD weights = matrices - 1;
        std::memcpy(dst + 12, w, 4 * weights);
        if (indexed) std::memcpy(dst + 12 + 4 * weights, slots, 4);
    }
    for (size_t k = 0; k < corners.size(); ++k) m->SetIndex(k, corners[k]);
    m->attributes_.clear();
    // The new mesh uses combination numbers as attribute ids, so DrawSubset takes a combination.
    // The original id is kept in the AttribId of the combination table.
    for (DWORD ci = 0; ci < combos.size(); ++ci) m->attributes_.insert(m->attributes_.end(), combos[ci].faces.size(), ci);
    // One range per combination, its attribute id the combination's number.
    std::vector<DWORD> remap;
    // The faces already stand in ascending order of combination, so the stable sort moves none. It
    // is called to build the table, in which entry ci then describes combination ci.
    m->SortByAttribute(&remap);
    if (adjacencyOut) {
        std::vector<DWORD> inverse(faces);
        // faceOrder is new face to old face and holds each face once, so the inverse is complete.
        // adjacencyIn is still read while adjacencyOut is written, so the two must not overlap.
        for (DWORD i = 0; i < faces; ++i) inverse[faceOrder[i]] = i;
        for (DWORD i = 0; i < faces; ++i)
            for (int k = 0; k < 3; ++k) {
                DWORD n = adjacencyIn ? adjacencyIn[3 * faceOrder[i] + k] : NONE;
                adjacencyOut[3 * i + k] = n < faces ? inverse[n] : NONE;
            }
    }
    // Bone numbers per combination: the full palette with indices, otherwise the number of
    // matrices in the vertex format. Three combinations of width 4 take 48 bytes behind the
    // records. The BoneId pointers lead there, so they last as long as the buffer.
    const DWORD width = indexed ? std::max<DWORD>(most, 1) : matrices;
    const size_t bytes = combos.size() * sizeof(D3DXBONECOMBINATION);
    if (FAILED(D3DXCreateBuffer(static_cast<DWORD>(bytes + combos.size() * width * 4), table))) {
        m->Release();
        return E_OUTOFMEMORY;
    }
    auto* base = static_cast<uint8_t*>((*table)->GetBufferPointer());
    auto* ids = reinterpret_cast<DWORD*>(base + bytes);
    D3DXATTRIBUTERANGE range[1];
    for (DWORD ci = 0; ci < combos.size(); ++ci) {
        const D3DXATTRIBUTERANGE& r = ci < m->table_.size() ? m->table_[ci] : range[0];
        D3DXBONECOMBINATION b{combos[ci].attrib, r.FaceStart, r.FaceCount, r.VertexStart, r.VertexCount,
                              ids + static_cast<size_t>(ci) * width};
        // Bones stand in slot order, so BoneId[k] names the bone whose matrix belongs in slot k.
        // NONE marks slots to leave alone.
        for (DWORD k = 0; k < width; ++k) b.BoneId[k] = k < combos[ci].bones.size() ? combos[ci].bones[k] : NONE;
        std::memcpy(base + ci * sizeof b, &b, sizeof b);
    }
    *combinations = static_cast<DWORD>(combos.size());
    *out = m;
    return S_OK;
}

HRESULT ID3DXSkinMesh::ConvertToBlendedMesh(DWORD options, const DWORD* adjacencyIn, DWORD* adjacencyOut,
                                            DWORD* combinations, ID3DXBuffer** table, ID3DXMesh** out) {
    D3DCAPS8 caps{};
    if (!mesh_->device_ || FAILED(mesh_->device_->GetDeviceCaps(&caps))) return D3DERR_INVALIDCALL;
    DWORD most = 0;
    // Raises the limit to what the neediest face wants: a device blending 2 matrices and a face
    // with 3 bones give 3. It is then held to 1 to 4, the number of matrices a vertex format can
    // carry weights for.
    GetMaxFaceInfluences(&most);
    // Combinations the device blends in one pass, or larger ones it draws in software.
    most = std::clamp<DWORD>(std::max<DWORD>(caps.MaxVertexBlendMatrices, most), 1, 4);
    return Combine(options, adjacencyIn, adjacencyOut, most, false, combinations, table, out);
}

HRESULT ID3DXSkinMesh::ConvertToIndexedBlendedMesh(DWORD options, const DWORD* adjacencyIn, DWORD paletteSize,
                                                   DWORD* adjacencyOut, DWORD* combinations, ID3DXBuffer** table,
                                                   ID3DXMesh** out) {
    // Palette indices are stored as bytes, hence no more than 256 entries. Unlike
    // ConvertToBlendedMesh, this does not ask the device what it can do, so a suitable size is up
    // to the caller.
    if (paletteSize < 1 || paletteSize > 256) return D3DERR_INVALIDCALL;
    return Combine(options, adjacencyIn, adjacencyOut, paletteSize, true, combinations, table, out);
}
