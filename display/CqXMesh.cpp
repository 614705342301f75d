/*
 * Loads X-file models into a tree of frames that hold mesh containers, animates the tree and draws
 * it. Load walks the file's objects through LoadFrame, which hands meshes and animations to their
 * own loaders, and binds bones once the tree is complete. Advance then writes the local matrices,
 * UpdateMatrices combines them down the tree, and Draw and GetBounds read the combined ones, so
 * the calls go in that order. Device meshes are derived from the skin object kept in the
 * container, which lets DevInvalidate drop them and DevRestore build them again.
 */
#include "display/CqXMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3dx/matrixstack.h"

namespace {

// Marks an unused slot in a bone combination.
constexpr DWORD NONE = 0xFFFFFFFFu;
// Given to SetParams for a value that is to stay as it is.
constexpr uint32_t KEEP = 0x7fffffffu;

template <class T>
void Release(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// One shared matrix that lives to the end of the program, so bones without a frame can point at
// it.
const D3DXMATRIX& Identity() {
    static const D3DXMATRIX m = [] {
        D3DXMATRIX i;
        D3DXMatrixIdentity(&i);
        return i;
    }();
    return m;
}

// The first call asks for the length, which counts the closing zero: "arm" reports 4 and the
// string is cut back to 3. A nameless object gives an empty string.
std::string NameOf(IDirectXFileObject* o) {
    DWORD size = 0;
    if (o->GetName(nullptr, &size) != S_OK || size <= 1) return {};
    std::string s(size, '\0');
    if (o->GetName(s.data(), &size) != S_OK) return {};
    s.resize(size - 1);
    return s;
}

const GUID& TypeOf(IDirectXFileData* d) {
    // Stays in place when GetType fails, and then matches none of the loaders' types.
    const GUID* type = &GUID_NULL;
    d->GetType(&type);
    return *type;
}

// The texture file of a material under "graph\", or "" when the name would leave the folder
// or the 60-byte path.
std::string TexturePath(const char* name) {
    std::string n = name;
    if (n.empty() || n.find(':') != std::string::npos || n[0] == '\\' || n[0] == '/') return {};
    size_t at = 0;
    while (at <= n.size()) {
        size_t end = n.find_first_of("\\/", at);
        if (end == std::string::npos) end = n.size();
        // Whole components are compared, so "a\..\b.bmp" is refused but "a..b.bmp" passes.
        if (n.compare(at, end - at, "..") == 0) return {};
        at = end + 1;
    }
    std::string path = "graph\\" + n;
    // The folder takes 6 of the 59 characters, leaving 53 for the name.
    return path.size() <= 59 ? path : std::string{};
}

// Reads the packed members of an AnimationKey.
struct KeyReader {
    // ok does not return to true once a read runs short, so a caller can read several members and
    // test it afterwards; short reads yield 0.
    const uint8_t* p;
    size_t left;
    bool ok = true;
    uint32_t U32() {
        uint32_t v = 0;
        if (left < 4) {
            ok = false;
            return 0;
        }
        std::memcpy(&v, p, 4);
        p += 4, left -= 4;
        return v;
    }
    float F32() {
        uint32_t u = U32();
        float f;
        std::memcpy(&f, &u, 4);
        // Infinities and NaN become 0 and so stay out of the matrices.
        return std::isfinite(f) ? f : 0.0f;
    }
};

// The key pair around t and the fraction between them.
template <class K>
void Sample(const std::vector<K>& keys, float time, size_t* i1, size_t* i2, float* f) {
    // The last key's time is the length of the loop. With keys at 0, 10 and 20, time 25 wraps to
    // 5, which lies between keys 0 and 1 at fraction 0.5. Before the first key's time both indices
    // are 0. The list must not be empty.
    const float last = static_cast<float>(keys.back().time);
    if (last <= 0) {
        *i1 = *i2 = 0;
        *f = 0;
        return;
    }
    float t = std::fmod(time, last);
    size_t j = 0;
    while (j < keys.size() && static_cast<float>(keys[j].time) <= t) ++j;
    if (j == keys.size()) j = keys.size() - 1;
    *i2 = j;
    *i1 = j == 0 ? 0 : j - 1;
    // Keys with equal times would divide by zero; fraction 0 takes the one at i1.
    float t1 = static_cast<float>(keys[*i1].time), t2 = static_cast<float>(keys[*i2].time);
    *f = t1 == t2 ? 0.0f : (t - t1) / (t2 - t1);
}

// A frame named as the object, added under the parent.
CqXFrame* NewFrame(IDirectXFileObject* object, CqXFrame* parent, uint8_t animation) {
    // The parent's tree owns the new frame, so a load that fails later frees it along with the
    // model.
    auto* f = new CqXFrame;
    f->animation = animation;
    f->name = NameOf(object);
    f->named = !f->name.empty();
    parent->AddChild(f);
    return f;
}

// Goes depth first over the frame and its descendants, not its siblings. fn gets the container
// with the frame that holds it, whose combined matrix places it.
template <class F>
void EachContainer(CqXFrame* frame, F&& fn) {
    for (CqXMeshCont* c = frame->containers; c; c = c->next) fn(c, frame);
    for (CqXFrame* k = frame->child; k; k = k->sibling) EachContainer(k, fn);
}

}  // namespace

// ---- containers, frames, models

CqXMeshCont::~CqXMeshCont() {
    ReleaseDeviceMeshes();
    Release(skin);
    for (IDirect3DTexture8*& t : textures) Release(t);
    Release(boneNames);
    Release(boneOffsets);
    // The chain is deleted one by one: a long chain must not recurse.
    CqXMeshCont* n = next;
    next = nullptr;
    while (n) {
        CqXMeshCont* after = n->next;
        // Cut off before its delete, so the destructor called here finds no chain to follow.
        n->next = nullptr;
        delete n;
        n = after;
    }
}

// The skin, adjacency and bone data stay, because BuildDeviceMesh makes these objects again from
// them.
void CqXMeshCont::ReleaseDeviceMeshes() {
    Release(mesh);
    Release(pmesh);
    Release(hardwarePart);
    Release(softwarePart);
    Release(boneCombinations);
}

ID3DXBaseMesh* CqXMeshCont::BoundsMesh() const {
    if (skin && skin->GetNumBones() > 0) return nullptr;  // the caller reads the skin mesh
    // A progressive mesh replaces the plain one, so it is asked for first.
    if (pmesh) return pmesh;
    return mesh;
}

CqXFrame::CqXFrame() {
    D3DXMatrixIdentity(&loaded);
    local = second = combined = loaded;
}

CqXFrame::~CqXFrame() {
    // Takes the whole container chain with it. target and nextAnimation are plain links to frames
    // owned through the tree and are left alone.
    delete containers;
    delete child;
    // Siblings are deleted in a loop: a wide tree must not recurse.
    CqXFrame* s = sibling;
    sibling = nullptr;
    while (s) {
        CqXFrame* after = s->sibling;
        s->sibling = nullptr;
        delete s;
        s = after;
    }
}

// Inserts behind the first child without walking the list: adding A, B, C gives the order A, C, B.
// The new frame must not have siblings yet, because that link is overwritten.
void CqXFrame::AddChild(CqXFrame* c) {
    if (!child) {
        child = c;
        return;
    }
    c->sibling = child->sibling;
    child->sibling = c;
}

// Searches this frame, its descendants and its following siblings in depth-first order. With
// duplicate names the first one met wins.
CqXFrame* CqXFrame::FindFrame(const char* n) {
    for (CqXFrame* f = this; f; f = f->sibling) {
        if (f->named && f->name == n) return f;
        if (f->child)
            if (CqXFrame* hit = f->child->FindFrame(n)) return hit;
    }
    return nullptr;
}

// Puts the following siblings and their subtrees back too. combined keeps its old value until
// UpdateMatrices runs.
void CqXFrame::ResetMatrices() {
    for (CqXFrame* f = this; f; f = f->sibling) {
        f->local = f->loaded;
        D3DXMatrixIdentity(&f->second);
        if (f->child) f->child->ResetMatrices();
    }
}

void CqXFrame::AddMeshContainer(CqXMeshCont* c) {
    c->next = containers;
    containers = c;
}

void CqXFrame::SetKeys(float time) {
    if (!target) return;
    size_t i1, i2;
    float f;
    // Matrix keys win over the other kinds and are not blended: the nearer key is taken whole, and
    // a fraction of exactly 0.5 picks the earlier one.
    if (!matrixKeys.empty()) {
        Sample(matrixKeys, time, &i1, &i2, &f);
        target->local = matrixKeys[f > 0.5f ? i2 : i1].m;
        return;
    }
    // Without keys the target keeps the loaded matrix that ResetMatrices gave it.
    if (scaleKeys.empty() && rotationKeys.empty() && positionKeys.empty()) return;
    D3DXMATRIX r, m;
    // Scale, rotation and translation are multiplied in that order; with row vectors the scale
    // acts first, about the frame's own origin.
    D3DXMatrixIdentity(&r);
    auto lerp = [](const XKeyVector& a, const XKeyVector& b, float t) {
        return D3DXVECTOR3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
    };
    if (!scaleKeys.empty()) {
        Sample(scaleKeys, time, &i1, &i2, &f);
        D3DXVECTOR3 s = lerp(scaleKeys[i1], scaleKeys[i2], f);
        D3DXMatrixMultiply(&r, &r, D3DXMatrixScaling(&m, s.x, s.y, s.z));
    }
    if (!rotationKeys.empty()) {
        Sample(rotationKeys, time, &i1, &i2, &f);
        D3DXQUATERNION q;
        D3DXQuaternionSlerp(&q, &rotationKeys[i1].q, &rotationKeys[i2].q, f);
        // Negating the vector part gives the conjugate, so the stored rotation is applied in the
        // opposite sense.
        q.x = -q.x, q.y = -q.y, q.z = -q.z;
        D3DXMatrixMultiply(&r, &r, D3DXMatrixRotationQuaternion(&m, &q));
    }
    if (!positionKeys.empty()) {
        Sample(positionKeys, time, &i1, &i2, &f);
        D3DXVECTOR3 p = lerp(positionKeys[i1], positionKeys[i2], f);
        D3DXMatrixMultiply(&r, &r, D3DXMatrixTranslation(&m, p.x, p.y, p.z));
    } else {
        // Without position keys the loaded offset is kept; row 3 holds the translation. A missing
        // scale or rotation falls back to identity instead.
        for (int j = 0; j < 3; ++j) r.m[3][j] = target->loaded.m[3][j];
    }
    target->local = r;
}

CqXInstance::CqXInstance() = default;

// Animation frames hang in the root's tree as well as on the animations list, so deleting the root
// frees them.
CqXInstance::~CqXInstance() { delete root; }

void CqXInstance::AddAnimation(CqXFrame* a) {
    a->nextAnimation = animations;
    animations = a;
}

// ---- loading

void CqXMesh::SetParams(IDirect3DDevice8* device, uint32_t fvf, uint32_t loadOptions, uint32_t options) {
    // The device is stored without adding a reference, so it must outlive its use here.
    if (device) device_ = device;
    if (fvf != KEEP) fvf_ = fvf;
    if (loadOptions != KEEP) loadOptions_ = loadOptions;
    if (options != KEEP) options_ = options;
}

// *out stays null on failure; on success the caller owns the model.
bool CqXMesh::Load(const void* data, uint32_t size, CqXInstance** out) {
    *out = nullptr;
    IDirectXFile* file = nullptr;
    IDirectXFileEnumObject* en = nullptr;
    if (DirectXFileCreate(&file) != S_OK) return false;
    DXFILELOADMEMORY memory{const_cast<void*>(data), size};
    // The templates must be registered before the enumeration, which needs them to understand the
    // objects.
    bool ok = file->RegisterTemplates(const_cast<char*>(XFILE_TEMPLATES), XFILE_TEMPLATES_SIZE) == S_OK &&
              file->CreateEnumObject(&memory, DXFILELOAD_FROMMEMORY, &en) == S_OK;
    auto* model = new CqXInstance;
    model->root = new CqXFrame;
    IDirectXFileData* object;
    while (ok && en->GetNextDataObject(&object) == S_OK) {
        ok = LoadFrame(object, model, model->root, 1);
        object->Release();
    }
    Release(en);
    Release(file);
    if (!ok) {
        delete model;
        return false;
    }
    // Done last because a mesh can name a bone whose frame comes later in the file.
    BindBones(model->root, model);
    *out = model;
    return true;
}

// Builds the frame tree by recursion, picking the loader from the object's type. False ends the
// whole load; other types are passed over with true.
bool CqXMesh::LoadFrame(IDirectXFileData* object, CqXInstance* model, CqXFrame* parent, int depth) {
    const GUID& type = TypeOf(object);
    if (type == TID_D3DRMFrame) {
        CqXFrame* frame = NewFrame(object, parent, 0);
        IDirectXFileObject* child;
        while (object->GetNextObject(&child) == S_OK) {
            IDirectXFileData* d = nullptr;
            bool ok = true;
            if (child->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&d)) == S_OK) {
                ok = LoadFrame(d, model, frame, depth + 1);
                d->Release();
            }
            child->Release();
            if (!ok) return false;
        }
        return true;
    }
    if (type == TID_D3DRMFrameTransformMatrix) {
        DWORD size = 0;
        void* data = nullptr;
        if (object->GetData(nullptr, &size, &data) != S_OK || size < 64) return false;
        std::memcpy(&parent->loaded, data, 64);
        // local gets it too, so a model that is not yet advanced stands in its loaded pose.
        parent->local = parent->loaded;
        return true;
    }
    if (type == TID_D3DRMMesh) return LoadMesh(object, parent);
    if (type == TID_D3DRMAnimationSet) {
        // The result is dropped: a model with a broken animation still loads, while a broken mesh
        // fails it.
        LoadAnimationSet(object, model, parent, depth);
        return true;
    }
    if (type == TID_D3DRMAnimation) {
        LoadAnimation(object, model, parent, depth);
        return true;
    }
    return true;
}

