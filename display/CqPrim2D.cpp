/*
 * Animates a vertex list and draws it from one buffer that holds count_ front vertices followed by
 * count_ for the reverse side. A running step moves the tweens, refreshes the matrix, writes
 * untransformed vertices, multiplies them by the matrix in place and draws. The order matters
 * because built_ lets the matrix be applied once per build, so a new matrix forces a new build.
 * While paused, the step draws what the buffer already holds.
 */
#include "display/CqPrim2D.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "display/CqSprite2D.h"
#include "display/vertex.h"

namespace {

// Field order and size follow SPRITE_FVF: 16 bytes of position, 4 of colour and 8 of texture
// coordinates make the 28-byte stride.
struct PrimVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(PrimVertex) == SPRITE_STRIDE);

constexpr float kByte = 0.003921569f;  // 1/255

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

bool IsTriangles(int32_t type) { return type >= int32_t{D3DPT_TRIANGLELIST} && type <= int32_t{D3DPT_TRIANGLEFAN}; }

}  // namespace

CqPrim2D::CqPrim2D() {
    D3DXMatrixIdentity(&matrix_);
    vertices_ = new CqTweenArray;
}

CqPrim2D::~CqPrim2D() = default;

// Five vertices give 5 points, 2 lines, 4 strip segments, 1 listed triangle or 3 strip or fan
// triangles. Too few vertices can give zero or less, which Draw turns away.
int32_t CqPrim2D::Primitives() const {
    const int32_t n = count_;
    switch (type_ & 0xFF) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n - 1;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n - 2;
    default: return 0;
    }
}

void CqPrim2D::Setup(int32_t imageId, const float* values, int32_t count, int32_t type) {
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    TweenVertices(values, nullptr, PRIM_CHANNELS, count, 1, 0);
    count_ = count;
    type_ = type;
    MarkDirty();
}

bool CqPrim2D::SetVertexValues(const float* from, const float* to, int32_t channels, int32_t count, int32_t frames,
                               uint32_t mode) {
    // An array of fewer channels or elements than the vertices read is refused.
    if (!vertices_ || channels < PRIM_CHANNELS || count < count_) return false;
    return vertices_->SetAll(from, to, channels, count, frames, mode);
}

void CqPrim2D::Step() {
    if (!(flags_ & MF_RUN)) return;
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        if (flags_ & MF_RECTS) {
            bool running = false;
            const int32_t n = vertices_ ? std::min(count_, vertices_->GetCount()) : 0;
            // The loop does not stop at the first tween still running. When none is, MF_RECTS is
            // dropped, but MarkDirty below still lets the final values reach the buffer.
            for (int32_t k = 0; k < n; ++k)
                if (vertices_->Get(k)->Step()) running = true;
            if (!running) flags_ &= ~MF_RECTS;
            MarkDirty();
        }
        // The vertex values took the place of the rectangle tracks.
        const uint32_t values = flags_ & MF_RECTS;
        // Hidden from StepTracks and put back after it, so the flag still tells the next step to
        // move the vertex tweens.
        flags_ &= ~MF_RECTS;
        uint32_t dirty = 0;
        const bool visible = StepTracks(&dirty);
        flags_ |= values;
        if (dirty & MD_TRANSFORM) transformDirty_ = 1;
        if (dirty & MD_GEOMETRY) geometryDirty_ = 1;
        if (!visible) return;
        UpdateMatrix();
        BuildVertices();
    }
    Transform();
    Draw();
}

void CqPrim2D::UpdateMatrix() {
    if (!transformDirty_) return;
    MakeScreenTransform(*this, &matrix_);
    // The buffer's x and y were already multiplied by the old matrix, so a new one needs vertices
    // written afresh.
    geometryDirty_ = 1;
    transformDirty_ = 0;
}

