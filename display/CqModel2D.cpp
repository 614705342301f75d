#include "display/CqModel2D.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/CqArc.h"
#include "core/base.h"
#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "display/CqSprite2D.h"
#include "display/entries.h"
#include "display/vertex.h"

namespace {

struct ModelVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(ModelVertex) == SPRITE_STRIDE);

// Truncation toward zero, held inside the int range (NaN gives 0).
int32_t ToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

}  // namespace

// ---- one node

Cq2DSL::~Cq2DSL() { Release(); }

void Cq2DSL::Release() {
    MemFree(&points_);
    vb_.Release();
    delete xform_;
    xform_ = nullptr;
    delete colour_;
    colour_ = nullptr;
    count_ = 0;
}

void Cq2DSL::Initialize(const uint8_t* r, int32_t nodes) {
    Release();
    // A parent that names no record is kept out of range: the node stays out of the tree.
    const int64_t parent = LeI32(r);
    parent_ = parent == -1 ? -1 : parent >= 0 && parent < nodes ? static_cast<int32_t>(parent + 1) : -2;
    for (int i = 0; i < 3; ++i) {
        const float s = i == 1 ? -MODEL_UNIT : MODEL_UNIT;
        pivot_[i] = LeF32(r + 0x04 + 4 * i) * s;
        boxMin_[i] = LeF32(r + 0x10 + 4 * i) * s;
        boxMax_[i] = LeF32(r + 0x1c + 4 * i) * s;
    }
    std::swap(boxMin_[1], boxMax_[1]);
    boxMin_[3] = boxMax_[3] = 0.0f;
    count_ = LeI32(r + 0x28);
    if (count_ > 0) {
        const int32_t floats = 4 * count_ * 5;
        points_ = static_cast<float*>(MemAlloc(floats * 4, "Cq2DSL::Initialize"));
        if (!points_) count_ = 0;
    }
    for (int32_t i = 0; i < 4 * count_; ++i) {
        const uint8_t* p = r + MODEL_RECORD_SIZE + MODEL_POINT_SIZE * static_cast<size_t>(i);
        float* q = points_ + 5 * static_cast<size_t>(i);
        q[0] = LeF32(p) * MODEL_UNIT;
        q[1] = LeF32(p + 4) * -MODEL_UNIT;
        q[2] = LeF32(p + 8) * MODEL_UNIT;
        q[3] = LeF32(p + 12);
        q[4] = LeF32(p + 16);
    }
    xform_ = new CqXform;
    xform_->Init();
    xform_->SetPivot3(pivot_[0], pivot_[1], pivot_[2]);
    xform_->Build(true);
    colour_ = new CqCurveArray;
    colour_->Create(MODEL_COLOUR_CHANNELS);
    for (int i = 0; i < MODEL_COLOUR_CHANNELS; ++i) colour_->Get(i)->SetValue(i < 3 ? 1.0f : 0.0f);
    D3DXMatrixIdentity(&matrix_);
    D3DXMatrixIdentity(&world_);
    std::fill_n(lastColour_, 4, 255.0f);
    built_ = drawable_ = 0;
    if (count_ > 0 && vb_.Create(SPRITE_FVF, SPRITE_STRIDE, 8 * count_)) geometryDirty_ = matrixDirty_ = 1;
}

void Cq2DSL::InitializeRoot() {
    Release();
    parent_ = -1;
    colour_ = new CqCurveArray;
    colour_->Create(MODEL_COLOUR_CHANNELS);
    for (int i = 0; i < MODEL_COLOUR_CHANNELS; ++i) colour_->Get(i)->SetValue(1.0f);
    D3DXMatrixIdentity(&matrix_);
    D3DXMatrixIdentity(&world_);
}

CqCurve* Cq2DSL::Channel(int32_t ch) const {
    if (ch >= 0 && ch < XF_CHANNELS) return xform_ ? xform_->Channel(ch) : nullptr;
    if (!colour_) return nullptr;
    if (ch >= 9 && ch <= 11) return colour_->Get(ch - 9);
    if (ch == 13) return colour_->Get(3);
    return nullptr;
}