bool CqXMesh::LoadMesh(IDirectXFileData* object, CqXFrame* frame) {
    auto* c = new CqXMeshCont;
    c->name = NameOf(object);
    ID3DXBuffer *adjacency = nullptr, *materials = nullptr;
    DWORD count = 0;
    // Also takes meshes without skin data; their skin object then reports no bones, which the
    // build and draw steps use to tell the two kinds apart.
    bool ok = SUCCEEDED(D3DXLoadSkinMeshFromXof(object, loadOptions_, device_, &adjacency, &materials, &count,
                                                &c->boneNames, &c->boneOffsets, &c->skin));
    if (ok) {
        c->materialCount = count;
        const auto* adj = static_cast<const DWORD*>(adjacency->GetBufferPointer());
        // The buffer size is in bytes; it holds three neighbour indices for each face.
        c->adjacency.assign(adj, adj + adjacency->GetBufferSize() / 4);
        // Bones point at the identity until BindBones finds their frames.
        c->bones.assign(c->skin->GetNumBones(), &Identity());
        ok = BuildDeviceMesh(c);
    }
    if (ok) {
        if (!materials || count == 0) {
            D3DMATERIAL8 m{};
            m.Diffuse = m.Specular = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 0.0f};
            c->materials.assign(1, m);
            c->textures.assign(1, nullptr);
        } else {
            const auto* list = static_cast<const D3DXMATERIAL*>(materials->GetBufferPointer());
            c->textures.assign(count, nullptr);
            for (DWORD i = 0; i < count; ++i) {
                c->materials.push_back(list[i].MatD3D);
                // A refused, missing or unreadable texture leaves a null entry and the load goes
                // on; textures stays index for index with materials.
                if ((options_ & XO_TEXTURES) && list[i].pTextureFilename && device_) {
                    std::string path = TexturePath(list[i].pTextureFilename);
                    if (!path.empty() && FAILED(D3DXCreateTextureFromFileA(device_, path.c_str(), &c->textures[i])))
                        c->textures[i] = nullptr;
                }
            }
        }
        // Drawing reads modulated; materials keeps the loaded colours for SetColour to start from.
        c->modulated = c->materials;
        // From here the frame owns the container; on the failure path it is deleted below.
        frame->AddMeshContainer(c);
    }
    Release(adjacency);
    Release(materials);
    if (!ok) delete c;
    return ok;
}

