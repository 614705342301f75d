/*
 * Animates and draws a 2D model made of nodes, each a set of textured quads. A node goes one of
 * two ways: quads in a vertex buffer or, when the owner has a blit callback, upright rectangles
 * handed to that callback. Either way a node's Step advances its tracks, rebuilds what is dirty,
 * multiplies its matrix onto the owner's stack and draws, in that order. The model's own matrix
 * and colour must be current before its nodes run, since they read both from the owner's stacks.
 */
#include "display/CqModel2D.h"

#include <algorithm>
#include <cstring>

#include "core/base.h"
#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "display/CqSprite2D.h"
#include "display/vertex.h"

namespace {

// Carries rhw, so the device takes x and y as finished screen coordinates; Transform therefore
// applies the matrices on the CPU.
struct ModelVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(ModelVertex) == SPRITE_STRIDE);

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

}  // namespace

// ---- one node

void Cq2DSL::Initialize(const ModelRecordView& r, int32_t nodes) {
    // Y is negated here just as ApplyRecord negates Y position tracks; the two must agree or
    // moving nodes would leave their rest positions.
    static constexpr float kUnit[3] = {MODEL_UNIT, -MODEL_UNIT, MODEL_UNIT};
    ReadRecord(r, nodes, kUnit, "Cq2DSL::Initialize");
    D3DXMatrixIdentity(&matrix_);
    D3DXMatrixIdentity(&world_);
    // 255 stands for untouched pixels, so a node that starts at full colour causes no pixel work.
    std::fill_n(lastColour_, 4, 255.0f);
    built_ = drawable_ = 0;
    if (count_ > 0 && points_ && owner_ && owner_->Blit()) {
        rects_.assign(static_cast<size_t>(count_), BlitQuad{});
        for (size_t q = 0; q < rects_.size(); ++q) {
            // A corner takes five floats and a quad twenty, so quad 2 starts at float 40 and its
            // last corner at 55. The first and last corners are diagonal opposites, which is
            // enough to define a rectangle.
            const float* p0 = points_ + 20 * q;
            const float* p3 = p0 + 15;
            rects_[q].base[0] = p0[0], rects_[q].base[1] = p0[1], rects_[q].base[2] = p3[0], rects_[q].base[3] = p3[1];
            rects_[q].uv[0] = p0[3], rects_[q].uv[1] = p0[4], rects_[q].uv[2] = p3[3], rects_[q].uv[3] = p3[4];
        }
        colourDirty_ = matrixDirty_ = 1;
    } else if (count_ > 0 && vb_.Create(SPRITE_FVF, SPRITE_STRIDE, 8 * count_)) {
        // Eight vertices a quad: four for the front and four for the reversed copy used with
        // MF_SECOND_IMAGE.
        colourDirty_ = matrixDirty_ = 1;
    }
}

CqDOGr* Cq2DSL::Image(int32_t k) const {
    const int32_t id = owner_->GetImageIds()[k];
    return id >= 0 && qgapp.pDisp ? qgapp.pDisp->GetImage(id) : nullptr;
}

void Cq2DSL::Step() {
    // Set afresh each frame; the build step clears it again when the node is too transparent to
    // draw.
    drawable_ = 1;
    if (!owner_->Paused()) {
        if (xform_ && xform_->Update()) matrixDirty_ = 1;
        if (colour_ && colour_->AdvanceAll()) colourDirty_ = 1;
        // An end marker in the alpha track ends the whole model, not just this node.
        if (colour_ && colour_->Get(3)->GetValue() == CURVE_END_MARKER) owner_->MarkDeleted();
        if (matrixDirty_) {
            if (xform_) xform_->GetMatrix(&matrix_);
            // A moved node must refill its buffer, because Transform overwrote the positions there
            // with screen coordinates.
            colourDirty_ = 1;
            matrixDirty_ = 0;
        }
    }
    // At this point the top is still the parent's matrix, as this node's own is multiplied in
    // later. If the parent moved, the vertices are stale even when this node stood still.
    const D3DXMATRIX* top = owner_->MatrixStack()->GetTop();
    for (int i = 0; i < 16; ++i)
        if ((&top->m[0][0])[i] != (&parentSeen_.m[0][0])[i]) {
            parentSeen_ = *top;
            colourDirty_ = 1;
            break;
        }
    if (owner_->Blit()) {
        BuildRects();
        TransformRects();
        DrawRects();
    } else {
        BuildVertices();
        Transform();
        Draw();
    }
}