void Cq2DSL::ResetChannels(bool root) {
    if (xform_) {
        for (int32_t i = 0; i < XF_CHANNELS; ++i) {
            CqCurve* c = xform_->Channel(i);
            c->Release();
            c->SetValue(i < XF_SCALE_X ? 0.0f : 1.0f);
        }
        xform_->Build(true);
        matrixDirty_ = 1;
    }
    if (colour_) {
        for (int i = 0; i < MODEL_COLOUR_CHANNELS; ++i) {
            CqCurve* c = colour_->Get(i);
            c->Release();
            c->SetValue(i < 3 || root ? 1.0f : 0.0f);
        }
        geometryDirty_ = 1;
    }
}

CqDOGr* Cq2DSL::Image(int32_t k) const {
    const int32_t id = owner_->GetImageIds()[k];
    return id >= 0 && qgapp.pDisp ? qgapp.pDisp->GetImage(id) : nullptr;
}

void Cq2DSL::Step() {
    drawable_ = 1;
    if (!owner_->Paused()) {
        if (xform_ && xform_->Update()) matrixDirty_ = 1;
        if (colour_ && colour_->AdvanceAll()) geometryDirty_ = 1;
        if (colour_ && colour_->Get(3)->GetValue() == CURVE_END_MARKER) owner_->MarkDeleted();
        if (matrixDirty_) {
            if (xform_) xform_->GetMatrix(&matrix_);
            geometryDirty_ = 1;
            matrixDirty_ = 0;
        }
    }
    const D3DXMATRIX* top = owner_->MatrixStack()->GetTop();
    for (int i = 0; i < 16; ++i)
        if ((&top->m[0][0])[i] != (&parentSeen_.m[0][0])[i]) {
            parentSeen_ = *top;
            geometryDirty_ = 1;
            break;
        }
    BuildVertices();
    Transform();
    Draw();
}

void Cq2DSL::BuildVertices() {
    if (!geometryDirty_) return;
    float c[4];
    for (int i = 0; i < 4; ++i) c[i] = colour_ ? colour_->Get(i)->GetValue() : 0.0f;
    if (!points_ || count_ < 1 || c[3] == 0.0f) {
        drawable_ = 0;
        return;
    }
    const auto* top = static_cast<const float*>(owner_->ColourStack()->Top());
    uint32_t b[4];
    for (int i = 0; i < 4; ++i) {
        c[i] *= top[i];
        b[i] = ColourByte(c[i]);
    }
    if (b[3] == 0) {
        drawable_ = 0;
        return;
    }
    const uint32_t diffuse = b[3] << 24 | b[0] << 16 | b[1] << 8 | b[2];
    const float z = owner_->Depth() * 0.0009765625f;
    const bool reverse = (owner_->GetFlags() & MF_SECOND_IMAGE) != 0;
    const int32_t n = 4 * count_;
    void* data = nullptr;
    if (!vb_.Lock(0, reverse ? 2 * n : n, &data, 0)) return;
    auto* v = static_cast<ModelVertex*>(data);
    float umin = points_[3], umax = points_[3], vmin = points_[4], vmax = points_[4];
    for (int32_t i = 0; i < n; ++i) {
        const float* p = points_ + 5 * static_cast<size_t>(i);
        v[i] = ModelVertex{p[0], p[1], z, 1.0f, diffuse, p[3], p[4]};
        umin = std::min(umin, p[3]), umax = std::max(umax, p[3]);
        vmin = std::min(vmin, p[4]), vmax = std::max(vmax, p[4]);
    }
    if (reverse) {
        static constexpr int kBack[4] = {1, 0, 3, 2};
        for (int32_t q = 0; q < count_; ++q)
            for (int k = 0; k < 4; ++k) v[n + 4 * q + k] = v[4 * q + kBack[k]];
    }
    vb_.Unlock();
    if (c[3] != lastColour_[3]) {
        const int32_t* ids = owner_->GetImageIds();
        CqDOGr* images[2] = {Image(0), nullptr};
        if (reverse && ids[1] != ids[0] && ids[1] >= 0) images[1] = Image(1);
        const uint32_t cap = static_cast<uint32_t>(ToInt(c[3])) & 0xFF;
        for (CqDOGr* g : images) {
            if (!g || !g->Pixels() || !g->Backup()) continue;
            const float w = static_cast<float>(g->Width()), h = static_cast<float>(g->Height());
            int64_t l = RoundToInt(w * umin), t = RoundToInt(h * vmin);
            int64_t r = RoundToInt(w * umax), btm = RoundToInt(h * vmax);
            if (l < 0) r -= l, l = 0;
            if (t < 0) btm -= t, t = 0;
            GrRect rect{static_cast<int32_t>(std::min<int64_t>(l, g->Width())),
                        static_cast<int32_t>(std::min<int64_t>(t, g->Height())),
                        static_cast<int32_t>(std::clamp<int64_t>(r, 0, g->Width())),
                        static_cast<int32_t>(std::clamp<int64_t>(btm, 0, g->Height()))};
            if (rect.right <= rect.left || rect.bottom <= rect.top) continue;
            g->Blt(g->Backup(), rect, g->Width(), g->Pixels(), rect, g->Width(), 0);
            g->CapAlpha(g->Pixels(), rect, g->Width(), cap);
        }
    }
    std::memcpy(lastColour_, c, sizeof lastColour_);
    built_ = 1;
    geometryDirty_ = 0;
}