bool CqXMesh::LoadAnimationSet(IDirectXFileData* object, CqXInstance* model, CqXFrame* parent, int depth) {
    CqXFrame* set = NewFrame(object, parent, 1);
    IDirectXFileObject* child;
    bool ok = true;
    while (ok && object->GetNextObject(&child) == S_OK) {
        IDirectXFileData* d = nullptr;
        if (child->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&d)) == S_OK) {
            // Reading stops at the first animation that fails; those read before it keep working.
            if (TypeOf(d) == TID_D3DRMAnimation) ok = LoadAnimation(d, model, set, depth + 1);
            d->Release();
        }
        child->Release();
    }
    return ok;
}

bool CqXMesh::LoadAnimation(IDirectXFileData* object, CqXInstance* model, CqXFrame* parent, int depth) {
    CqXFrame* a = NewFrame(object, parent, 1);
    // Listed before its content is read. If that fails, a null target makes SetKeys pass it by.
    model->AddAnimation(a);
    IDirectXFileObject* child;
    while (object->GetNextObject(&child) == S_OK) {
        bool ok = true;
        IDirectXFileData* d = nullptr;
        IDirectXFileDataReference* ref = nullptr;
        if (child->QueryInterface(IID_IDirectXFileDataReference, reinterpret_cast<void**>(&ref)) == S_OK) {
            IDirectXFileData* t = nullptr;
            ok = ref->Resolve(&t) == S_OK;
            if (ok && TypeOf(t) == TID_D3DRMFrame) {
                std::string name = NameOf(t);
                // The search covers what is loaded so far, so the target frame must come before
                // its animation in the file.
                CqXFrame* target = name.empty() ? nullptr : model->FindFrame(name.c_str());
                // An animation moves a single frame: a second reference fails it, as does a
                // nameless or unknown target.
                ok = target && !a->target;
                a->target = target;
            }
            Release(t);
            ref->Release();
        } else if (child->QueryInterface(IID_IDirectXFileData, reinterpret_cast<void**>(&d)) == S_OK) {
            const GUID& type = TypeOf(d);
            if (type == TID_D3DRMFrame) {
                ok = LoadFrame(d, model, a, depth + 1);
            } else if (type == TID_D3DRMAnimationKey) {
                DWORD size = 0;
                void* data = nullptr;
                d->GetData(nullptr, &size, &data);
                // No data gives an empty reader, and the first read then fails the key block.
                KeyReader r{static_cast<const uint8_t*>(data), data ? size : 0};
                uint32_t keyType = r.U32(), n = r.U32();
                // Each key takes at least its time and value count.
                if (!r.ok || n == 0 || n > r.left / 8) ok = false;
                // Reads as many values as the key declares but keeps the first want of them: a
                // position with 4 values stores 3, and the reader still ends at the next key.
                // Values not supplied stay 0.
                auto values = [&](float* v, uint32_t want) {
                    uint32_t have = r.U32();
                    for (uint32_t i = 0; i < have; ++i) {
                        float x = r.F32();
                        if (i < want) v[i] = x;
                    }
                };
                for (uint32_t k = 0; ok && k < n; ++k) {
                    uint32_t time = r.U32();
                    float v[16] = {};
                    switch (keyType) {
                    case 0:
                        // A second block of the same kind is refused when its first key arrives.
                        if (k == 0 && !a->rotationKeys.empty()) ok = false;
                        values(v, 4);
                        // The file stores w first; the quaternion wants x, y, z, w.
                        a->rotationKeys.push_back({time, {v[1], v[2], v[3], v[0]}});
                        break;
                    case 1:
                    case 2: {
                        auto& keys = keyType == 1 ? a->scaleKeys : a->positionKeys;
                        if (k == 0 && !keys.empty()) ok = false;
                        values(v, 3);
                        keys.push_back({time, v[0], v[1], v[2]});
                        break;
                    }
                    case 4: {
                        if (k == 0 && !a->matrixKeys.empty()) ok = false;
                        values(v, 16);
                        XKeyMatrix m{time, {}};
                        std::memcpy(&m.m, v, sizeof v);
                        a->matrixKeys.push_back(m);
                        break;
                    }
                    default: ok = false; break;
                    }
                    ok = ok && r.ok;
                }
                if (ok) {
                    // n was at least 1, so the list has a last key. endTime grows to the latest of
                    // these across the model's animations.
                    uint32_t last = keyType == 0   ? a->rotationKeys.back().time
                                    : keyType == 1 ? a->scaleKeys.back().time
                                    : keyType == 2 ? a->positionKeys.back().time
                                                   : a->matrixKeys.back().time;
                    model->endTime = std::max(model->endTime, static_cast<float>(last));
                }
            }
            d->Release();
        }
        child->Release();
        if (!ok) {
            // A failed animation moves nothing.
            a->target = nullptr;
            return false;
        }
    }
    return true;
}

