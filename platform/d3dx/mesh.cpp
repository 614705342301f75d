/*
 * Keeps triangle meshes in plain byte vectors and turns them into draw calls, sorted copies and
 * simplified versions. D3DXCreateMeshFVF checks the size limits; cloning goes through it, and
 * Optimize goes through cloning. Sorting faces by attribute id rebuilds the attribute table, which
 * the base DrawSubset prefers to the per-face ids. A progressive mesh is built once as a record of
 * vertex merges, and SetNumVertices replays them to get the faces for a chosen count. Both kinds
 * of mesh draw through DrawFaces. The bounding volumes and the slerp work on their arguments
 * alone.
 */
#include "platform/d3dx/mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <queue>
#include <set>

namespace {
// Stands for "no vertex", "no face" or "not merged". Being the largest DWORD, it loses to a real
// vertex number in std::min and fails a test such as n < inverse.size(), and the code below relies
// on both.
constexpr DWORD NONE = 0xFFFFFFFFu;
}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, ID3DXBuffer** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    auto* b = new (std::nothrow) ID3DXBuffer;
    if (!b) return E_OUTOFMEMORY;
    // The nothrow new covers the object alone; the resize can still throw, and the half-made
    // buffer is then released. The bytes start as 0, and the caller's pointer is written only on
    // success.
    try {
        b->data_.resize(size);
    } catch (const std::bad_alloc&) {
        b->Release();
        return E_OUTOFMEMORY;
    }
    *buffer = b;
    return S_OK;
}

// Adds up the members the format names: XYZ | NORMAL | TEX1 gives 12 + 12 + 8 = 32. A texture
// coordinate set counts as two floats. The result 0 means a position type or set count that is not
// handled, and the creating functions refuse such a format.
UINT D3DXGetFVFVertexSize(DWORD fvf) {
    UINT size;
    switch (fvf & 0xE) {
    case D3DFVF_XYZ: size = 12; break;
    case D3DFVF_XYZRHW: size = 16; break;
    case 0x6: size = 16; break;   // XYZB1
    case 0x8: size = 20; break;   // XYZB2
    case 0xA: size = 24; break;   // XYZB3
    case 0xC: size = 28; break;   // XYZB4
    default: return 0;
    }
    if (fvf & D3DFVF_NORMAL) size += 12;
    if (fvf & D3DFVF_DIFFUSE) size += 4;
    if (fvf & D3DFVF_SPECULAR) size += 4;
    UINT tex = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (tex > 8) return 0;
    return size + 8 * tex;
}

// ---- base mesh

ID3DXBaseMesh::ID3DXBaseMesh(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice8* device)
    : options_(options), fvf_(fvf), stride_(D3DXGetFVFVertexSize(fvf)), vertexCount_(vertices), device_(device) {
    // The three vectors are sized here and start as 0. Faces take three indices of 2 or 4 bytes,
    // so options_ must not change its D3DXMESH_32BIT bit afterwards: Index and SetIndex use it to
    // find their place.
    vertices_.resize(static_cast<size_t>(vertices) * stride_);
    indices_.resize(static_cast<size_t>(faces) * 3 * ((options & D3DXMESH_32BIT) ? 4 : 2));
    attributes_.resize(faces);
    // A mesh may have no device. It can then be filled, cloned and sorted, while GetDevice and
    // DrawFaces answer D3DERR_INVALIDCALL.
    if (device_) device_->AddRef();
}

ID3DXBaseMesh::~ID3DXBaseMesh() {
    if (device_) device_->Release();
}

// The corner number is 3 * face + k with k from 0 to 2. It is not checked against the size of the
// index data, so callers keep it below three times the face count.
DWORD ID3DXBaseMesh::Index(size_t corner) const {
    if (options_ & D3DXMESH_32BIT) {
        DWORD v;
        std::memcpy(&v, &indices_[4 * corner], 4);
        return v;
    }
    uint16_t v;
    std::memcpy(&v, &indices_[2 * corner], 2);
    return v;
}

void ID3DXBaseMesh::SetIndex(size_t corner, DWORD v) {
    if (options_ & D3DXMESH_32BIT) {
        std::memcpy(&indices_[4 * corner], &v, 4);
    } else {
        // Keeps the low 16 bits. The limit of 0x10000 vertices for a mesh with 16-bit indices
        // means that its highest vertex number, 0xFFFF, still fits.
        auto s = static_cast<uint16_t>(v);
        std::memcpy(&indices_[2 * corner], &s, 2);
    }
}