void Cq2DSL::Transform() {
    ID3DXMatrixStack* stack = owner_->MatrixStack();
    stack->MultMatrixLocal(&matrix_);
    world_ = *stack->GetTop();
    if (!drawable_ || count_ < 1) return;
    const bool reverse = (owner_->GetFlags() & MF_SECOND_IMAGE) != 0;
    const int32_t n = 4 * count_;
    if (built_) {
        void* data = nullptr;
        if (vb_.Lock(0, reverse ? 2 * n : n, &data, 0)) {
            auto* v = static_cast<ModelVertex*>(data);
            for (int32_t i = 0; i < n; ++i) {
                D3DXVECTOR3 p{v[i].x, v[i].y, v[i].z};
                D3DXVECTOR4 out;
                D3DXVec3Transform(&out, &p, &world_);
                v[i].x = out.x;
                v[i].y = out.y;
            }
            if (reverse) {
                static constexpr int kBack[4] = {1, 0, 3, 2};
                for (int32_t q = 0; q < count_; ++q)
                    for (int k = 0; k < 4; ++k) v[n + 4 * q + k] = v[4 * q + kBack[k]];
            }
            vb_.Unlock();
        }
        built_ = 0;
    }
    if (owner_->GetFlags() & MF_KEEP_QUADS) {
        const float corners[4][2] = {{boxMin_[0], boxMin_[1]}, {boxMax_[0], boxMin_[1]}, {boxMax_[0], boxMax_[1]},
                                     {boxMin_[0], boxMax_[1]}};
        int32_t out[8];
        for (int k = 0; k < 4; ++k) {
            D3DXVECTOR3 p{corners[k][0], corners[k][1], 0.0f};
            D3DXVECTOR4 t;
            D3DXVec3Transform(&t, &p, &world_);
            out[2 * k] = RoundToInt(t.x);
            out[2 * k + 1] = RoundToInt(t.y);
        }
        owner_->GrowQuad(out);
    }
}