void CqXMesh::BindBones(CqXFrame* frame, CqXInstance* model) {
    for (CqXFrame* f = frame; f; f = f->sibling) {
        for (CqXMeshCont* c = f->containers; c; c = c->next) {
            if (!c->boneNames) continue;
            const auto* names = static_cast<char* const*>(c->boneNames->GetBufferPointer());
            // names[i] and entry i of boneOffsets describe the same bone. The pointer goes to the
            // frame's combined matrix, so UpdateMatrices moves the bone without binding again.
            for (size_t i = 0; i < c->bones.size(); ++i) {
                CqXFrame* bone = model->FindFrame(names[i]);
                // A bone that names no frame stays still.
                c->bones[i] = bone ? &bone->combined : &Identity();
            }
        }
        if (f->child) BindBones(f->child, model);
    }
}

// ---- device meshes

bool CqXMesh::BuildDeviceMesh(CqXMeshCont* c) {
    if (!c->skin) return false;
    if (c->skin->GetNumBones() == 0) {
        Release(c->mesh);
        ID3DXMesh* base = nullptr;
        if (FAILED(c->skin->GetOriginalMesh(&base))) return false;
        // A copy on the loader's device: a device made anew after a loss draws it.
        HRESULT hr = base->CloneMeshFVF(base->GetOptions(), base->GetFVF(), device_, &c->mesh);
        base->Release();
        if (FAILED(hr)) return false;
        c->subsetCount = c->materialCount;
        if (options_ & XO_PROGRESSIVE) MakeProgressive(c);
    } else if (!BuildBlendedMesh(c)) {
        return false;
    }
    // The container remembers the options it was built with, because drawing must follow them even
    // if SetParams has changed the loader's since.
    c->options = options_;
    return true;
}