HRESULT ID3DXBaseMesh::GetDevice(IDirect3DDevice8** device) {
    if (!device || !device_) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *device = device_;
    return S_OK;
}

// Hands out the mesh's own memory, not a copy, so writes take effect at once. The lock count is
// shared by the vertex, index and attribute buffers. SortByAttribute swaps in new index and
// attribute vectors, so pointers to those two must not be kept across it.
HRESULT ID3DXBaseMesh::LockVertexBuffer(DWORD, BYTE** data) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = vertices_.data();
    ++locks_;
    return S_OK;
}

HRESULT ID3DXBaseMesh::UnlockVertexBuffer() {
    if (locks_ > 0) --locks_;
    return S_OK;
}

HRESULT ID3DXBaseMesh::LockIndexBuffer(DWORD, BYTE** data) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = indices_.data();
    ++locks_;
    return S_OK;
}

HRESULT ID3DXBaseMesh::UnlockIndexBuffer() { return UnlockVertexBuffer(); }

HRESULT ID3DXBaseMesh::GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) {
    if (!size) return D3DERR_INVALIDCALL;
    // Copies no more than the caller has room for but reports the full count: with three ranges
    // and *size 2, two are copied and *size becomes 3.
    if (table) std::copy_n(table_.begin(), std::min<size_t>(*size, table_.size()), table);
    *size = static_cast<DWORD>(table_.size());
    return S_OK;
}