void Cq2DSL::BuildVertices() {
    if (!colourDirty_) return;
    float c[4];
    uint32_t b[4];
    if (!TakeColour(static_cast<const float*>(owner_->ColourStack()->Top()), c, b)) {
        // colourDirty_ stays set on this path, so the next Step, which turns drawable_ on again,
        // repeats the test.
        drawable_ = 0;
        return;
    }
    // Packed as ARGB: red 255, green 128, blue 0 and alpha 255 give 0xFFFF8000.
    const uint32_t diffuse = b[3] << 24 | b[0] << 16 | b[1] << 8 | b[2];
    // The factor is 1/1024, so a depth of 512 becomes z 0.5.
    const float z = owner_->Depth() * 0.0009765625f;
    const bool reverse = (owner_->GetFlags() & MF_SECOND_IMAGE) != 0;
    const int32_t n = 4 * count_;
    void* data = nullptr;
    // On a failed lock the dirty flag remains set and the next Step tries again.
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
        // Swapping the vertices in pairs keeps the quad's shape but reverses its winding, so under
        // back-face culling only one of the two copies shows.
        static constexpr int kBack[4] = {1, 0, 3, 2};
        for (int32_t q = 0; q < count_; ++q)
            for (int k = 0; k < 4; ++k) v[n + 4 * q + k] = v[4 * q + kBack[k]];
    }
    vb_.Unlock();
    if (c[3] != lastColour_[3]) {
        const int32_t* ids = owner_->GetImageIds();
        CqDOGr* images[2] = {Image(0), nullptr};
        // A second image equal to the first is left out, so the same pixels are not processed
        // twice.
        if (reverse && ids[1] != ids[0] && ids[1] >= 0) images[1] = Image(1);
        const uint32_t cap = static_cast<uint32_t>(TruncInt(c[3])) & 0xFF;
        for (CqDOGr* g : images) {
            if (!g || !g->Pixels() || !g->Backup()) continue;
            const float w = static_cast<float>(g->Width()), h = static_cast<float>(g->Height());
            int64_t l = RoundToInt(w * umin), t = RoundToInt(h * vmin);
            int64_t r = RoundToInt(w * umax), btm = RoundToInt(h * vmax);
            // A negative edge shifts the rectangle and keeps its width: -3 to 10 becomes 0 to 13.
            // The clamp below then cuts what passes the far side.
            if (l < 0) r -= l, l = 0;
            if (t < 0) btm -= t, t = 0;
            GrRect rect{static_cast<int32_t>(std::min<int64_t>(l, g->Width())),
                        static_cast<int32_t>(std::min<int64_t>(t, g->Height())),
                        static_cast<int32_t>(std::clamp<int64_t>(r, 0, g->Width())),
                        static_cast<int32_t>(std::clamp<int64_t>(btm, 0, g->Height()))};
            if (rect.right <= rect.left || rect.bottom <= rect.top) continue;
            // Capping alters the pixels for good, so they are first restored from the backup;
            // otherwise a node could fade out but never back in.
            g->Blt(g->Backup(), rect, g->Width(), g->Pixels(), rect, g->Width(), 0);
            g->CapAlpha(g->Pixels(), rect, g->Width(), cap);
        }
    }
    std::memcpy(lastColour_, c, sizeof lastColour_);
    // Tells Transform that the buffer holds untransformed positions.
    built_ = 1;
    colourDirty_ = 0;
}