// Trades the plain mesh for a progressive one that can go down to 4 vertices. If that fails, the
// plain mesh stays and is drawn instead.
void CqXMesh::MakeProgressive(CqXMeshCont* c) {
    Release(c->pmesh);
    if (FAILED(D3DXGeneratePMesh(c->mesh, c->adjacency.data(), nullptr, nullptr, 4, D3DXMESHSIMP_VERTEX, &c->pmesh))) {
        Release(c->pmesh);
        return;
    }
    // More than the mesh can have, so it is clamped to full detail.
    c->pmesh->SetNumVertices(0xFFFFFFFFu);
    Release(c->mesh);
}

bool CqXMesh::BuildBlendedMesh(CqXMeshCont* c) {
    // A working copy: Optimize below writes into it, and the container's own adjacency is needed
    // for the next build.
    std::vector<DWORD> adjacency = c->adjacency;
    std::vector<DWORD> adjacencyOut(adjacency.size());
    c->ReleaseDeviceMeshes();
    c->attributeTable.clear();
    switch (options_ & XO_SKIN_MASK) {
    case 2: {
        // The processor skins this mesh again at each draw. Its subsets come from the attribute
        // table, which is asked for its size first.
        if (FAILED(c->skin->GenerateSkinnedMesh(D3DXMESH_WRITEONLY, 0.0f, adjacency.data(), adjacencyOut.data(),
                                                &c->mesh)))
            return false;
        DWORD n = 0;
        c->mesh->GetAttributeTable(nullptr, &n);
        c->attributeTable.resize(n);
        c->mesh->GetAttributeTable(c->attributeTable.data(), &n);
        c->subsetCount = n;
        return true;
    }
    // Nothing is built in this mode, and DrawContainer draws nothing for it.
    case 3: c->subsetCount = 0; return true;
    default: {
        DWORD combinations = 0;
        // Mode 0 gets a mesh split so that a subset uses a small set of matrices; the other modes
        // that reach here get an indexed palette of up to 255.
        HRESULT hr = (options_ & XO_SKIN_MASK) == 0
                         ? c->skin->ConvertToBlendedMesh(0, adjacency.data(), adjacencyOut.data(), &combinations,
                                                         &c->boneCombinations, &c->mesh)
                         : c->skin->ConvertToIndexedBlendedMesh(D3DXMESH_SYSTEMMEM, adjacency.data(), 255,
                                                                adjacencyOut.data(), &combinations,
                                                                &c->boneCombinations, &c->mesh);
        if (FAILED(hr)) return false;
        c->subsetCount = combinations;
        if ((options_ & XO_SKIN_MASK) == 0) {
            // Sorted for drawing and made write-only; a step that fails keeps the mesh before it.
            ID3DXMesh* next = nullptr;
            if (SUCCEEDED(c->mesh->Optimize(D3DXMESHOPT_VERTEXCACHE, adjacencyOut.data(), adjacency.data(), nullptr,
                                            nullptr, &next))) {
                c->mesh->Release();
                c->mesh = next;
            }
            if (SUCCEEDED(c->mesh->CloneMeshFVF(c->mesh->GetOptions() | D3DXMESH_WRITEONLY, c->mesh->GetFVF(),
                                                device_, &next))) {
                c->mesh->Release();
                c->mesh = next;
            }
        }
        // Position formats with weights step by 2 from XYZB1 = 0x6. XYZB2 = 0x8 gives (8 - 3) / 2
        // = 2 betas: without indices that makes 3 matrices, since the last weight is implied; with
        // indices one beta holds the indices and 2 matrices remain.
        DWORD position = c->mesh->GetFVF() & D3DFVF_POSITION_MASK;
        bool weights = position >= 0x6;
        c->matricesPerVertex = (options_ & XO_SKIN_MASK) == 0 ? (weights ? (position - 3) / 2 + 1 : 1)
                                                             : (weights ? (position - 3) / 2 : 1);
        return true;
    }
    }
}