HRESULT ID3DXBaseMesh::CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice8* device, ID3DXMesh** out) {
    if (!out || D3DXGetFVFVertexSize(fvf) == 0) return D3DERR_INVALIDCALL;
    if (!(options & D3DXMESH_32BIT) && vertexCount_ > 0x10000) return D3DERR_INVALIDCALL;
    ID3DXMesh* m = nullptr;
    HRESULT hr = D3DXCreateMeshFVF(GetNumFaces() ? static_cast<DWORD>(attributes_.size()) : 0, vertexCount_, options,
                                   fvf, device, &m);
    if (FAILED(hr)) return hr;
    // Members both formats have are copied; the others start as 0.
    auto offsets = [](DWORD f, int* normal, int* diffuse, int* specular, int* tex) {
        // Byte offsets follow the fixed member order of a vertex format, with -1 for a member that
        // is missing. XYZ | NORMAL | DIFFUSE | TEX1 gives normal 12, diffuse 24, specular -1 and
        // texture coordinates 28.
        int at = static_cast<int>(D3DXGetFVFVertexSize(f & 0xE));
        *normal = (f & D3DFVF_NORMAL) ? at : -1;
        at += (f & D3DFVF_NORMAL) ? 12 : 0;
        *diffuse = (f & D3DFVF_DIFFUSE) ? at : -1;
        at += (f & D3DFVF_DIFFUSE) ? 4 : 0;
        *specular = (f & D3DFVF_SPECULAR) ? at : -1;
        at += (f & D3DFVF_SPECULAR) ? 4 : 0;
        *tex = ((f & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) ? at : -1;
    };
    int from[4], to[4];
    offsets(fvf_, &from[0], &from[1], &from[2], &from[3]);
    offsets(fvf, &to[0], &to[1], &to[2], &to[3]);
    const int sizes[4] = {12, 4, 4, 8};
    for (DWORD v = 0; v < vertexCount_; ++v) {
        const uint8_t* s = &vertices_[static_cast<size_t>(v) * stride_];
        uint8_t* d = &m->vertices_[static_cast<size_t>(v) * m->stride_];
        // The position and as many blend values as both formats have; the others start as 0.
        std::memcpy(d, s, std::min(D3DXGetFVFVertexSize(fvf_ & 0xE), D3DXGetFVFVertexSize(fvf & 0xE)));
        for (int k = 0; k < 4; ++k)
            if (from[k] >= 0 && to[k] >= 0) std::memcpy(d + to[k], s + from[k], static_cast<size_t>(sizes[k]));
    }
    // Going through Index and SetIndex converts between 16-bit and 32-bit indices when the two
    // meshes differ in that option. Faces keep their order, so the attribute table can be copied
    // as it is.
    for (size_t c = 0; c < attributes_.size() * 3; ++c) m->SetIndex(c, Index(c));
    m->attributes_ = attributes_;
    m->table_ = table_;
    *out = m;
    return S_OK;
}

void ID3DXBaseMesh::SortByAttribute(std::vector<DWORD>* remap) {
    const size_t faces = attributes_.size();
    std::vector<DWORD> order(faces);
    for (size_t i = 0; i < faces; ++i) order[i] = static_cast<DWORD>(i);
    // Stable, so faces with the same id keep their relative order: ids {2, 0, 2, 0} give the order
    // {1, 3, 0, 2}, read as new face to old face.
    std::stable_sort(order.begin(), order.end(), [&](DWORD a, DWORD b) { return attributes_[a] < attributes_[b]; });
    std::vector<uint8_t> indices(indices_.size());
    std::vector<DWORD> attributes(faces);
    const size_t bytes = (options_ & D3DXMESH_32BIT) ? 12 : 6;
    for (size_t i = 0; i < faces; ++i) {
        std::memcpy(&indices[i * bytes], &indices_[order[i] * bytes], bytes);
        attributes[i] = attributes_[order[i]];
    }
    // The swaps must come before the table is built, since the loop below reads ids and indices in
    // the new order.
    indices_.swap(indices);
    attributes_.swap(attributes);
    table_.clear();
    for (size_t i = 0; i < faces; ++i) {
        if (table_.empty() || table_.back().AttribId != attributes_[i])
            table_.push_back(D3DXATTRIBUTERANGE{attributes_[i], static_cast<DWORD>(i), 0, NONE, 0});
        D3DXATTRIBUTERANGE& r = table_.back();
        ++r.FaceCount;
        for (int k = 0; k < 3; ++k) {
            DWORD v = Index(3 * i + k);
            // Widens the range to take in v. Vertices 7, 5, 9 give start 7 count 1, then start 5
            // count 3, then start 5 count 5. A new range starts at NONE, which has to count as an
            // end of 0 or std::max would keep that huge value.
            DWORD end = r.VertexStart == NONE ? 0 : r.VertexStart + r.VertexCount;
            DWORD start = std::min(r.VertexStart, v);
            r.VertexCount = std::max(end, v + 1) - start;
            r.VertexStart = start;
        }
    }
    if (remap) *remap = std::move(order);
}

// Takes vertex numbers, three per triangle, and copies out each vertex to make an unindexed list:
// two triangles of a 32-byte format become 192 bytes. One number out of range refuses the whole
// call before the device is touched. An empty list succeeds without drawing.
HRESULT ID3DXBaseMesh::DrawFaces(const std::vector<DWORD>& corners) {
    if (!device_) return D3DERR_INVALIDCALL;
    if (corners.empty()) return S_OK;
    std::vector<uint8_t> list(corners.size() * stride_);
    for (size_t i = 0; i < corners.size(); ++i) {
        if (corners[i] >= vertexCount_) return D3DERR_INVALIDCALL;
        std::memcpy(&list[i * stride_], &vertices_[static_cast<size_t>(corners[i]) * stride_], stride_);
    }
    HRESULT hr = device_->SetVertexShader(fvf_);
    if (FAILED(hr)) return hr;
    return device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(corners.size() / 3), list.data(), stride_);
}

HRESULT ID3DXBaseMesh::DrawSubset(DWORD attribId) {
    std::vector<DWORD> corners;
    auto add = [&](size_t f) {
        for (int k = 0; k < 3; ++k) corners.push_back(Index(3 * f + k));
    };
    bool inTable = false;
    for (const D3DXATTRIBUTERANGE& r : table_)
        if (r.AttribId == attribId) {
            inTable = true;
            for (DWORD f = r.FaceStart; f < r.FaceStart + r.FaceCount && f < attributes_.size(); ++f) add(f);
        }
    // The per-face ids are searched only while there is no table. Once a table exists, an id it
    // lacks draws nothing, so ids changed through LockAttributeBuffer take effect in drawing after
    // the next sort.
    if (!inTable && table_.empty())
        for (size_t f = 0; f < attributes_.size(); ++f)
            if (attributes_[f] == attribId) add(f);
    return DrawFaces(corners);
}

// ---- mesh

