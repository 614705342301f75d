/*
 * Steps and draws a tree of textured quads in world space. The model's Step advances its own
 * tracks, rebuilds its matrix and colour, marks its bounds as fresh and then traverses the parts.
 * A part advances its channels, caches its local matrix, writes its colour into its vertex buffer,
 * multiplies itself onto the owner's matrix stack and draws. Dirty marks carry work between these
 * stages, so a matrix or colour is rebuilt after a change and not on each frame. The stack has to
 * hold the parent's matrix when a part steps.
 */
#include "display/CqModel3D.h"

#include <cstring>

#include "core/helpers.h"
#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "display/vertex.h"

namespace {

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

const Camera3D& DefaultCamera() { return DefaultCameraOf<CqModel3D>(); }

}  // namespace

// ---- one part

void Cq3DSL::Initialize(const ModelRecordView& r, int32_t records) {
    static constexpr float kUnit[3] = {1.0f, 1.0f, 1.0f};
    ReadRecord(r, records, kUnit, "Cq3DSL::Initialize");
    D3DXMatrixIdentity(&local_);
    D3DXMatrixIdentity(&world_);
    changed_ = drawable_ = firstDrawn_ = 0;
    // A buffer that cannot be written is dropped: the part is not drawn.
    if (count_ > 0 && vb_.Create(FVF_3D, STRIDE_3D, 8 * count_) && !WritePoints()) vb_.Release();
}

// Fills the front half from the points and derives the back half from it: with 3 quads the front
// takes vertices 0 to 11 and the back 12 to 23. All vertices come out white, so both dirty marks
// go up to have the part's colour written over them.
bool Cq3DSL::WritePoints() {
    void* data = nullptr;
    if (!vb_.Lock(0, 0, &data, 0)) return false;
    auto* v = static_cast<Vertex3D*>(data);
    const int32_t n = 4 * count_;
    for (int32_t i = 0; i < n; ++i) {
        // A point is five floats: x, y, z, then the two texture coordinates. Front normals face
        // -z.
        const float* p = points_ + 5 * static_cast<size_t>(i);
        v[i] = Vertex3D{p[0], p[1], p[2], 0.0f, 0.0f, -1.0f, 0xFFFFFFFFu, p[3], p[4]};
    }
    // The back of quad q: its front vertices 1, 0, 3, 2 facing +z.
    static constexpr int kBack[4] = {1, 0, 3, 2};
    // Swapping the vertices in pairs turns the winding round while each corner keeps its texture
    // coordinates. Of 3 quads, quad 1 has its back at vertices 16 to 19, copied from 5, 4, 7 and
    // 6.
    for (int32_t q = 0; q < count_; ++q)
        for (int k = 0; k < 4; ++k) {
            v[n + 4 * q + k] = v[4 * q + kBack[k]];
            v[n + 4 * q + k].nz = 1.0f;
        }
    vb_.Unlock();
    colourDirty_ = matrixDirty_ = 1;
    return true;
}

// A paused model skips the channels and rebuilding, but the part is still transformed and drawn
// from what was cached.
void Cq3DSL::Step() {
    drawable_ = 1;
    if (!owner_->Paused()) {
        if (xform_ && xform_->Update()) matrixDirty_ = 1;
        if (colour_ && colour_->AdvanceAll()) colourDirty_ = 1;
        // The end marker in the fourth colour channel marks the whole model deleted, not just this
        // part.
        if (colour_ && colour_->Get(3)->GetValue() == CURVE_END_MARKER) owner_->MarkDeleted();
        CacheMatrix();
        BuildVertices();
    }
    // Has to run before Transform, while the stack top is still the parent's matrix: a part whose
    // own channels rest moves when its parent does, and its bounds must then grow again.
    if ((owner_->GetFlags() & MF_KEEP_QUADS) && MatrixChanged()) changed_ = 1;
    Transform();
    Draw();
}

void Cq3DSL::CacheMatrix() {
    if (!matrixDirty_) return;
    // Without transform channels local_ stays the identity set by Initialize.
    if (xform_) xform_->GetMatrix(&local_);
    changed_ = 1;
    matrixDirty_ = 0;
}

