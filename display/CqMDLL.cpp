/*
 * Builds one part of a hierarchical model from its binary record and then animates, bounds and
 * draws it with Direct3D 8. Initialize reads vertices, bones and triangle groups through Read, and
 * a record that fails a check there leaves the part empty and inactive. Step goes from the part's
 * curves to the matrices, the colour, the screen and world boxes and the draw calls; dirty flags
 * let it skip work whose input has not changed. The model's matrix and colour come in through the
 * owner's two stacks. Bounds also computes world_, which Draw and ColliRay rely on, so it has to
 * run before them.
 */
#include "display/CqMDLL.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/CqStack.h"
#include "core/base.h"
#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDOMd.h"
#include "display/CqDisp.h"
#include "display/draw3d.h"
#include "display/modelentry.h"
#include "display/vertex.h"

namespace {

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

// A name field: 16 bytes, cut to 15 characters when the record leaves it unterminated.
void CopyName(char* out, const uint8_t* p) {
    std::memcpy(out, p, MDL_NAME_SIZE);
    out[MDL_NAME_SIZE - 1] = '\0';
}

void Floats(float* out, const uint8_t* p, int n) {
    for (int i = 0; i < n; ++i) out[i] = EntryF32(p + 4 * i);
}

bool Same3(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

D3DXVECTOR3 Sub(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

float Length(const D3DXVECTOR3& v) { return std::sqrt(D3DXVec3Dot(&v, &v)); }

float ChannelValue(const MdlGroup& g, int32_t i) {
    const CqCurve* c = g.channels ? g.channels->Get(i) : nullptr;
    return c ? c->GetValue() : 0.0f;
}

DWORD Bits(BOOL b) { return static_cast<DWORD>(b); }

}  // namespace

CqMDLL::CqMDLL() {
    D3DXMatrixIdentity(&local_);
    D3DXMatrixIdentity(&world_);
    D3DXMatrixIdentity(&parentSeen_);
}

CqMDLL::~CqMDLL() { Clear(); }

void CqMDLL::Clear() {
    MemFree(&plain_);
    MemFree(&skinned_);
    if (boneArray_) {
        // Element 0 has no xform of its own, and deleting null does nothing. The counts are still
        // needed here, so they are zeroed further down.
        for (int32_t i = 0; i <= bones_; ++i) delete boneArray_[i].xform;
        MemFree(&boneArray_);
    }
    if (groupArray_) {
        for (int32_t i = 0; i < groups_; ++i) delete groupArray_[i].channels;
        MemFree(&groupArray_);
    }
    vb_.Release();
    std::memset(name_, 0, sizeof name_);
    parent_ = 0;
    std::memset(position_, 0, sizeof position_);
    std::memset(boxMin_, 0, sizeof boxMin_);
    std::memset(boxMax_, 0, sizeof boxMax_);
    triangles_ = bones_ = groups_ = 0;
    delete xform_;
    xform_ = nullptr;
    delete boneTree_;
    boneTree_ = nullptr;
    if (boneStack_) boneStack_->Release();
    if (restStack_) restStack_->Release();
    boneStack_ = restStack_ = nullptr;
    attribute_ = 0;
}

void CqMDLL::Initialize(const uint8_t* record, size_t size, uint32_t attribute) {
    Clear();
    if (!record || !Read(record, size)) {
        Clear();
        return;
    }
    xform_ = new CqXform;
    xform_->Init();
    xform_->SetPivot3(position_[0], position_[1], position_[2]);
    xform_->Build(true);
    // MDL_ACTIVE is set after everything has been read. Step and ColliRay return at once without
    // it, so a part whose record fails stays inert.
    attribute_ = attribute | MDL_ACTIVE;
    matrixDirty_ = colourDirty_ = 1;
}

bool CqMDLL::Read(const uint8_t* r, size_t size) {
    if (size < MDL_PART_HEADER_SIZE) return false;
    CopyName(name_, r);
    // -1 stays -1, 0 becomes part 1, and INT32_MAX is kept because adding 1 would overflow.
    const int32_t parent = EntryI32(r + 0x10);
    // Record k is part k + 1 of the model.
    parent_ = parent < 0 ? -1 : parent == INT32_MAX ? INT32_MAX : parent + 1;
    Floats(position_, r + 0x14, 3);
    Floats(boxMin_, r + 0x20, 3);
    Floats(boxMax_, r + 0x2c, 3);
    const int64_t t = EntryI32(r + 0x38), b = std::max(EntryI32(r + 0x3c), 0), g = EntryI32(r + 0x40);
    if (t < 1 || g < 1 || b > MDL_MAX_BONES) return false;
    const int64_t vertexBytes = 3 * t * static_cast<int64_t>(MDL_VERTEX_RECORD_SIZE);
    const int64_t boneBytes = b * static_cast<int64_t>(MDL_BONE_RECORD_SIZE);
    const int64_t fixed = static_cast<int64_t>(MDL_PART_HEADER_SIZE) + vertexBytes + boneBytes;
    // Vertices and bones must lie inside the record. The memory limit is tested with the skinned
    // stride for both kinds of part.
    if (fixed > static_cast<int64_t>(size) || 3 * t * MDL_STRIDE_SKINNED > MEM_MAX_SIZE) return false;
    triangles_ = static_cast<int32_t>(t);
    bones_ = static_cast<int32_t>(b);
    const int32_t n = 3 * triangles_;

    // Vertices.
    const uint8_t* v = r + MDL_PART_HEADER_SIZE;
    if (bones_ < 1) {
        plain_ = static_cast<Vertex3D*>(MemAlloc(n * STRIDE_3D, "CqMDLL::Initialize"));
        if (!plain_) return false;
        for (int32_t i = 0; i < n; ++i, v += MDL_VERTEX_RECORD_SIZE)
            plain_[i] = Vertex3D{EntryF32(v),        EntryF32(v + 4),     EntryF32(v + 8),     EntryF32(v + 0x18),
                                 EntryF32(v + 0x1c), EntryF32(v + 0x20), EntryU32(v + 0x24), EntryF32(v + 0x2c),
                                 EntryF32(v + 0x30)};
    } else {
        skinned_ = static_cast<MdlSkinVertex*>(MemAlloc(n * MDL_STRIDE_SKINNED, "CqMDLL::Initialize"));
        if (!skinned_) return false;
        for (int32_t i = 0; i < n; ++i, v += MDL_VERTEX_RECORD_SIZE) {
            MdlSkinVertex& s = skinned_[i];
            s = MdlSkinVertex{EntryF32(v),        EntryF32(v + 4),     EntryF32(v + 8),     EntryF32(v + 0xc),
                              EntryF32(v + 0x10), {v[0x14], v[0x15], v[0x16], v[0x17]},
                              EntryF32(v + 0x18), EntryF32(v + 0x1c), EntryF32(v + 0x20), EntryU32(v + 0x24),
                              EntryF32(v + 0x2c), EntryF32(v + 0x30)};
            // The three blended matrices must be the part's own or its bones'.
            for (int k = 0; k < 3; ++k)
                if (s.bones[k] > bones_) return false;
        }
    }
    const bool skinned = bones_ > 0;
    // A buffer that cannot be created does not fail the record: Draw returns without one, and
    // ColliRay uses the copy in plain_.
    if (vb_.Create(skinned ? MDL_FVF_SKINNED : FVF_3D, skinned ? MDL_STRIDE_SKINNED : STRIDE_3D, n)) {
        void* data = nullptr;
        if (vb_.Lock(0, n, &data, 0)) {
            std::memcpy(data, skinned ? static_cast<const void*>(skinned_) : static_cast<const void*>(plain_),
                        static_cast<size_t>(n) * (skinned ? MDL_STRIDE_SKINNED : STRIDE_3D));
            vb_.Unlock();
        }
    }

    // Bones: element 0 stands for the part's own matrix.
    if (bones_ > 0) {
        boneArray_ = static_cast<MdlBone*>(
            MemAlloc(static_cast<int32_t>((bones_ + 1) * sizeof(MdlBone)), "CqMDLL::Initialize"));
        if (!boneArray_) return false;
        // The zeros give element 0 a null xform, which Clear relies on, and the bones zero rest
        // angles, which are not read from the record here.
        std::memset(boneArray_, 0, (bones_ + 1) * sizeof(MdlBone));
        D3DXMatrixIdentity(&boneArray_[0].work);
        D3DXMatrixIdentity(&boneArray_[0].skin);
        const uint8_t* p = r + MDL_PART_HEADER_SIZE + vertexBytes;
        for (int32_t j = 1; j <= bones_; ++j, p += MDL_BONE_RECORD_SIZE) {
            MdlBone& bone = boneArray_[j];
            CopyName(bone.name, p);
            Floats(bone.head, p + 0x10, 3);
            Floats(bone.tail, p + 0x1c, 3);
            bone.work = bone.skin = boneArray_[0].work;
            bone.xform = new CqXform;
            bone.xform->Init();
            bone.xform->SetPivot1(bone.head[0], bone.head[1], bone.head[2]);
            bone.xform->SetPivot2(bone.head[0], bone.head[1], bone.head[2]);
            bone.xform->Build(true);
        }
        BuildBoneTree();
        if (FAILED(D3DXCreateMatrixStack(0, &boneStack_)) || FAILED(D3DXCreateMatrixStack(0, &restStack_)))
            return false;
        boneStack_->LoadIdentity();
        restStack_->LoadIdentity();
    }

    // Groups, each of variable length.
    if (g > (static_cast<int64_t>(size) - fixed) / static_cast<int64_t>(MDL_GROUP_HEADER_SIZE)) return false;
    groupArray_ = static_cast<MdlGroup*>(MemAlloc(static_cast<int32_t>(g * sizeof(MdlGroup)), "CqMDLL::Initialize"));
    if (!groupArray_) return false;
    // Clear walks all groups after a failed read, so the channel pointers of groups not reached
    // must be null.
    std::memset(groupArray_, 0, static_cast<size_t>(g) * sizeof(MdlGroup));
    groups_ = static_cast<int32_t>(g);
    size_t at = static_cast<size_t>(fixed);
    for (int32_t i = 0; i < groups_; ++i) {
        size_t used = 0;
        // Each group reports the bytes it used, because its length depends on its key counts and
        // the next group starts right behind it.
        if (!ReadGroup(r + at, size - at, &groupArray_[i], &used)) return false;
        at += used;
    }
    return true;
}

bool CqMDLL::ReadGroup(const uint8_t* p, size_t left, MdlGroup* g, size_t* used) {
    if (left < MDL_GROUP_HEADER_SIZE) return false;
    const int64_t first = EntryI32(p), count = EntryI32(p + 4);
    // The group's triangles must be the part's.
    if (first < 0 || count < 0 || first + count > triangles_) return false;
    g->first = static_cast<int32_t>(first);
    g->count = static_cast<int32_t>(count);
    CopyName(g->name, p + 0x0c);
    g->flags = EntryU32(p + 0x1c);
    g->hit = EntryU32(p + 0x20);
    g->channels = new CqCurveArray;
    g->channels->Create(MDL_GROUP_CHANNELS);
    size_t at = MDL_GROUP_HEADER_SIZE;
    // A channel is a value and a keyed flag, 8 bytes. If keyed, 12 bytes with pre, post and the
    // key count follow, then the keys, so two keys take 20 + 2 x MOTION_KEY_SIZE bytes.
    for (int32_t ch = 0; ch < MDL_GROUP_CHANNELS; ++ch) {
        if (left - at < 8) return false;
        const float value = EntryF32(p + at);
        const int32_t keyed = EntryI32(p + at + 4);
        at += 8;
        CqCurve* c = g->channels->Get(ch);
        if (c) c->SetValue(value);
        if (keyed <= 0) continue;
        if (left - at < 12) return false;
        const int32_t pre = EntryI32(p + at), post = EntryI32(p + at + 4), n = EntryI32(p + at + 8);
        at += 12;
        if (n < 0 || static_cast<uint64_t>(n) > (left - at) / MOTION_KEY_SIZE) return false;
        // One key leaves the channel at its value, without a track.
        if (n != 1 && c) ApplyKeyTrack(MotionRecordView{0, 0, ch, pre, post, n, p + at}, c, 1.0f);
        // Steps over the keys even where they were not used, or the next channel would be read
        // from the wrong place.
        at += static_cast<size_t>(n) * MOTION_KEY_SIZE;
    }
    *used = at;
    return true;
}

void CqMDLL::BuildBoneTree() {
    boneTree_ = new CqHierarchy;
    boneTree_->SetName("_root");
    boneTree_->SetId(-1);
    // Each bone enters the tree once, so heads and tails that meet in a loop, or a bone that
    // would hang under two others, cannot make the walk endless.
    std::vector<uint8_t> placed(static_cast<size_t>(bones_) + 1, 0);
    for (int32_t j = 1; j <= bones_; ++j) {
        bool top = true;
        // A bone is at the top when no tail meets its head. Bones in a closed ring that no other
        // bone leads into have no top, so they stay out of the tree and BoneMatrices does not
        // reach them.
        for (int32_t k = 1; k <= bones_ && top; ++k) top = !Same3(boneArray_[k].tail, boneArray_[j].head);
        if (!top || placed[j]) continue;
        placed[j] = 1;
        CqHierarchy* node = boneTree_->AddChild();
        node->SetName(boneArray_[j].name);
        node->SetId(j);
        node->SetUser(&boneArray_[j]);
        LinkBones(node, j, placed.data());
    }
}

// Hangs below node each unplaced bone whose head meets the tail of bone k, depth first. The mark
// is set before the recursion, so a bone cannot come back as its own descendant.
void CqMDLL::LinkBones(CqHierarchy* node, int32_t k, uint8_t* placed) {
    for (int32_t j = 1; j <= bones_; ++j) {
        if (placed[j] || !Same3(boneArray_[j].head, boneArray_[k].tail)) continue;
        placed[j] = 1;
        CqHierarchy* child = node->AddChild();
        child->SetName(boneArray_[j].name);
        child->SetId(j);
        child->SetUser(&boneArray_[j]);
        LinkBones(child, j, placed);
    }
}

bool CqMDLL::DevRestore(int mode) {
    const bool ok = vb_.DevRestore(mode);
    // UpdateColour writes the colour of unlit parts into the buffer itself, so it must be written
    // again once the buffer is back.
    if (ok) matrixDirty_ = colourDirty_ = 1;
    return ok;
}

void CqMDLL::Step() {
    if (!(attribute_ & MDL_ACTIVE)) return;
    drawn_ = 1;
    // A frozen part keeps its own matrices and colour, yet it still follows the model's matrix and
    // is drawn.
    if (!(attribute_ & MDL_FROZEN)) {
        if (xform_ && xform_->Update()) matrixDirty_ = 1;
        for (int32_t j = 1; j <= bones_; ++j)
            if (boneArray_[j].xform && boneArray_[j].xform->Update()) matrixDirty_ = 1;
        for (int32_t i = 0; i < groups_; ++i)
            if (groupArray_[i].channels) groupArray_[i].channels->AdvanceAll();
        UpdateMatrices(false);
        UpdateColour(false);
    }
    if ((attribute_ & MDL_BOUNDS) && MatrixChanged()) boundsDirty_ = 1;
    // Must come before Draw, which uses the world_ computed here.
    Bounds(false);
    Draw(false);
}

void CqMDLL::UpdateMatrices(bool force) {
    if (!force && !matrixDirty_) return;
    if (xform_) xform_->GetMatrix(&local_);
    if (bones_ > 0 && boneArray_) {
        // A part with the same bones as its parent copies the parent's skin matrices instead of
        // walking its own tree. The parent must have been updated first, or the copy is a frame
        // behind.
        const CqMDLL* parent = owner_ && parent_ >= 1 ? owner_->Part(parent_) : nullptr;
        bool shared = parent && parent->bones_ == bones_ && parent->boneArray_;
        for (int32_t j = 1; shared && j <= bones_; ++j)
            shared = Same3(parent->boneArray_[j].head, boneArray_[j].head) &&
                     Same3(parent->boneArray_[j].tail, boneArray_[j].tail);
        if (shared) {
            for (int32_t j = 1; j <= bones_; ++j) boneArray_[j].skin = parent->boneArray_[j].skin;
        } else if (boneTree_ && boneStack_ && restStack_) {
            BoneMatrices(boneTree_);
        }
    }
    boundsDirty_ = 1;
    matrixDirty_ = 0;
}

void CqMDLL::BoneMatrices(CqHierarchy* node) {
    for (CqHierarchy* h = node; h; h = h->Next()) {
        // Each node works on its own copy of both stack tops; popping it lets the next sibling
        // start from the parent's matrices. The root, with id -1, adds nothing to them.
        boneStack_->Push();
        restStack_->Push();
        const int32_t k = h->GetId();
        if (k >= 1 && k <= bones_) {
            MdlBone& b = boneArray_[k];
            float c[XF_CHANNELS];
            for (int32_t i = 0; i < XF_CHANNELS; ++i) {
                const CqCurve* curve = b.xform ? b.xform->Channel(i) : nullptr;
                // Scale channels default to 1, since 0 would flatten the bone; the others default
                // to 0.
                c[i] = curve ? curve->GetValue() : (i >= XF_SCALE_X ? 1.0f : 0.0f);
            }
            D3DXMATRIX r0, cm, ci, m, w;
            D3DXMatrixRotationYawPitchRoll(&r0, b.rest[0], b.rest[1], b.rest[2]);
            restStack_->MultMatrixLocal(&r0);
            // cm is the rest rotation gathered from the top of the tree down to this bone, and ci
            // undoes it.
            cm = *restStack_->GetTop();
            if (!D3DXMatrixInverse(&ci, nullptr, &cm)) D3DXMatrixIdentity(&ci);
            const bool top = !h->Parent() || h->Parent()->GetId() < 1;
            // The factors apply to a vertex from left to right: head to the origin, out of the
            // rest rotation, turn, scale, then position and rest rotation in an order that depends
            // on the level, and last the head back in place.
            D3DXMatrixTranslation(&w, -b.head[0], -b.head[1], -b.head[2]);
            D3DXMatrixMultiply(&w, &w, &ci);
            // The heading of a top-level bone is held back here and applied after cm below.
            D3DXMatrixRotationYawPitchRoll(&m, top ? 0.0f : c[XF_HEADING], c[XF_PITCH], c[XF_BANK]);
            D3DXMatrixMultiply(&w, &w, &m);
            D3DXMatrixScaling(&m, c[XF_SCALE_X], c[XF_SCALE_Y], c[XF_SCALE_Z]);
            D3DXMatrixMultiply(&w, &w, &m);
            D3DXMatrixTranslation(&m, c[XF_POS_X], c[XF_POS_Y], c[XF_POS_Z]);
            if (top) {
                // A top-level bone turns and moves about the model's axes.
                D3DXMatrixMultiply(&w, &w, &cm);
                D3DXMATRIX yaw;
                D3DXMatrixRotationY(&yaw, c[XF_HEADING]);
                D3DXMatrixMultiply(&w, &w, &yaw);
                D3DXMatrixMultiply(&w, &w, &m);
            } else {
                D3DXMatrixMultiply(&w, &w, &m);
                D3DXMatrixMultiply(&w, &w, &cm);
            }
            D3DXMatrixTranslation(&m, b.head[0], b.head[1], b.head[2]);
            D3DXMatrixMultiply(&w, &w, &m);
            // Goes in front of the parent's matrix, so a vertex passes through this bone first and
            // then through the bones above it.
            boneStack_->MultMatrixLocal(&w);
            b.skin = *boneStack_->GetTop();
        }
        if (h->Child()) BoneMatrices(h->Child());
        boneStack_->Pop();
        restStack_->Pop();
    }
}

void CqMDLL::UpdateColour(bool force) {
    if (!plain_ && !skinned_) {
        drawn_ = colourDirty_ = 0;
        return;
    }
    if (!force && !colourDirty_) return;
    // The owner's stack top holds red, green, blue and alpha on a scale to 255; without it the
    // part is white.
    const auto* top = owner_ && owner_->ColourStack() ? static_cast<const float*>(owner_->ColourStack()->Top()) : nullptr;
    static const float kWhite[4] = {255, 255, 255, 255};
    const float* c = top ? top : kWhite;
    const uint32_t r = ModelColourByte(c[0]), g = ModelColourByte(c[1]), b = ModelColourByte(c[2]), a = ModelColourByte(c[3]);
    if (a == 0) {
        // Not drawn while the model is clear; the mark stays so that the colour is taken
        // again in the frame the alpha comes back.
        drawn_ = 0;
        return;
    }
    if (!(attribute_ & MDL_LIGHTING)) {
        // Unlit parts carry the colour in their vertices: 255, 128, 0 with alpha 255 packs to
        // 0xFFFF8000, which overwrites the diffuse of every vertex in the buffer.
        const uint32_t diffuse = a << 24 | r << 16 | g << 8 | b;
        void* data = nullptr;
        if (vb_.Buffer() && vb_.Lock(0, 0, &data, 0)) {
            auto* bytes = static_cast<uint8_t*>(data);
            const bool skinned = skinned_ != nullptr;
            const size_t stride = skinned ? MDL_STRIDE_SKINNED : STRIDE_3D;
            const size_t at = skinned ? offsetof(MdlSkinVertex, diffuse) : offsetof(Vertex3D, diffuse);
            for (int32_t i = 0; i < 3 * triangles_; ++i) std::memcpy(bytes + stride * i + at, &diffuse, 4);
            vb_.Unlock();
        }
    } else {
        std::memset(&material_, 0, sizeof material_);
        const float k = 0.003921569f;
        material_.Diffuse = D3DCOLORVALUE{r * k, g * k, b * k, a * k};
        material_.Ambient = material_.Diffuse;
    }
    boundsDirty_ = 1;
    colourDirty_ = 0;
}

bool CqMDLL::MatrixChanged() {
    if (!owner_ || !owner_->MatrixStack()) return false;
    const D3DXMATRIX* top = owner_->MatrixStack()->GetTop();
    // Compares the matrices byte by byte and remembers the new one, so a change is reported once;
    // a second call with the same stack top returns false.
    if (std::memcmp(top, &parentSeen_, sizeof parentSeen_) == 0) return false;
    parentSeen_ = *top;
    return true;
}

void CqMDLL::Bounds(bool force) {
    if (!owner_ || !owner_->MatrixStack()) return;
    ID3DXMatrixStack* stack = owner_->MatrixStack();
    // This multiplies into the owner's stack top and does not undo it, so a second call on the
    // same stack level would apply local_ twice.
    stack->MultMatrixLocal(&local_);
    world_ = *stack->GetTop();
    if ((force || boundsDirty_) && drawn_ && (plain_ || skinned_) && (attribute_ & MDL_BOUNDS)) {
        Camera3D camera;
        if (BindCamera(owner_->cameraId, owner_->DefaultCamera(), &camera)) {
            const D3DVIEWPORT8 viewport = ScreenViewport();
            float lo[2] = {}, hi[2] = {}, wlo[3] = {}, whi[3] = {};
            // The bits of k choose the corner: k = 5 takes the largest x, the smallest y and the
            // largest z. Corner 0 starts the ranges and the others widen them.
            for (int k = 0; k < 8; ++k) {
                const D3DXVECTOR3 p{(k & 1) ? boxMax_[0] : boxMin_[0], (k & 2) ? boxMax_[1] : boxMin_[1],
                                    (k & 4) ? boxMax_[2] : boxMin_[2]};
                D3DXVECTOR3 w, s;
                D3DXVec3TransformCoord(&w, &p, &world_);
                D3DXVec3Project(&s, &p, &viewport, &camera.projection, &camera.view, &world_);
                const float sv[2] = {s.x, s.y}, wv[3] = {w.x, w.y, w.z};
                for (int i = 0; i < 2; ++i) lo[i] = k ? std::min(lo[i], sv[i]) : sv[i], hi[i] = k ? std::max(hi[i], sv[i]) : sv[i];
                for (int i = 0; i < 3; ++i) wlo[i] = k ? std::min(wlo[i], wv[i]) : wv[i], whi[i] = k ? std::max(whi[i], wv[i]) : wv[i];
            }
            const int32_t l = RoundToInt(lo[0]), t = RoundToInt(lo[1]), r = RoundToInt(hi[0]), b = RoundToInt(hi[1]);
            const int32_t quad[16] = {l, t, 0, 0, r, t, 0, 0, r, b, 0, 0, l, b, 0, 0};
            std::memcpy(screenQuad_, quad, sizeof quad);
            int32_t* q = owner_->GetScreenQuad();
            // A non-zero q[3] makes this part overwrite the owner's quad, which puts 0 there, so
            // the parts after it widen the quad instead: x from 10 to 50 and from 30 to 90 gives
            // 10 to 90.
            if (q[3] != 0) {
                std::memcpy(q, quad, sizeof quad);
            } else {
                const int32_t ml = std::min(q[0], l), mt = std::min(q[1], t);
                const int32_t mr = std::max(q[8], r), mb = std::max(q[9], b);
                const int32_t grown[16] = {ml, mt, 0, 0, mr, mt, 0, 0, mr, mb, 0, 0, ml, mb, 0, 0};
                std::memcpy(q, grown, sizeof grown);
            }
            const float box[8] = {wlo[0], wlo[1], wlo[2], 0, whi[0], whi[1], whi[2], 0};
            std::memcpy(worldBox_, box, sizeof box);
            float* wq = owner_->GetWorldQuad();
            if (wq[3] != 0.0f) {
                std::memcpy(wq, box, sizeof box);
            } else {
                for (int i = 0; i < 3; ++i) wq[i] = std::min(wq[i], box[i]), wq[4 + i] = std::max(wq[4 + i], box[4 + i]);
            }
        }
    }
    // Cleared even if the boxes were skipped; when a clear part gets its alpha back, UpdateColour
    // raises it again.
    boundsDirty_ = 0;
}

void CqMDLL::Material(D3DMATERIAL8* out, const MdlGroup& g) const {
    float c[MDL_GROUP_CHANNELS];
    for (int32_t i = 0; i < MDL_GROUP_CHANNELS; ++i) c[i] = ChannelValue(g, i);
    const D3DCOLORVALUE& p = material_.Diffuse;
    const float opaque = 1.0f - c[MDL_TRANSPARENCY];
    std::memset(out, 0, sizeof *out);
    const float d = c[MDL_DIFFUSE];
    // The model's colour scales the group's: diffuse 0.8, model red 1 and group red 0.5 give 0.4.
    // The alpha is the model's alpha times what the group's transparency leaves.
    out->Diffuse = D3DCOLORVALUE{d * p.r * c[MDL_RED], d * p.g * c[MDL_GREEN], d * p.b * c[MDL_BLUE], opaque * p.a};
    out->Ambient = out->Diffuse;
    const float e = c[MDL_EMISSIVE];
    // The model's colour does not tint the emissive and specular parts, which come from the group
    // alone.
    out->Emissive = D3DCOLORVALUE{e * c[MDL_RED], e * c[MDL_GREEN], e * c[MDL_BLUE], 0.0f};
    if (out->Emissive.r != 0.0f || out->Emissive.g != 0.0f || out->Emissive.b != 0.0f) out->Emissive.a = opaque;
    const float s = c[MDL_SPECULAR];
    if (s != 0.0f) {
        out->Specular = D3DCOLORVALUE{s * c[MDL_RED], s * c[MDL_GREEN], s * c[MDL_BLUE], opaque};
        out->Power = c[MDL_POWER] * 100.0f;
        // Draw turns specular light on for a power above 0, so a group with specular strength but
        // no power gets a small one. Without strength the power stays 0 from the memset.
        if (out->Power == 0.0f) out->Power = 0.5f;
    }
}

void CqMDLL::Draw(bool force) {
    if (!(force || drawn_) || (!plain_ && !skinned_) || (attribute_ & MDL_HIDDEN) || !groupArray_) return;
    IDirect3DDevice8* d = Device();
    if (!d || !vb_.Buffer() || !owner_) return;
    Camera3D camera;
    if (!BindCamera(owner_->cameraId, owner_->DefaultCamera(), &camera)) return;
    SetFog3D(d, camera);
    const bool skinned = skinned_ != nullptr;
    bool software = false;
    if (!skinned) {
        d->SetTransform(D3DTS_WORLD, &world_);
        d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
    } else {
        D3DCAPS8 caps{};
        d->GetDeviceCaps(&caps);
        // Matrices 0 to bones_ are indexed, so 20 bones use indices up to 20. A device whose limit
        // is 20 or lower then processes the vertices in software.
        if (caps.MaxVertexBlendMatrixIndex <= static_cast<DWORD>(bones_)) {
            d->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, TRUE);
            software = true;
        }
        // Two weights blend three matrices; Direct3D gives the third what is left of 1.
        d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_2WEIGHTS);
        d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, TRUE);
        for (int32_t i = 0; i <= bones_; ++i) {
            MdlBone& b = boneArray_[i];
            // Skin first, then world. Matrix 0 has an identity skin, so vertices bound to it
            // follow the part itself.
            D3DXMatrixMultiply(&b.work, &b.skin, &world_);
            d->SetTransform(D3DTS_WORLDMATRIX(i), &b.work);
        }
    }
    d->SetTransform(D3DTS_VIEW, &camera.view);
    d->SetTransform(D3DTS_PROJECTION, &camera.projection);
    IDirect3DTexture8* texture = nullptr;
    if (textureId_ >= 0) {
        if (CqDOGr* image = qgapp.pDisp ? qgapp.pDisp->GetImage(textureId_) : nullptr) texture = image->GetTexture();
        SetTextureStages3D(d);
    }
    const bool lighting = (attribute_ & MDL_LIGHTING) != 0;
    if (lighting) {
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    } else {
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
    }
    d->SetRenderState(D3DRS_CULLMODE, (attribute_ & MDL_TWO_SIDED) ? D3DCULL_NONE : D3DCULL_CCW);
    SetDepthAndAlpha3D(d);
    // The first draw of a part goes out with clipping off; it is turned on again below, and
    // firstDrawn_ keeps later draws from touching it.
    if (!firstDrawn_) d->SetRenderState(D3DRS_CLIPPING, FALSE);
    d->BeginScene();
    d->SetStreamSource(0, vb_.Buffer(), skinned ? MDL_STRIDE_SKINNED : STRIDE_3D);
    d->SetVertexShader(skinned ? MDL_FVF_SKINNED : FVF_3D);
    for (int32_t i = 0; i < groups_; ++i) {
        const MdlGroup& g = groupArray_[i];
        if (lighting) {
            D3DMATERIAL8 m;
            Material(&m, g);
            d->SetRenderState(D3DRS_SPECULARENABLE, Bits(m.Power > 0.0f));
            d->SetMaterial(&m);
        }
        // Bit 0 of a group's flags asks for the texture; the pointer is still null when no image
        // was found, and then the group is drawn untextured.
        d->SetTexture(0, (g.flags & 1) ? texture : nullptr);
        // first counts triangles, so it is tripled to a vertex: triangle 10 starts at vertex 30.
        if (g.count > 0) d->DrawPrimitive(D3DPT_TRIANGLELIST, static_cast<UINT>(3 * g.first), static_cast<UINT>(g.count));
    }
    if (camera.fog) d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (skinned) {
        d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
        d->SetRenderState(D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE);
        if (software) d->SetRenderState(D3DRS_SOFTWAREVERTEXPROCESSING, FALSE);
    }
    if (lighting) {
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    }
    d->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    if (!firstDrawn_) {
        d->SetRenderState(D3DRS_CLIPPING, TRUE);
        firstDrawn_ = 1;
    }
    d->EndScene();
}