void Cq2DSL::Draw() {
    if (!drawable_ || !points_ || count_ < 1 || !vb_.Buffer()) return;
    IDirect3DDevice8* d = Device();
    if (!d) return;
    const bool reverse = (owner_->GetFlags() & MF_SECOND_IMAGE) != 0;
    const int32_t* ids = owner_->GetImageIds();
    CqDOGr* image1 = Image(0);
    CqDOGr* image2 = reverse ? (ids[1] == ids[0] ? image1 : Image(1)) : nullptr;
    if (image1) image1->PurgeBuffer(nullptr, false);
    if (image2 && image2 != image1) image2->PurgeBuffer(nullptr, false);
    Set2DRenderStates(d);
    d->BeginScene();
    d->SetStreamSource(0, vb_.Buffer(), SPRITE_STRIDE);
    d->SetVertexShader(SPRITE_FVF);
    d->SetTexture(0, image1 ? image1->GetTexture() : nullptr);
    for (int32_t q = 0; q < count_; ++q) d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(4 * q), 2);
    if (reverse) {
        d->SetTexture(0, image2 ? image2->GetTexture() : nullptr);
        for (int32_t q = count_; q < 2 * count_; ++q) d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(4 * q), 2);
    }
    d->EndScene();
}

// ---- the model

CqModel2D::CqModel2D() {
    root_.SetName("_root");
    root_.SetId(-1);
}

CqModel2D::~CqModel2D() { CqModel2D::Clear(); }

void CqModel2D::Clear() {
    delete[] nodes_;
    nodes_ = nullptr;
    count_ = 0;
    root_.DeleteChildren();
    if (matrices_) matrices_->Release();
    matrices_ = nullptr;
    delete colours_;
    colours_ = nullptr;
}

float CqModel2D::Depth() const { return depth_ ? depth_->Get(nullptr)[0] : 0.0f; }

bool CqModel2D::Load(int32_t imageId, const char* file, int32_t entry, const float* position) {
    Clear();
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    TweenPosition(position, nullptr, nullptr, nullptr, 1, 0);
    TweenZ(&position[2], &position[2], 1, 0);
    int32_t size = 0;
    uint8_t* data = ReadEntry(file, entry, ARC_TAG_MODEL, &size);
    if (!data) return false;
    // Every record, with all the points it promises, must lie inside the entry.
    const int64_t n = RecordCount(data, size);
    bool ok = n >= 1;
    for (int64_t k = 0; ok && k < n; ++k) {
        const int64_t at = LeU32(data + 4 * k);
        ok = at + static_cast<int64_t>(MODEL_RECORD_SIZE) <= size;
        if (!ok) break;
        const int64_t quads = LeI32(data + at + 0x28);
        ok = quads >= 0 && at + static_cast<int64_t>(MODEL_RECORD_SIZE) + quads * 4 * static_cast<int64_t>(MODEL_POINT_SIZE) <= size;
    }
    if (!ok) {
        MemFree(&data);
        return false;
    }
    count_ = static_cast<int32_t>(n + 1);
    nodes_ = new Cq2DSL[static_cast<size_t>(count_)];
    for (int32_t k = 0; k < count_; ++k) nodes_[k].SetOwner(this);
    nodes_[0].InitializeRoot();
    for (int32_t k = 0; k < n; ++k) nodes_[k + 1].Initialize(data + LeU32(data + 4 * static_cast<size_t>(k)), static_cast<int32_t>(n));
    MemFree(&data);
    BuildHierarchy();
    if (FAILED(D3DXCreateMatrixStack(0, &matrices_))) {
        matrices_ = nullptr;
        Clear();
        return false;
    }
    matrices_->LoadIdentity();
    colours_ = new CqStack;
    if (!colours_->Initialize(STACK_FLOATS, 4)) {
        Clear();
        return false;
    }
    matrixDirty_ = colourDirty_ = 1;
    return true;
}