void CqPrim2D::BuildVertices() {
    if (!geometryDirty_) return;
    if (count_ < 1 || !vertices_ || vertices_->GetCount() < count_) {
        // geometryDirty_ stays set, so the next unpaused step tries again.
        drawable_ = 0;
        return;
    }
    if (!vb_.Buffer() || vb_.Count() != 2 * count_) {
        if (!vb_.Create(SPRITE_FVF, SPRITE_STRIDE, 2 * count_)) return;
    }
    const float baseZ = depth_ ? depth_->Get(nullptr)[0] : 0.0f;
    float col[4] = {255, 255, 255, 255};
    if (color_) color_->Get(col);
    if (flash_ && flash_->IsOn()) flash_->CtlGetValue(col);
    float w, h;
    TextureSize(&w, &h);
    void* data = nullptr;
    if (!vb_.Lock(0, 2 * count_, &data, 0)) return;
    auto* v = static_cast<PrimVertex*>(data);
    for (int32_t k = 0; k < count_; ++k) {
        const float* p = vertices_->Get(k)->Get(nullptr);
        // Vertex colour and node colour are both on a 0 to 255 scale: 128 under 255 stays about
        // 128, under 127.5 it becomes about 64.
        const float c[4] = {p[3] * col[0] * kByte, p[4] * col[1] * kByte, p[5] * col[2] * kByte, p[6] * col[3] * kByte};
        uint32_t diffuse = 0;
        PackColors(c, &diffuse, nullptr);
        // z is scaled by 1/1024 and offset by the depth track: 512 with a base of 0.25 gives 0.75.
        v[k] = PrimVertex{p[0], p[1], p[2] * 0.0009765625f + baseZ, 1.0f, diffuse, p[7] / w, p[8] / h};
    }
    PrimVertex* back = v + count_;
    for (int32_t k = 0; k < count_; ++k) back[k] = v[k];
    if (flags_ & MF_SECOND_IMAGE) {
        // The reverse side needs the opposite winding. A listed triangle 0,1,2 becomes 0,2,1; a
        // fan 0,1,2,3 keeps its hub and becomes 0,3,2,1; a strip is read from its end.
        switch (type_ & 0xFF) {
        case D3DPT_TRIANGLELIST:
            for (int32_t t = 0; t + 2 < count_; t += 3) std::swap(back[t + 1], back[t + 2]);
            break;
        case D3DPT_TRIANGLESTRIP: std::reverse(back, back + count_); break;
        case D3DPT_TRIANGLEFAN: std::reverse(back + 1, back + count_); break;
        default: break;
        }
    }
    vb_.Unlock();
    built_ = 1;
    geometryDirty_ = 0;
}

void CqPrim2D::Transform() {
    if (!built_) return;
    const bool reverse = (flags_ & MF_SECOND_IMAGE) != 0;
    void* data = nullptr;
    if (!vb_.Lock(0, 2 * count_, &data, 0)) return;
    auto* v = static_cast<PrimVertex*>(data);
    const int32_t n = reverse ? 2 * count_ : count_;
    for (int32_t i = 0; i < n; ++i) {
        D3DXVECTOR3 p{v[i].x, v[i].y, v[i].z}, out;
        D3DXVec3TransformCoord(&out, &p, &matrix_);
        v[i].x = out.x;
        v[i].y = out.y;
    }
    if (flags_ & MF_KEEP_QUADS) {
        // Extremes of the front vertices after the transform; BuildVertices has already refused an
        // empty list. The corners run clockwise from top left, and the depth is that of vertex 0.
        float l = v[0].x, t = v[0].y, r = v[0].x, b = v[0].y;
        for (int32_t i = 1; i < count_; ++i) {
            l = std::min(l, v[i].x), r = std::max(r, v[i].x);
            t = std::min(t, v[i].y), b = std::max(b, v[i].y);
        }
        const float corners[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
        for (int k = 0; k < 4; ++k) {
            screenQuad_[4 * k] = TruncInt(corners[k][0]);
            screenQuad_[4 * k + 1] = TruncInt(corners[k][1]);
            screenQuad_[4 * k + 2] = TruncInt(v[0].z);
        }
    }
    vb_.Unlock();
    built_ = 0;
}

void CqPrim2D::Draw() {
    // A count changed by Setup during a pause no longer fits the buffer, so nothing is drawn until
    // it is rebuilt.
    if (!drawable_ || !vb_.Buffer() || vb_.Count() != 2 * count_) return;
    const int32_t primitives = Primitives();
    if (primitives < 1) return;
    IDirect3DDevice8* d = Device();
    if (!d) return;
    const auto type = static_cast<D3DPRIMITIVETYPE>(type_ & 0xFF);
    const bool reverse = (flags_ & MF_SECOND_IMAGE) && IsTriangles(type);
    CqDOGr *image1, *image2;
    DrawImages(reverse, &image1, &image2);
    Set2DRenderStates(d);
    d->BeginScene();
    d->SetTexture(0, image1 ? image1->GetTexture() : nullptr);
    d->SetStreamSource(0, vb_.Buffer(), SPRITE_STRIDE);
    d->SetVertexShader(SPRITE_FVF);
    d->DrawPrimitive(type, 0, static_cast<UINT>(primitives));
    if (reverse) {
        d->SetTexture(0, image2 ? image2->GetTexture() : nullptr);
        // A reversed strip of even length keeps the front's winding: its back is shown by
        // culling the other way for that draw.
        const bool flip = type == D3DPT_TRIANGLESTRIP && count_ % 2 == 0;
        if (flip) d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        // The reverse side starts at vertex count_.
        d->DrawPrimitive(type, static_cast<UINT>(count_), static_cast<UINT>(primitives));
        if (flip) d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
    d->EndScene();
}
