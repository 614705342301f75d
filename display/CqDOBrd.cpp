/*
 * Draws a rectangle of an image as a two-sided textured plane in world space. CqDOBrd takes the
 * messages and passes its flags to the node before work and takes them back after it, because the
 * node may change them. On each run the node steps its tracks, rebuilds the world matrix and the
 * vertices where marked dirty, updates the stored corner points and draws. That order matters,
 * since the corner points and the drawing both use the matrix and the vertex buffer.
 */
#include "display/CqDOBrd.h"

#include <cstring>

#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDOTable.h"
#include "display/CqDisp.h"
#include "display/vertex.h"
#include "platform/d3dx/matrixstack.h"

namespace {

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

const Camera3D& DefaultCamera() { return DefaultCameraOf<CqBoard3D>(); }

}  // namespace

CqBoard3D::CqBoard3D() {
    DefaultCamera();
    // Room for two strips of four vertices: 0 to 3 for the front, 4 to 7 for the back.
    vb_.Create(FVF_3D, STRIDE_3D, 8);
}

CqBoard3D::~CqBoard3D() = default;

bool CqBoard3D::DevRestore(int mode) {
    if (!vb_.DevRestore(mode)) return false;
    // The marks make the next unpaused step fill the restored buffer again. A failed restore
    // returns before setting them.
    verticesDirty_ = matrixDirty_ = 1;
    return true;
}

void CqBoard3D::Setup(int32_t imageId, const float* rect, const float* position, const float* scale,
                      float* rotation) {
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    // Half the size in pixels at 0.01 units per pixel, centred on the origin: a 640 x 480
    // rectangle spans -3.2 to 3.2 and -2.4 to 2.4.
    float hx = (rect[2] - rect[0]) * 0.5f * 0.01f, hy = (rect[3] - rect[1]) * 0.5f * 0.01f;
    float plane[4] = {-hx, -hy, hx, hy};
    TweenRects(rect, nullptr, plane, nullptr, 1, 0);
    TweenPosition(position, nullptr, nullptr, nullptr, 1, 0);
    TweenScale(scale, nullptr, nullptr, nullptr, 1, 0);
    TweenRotation(rotation, nullptr, nullptr, nullptr, 1, 0);
    verticesDirty_ = matrixDirty_ = 1;
}

void CqBoard3D::Step() {
    if (!(flags_ & MF_RUN)) return;
    // Assumed drawable each frame; BuildVertices takes it back when it cannot supply the vertices.
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        uint32_t dirty = 0;
        bool visible = StepTracks(&dirty);
        if (dirty & MD_GEOMETRY) verticesDirty_ = 1;
        if (dirty & MD_TRANSFORM) matrixDirty_ = 1;
        if (flags_ & MF_RECTS) matrixDirty_ = 1;
        // A hidden board skips the rebuild and the drawing. The dirty marks are members, so
        // changes made meanwhile are picked up once it shows again.
        if (!visible) return;
        UpdateWorld(false);
        BuildVertices(false);
    }
    // Reached while paused too, so a paused board is still drawn, with its last matrix and
    // vertices.
    UpdateQuads(false);
    Draw(false);
}

void CqBoard3D::BuildVertices(bool force) {
    if (!verticesDirty_ && !force) return;
    if (!src_ || !dst_) {
        drawable_ = 0;
        verticesDirty_ = 0;
        return;
    }
    float s[4], d[4], c[4];
    src_->Get(s);
    dst_->Get(d);
    BaseColour(c);
    float w, h;
    TextureSize(&w, &h);
    uint32_t diffuse = 0;
    PackColors(c, &diffuse, nullptr);
    // Strip order: top left, top right, bottom left, bottom right. World y points up while image
    // rows run down, so the upper edge d[3] takes the image's top row s[1].
    Vertex3D v[8] = {
        {d[0], d[3], 0, 0, 0, -1, diffuse, s[0] / w, s[1] / h},
        {d[2], d[3], 0, 0, 0, -1, diffuse, s[2] / w, s[1] / h},
        {d[0], d[1], 0, 0, 0, -1, diffuse, s[0] / w, s[3] / h},
        {d[2], d[1], 0, 0, 0, -1, diffuse, s[2] / w, s[3] / h},
    };
    // Swapping left and right in each row reverses the winding, so the second strip faces the
    // other way; its normal is turned to match.
    static const int kBack[4] = {1, 0, 3, 2};
    for (int i = 0; i < 4; ++i) {
        v[4 + i] = v[kBack[i]];
        v[4 + i].nz = 1.0f;
    }
    void* data = nullptr;
    // A buffer that cannot be locked keeps the mark: the board is built again later.
    if (!vb_.Lock(0, 8, &data, 0)) {
        drawable_ = 0;
        return;
    }
    std::memcpy(data, v, sizeof v);
    vb_.Unlock();
    // Tells UpdateQuads that the stored corner points are out of date.
    changed_ = 1;
    verticesDirty_ = 0;
}