void CqModel2D::BuildHierarchy() {
    // Children of each node in index order (slot 0: the top level).
    std::vector<std::vector<int32_t>> children(static_cast<size_t>(count_));
    for (int32_t k = 1; k < count_; ++k) {
        const int32_t p = nodes_[k].Parent();
        if (p == -1) children[0].push_back(k);
        else if (p >= 1 && p < count_) children[static_cast<size_t>(p)].push_back(k);
    }
    // Breadth first, so that deep chains need no deep recursion; each parent adds its
    // children in index order as a recursive walk would.
    std::vector<std::pair<CqHierarchy*, int32_t>> queue{{&root_, 0}};
    for (size_t i = 0; i < queue.size(); ++i) {
        auto [h, p] = queue[i];
        for (int32_t k : children[static_cast<size_t>(p)]) {
            CqHierarchy* child = h->AddChild();
            child->SetId(k);
            child->SetUser(&nodes_[k]);
            if (p > 0) {
                const float* a = nodes_[k].Pivot();
                const float* b = nodes_[p].Pivot();
                if (CqXform* x = nodes_[k].Xform()) {
                    x->SetPivot3(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
                    x->Build(true);
                }
            }
            queue.emplace_back(child, k);
        }
    }
}

void CqModel2D::Step() {
    if (count_ < 1 || !matrices_ || !colours_ || !(flags_ & MF_RUN)) return;
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        if (flags_ & MF_RECTS) {
            matrixDirty_ = colourDirty_ = 1;
            flags_ &= ~MF_RECTS;
        }
        if (nodes_[0].Colour()->AdvanceAll()) colourDirty_ = 1;
        uint32_t dirty = 0;
        const bool visible = StepTracks(&dirty);
        if (dirty & MD_TRANSFORM) matrixDirty_ = 1;
        if (dirty & MD_GEOMETRY) colourDirty_ = 1;
        if (!visible) return;
        UpdateMatrix();
        UpdateColour();
    }
    screenQuad_[3] = 1;
    if (drawable_) Traverse(&root_);
}

void CqModel2D::UpdateMatrix() {
    if (!matrixDirty_) return;
    if (!position_) {
        drawable_ = 0;
        return;
    }
    float s[3] = {1, 1, 1}, c[3] = {}, r[3] = {}, rc[3] = {}, off[4];
    if (scale_) scale_->Get(s);
    if (scaleCentre_) scaleCentre_->Get(c);
    if (rotation_) rotation_->Get(r);
    if (rotationCentre_) rotationCentre_->Get(rc);
    const float* p = position_->Get(nullptr);
    float t[3] = {p[0], p[1], 0.0f};
    for (const CqOutputCtl* ctl : {static_cast<CqOutputCtl*>(shake_), static_cast<CqOutputCtl*>(follow_)}) {
        if (!ctl) continue;
        ctl->CtlGetValue(off);
        t[0] += off[0];
        t[1] += off[1];
    }
    D3DXMATRIX m;
    MakeModelTransform(&m, c, s, rc, r, t);
    matrices_->LoadMatrix(&m);
    for (int32_t k = 0; k < count_; ++k) nodes_[k].MarkMatrix();
    matrixDirty_ = 0;
}

void CqModel2D::UpdateColour() {
    if (!colourDirty_) return;
    float col[4] = {255, 255, 255, 255};
    if (color_) color_->Get(col);
    for (int i = 0; i < 4; ++i) col[i] *= nodes_[0].Colour()->Get(i)->GetValue();
    colours_->SetTop(col);
    for (int32_t k = 0; k < count_; ++k) nodes_[k].MarkGeometry();
    colourDirty_ = 0;
}

void CqModel2D::Traverse(CqHierarchy* h) {
    WalkTree(
        h,
        [this](CqHierarchy* at) {
            matrices_->Push();
            colours_->Push();
            if (at->GetId() > 0 && at->GetId() < count_) nodes_[at->GetId()].Step();
        },
        [this](CqHierarchy*) {
            matrices_->Pop();
            colours_->Pop();
        });
}