void Cq2DSL::Transform() {
    ID3DXMatrixStack* stack = owner_->MatrixStack();
    // Done before the early return, so the stack and world_ are right even for a node that is not
    // drawn.
    stack->MultMatrixLocal(&matrix_);
    world_ = *stack->GetTop();
    if (!drawable_ || count_ < 1) return;
    const bool reverse = (owner_->GetFlags() & MF_SECOND_IMAGE) != 0;
    const int32_t n = 4 * count_;
    // The matrix is applied in place, so it may run just once per build; a second pass would
    // transform the positions twice.
    if (built_) {
        void* data = nullptr;
        if (vb_.Lock(0, reverse ? 2 * n : n, &data, 0)) {
            auto* v = static_cast<ModelVertex*>(data);
            for (int32_t i = 0; i < n; ++i) {
                D3DXVECTOR3 p{v[i].x, v[i].y, v[i].z};
                D3DXVECTOR4 out;
                D3DXVec3Transform(&out, &p, &world_);
                // z is left alone, as it already holds the scaled depth.
                v[i].x = out.x;
                v[i].y = out.y;
            }
            if (reverse) {
                static constexpr int kBack[4] = {1, 0, 3, 2};
                // The reversed copies were made from untransformed positions and have to be copied
                // again.
                for (int32_t q = 0; q < count_; ++q)
                    for (int k = 0; k < 4; ++k) v[n + 4 * q + k] = v[4 * q + kBack[k]];
            }
            vb_.Unlock();
        }
        built_ = 0;
    }
    // Runs even when no vertex changed, because the model restarts its quad on each Step.
    GrowOwnerQuad();
}

// With flag 0x2000 the owner's screen quad grows round the node's box.
void Cq2DSL::GrowOwnerQuad() {
    if (!(owner_->GetFlags() & MF_KEEP_QUADS)) return;
    // All four corners are needed: under rotation any of them can become an extreme.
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
    // Each quad is its own strip of two triangles. With three quads the front strips start at
    // vertices 0, 4 and 8, the reversed ones at 12, 16 and 20.
    for (int32_t q = 0; q < count_; ++q) d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(4 * q), 2);
    if (reverse) {
        d->SetTexture(0, image2 ? image2->GetTexture() : nullptr);
        for (int32_t q = count_; q < 2 * count_; ++q) d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(4 * q), 2);
    }
    d->EndScene();
}

// ---- one node drawn by blits

CqDOGr* Cq2DSL::QuadImage(size_t quad, CqDOGr* front, CqDOGr* back) const {
    const int32_t* c = rects_[quad].corners;
    return ((c[2] < c[0]) != (c[3] < c[1])) ? back : front;
}