HRESULT D3DXCreateMeshFVF(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice8* device,
                          ID3DXMesh** out) {
    if (!out || D3DXGetFVFVertexSize(fvf) == 0) return D3DERR_INVALIDCALL;
    // 0x10000 vertices are still allowed with 16-bit indices, as the numbers then run from 0 to
    // 0xFFFF. The cap of 1 << 24 on the next line also keeps byte counts such as vertices * 4
    // within a DWORD.
    if (!(options & D3DXMESH_32BIT) && vertices > 0x10000) return D3DERR_INVALIDCALL;
    if (faces > (1u << 24) || vertices > (1u << 24)) return E_OUTOFMEMORY;
    try {
        *out = new ID3DXMesh(faces, vertices, options, fvf, device);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ID3DXMesh::LockAttributeBuffer(DWORD, DWORD** data) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = attributes_.data();
    ++locks_;
    return S_OK;
}

HRESULT ID3DXMesh::UnlockAttributeBuffer() { return UnlockVertexBuffer(); }

HRESULT ID3DXMesh::OptimizeInplace(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                                   ID3DXBuffer** vertexRemap) {
    if (!(flags & (D3DXMESHOPT_ATTRSORT | D3DXMESHOPT_VERTEXCACHE))) return D3DERR_INVALIDCALL;
    std::vector<DWORD> order;
    SortByAttribute(&order);
    if (adjacencyOut) {
        std::vector<DWORD> inverse(order.size());
        // Adjacency has to change twice: its rows move with the faces, and the face numbers in it
        // are renamed. The order {1, 3, 0, 2} has the inverse {2, 0, 3, 1}, old face to new face.
        // The result is built apart, so adjacencyIn and adjacencyOut may be the same array.
        for (size_t i = 0; i < order.size(); ++i) inverse[order[i]] = static_cast<DWORD>(i);
        std::vector<DWORD> adj(order.size() * 3, NONE);
        if (adjacencyIn)
            for (size_t i = 0; i < order.size(); ++i)
                for (int k = 0; k < 3; ++k) {
                    DWORD n = adjacencyIn[3 * order[i] + k];
                    adj[3 * i + k] = n < inverse.size() ? inverse[n] : NONE;
                }
        std::copy(adj.begin(), adj.end(), adjacencyOut);
    }
    if (faceRemap) std::copy(order.begin(), order.end(), faceRemap);
    if (vertexRemap) {
        if (FAILED(D3DXCreateBuffer(vertexCount_ * 4, vertexRemap))) return E_OUTOFMEMORY;
        auto* v = static_cast<DWORD*>((*vertexRemap)->GetBufferPointer());
        // Sorting moves faces and leaves vertices where they are, so the vertex remap is the
        // identity.
        for (DWORD i = 0; i < vertexCount_; ++i) v[i] = i;
    }
    return S_OK;
}

HRESULT ID3DXMesh::Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, DWORD* faceRemap,
                            ID3DXBuffer** vertexRemap, ID3DXMesh** out) {
    if (!out) return D3DERR_INVALIDCALL;
    ID3DXMesh* m = nullptr;
    // The work is done on a clone, so this mesh keeps its own face order, and a failure drops the
    // clone without writing out.
    HRESULT hr = CloneMeshFVF(options_, fvf_, device_, &m);
    if (FAILED(hr)) return hr;
    hr = m->OptimizeInplace(flags, adjacencyIn, adjacencyOut, faceRemap, vertexRemap);
    if (FAILED(hr)) {
        m->Release();
        return hr;
    }
    *out = m;
    return S_OK;
}

// ---- progressive mesh