void CqModel2D::GrowQuad(const int32_t* c) {
    int32_t* q = screenQuad_;
    if (q[3]) {
        for (int k = 0; k < 4; ++k) q[4 * k] = c[0], q[4 * k + 1] = c[1];
        q[3] = 0;
    }
    int32_t l = q[0], t = q[1], r = q[8], b = q[9];
    for (int k = 0; k < 4; ++k) {
        l = std::min(l, c[2 * k]), r = std::max(r, c[2 * k]);
        t = std::min(t, c[2 * k + 1]), b = std::max(b, c[2 * k + 1]);
    }
    const int32_t xy[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
    for (int k = 0; k < 4; ++k) q[4 * k] = xy[k][0], q[4 * k + 1] = xy[k][1];
}

// ---- channels and motions

void CqModel2D::SetChannelMode(int32_t node, int32_t channel, float speed) {
    for (int32_t k = 0; k < count_; ++k) {
        if (node >= 0 && k != node) continue;
        for (int32_t ch = 0; ch < MODEL_CHANNELS; ++ch) {
            if (channel >= 0 && ch != channel) continue;
            if (CqCurve* c = nodes_[k].Channel(ch)) c->SetSpeed(speed);
        }
    }
}

void CqModel2D::ApplyRecord(const uint8_t* r, size_t size) {
    if (size < MOTION_RECORD_SIZE) return;
    const int32_t kind = LeI32(r + 0x10), node = LeI32(r + 0x14), channel = LeI32(r + 0x18);
    const int32_t keys = LeI32(r + 0x44);
    if (node < 0 || node >= count_ || keys < 1) return;
    if ((size - MOTION_RECORD_SIZE) / MOTION_KEY_SIZE < static_cast<size_t>(keys)) return;
    Cq2DSL& n = nodes_[node];
    CqCurve* c = nullptr;
    if (kind == 1 && ((channel >= 0 && channel < XF_CHANNELS) || channel == 13)) c = n.Channel(channel);
    else if (kind == 2 && channel >= 9 && channel <= 11) c = n.Channel(channel);
    if (!c) return;
    float scale = 1.0f;
    if (kind == 1 && channel == XF_POS_Y) scale = -MODEL_UNIT;
    if (kind == 1 && (channel == XF_POS_X || channel == XF_POS_Z)) scale = MODEL_UNIT;
    const uint8_t* k0 = r + MOTION_RECORD_SIZE;
    if (keys == 1) {
        c->Release();
        c->SetValue(LeF32(k0) * scale);
    } else {
        CopyKeyTrack(c, LeI32(r + 0x3c), LeI32(r + 0x40), keys, k0, scale);
    }
    // A constant takes effect without waiting for a channel to move.
    if (kind == 1 && channel < XF_CHANNELS && n.Xform()) {
        n.Xform()->Build(true);
        n.MarkMatrix();
    }
    n.MarkGeometry();
}

bool CqModel2D::ApplyMotionRecord(const void* record) {
    if (!record) return false;
    const auto* r = static_cast<const uint8_t*>(record);
    const int32_t keys = LeI32(r + 0x44);
    if (keys >= 1) ApplyRecord(r, MOTION_RECORD_SIZE + MOTION_KEY_SIZE * static_cast<size_t>(keys));
    colourDirty_ = matrixDirty_ = 1;
    return true;
}

bool CqModel2D::LoadMotion(const char* file, int32_t entry) {
    for (int32_t k = 0; k < count_; ++k) nodes_[k].ResetChannels(k == 0);
    int32_t size = 0;
    uint8_t* data = ReadEntry(file, entry, ARC_TAG_MOTION, &size);
    if (!data) return false;
    const int64_t n = RecordCount(data, size);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t at = LeU32(data + 4 * k);
        if (at < size) ApplyRecord(data + at, static_cast<size_t>(size - at));
    }
    MemFree(&data);
    if (n < 1) return false;
    colourDirty_ = matrixDirty_ = 1;
    return true;
}

void CqModel2D::DevInvalidate(int mode) {
    for (int32_t k = 0; k < count_; ++k) nodes_[k].VertexBuffer().DevInvalidate(mode);
}

bool CqModel2D::DevRestore(int mode) {
    // Nodes without quads hold no buffer and have nothing to restore.
    bool ok = true;
    for (int32_t k = 0; k < count_; ++k)
        if (nodes_[k].QuadCount() > 0 && !nodes_[k].VertexBuffer().DevRestore(mode)) ok = false;
    for (int32_t k = 0; k < count_; ++k) nodes_[k].MarkBoth();
    colourDirty_ = matrixDirty_ = 1;
    return ok;
}