void Cq2DSL::BuildRects() {
    if (!colourDirty_ || rects_.empty()) return;
    const auto* top = static_cast<const float*>(owner_->ColourStack()->Top());
    float c[4];
    // Without a colour track every component is 0, so the node fails the alpha test below and is
    // not drawn.
    for (int i = 0; i < 4; ++i) c[i] = (colour_ ? colour_->Get(i)->GetValue() : 0.0f) * top[i];
    if (c[3] < 2.0f) {
        drawable_ = 0;
        return;
    }
    const int32_t* ids = owner_->GetImageIds();
    CqDOGr* front = Image(0);
    CqDOGr* back = (owner_->GetFlags() & MF_SECOND_IMAGE) && ids[1] != ids[0] && ids[1] >= 0 ? Image(1) : nullptr;
    const bool tint = c[0] != lastColour_[0] || c[1] != lastColour_[1] || c[2] != lastColour_[2];
    const bool fade = c[3] != lastColour_[3];
    for (size_t q = 0; q < rects_.size(); ++q) {
        CqDOGr* g = QuadImage(q, front, back);
        if (!g) continue;
        const int64_t w = g->Width(), h = g->Height();
        const float* uv = rects_[q].uv;
        int64_t l = RoundToInt(float(w) * uv[0]), t = RoundToInt(float(h) * uv[1]);
        int64_t r = RoundToInt(float(w) * uv[2]), b = RoundToInt(float(h) * uv[3]);
        // A rectangle reaching past the image moves back inside it rather than being cut.
        if (r > w) l -= r - w, r = w;
        if (b > h) t -= b - h, b = h;
        // A rectangle wider than the image ends up covering all of it: with width 100, -10 to 110
        // shifts to -20 to 100, then to 0 to 120, and is clamped to 0 to 100.
        if (l < 0) r -= l, l = 0;
        if (t < 0) b -= t, t = 0;
        GrRect& s = rects_[q].source;
        // Stored before the pixel checks, since DrawRects needs the source even when there are no
        // pixels to edit.
        s = GrRect{int32_t(std::min(l, w)), int32_t(std::min(t, h)), int32_t(std::clamp<int64_t>(r, 0, w)),
                   int32_t(std::clamp<int64_t>(b, 0, h))};
        if (!g->Pixels() || !g->Backup() || IsEmpty(s)) continue;
        if (tint || fade) g->Blt(g->Backup(), s, g->Width(), g->Pixels(), s, g->Width(), 0);
        if (tint) {
            const RECT rr{s.left, s.top, s.right, s.bottom};
            // Colours are passed as offsets from full: 200 gives -55 and 255 gives 0.
            ColorOffsetRect(g->Pixels(), g->Width(), g->Height(), rr, g->Width(), TruncInt(c[0]) - 255,
                            TruncInt(c[1]) - 255, TruncInt(c[2]) - 255);
        }
        if (fade) g->CapAlpha(g->Pixels(), s, g->Width(), uint32_t(std::clamp(TruncInt(c[3]), 0, 255)));
    }
    std::memcpy(lastColour_, c, sizeof lastColour_);
    colourDirty_ = 0;
}

void Cq2DSL::TransformRects() {
    ID3DXMatrixStack* stack = owner_->MatrixStack();
    stack->MultMatrixLocal(&matrix_);
    world_ = *stack->GetTop();
    if (!drawable_ || rects_.empty()) return;
    // base is never overwritten, so the corners can be worked out anew each frame without a flag
    // like built_. Two opposite corners carry shift, scale and mirroring.
    for (BlitQuad& q : rects_)
        for (int k = 0; k < 2; ++k) {
            D3DXVECTOR3 p{q.base[2 * k], q.base[2 * k + 1], 0.0f};
            D3DXVECTOR4 t;
            D3DXVec3Transform(&t, &p, &world_);
            q.corners[2 * k] = RoundToInt(t.x);
            q.corners[2 * k + 1] = RoundToInt(t.y);
        }
    GrowOwnerQuad();
}

void Cq2DSL::DrawRects() {
    if (!drawable_ || rects_.empty()) return;
    const int32_t* ids = owner_->GetImageIds();
    CqDOGr* front = Image(0);
    CqDOGr* back = (owner_->GetFlags() & MF_SECOND_IMAGE) ? (ids[1] == ids[0] ? front : Image(1)) : nullptr;
    if (front) front->PurgeBuffer(nullptr, false);
    if (back && back != front) back->PurgeBuffer(nullptr, false);
    for (size_t q = 0; q < rects_.size(); ++q) {
        const int32_t* c = rects_[q].corners;
        // Mirroring swaps corners, so they are sorted for the blit: (30,5) to (10,25) becomes
        // 10,5,30,25. QuadImage still needs the unsorted ones to pick the side.
        const GrRect d{std::min(c[0], c[2]), std::min(c[1], c[3]), std::max(c[0], c[2]), std::max(c[1], c[3])};
        CqDOGr* g = QuadImage(q, front, back);
        if (g && !IsEmpty(d)) owner_->Blit()(g, rects_[q].source, d);
    }
}

// ---- the model

float CqModel2D::Depth() const { return depth_ ? depth_->Get(nullptr)[0] : 0.0f; }