HRESULT D3DXGeneratePMesh(ID3DXMesh* mesh, const DWORD*, const void*, const float*, DWORD minValue, DWORD options,
                          ID3DXPMesh** out) {
    if (!mesh || !out || options != D3DXMESHSIMP_VERTEX) return D3DERR_INVALIDCALL;
    const DWORD n = mesh->vertexCount_;
    const size_t faces = mesh->attributes_.size();
    ID3DXPMesh* p;
    try {
        p = new ID3DXPMesh(static_cast<DWORD>(faces), n, mesh->options_, mesh->fvf_, mesh->device_);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    p->vertices_ = mesh->vertices_;
    p->indices_ = mesh->indices_;
    p->attributes_ = mesh->attributes_;
    p->table_ = mesh->table_;
    p->SortByAttribute(nullptr);
    auto position = [&](DWORD v) {
        float x[3];
        std::memcpy(x, &p->vertices_[static_cast<size_t>(v) * p->stride_], 12);
        return D3DXVECTOR3{x[0], x[1], x[2]};
    };
    // This check has to come before the edges are collected, since vertex numbers index the edges
    // and collapse_ vectors from here on.
    for (size_t c = 0; c < faces * 3; ++c)
        if (p->Index(c) >= n) {
            p->Release();
            return D3DXERR_INVALIDMESH;
        }
    // Shortest edge first: its first vertex is merged into the other.
    std::vector<std::set<DWORD>> edges(n);
    for (size_t f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k) {
            DWORD a = p->Index(3 * f + k), b = p->Index(3 * f + (k + 1) % 3);
            if (a == b) continue;
            edges[a].insert(b);
            edges[b].insert(a);
        }
    using Entry = std::pair<float, std::pair<DWORD, DWORD>>;
    // std::greater puts the shortest edge on top; equal lengths go by the lower vertex numbers,
    // which makes the merge order repeatable.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    auto push = [&](DWORD a, DWORD b) {
        D3DXVECTOR3 pa = position(a), pb = position(b);
        float d = std::sqrt((pa.x - pb.x) * (pa.x - pb.x) + (pa.y - pb.y) * (pa.y - pb.y) + (pa.z - pb.z) * (pa.z - pb.z));
        queue.push({d, {std::min(a, b), std::max(a, b)}});
    };
    for (DWORD a = 0; a < n; ++a)
        for (DWORD b : edges[a])
            if (a < b) push(a, b);
    p->collapse_.assign(n, NONE);
    p->rank_.assign(n, 0);
    DWORD alive = n;
    const DWORD floor = std::max<DWORD>(minValue, 1);
    while (!queue.empty() && alive > floor) {
        auto [a, b] = queue.top().second;
        queue.pop();
        // Entries are not removed from the queue when a merge makes them out of date. They are
        // skipped here instead, once either end has been merged away or the edge is no longer
        // there.
        if (p->collapse_[a] != NONE || p->collapse_[b] != NONE || !edges[a].count(b)) continue;
        // The higher vertex goes, so that the lower ones keep their numbers longest.
        DWORD gone = b, keep = a;
        p->collapse_[gone] = keep;
        // The rank is the count left after the merge: of 10 vertices the first to go gets 9, so it
        // is present at a count of 10 and gone at 9.
        p->rank_[gone] = --alive;
        // Neighbours of the vertex that goes are joined to the one that stays. Only an edge that
        // is new to it is queued, as the others are in the queue already.
        for (DWORD w : edges[gone]) {
            edges[w].erase(gone);
            if (w == keep) continue;
            edges[w].insert(keep);
            if (edges[keep].insert(w).second) push(keep, w);
        }
        edges[gone].clear();
    }
    for (DWORD v = 0; v < n; ++v)
        if (p->collapse_[v] == NONE) p->rank_[v] = 0;
    // Can end above the floor when the edges run out first: two separate triangles stop at one
    // vertex each, so the minimum is 2 even if 1 was asked for.
    p->min_ = alive;
    p->SetNumVertices(n);
    *out = p;
    return S_OK;
}

HRESULT ID3DXPMesh::SetNumVertices(DWORD vertices) {
    // Faces are worked out afresh from the full index data on each call, so the count can go up as
    // well as down. Following collapse_ comes to an end because a merge leads to a lower vertex
    // number.
    current_ = std::clamp(vertices, min_, vertexCount_);
    faces_.clear();
    mapped_.clear();
    // A vertex gone at this count follows its merges to one still there.
    auto resolve = [&](DWORD v) {
        while (collapse_[v] != NONE && rank_[v] >= current_) v = collapse_[v];
        return v;
    };
    for (size_t f = 0; f < attributes_.size(); ++f) {
        DWORD a = resolve(Index(3 * f)), b = resolve(Index(3 * f + 1)), c = resolve(Index(3 * f + 2));
        // A face with two corners merged into one has no area left and is dropped. With vertex 2
        // merged into 1, face (0, 1, 2) becomes (0, 1, 1) and goes.
        if (a == b || b == c || a == c) continue;
        faces_.push_back(static_cast<DWORD>(f));
        mapped_.insert(mapped_.end(), {a, b, c});
    }
    return S_OK;
}