int32_t CqMDLL::Index() const { return owner_ ? owner_->PartIndex(this) : -1; }

const float* CqMDLL::VertexPosition(int32_t i) const { return &plain_[i].x; }

// Tests a world segment against the triangles of the groups and appends the crossings to list from
// *count on, so several parts can share one list.
bool CqMDLL::ColliRay(const float* start, const float* end, MdlHit* list, int32_t* count) {
    if (!(attribute_ & MDL_ACTIVE) || (attribute_ & MDL_HIDDEN) || !(attribute_ & MDL_BOUNDS)) return false;
    if (!list || !count || *count >= MDL_HIT_LIMIT) return false;
    const D3DXVECTOR3 ws{start[0], start[1], start[2]}, we{end[0], end[1], end[2]};
    const float total = Length(Sub(we, ws));
    D3DXMATRIX inverse;
    float det = 0.0f;
    // A matrix scaled to nothing has no inverse, so such a part cannot be hit. world_ is the one
    // left by the last Bounds.
    if (!D3DXMatrixInverse(&inverse, &det, &world_) || det == 0.0f) return false;
    const int32_t index = Index();
    if (index < 0) return false;
    D3DXVECTOR3 s, e;
    D3DXVec3TransformCoord(&s, &ws, &inverse);
    D3DXVec3TransformCoord(&e, &we, &inverse);
    const D3DXVECTOR3 dir = Sub(e, s);
    const float l = Length(dir);
    // Only plain parts are hit, against their vertices as loaded; a segment without length
    // has no direction to test along.
    if (bones_ > 0 || !plain_ || !(l > 0.0f)) return false;
    bool any = false;
    for (int32_t gi = 0; gi < groups_; ++gi) {
        const MdlGroup& g = groupArray_[gi];
        for (int32_t t = g.first; t < g.first + g.count; ++t) {
            const float* p0 = VertexPosition(3 * t);
            const float* p1 = VertexPosition(3 * t + 1);
            const float* p2 = VertexPosition(3 * t + 2);
            const D3DXVECTOR3 P0{p0[0], p0[1], p0[2]}, P1{p1[0], p1[1], p1[2]}, P2{p2[0], p2[1], p2[2]};
            const D3DXVECTOR3 v0 = Sub(P0, s), v1 = Sub(P1, s), v2 = Sub(P2, s);
            D3DXVECTOR3 x;
            // The line passes inside when it lies on the same side of all three edges; 0, on an
            // edge, still counts. Triangles of the opposite winding give the opposite signs, so a
            // face is hit from one side.
            if (D3DXVec3Dot(D3DXVec3Cross(&x, &v1, &v0), &dir) < 0.0f) continue;
            if (D3DXVec3Dot(D3DXVec3Cross(&x, &v2, &v1), &dir) < 0.0f) continue;
            if (D3DXVec3Dot(D3DXVec3Cross(&x, &v0, &v2), &dir) < 0.0f) continue;
            const D3DXVECTOR3 a = Sub(P1, P0), b = Sub(P2, P0);
            D3DXVECTOR3 n;
            D3DXVec3Cross(&n, &a, &b);
            const float along = D3DXVec3Dot(&dir, &n);
            // A triangle edge-on to the segment has no single crossing.
            if (along == 0.0f) continue;
            const float k = D3DXVec3Dot(&v0, &n) / along;
            const D3DXVECTOR3 step{k * dir.x, k * dir.y, k * dir.z};
            const float dist = Length(step);
            // dist has no sign, so crossings up to one segment length behind the start are kept as
            // well and marked MDL_HIT_BEHIND: k = -0.3 with l = 10 gives 3, behind the start.
            if (!(dist <= l)) continue;
            const D3DXVECTOR3 back = Sub(s, P0);
            MdlHit& hit = list[*count];
            hit.part = static_cast<uint32_t>(index) | (D3DXVec3Dot(&back, &n) < 0.0f ? MDL_HIT_BEHIND : 0u);
            // A share of the segment is the same in both spaces: 2 of 5 in the part's space is 4
            // of 10 in the world.
            hit.distance = total * dist / l;
            hit.hit = g.hit;
            any = true;
            if (++*count >= MDL_HIT_LIMIT) return true;
        }
    }
    return any;
}