// position must hold three floats: the third feeds the separate depth track. NUM_ANY leaves the
// image ids as they are after Clear.
bool CqModel2D::Load(int32_t imageId, const char* file, int32_t entry, const float* position) {
    Clear();
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    TweenPosition(position, nullptr, nullptr, nullptr, 1, 0);
    TweenZ(&position[2], &position[2], 1, 0);
    return LoadParts(file, entry);
}

void CqModel2D::Step() {
    if (!Ready()) return;
    drawable_ = 1;
    // A paused model skips its tracks but is still traversed, so it stays on screen.
    if (!(flags_ & MF_PAUSE)) {
        if (!StepModelTracks()) return;
        UpdateMatrix();
        UpdateColour();
    }
    // Makes the first GrowQuad of this frame start a new quad, so it has to precede Traverse.
    screenQuad_[3] = 1;
    if (drawable_) Traverse();
}

void CqModel2D::UpdateMatrix() {
    if (!matrixDirty_) return;
    if (!position_) {
        // Without a position track nothing is drawn this frame; the matrix stays dirty, so the
        // check repeats on the next Step.
        drawable_ = 0;
        return;
    }
    float s[3] = {1, 1, 1}, c[3] = {}, r[3] = {}, rc[3] = {}, off[4];
    if (scale_) scale_->Get(s);
    if (scaleCentre_) scaleCentre_->Get(c);
    if (rotation_) rotation_->Get(r);
    if (rotationCentre_) rotationCentre_->Get(rc);
    const float* p = position_->Get(nullptr);
    // Z stays 0 because depth reaches the vertices through Depth(), not through the matrix.
    float t[3] = {p[0], p[1], 0.0f};
    for (const CqOutputCtl* ctl : {static_cast<CqOutputCtl*>(shake_), static_cast<CqOutputCtl*>(follow_)}) {
        if (!ctl) continue;
        ctl->CtlGetValue(off);
        t[0] += off[0];
        t[1] += off[1];
    }
    D3DXMATRIX m;
    ModelMatrix(s, c, r, rc, t, &m);
    LoadModelMatrix(m);
}

// Widens the upright screen box to take in four x, y pairs. Corners lie four ints apart, clockwise
// from top left, so entries 0 and 1 are left and top, 8 and 9 right and bottom; entry 3 is the
// restart flag.
void CqModel2D::GrowQuad(const int32_t* c) {
    int32_t* q = screenQuad_;
    if (q[3]) {
        // Collapsing the quad onto the first point keeps last frame's extent out of the result.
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

void CqModel2D::ApplyRecord(const MotionRecordView& r) {
    CqCurve* c = nullptr;
    Cq2DSL* n = MotionTarget(parts_, count_, r, &c);
    // A record that matches no node is ignored.
    if (!n) return;
    float scale = 1.0f;
    // Only position tracks are converted to model units; other channels keep a scale of 1.
    if (r.kind == 1 && r.channel == XF_POS_Y) scale = -MODEL_UNIT;
    if (r.kind == 1 && (r.channel == XF_POS_X || r.channel == XF_POS_Z)) scale = MODEL_UNIT;
    ApplyKeyTrack(r, c, scale);
    // A constant takes effect without waiting for a channel to move.
    if (r.kind == 1 && r.channel < XF_CHANNELS && n->Xform()) {
        n->Xform()->Build(true);
        n->MarkMatrix();
    }
    n->MarkColour();
}

bool CqModel2D::DevRestore(int mode) {
    // Nodes without quads hold no buffer and have nothing to restore.
    bool ok = true;
    // Blit models own no vertex buffers. A failure is remembered but the loop goes on, so the
    // remaining nodes still get restored.
    for (int32_t k = 0; k < count_ && !blit_; ++k)
        if (parts_[k].QuadCount() > 0 && !parts_[k].VertexBuffer().DevRestore(mode)) ok = false;
    // Everything is marked dirty, even after a failure, because restored buffers must be filled
    // again before they can be drawn.
    for (int32_t k = 0; k < count_; ++k) parts_[k].MarkBoth();
    colourDirty_ = matrixDirty_ = 1;
    return ok;
}