void Cq3DSL::BuildVertices() {
    if (!colourDirty_) return;
    float c[4];
    uint32_t b[4];
    // The colour is worked out against the one on top of the owner's colour stack; on failure the
    // part is left out of this frame.
    if (!TakeColour(static_cast<const float*>(owner_->ColourStack()->Top()), c, b)) {
        drawable_ = 0;
        return;
    }
    const uint32_t flags = owner_->GetFlags();
    if (flags & MF_LIGHTING) {
        std::memset(&material_, 0, sizeof material_);
        material_.Diffuse = D3DCOLORVALUE{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
        material_.Ambient = material_.Diffuse;
    }
    // Packed as ARGB: red 255, green 128, blue 0 and alpha 255 give 0xFFFF8000.
    const uint32_t diffuse = b[3] << 24 | b[0] << 16 | b[1] << 8 | b[2];
    const int32_t n = 4 * count_;
    // Without a second image only the front half is written, and the back half keeps the colour it
    // had.
    const int32_t written = flags & MF_SECOND_IMAGE ? 2 * n : n;
    void* data = nullptr;
    // A buffer that cannot be locked keeps the mark: the colours are written again later.
    if (!vb_.Lock(0, written, &data, 0)) {
        drawable_ = 0;
        return;
    }
    auto* v = static_cast<Vertex3D*>(data);
    for (int32_t i = 0; i < written; ++i) v[i].diffuse = diffuse;
    vb_.Unlock();
    changed_ = 1;
    colourDirty_ = 0;
}

// Compares with the matrix seen at the last call and remembers the new one, so asking twice in a
// frame reports the change once.
bool Cq3DSL::MatrixChanged() {
    const D3DXMATRIX* top = owner_->MatrixStack()->GetTop();
    if (std::memcmp(top, &lastTop_, sizeof lastTop_) == 0) return false;
    lastTop_ = *top;
    return true;
}

void Cq3DSL::Transform() {
    ID3DXMatrixStack* stack = owner_->MatrixStack();
    // The product stays on the stack top; this method neither pushes nor pops.
    stack->MultMatrixLocal(&local_);
    world_ = *stack->GetTop();
    Camera3D camera;
    if (changed_ && drawable_ && points_ && count_ > 0 && (owner_->GetFlags() & MF_KEEP_QUADS) &&
        owner_->Camera(&camera)) {
        // All four corners take the box's lowest z, so the bounds follow that one face.
        const float corners[4][3] = {{boxMin_[0], boxMin_[1], boxMin_[2]},
                                     {boxMax_[0], boxMin_[1], boxMin_[2]},
                                     {boxMax_[0], boxMax_[1], boxMax_[2]},
                                     {boxMin_[0], boxMax_[1], boxMin_[2]}};
        const D3DVIEWPORT8 viewport = ScreenViewport();
        D3DXVECTOR3 screen[4];
        D3DXVECTOR4 world[4];
        for (int k = 0; k < 4; ++k) {
            const D3DXVECTOR3 p{corners[k][0], corners[k][1], corners[k][2]};
            D3DXVec3Transform(&world[k], &p, &world_);
            D3DXVec3Project(&screen[k], &p, &viewport, &camera.projection, &camera.view, &world_);
        }
        owner_->GrowBounds(screen, world);
    }
    changed_ = 0;
}

void Cq3DSL::Draw() {
    if (!drawable_ || !points_ || count_ < 1 || !vb_.Buffer()) return;
    IDirect3DDevice8* d = Device();
    Camera3D camera;
    // Without a running camera the part is not drawn, and firstDrawn_ stays as it was.
    if (!d || !owner_->Camera(&camera)) return;
    const uint32_t flags = owner_->GetFlags();
    const bool back = (flags & MF_SECOND_IMAGE) != 0;
    const bool lighting = (flags & MF_LIGHTING) != 0;
    CqDOGr *front, *reverse;
    owner_->PartImages(&front, &reverse);
    // Without lighting LIGHTING goes off as for every 3D drawer: the device starts with it
    // on, and a model drawn first would otherwise come out lit by no light.
    Begin3D(d, camera, world_, lighting, material_, front || reverse ? 0u : uint32_t{B3D_NO_STAGES});
    // Clipping is off for a part's first draw only. It is turned on again after End3D, and
    // firstDrawn_ keeps later draws away from the state.
    if (!firstDrawn_) d->SetRenderState(D3DRS_CLIPPING, FALSE);
    d->SetStreamSource(0, vb_.Buffer(), STRIDE_3D);
    d->SetVertexShader(FVF_3D);
    d->SetTexture(0, front ? front->GetTexture() : nullptr);
    // Each quad is its own strip of two triangles starting at vertex 4q. The back strips follow
    // from count_ on, as WritePoints laid them out.
    for (int32_t q = 0; q < count_; ++q) d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(4 * q), 2);
    if (back) {
        d->SetTexture(0, reverse ? reverse->GetTexture() : nullptr);
        for (int32_t q = count_; q < 2 * count_; ++q)
            d->DrawPrimitive(D3DPT_TRIANGLESTRIP, static_cast<UINT>(4 * q), 2);
    }
    End3D(d, camera, lighting);
    if (!firstDrawn_) {
        d->SetRenderState(D3DRS_CLIPPING, TRUE);
        firstDrawn_ = 1;
    }
}

// ---- the model

CqModel3D::CqModel3D() { DefaultCamera(); }

// The vectors become tracks without a goal. UpdateMatrix needs all three, and a null vector leaves
// its track deleted, so the model would not be drawn.
bool CqModel3D::Load(int32_t imageId, const char* file, int32_t entry, const float* position, const float* scale,
                     float* rotation) {
    Clear();
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    TweenPosition(position, nullptr, nullptr, nullptr, 1, 0);
    TweenScale(scale, nullptr, nullptr, nullptr, 1, 0);
    TweenRotation(rotation, nullptr, nullptr, nullptr, 1, 0);
    return LoadParts(file, entry);
}