HRESULT ID3DXPMesh::DrawSubset(DWORD attribId) {
    std::vector<DWORD> corners;
    for (size_t i = 0; i < faces_.size(); ++i)
        if (attributes_[faces_[i]] == attribId) corners.insert(corners.end(), &mapped_[3 * i], &mapped_[3 * i + 3]);
    return DrawFaces(corners);
}

// ---- bounding volumes and slerp

HRESULT D3DXComputeBoundingBox(const void* vertices, DWORD count, DWORD fvf, D3DXVECTOR3* min, D3DXVECTOR3* max) {
    UINT stride = D3DXGetFVFVertexSize(fvf);
    if (!vertices || !min || !max || stride == 0) return D3DERR_INVALIDCALL;
    *min = {0, 0, 0};
    *max = {0, 0, 0};
    for (DWORD i = 0; i < count; ++i) {
        float p[3];
        std::memcpy(p, static_cast<const uint8_t*>(vertices) + static_cast<size_t>(i) * stride, 12);
        // The first position sets both corners; otherwise the zeros written above would pull the
        // origin into the box. With a count of 0 those zeros are the answer.
        if (i == 0) {
            *min = *max = {p[0], p[1], p[2]};
            continue;
        }
        min->x = std::min(min->x, p[0]), min->y = std::min(min->y, p[1]), min->z = std::min(min->z, p[2]);
        max->x = std::max(max->x, p[0]), max->y = std::max(max->y, p[1]), max->z = std::max(max->z, p[2]);
    }
    return S_OK;
}

HRESULT D3DXComputeBoundingSphere(const void* vertices, DWORD count, DWORD fvf, D3DXVECTOR3* centre, float* radius) {
    UINT stride = D3DXGetFVFVertexSize(fvf);
    if (!vertices || !centre || !radius || stride == 0) return D3DERR_INVALIDCALL;
    auto at = [&](DWORD i) {
        float p[3];
        std::memcpy(p, static_cast<const uint8_t*>(vertices) + static_cast<size_t>(i) * stride, 12);
        return D3DXVECTOR3{p[0], p[1], p[2]};
    };
    double sum[3] = {};
    for (DWORD i = 0; i < count; ++i) {
        D3DXVECTOR3 p = at(i);
        sum[0] += p.x, sum[1] += p.y, sum[2] += p.z;
    }
    // Dividing by 1 when there are no vertices avoids 0 / 0 and leaves a zero centre and radius.
    // The sphere is not the smallest one: x = 0, 0, 3 gives centre 1 and radius 2.
    double n = count ? count : 1;
    *centre = {static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n), static_cast<float>(sum[2] / n)};
    float r2 = 0;
    for (DWORD i = 0; i < count; ++i) {
        D3DXVECTOR3 p = at(i);
        float dx = p.x - centre->x, dy = p.y - centre->y, dz = p.z - centre->z;
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    *radius = std::sqrt(r2);
    return S_OK;
}

D3DXQUATERNION* D3DXQuaternionSlerp(D3DXQUATERNION* out, const D3DXQUATERNION* a, const D3DXQUATERNION* b, float t) {
    double dot = static_cast<double>(a->x) * b->x + static_cast<double>(a->y) * b->y +
                 static_cast<double>(a->z) * b->z + static_cast<double>(a->w) * b->w;
    double sign = 1;
    // q and -q are the same rotation, so a negative dot product means that the negated b is
    // nearer. The sign goes into b's weight below.
    if (dot < 0) dot = -dot, sign = -1;
    double wa, wb;
    // sin(theta) goes to 0 as the inputs meet, and dividing by it would fail. The branch also
    // catches a dot product rounded above 1, for which acos has no answer. Farther apart, a dot of
    // 0 at t = 0.5 gives both weights as 0.7071.
    if (dot > 0.9999) {
        wa = 1 - t, wb = t;  // nearly parallel: linear
    } else {
        double theta = std::acos(dot), s = std::sin(theta);
        wa = std::sin((1 - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    wb *= sign;
    *out = D3DXQUATERNION{static_cast<float>(wa * a->x + wb * b->x), static_cast<float>(wa * a->y + wb * b->y),
                          static_cast<float>(wa * a->z + wb * b->z), static_cast<float>(wa * a->w + wb * b->w)};
    return out;
}