void CqXMesh::DevInvalidate(CqXFrame* frame) {
    if (frame) EachContainer(frame, [](CqXMeshCont* c, CqXFrame*) { c->ReleaseDeviceMeshes(); });
}

void CqXMesh::DevRestore(CqXFrame* frame) {
    // A container that fails to build does not stop the rest. Progressive meshes come back at full
    // detail, so SetDetail has to be repeated.
    if (frame) EachContainer(frame, [this](CqXMeshCont* c, CqXFrame*) { BuildDeviceMesh(c); });
}

// ---- animation, matrices, detail, colour, bounds

void CqXMesh::Advance(CqXInstance* model, float step) {
    // Keys write just their own targets, so frames without usable keys must be put back to the
    // loaded pose first.
    if (model->root) model->root->ResetMatrices();
    model->time += step;
    if (model->time > 1e15f) model->time = 0;
    // Time is not wrapped to the animation here: Sample wraps it by the length of the key list it
    // reads.
    for (CqXFrame* a = model->animations; a; a = a->nextAnimation) a->SetKeys(model->time);
}

// combined = local * parent * second, so second acts after the parent's placement, and children
// inherit it through the matrix passed down.
bool CqXMesh::UpdateMatrices(CqXFrame* frame, const D3DXMATRIX& parent) {
    D3DXMatrixMultiply(&frame->combined, &frame->local, &parent);
    D3DXMatrixMultiply(&frame->combined, &frame->combined, &frame->second);
    for (CqXFrame* k = frame->child; k; k = k->sibling) UpdateMatrices(k, frame->combined);
    return true;
}

void CqXMesh::SetDetail(CqXFrame* frame, int32_t percent) {
    if (!frame || percent < 1 || percent > 100) return;
    // Progressive meshes alone react. With a maximum of 200 vertices, 25 percent asks for 50; the
    // 64-bit product keeps large meshes from overflowing.
    EachContainer(frame, [percent](CqXMeshCont* c, CqXFrame*) {
        if (c->pmesh)
            c->pmesh->SetNumVertices(static_cast<DWORD>(static_cast<uint64_t>(c->pmesh->GetMaxVertices()) *
                                                        static_cast<uint32_t>(percent) / 100));
    });
}