void CqBoard3D::UpdateQuads(bool force) {
    if ((!changed_ && !force) || !drawable_) return;
    if (!(flags_ & MF_KEEP_QUADS)) {
        changed_ = 0;
        return;
    }
    Camera3D camera;
    // Without a camera changed_ stays set, so the points are worked out on a later frame.
    if (!BindCamera(cameraId, DefaultCamera(), &camera)) return;
    void* data = nullptr;
    // Only the front strip is read back; the back has the same corners.
    if (!vb_.Lock(0, 4, &data, 0)) return;
    Vertex3D v[4];
    std::memcpy(v, data, sizeof v);
    vb_.Unlock();
    D3DVIEWPORT8 viewport = ScreenViewport();
    for (int k = 0; k < 4; ++k) {
        D3DXVECTOR3 p{v[k].x, v[k].y, v[k].z}, s;
        D3DXVec3Project(&s, &p, &viewport, &camera.projection, &camera.view, &world_);
        screenQuad_[4 * k] = TruncInt(s.x);
        screenQuad_[4 * k + 1] = TruncInt(s.y);
        screenQuad_[4 * k + 2] = TruncInt(s.z);
        D3DXVECTOR4 w;
        D3DXVec3Transform(&w, &p, &world_);
        worldQuad_[4 * k] = w.x;
        worldQuad_[4 * k + 1] = w.y;
        worldQuad_[4 * k + 2] = w.z;
    }
    // Points 2 and 3 change places, which turns strip order into a walk round the outline: top
    // left, top right, bottom right, bottom left.
    for (int k = 0; k < 4; ++k) {
        std::swap(screenQuad_[8 + k], screenQuad_[12 + k]);
        std::swap(worldQuad_[8 + k], worldQuad_[12 + k]);
    }
    changed_ = 0;
}

void CqBoard3D::Draw(bool force) {
    if (!drawable_) return;
    IDirect3DDevice8* d = Device();
    if (!d || !vb_.Buffer()) return;
    Camera3D camera;
    if (!BindCamera(cameraId, DefaultCamera(), &camera)) return;
    bool back = (flags_ & MF_SECOND_IMAGE) != 0;
    CqDOGr *front, *reverse;
    DrawImages(back, &front, &reverse);
    bool lighting = (flags_ & MF_LIGHTING) != 0;
    Begin3D(d, camera, world_, lighting, material_);
    // Clipping is off for the board's first drawing only and is switched on again below. An early
    // return above leaves firstDrawn_ unset, so the first drawing is still to come.
    if (!firstDrawn_) d->SetRenderState(D3DRS_CLIPPING, FALSE);
    d->SetStreamSource(0, vb_.Buffer(), STRIDE_3D);
    d->SetVertexShader(FVF_3D);
    d->SetTexture(0, front ? front->GetTexture() : nullptr);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (back) {
        // The back strip starts at vertex 4. A missing image gives a null texture, not a skipped
        // drawing.
        d->SetTexture(0, reverse ? reverse->GetTexture() : nullptr);
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    }
    End3D(d, camera, lighting);
    if (!firstDrawn_) {
        d->SetRenderState(D3DRS_CLIPPING, TRUE);
        firstDrawn_ = 1;
    }
}

CqDOBrd::CqDOBrd() : node_(new CqBoard3D) { node_->Init(this); }

CqDOBrd::~CqDOBrd() { delete node_; }

int32_t CqDOBrd::Update() {
    if (flags_ & MF_DELETE) return 0;
    node_->SetFlags(flags_);
    node_->Step();
    flags_ = node_->GetFlags();
    return 1;
}

int32_t CqDOBrd::Message(int code, CqObjParam* b) {
    // Handled before the null test because a run needs no block.
    if (code == OM_RUN) return Update();
    if (!b) return 1;
    switch (code) {
    case OM_CREATE:
        node_->Setup(b->arg[0], b->vec[0], b->vec[1], b->vec[2], b->vec[3]);
        // The mask keeps bits 28 to 30 and the low 24 bits, which frees bits 24 to 27 for the
        // board's kind.
        flags_ = (flags_ & 0x70FFFFFFu) | CreateFlags(b->arg[1]) | DK_BOARD;
        return 1;
    case 33: node_->cameraId = b->arg[0]; return 1;
    case 35:
        node_->TweenRects(b->vec[0], b->vec[1], nullptr, nullptr, b->arg[0], static_cast<uint32_t>(b->arg[1]));
        flags_ |= MF_RECTS;
        return 1;
    case 43:
        node_->CopyQuads(b->ptr[0], b->ptr[1]);
        return 1;
    case 51:
        node_->AimAt(b->arg[0], b->vec[0], b->arg[1], static_cast<uint32_t>(b->arg[2]), b->arg[3]);
        flags_ |= MF_AIM;
        return 1;
    case 48:
        node_->AnimMessage(code, b);
        return 1;
    case 32: case 36: case 37: case 38: case 39: case 40: case 41: case 42: case 49: case 50: case 54: case 56:
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    default: return 1;
    }
}