void CqModel3D::Step() {
    if (!Ready()) return;
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        // A false result, such as a blink's hidden phase, ends the frame before the bounds are
        // touched or anything is drawn.
        if (!StepModelTracks()) return;
        UpdateMatrix();
        UpdateColour();
    }
    // The bounds start again: each part that changed this frame grows them.
    screenQuad_[3] = 1;
    // Only the marks are set; the old numbers stay readable until the first GrowBounds replaces
    // them.
    worldQuad_[3] = 1.0f;
    if (drawable_) Traverse();
}

void CqModel3D::UpdateMatrix() {
    if (!matrixDirty_) return;
    if (!position_ || !rotation_ || !scale_) {
        drawable_ = 0;
        return;
    }
    float s[4], c[4] = {}, r[4], rc[4] = {}, t[4], off[4];
    scale_->Get(s);
    if (scaleCentre_) scaleCentre_->Get(c);
    rotation_->Get(r);
    if (rotationCentre_) rotationCentre_->Get(rc);
    position_->Get(t);
    // Offsets go into the local copy, not the track, so they do not pile up over frames: x 10 with
    // shake 2 and follow -1 gives 11 this frame.
    for (const CqOutputCtl* ctl : {static_cast<CqOutputCtl*>(shake_), static_cast<CqOutputCtl*>(follow_)}) {
        if (!ctl) continue;
        ctl->CtlGetValue(off);
        for (int i = 0; i < 3; ++i) t[i] += off[i];
    }
    D3DXMATRIX m;
    ModelMatrix(s, c, r, rc, t, &m);
    LoadModelMatrix(m);
}

bool CqModel3D::Camera(Camera3D* out) const { return BindCamera(cameraId, DefaultCamera(), out); }

void CqModel3D::PartImages(CqDOGr** front, CqDOGr** reverse) const {
    DrawImages((flags_ & MF_SECOND_IMAGE) != 0, front, reverse);
}

void CqModel3D::GrowBounds(const D3DXVECTOR3* screen, const D3DXVECTOR4* world) {
    int32_t* q = screenQuad_;
    if (q[3]) {
        q[3] = 0;
        // The first part collapses all corners onto its first point, so the previous frame's
        // extent cannot survive.
        for (int k = 0; k < 4; ++k) q[4 * k] = TruncInt(screen[0].x), q[4 * k + 1] = TruncInt(screen[0].y);
    }
    // Corners left-top, right-top, right-bottom, left-bottom.
    for (int k = 0; k < 4; ++k) {
        // Truncated values are compared but rounded ones stored: from a left edge of 10, x 20.6
        // passes as 20 and is stored as 21. Each edge belongs to two corners, hence the double
        // assignments.
        const int32_t x = TruncInt(screen[k].x), y = TruncInt(screen[k].y);
        if (x < q[0]) q[0] = q[12] = RoundToInt(screen[k].x);
        if (y < q[1]) q[1] = q[5] = RoundToInt(screen[k].y);
        if (x > q[4]) q[4] = q[8] = RoundToInt(screen[k].x);
        if (y > q[9]) q[9] = q[13] = RoundToInt(screen[k].y);
    }
    float* w = worldQuad_;
    if (w[3] != 0.0f) {
        w[3] = 0.0f;
        // Words 0 to 2 hold the minimum, 4 to 6 the maximum, and word 3 the fresh mark.
        for (int i = 0; i < 3; ++i) w[i] = w[4 + i] = (&world[0].x)[i];
    }
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) {
            const float v = (&world[k].x)[i];
            if (v < w[i]) w[i] = v;
            if (v > w[4 + i]) w[4 + i] = v;
        }
}

// ---- channels and motions

void CqModel3D::ApplyRecord(const MotionRecordView& r) {
    CqCurve* c = nullptr;
    // A record that matches no part is skipped.
    Cq3DSL* p = MotionTarget(parts_, count_, r, &c);
    if (!p) return;
    ApplyKeyTrack(r, c, 1.0f);
    // A constant takes effect without waiting for a channel to move.
    if (r.kind == 1 && r.channel < XF_CHANNELS && p->Xform()) p->Xform()->Build(true);
    p->MarkBoth();
}

bool CqModel3D::DevRestore(int mode) {
    // Parts without quads hold no buffer and have nothing to restore; the others are written
    // again from their points, so nothing hangs on the backup of the lost buffer.
    bool ok = true;
    for (int32_t k = 0; k < count_; ++k) {
        Cq3DSL& p = parts_[k];
        if (p.QuadCount() < 1) continue;
        // A failed part does not stop the loop, so the remaining parts are still restored.
        if (!p.VertexBuffer().DevRestore(mode) || !p.WritePoints()) ok = false;
    }
    colourDirty_ = matrixDirty_ = 1;
    return ok;
}