void CqXMesh::SetColour(CqXFrame* frame, const float colour[4]) {
    if (!frame) return;
    EachContainer(frame, [colour](CqXMeshCont* c, CqXFrame*) {
        for (size_t i = 0; i < c->materials.size() && i < c->modulated.size(); ++i) {
            const D3DCOLORVALUE& d = c->materials[i].Diffuse;
            // Computed from the loaded colour, so repeated calls do not add up: 0.8 at 0.5 is 0.4
            // each time.
            c->modulated[i].Diffuse = {d.r * colour[0], d.g * colour[1], d.b * colour[2], d.a * colour[3]};
        }
    });
}

void CqXMesh::GetBounds(CqXFrame* frame, float out[6]) {
    // out accumulates across containers and calls, so the caller sets its start. A box counts as
    // empty while its minimum equals its maximum, a sphere while out[3] is not above 0.
    if (!frame) return;
    const bool sphere = (options_ & XO_SPHERE) != 0;
    EachContainer(frame, [&](CqXMeshCont* c, CqXFrame* f) {
        ID3DXMesh* original = nullptr;
        ID3DXBaseMesh* m = c->BoundsMesh();
        // Skinned containers are measured by their original mesh, which comes with a reference to
        // release.
        if (!m && c->skin && SUCCEEDED(c->skin->GetOriginalMesh(&original))) m = original;
        if (!m) return;
        BYTE* v = nullptr;
        if (FAILED(m->LockVertexBuffer(D3DLOCK_READONLY, &v))) {
            Release(original);
            return;
        }
        // The full vertex count, so bounds do not shrink with the chosen detail.
        const DWORD count = m == c->pmesh ? c->pmesh->GetMaxVertices() : m->GetNumVertices();
        if (!sphere) {
            D3DXVECTOR3 lo, hi;
            D3DXComputeBoundingBox(v, count, m->GetFVF(), &lo, &hi);
            float b[6] = {0, 0, 0, 0, 0, 0};
            // The bits of k pick the corner: k = 5 is high x, low y, high z. All eight are
            // transformed because a rotation can make any of them an extreme.
            for (int k = 0; k < 8; ++k) {
                D3DXVECTOR3 p{(k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z};
                D3DXVECTOR4 w;
                D3DXVec3Transform(&w, &p, &f->combined);
                const float x[3] = {w.x, w.y, w.z};
                for (int j = 0; j < 3; ++j) {
                    b[j] = k == 0 ? x[j] : std::min(b[j], x[j]);
                    b[3 + j] = k == 0 ? x[j] : std::max(b[3 + j], x[j]);
                }
            }
            std::memcpy(c->box, b, sizeof b);
            bool empty = out[0] == out[3] && out[1] == out[4] && out[2] == out[5];
            for (int j = 0; j < 3; ++j) {
                out[j] = empty ? b[j] : std::min(out[j], b[j]);
                out[3 + j] = empty ? b[3 + j] : std::max(out[3 + j], b[3 + j]);
            }
        } else {
            D3DXVECTOR3 centre;
            float radius = 0;
            D3DXComputeBoundingSphere(v, count, m->GetFVF(), &centre, &radius);
            // A point on the surface is transformed along with the centre; their new distance is
            // the radius in world space, 2 under a uniform scale of 3 becoming 6.
            D3DXVECTOR3 edge{centre.x, centre.y, centre.z + radius};
            D3DXVECTOR4 wc, we;
            D3DXVec3Transform(&wc, &centre, &f->combined);
            D3DXVec3Transform(&we, &edge, &f->combined);
            float r = std::sqrt((we.x - wc.x) * (we.x - wc.x) + (we.y - wc.y) * (we.y - wc.y) +
                                (we.z - wc.z) * (we.z - wc.z));
            c->sphere[0] = wc.x, c->sphere[1] = wc.y, c->sphere[2] = wc.z, c->sphere[3] = r;
            if (!(out[3] > 0)) {
                std::memcpy(out, c->sphere, sizeof c->sphere);
            } else {
                float dx = out[0] - wc.x, dy = out[1] - wc.y, dz = out[2] - wc.z;
                float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (d <= out[3] || d <= r) {
                    if (r > out[3]) std::memcpy(out, c->sphere, sizeof c->sphere);
                } else {
                    // The smallest sphere round both. Radius 2 at x = 0 and radius 1 at x = 5 give
                    // d = 5, big = 4, a = 3, b = 2 and a centre at x = 2, spanning -2 to 6.
                    float big = (out[3] + r + d) / 2, a = big - r, b = big - out[3];
                    for (int j = 0; j < 3; ++j) out[j] = (a * out[j] + b * c->sphere[j]) / (a + b);
                    out[3] = big;
                }
            }
        }
        m->UnlockVertexBuffer();
        Release(original);
    });
}

// ---- drawing

void CqXMesh::SetMaterial(IDirect3DDevice8* d, const CqXMeshCont* c, uint32_t i) {
    if (c->modulated.empty()) return;
    size_t k = std::min<size_t>(i, c->modulated.size() - 1);
    d->SetMaterial(&c->modulated[k]);
    // A null texture is set too, so the previous subset's texture does not carry over.
    if (c->options & XO_TEXTURES) d->SetTexture(0, k < c->textures.size() ? c->textures[k] : nullptr);
}

bool CqXMesh::Draw(CqXFrame* frame) {
    if (!frame || !device_) return false;
    if (frame->containers) {
        if (FAILED(device_->SetTransform(D3DTS_WORLD, &frame->combined))) return false;
        for (CqXMeshCont* c = frame->containers; c; c = c->next)
            if (!DrawContainer(c, frame)) return false;
    }
    for (CqXFrame* k = frame->child; k; k = k->sibling)
        if (!Draw(k)) return false;
    return true;
}

bool CqXMesh::DrawContainer(CqXMeshCont* c, CqXFrame*) {
    IDirect3DDevice8* d = device_;
    const bool skinned = c->skin && c->skin->GetNumBones() > 0;
    if (!skinned) {
        for (uint32_t i = 0; i < c->subsetCount; ++i) {
            SetMaterial(d, c, i);
            ID3DXBaseMesh* m = c->pmesh ? static_cast<ID3DXBaseMesh*>(c->pmesh) : c->mesh;
            // An unskinned container without a mesh makes the draw fail; a skinned one is passed
            // over as drawn.
            if (!m) return false;
            if (FAILED(m->DrawSubset(i))) return false;
        }
        return true;
    }
    switch (c->options & XO_SKIN_MASK) {
    case 2: {
        if (!c->mesh) return true;
        const auto* offsets = static_cast<const D3DXMATRIX*>(c->boneOffsets->GetBufferPointer());
        std::vector<D3DXMATRIX> m(c->bones.size());
        // The offset takes a vertex from mesh space into the bone's space, then the bone's
        // combined matrix places it in the world.
        for (size_t i = 0; i < m.size(); ++i) D3DXMatrixMultiply(&m[i], &offsets[i], c->bones[i]);
        // The skinned vertices come out in world space, so the world transform must add nothing.
        d->SetTransform(D3DTS_WORLD, &Identity());
        if (FAILED(c->skin->UpdateSkinnedMesh(m.data(), c->mesh))) return false;
        for (uint32_t i = 0; i < c->subsetCount; ++i) {
            SetMaterial(d, c, i);
            if (FAILED(c->mesh->DrawSubset(i))) return false;
        }
        return true;
    }
    case 3: return true;
    default: return DrawBlended(c);
    }
}

bool CqXMesh::DrawBlended(CqXMeshCont* c) {
    IDirect3DDevice8* d = device_;
    if (!c->mesh || !c->boneCombinations) return true;
    const bool indexed = (c->options & XO_SKIN_MASK) == 1;
    const auto* combos = static_cast<const D3DXBONECOMBINATION*>(c->boneCombinations->GetBufferPointer());
    const auto* offsets = static_cast<const D3DXMATRIX*>(c->boneOffsets->GetBufferPointer());
    D3DCAPS8 caps{};
    d->GetDeviceCaps(&caps);
    // The last weight is 1 minus the others: 3 matrices take 2 stored weights, which is also the
    // value of D3DVBF_2WEIGHTS.
    const DWORD weights = c->matricesPerVertex > 0 ? c->matricesPerVertex - 1 : 0;
    // Vertex processing moves to software when the device's highest matrix index is below the
    // number of bones.
    const bool software = indexed && caps.MaxVertexBlendMatrixIndex < c->bones.size();
    if (software) d->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, TRUE);
    // One matrix a vertex still picks it from the palette.
    d->SetRenderState(D3DRS_VERTEXBLEND, indexed && weights == 0 ? D3DVBF_0WEIGHTS : weights);
    if (indexed) d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
    const DWORD slots = indexed ? 255 : c->matricesPerVertex;
    bool ok = true;
    for (uint32_t i = 0; ok && i < c->subsetCount; ++i) {
        for (DWORD k = 0; k < slots; ++k) {
            DWORD b = combos[i].BoneId[k];
            if (b == NONE || b >= c->bones.size()) continue;
            // The previous subset already loaded this bone into the same slot, so the matrix is
            // still there.
            if (!indexed && i > 0 && combos[i - 1].BoneId[k] == b) continue;
            d->SetTransform(D3DTS_WORLDMATRIX(k), c->bones[b]);
            // Multiplies the offset in front of the bone's matrix, the same product that
            // DrawContainer forms for mode 2.
            d->MultiplyTransform(D3DTS_WORLDMATRIX(k), &offsets[b]);
        }
        // Unindexed subsets in a row with the same material set it once.
        if (indexed || i == 0 || combos[i].AttribId != combos[i - 1].AttribId) SetMaterial(d, c, combos[i].AttribId);
        ok = SUCCEEDED(c->mesh->DrawSubset(i));
    }
    // Reached after a failed subset too, so the blend states do not leak into what is drawn next.
    if (indexed) d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
    if (software) d->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, FALSE);
    return ok;
}
