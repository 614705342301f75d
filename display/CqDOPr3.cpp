/*
 * Draws a list of world-space vertices as one Direct3D primitive, with an optional second image on
 * its back. Each vertex is an array of animated channels. Step advances them, BuildVertices turns
 * them into a vertex buffer, Bounds works out the enclosing quad and Draw issues the calls. Dirty
 * marks pass the need for a rebuild from one stage to the next. CqDOPr3 wraps the node as a
 * display object and lends it its flags word for the duration of a step.
 */
#include "display/CqDOPr3.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDOTable.h"
#include "display/CqDisp.h"
#include "display/vertex.h"
#include "platform/d3dx/matrixstack.h"

namespace {

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

const Camera3D& DefaultCamera() { return DefaultCameraOf<CqPrim3D>(); }

bool IsTriangles(int32_t type) {
    int32_t t = type & 0xFF;
    return t >= 4 && t <= 6;  // list, strip, fan
}

}  // namespace

// The low byte of type selects the primitive. Seven vertices give 2 triangles as a list and 5 as a
// strip or fan; a strip of one vertex would give -1, which the clamp turns into 0 so that Draw
// skips it.
int32_t CqPrim3D::PrimitiveCount(int32_t type, int32_t n) {
    int32_t c;
    switch (type & 0xFF) {
    case D3DPT_POINTLIST: c = n; break;
    case D3DPT_LINELIST: c = n / 2; break;
    case D3DPT_LINESTRIP: c = n - 1; break;
    case D3DPT_TRIANGLELIST: c = n / 3; break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: c = n - 2; break;
    default: c = 0; break;
    }
    return std::max(c, 0);
}

CqPrim3D::CqPrim3D() {
    DefaultCamera();
    vertices_ = new CqTweenArray;
}

CqPrim3D::~CqPrim3D() { vb_.Release(); }

bool CqPrim3D::DevRestore(int mode) {
    vb_.DevRestore(mode);
    verticesDirty_ = matrixDirty_ = 1;
    return true;
}

void CqPrim3D::Setup(int32_t imageId, const float* values, int32_t count, int32_t type, const float* position,
                     const float* scale, float* rotation) {
    // NUM_ANY keeps the images already set; another id goes to both the front and the back.
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    TweenAll(values, nullptr, PRIM3D_CHANNELS, count, 1, 0);
    type_ = type;
    TweenPosition(position, nullptr, nullptr, nullptr, 1, 0);
    TweenScale(scale, nullptr, nullptr, nullptr, 1, 0);
    TweenRotation(rotation, nullptr, nullptr, nullptr, 1, 0);
    verticesDirty_ = matrixDirty_ = 1;
}

void CqPrim3D::TweenAll(const float* from, const float* to, int32_t channels, int32_t count, int32_t frames,
                        uint32_t mode) {
    // The vertex build reads nine channels: a list of fewer is not taken.
    if (channels < PRIM3D_CHANNELS) return;
    // A refused list leaves a count of 0, which BuildVertices answers by making the node
    // undrawable.
    count_ = TweenVertices(from, to, channels, count, frames, mode) ? vertices_->GetCount() : 0;
    verticesDirty_ = matrixDirty_ = 1;
}

// A paused node skips the animation and the rebuild but is still drawn from the buffer it has.
// drawable_ starts at 1 on each running step and is cleared by a failed build.
void CqPrim3D::Step() {
    if (!(flags_ & MF_RUN)) return;
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        if ((flags_ & MF_RECTS) && vertices_) {
            bool running = false;
            // The loop does not stop at the first running track, because each one must advance in
            // this step. MF_RECTS goes once none is running.
            for (int32_t i = 0; i < count_; ++i)
                if (CqTween* t = vertices_->Get(i)) running |= t->Step();
            if (!running) flags_ &= ~MF_RECTS;
            verticesDirty_ = matrixDirty_ = 1;
        }
        // Taken after the vertex loop, so a run that has just ended is not brought back when the
        // flag is restored.
        uint32_t keep = flags_ & MF_RECTS;
        flags_ &= ~MF_RECTS;  // the shared step would read the rectangle tracks
        uint32_t dirty = 0;
        bool visible = StepTracks(&dirty);
        flags_ |= keep;
        if (dirty & MD_GEOMETRY) verticesDirty_ = 1;
        if (dirty & MD_TRANSFORM) matrixDirty_ = 1;
        // An invisible node leaves before the build with its dirty marks still set, so the work is
        // done once it shows again.
        if (!visible) return;
        BuildVertices(false);
        UpdateWorld(false);
    }
    Bounds(false);
    Draw(false);
}

// The failure exits leave verticesDirty_ set, so the next unpaused, visible step tries again.
void CqPrim3D::BuildVertices(bool force) {
    if (!verticesDirty_ && !force) return;
    int32_t n = count_;
    if (n < 1 || !vertices_ || vertices_->GetCount() < n) {
        drawable_ = 0;
        return;
    }
    // The buffer has room for two sets of n vertices, front and back, even when there is no second
    // image. It is made anew only when the vertex count changes.
    if (!vb_.Buffer() || vb_.Count() != 2 * n) {
        if (!vb_.Create(FVF_3D, STRIDE_3D, 2 * n)) {
            drawable_ = 0;
            return;
        }
    }
    float c[4];
    BaseColour(c);
    float w, h;
    TextureSize(&w, &h);
    std::vector<Vertex3D> v(2 * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        float x[32];
        vertices_->Get(i)->Get(x);
        // Channels 3 to 6 are a colour scaled by the node's base colour, with 255 as one: 128
        // under a base of 255 stays 128, and under 0 it becomes 0.
        float col[4] = {x[3] * c[0] / 255.0f, x[4] * c[1] / 255.0f, x[5] * c[2] / 255.0f, x[6] * c[3] / 255.0f};
        uint32_t diffuse = 0;
        PackColors(col, &diffuse, nullptr);
        // Channels 7 and 8 are texture positions in texels, divided by the texture size: 64 on a
        // 128 wide texture gives 0.5. The front normal points to -z.
        v[i] = Vertex3D{x[0], x[1], x[2], 0, 0, -1, diffuse, x[7] / w, x[8] / h};
    }
    int32_t count = n;
    if (flags_ & MF_SECOND_IMAGE) {
        // Back faces repeat the front vertices with the opposite normal, in an order that turns
        // the winding round. They start at index n, where Draw looks for them.
        auto back = [&](size_t to, size_t from) {
            v[to] = v[from];
            v[to].nz = 1.0f;
        };
        switch (type_ & 0xFF) {
        case D3DPT_TRIANGLELIST:
            for (int32_t k = 0; k < n / 3; ++k) {
                // Swapping the last two corners reverses a triangle: 0, 1, 2 becomes 0, 2, 1.
                back(n + 3 * k, 3 * k);
                back(n + 3 * k + 1, 3 * k + 2);
                back(n + 3 * k + 2, 3 * k + 1);
            }
            count = 2 * n;
            break;
        case D3DPT_TRIANGLESTRIP:
            // The strip is written backwards: 0, 1, 2, 3 becomes 3, 2, 1, 0 at indices 4 to 7.
            for (int32_t i = 0; i < n; ++i) back(2 * n - 1 - i, i);
            count = 2 * n;
            break;
        case D3DPT_TRIANGLEFAN:
            // The centre must stay first in a fan, so only the rim is reversed: 0, 1, 2, 3 becomes
            // 0, 3, 2, 1.
            back(n, 0);
            for (int32_t i = 1; i < n; ++i) back(2 * n - i, i);
            count = 2 * n;
            break;
        default: break;
        }
    }
    void* data = nullptr;
    if (!vb_.Lock(0, count, &data, 0)) {
        drawable_ = 0;
        return;
    }
    std::memcpy(data, v.data(), static_cast<size_t>(count) * sizeof(Vertex3D));
    vb_.Unlock();
    // Tells Bounds that the quads no longer match the vertices.
    changed_ = 1;
    verticesDirty_ = 0;
}

// Finds the screen rectangle around the projected vertices and stores its corners in screen and
// world coordinates. Work is done only after a change, and only if MF_KEEP_QUADS asks for the
// quads.
void CqPrim3D::Bounds(bool force) {
    if ((!changed_ && !force) || !(flags_ & MF_KEEP_QUADS) || !vb_.Buffer() || !drawable_) {
        changed_ = 0;
        return;
    }
    changed_ = 0;
    Camera3D camera;
    if (!BindCamera(cameraId, DefaultCamera(), &camera)) return;
    void* data = nullptr;
    // The front vertices are enough, since the back ones have the same positions.
    if (!vb_.Lock(0, count_, &data, 0)) return;
    std::vector<Vertex3D> v(static_cast<size_t>(count_));
    std::memcpy(v.data(), data, v.size() * sizeof(Vertex3D));
    vb_.Unlock();
    D3DVIEWPORT8 viewport = ScreenViewport();
    float minX = 0, minY = 0, maxX = 0, maxY = 0, z0 = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        D3DXVECTOR3 p{v[i].x, v[i].y, v[i].z}, s;
        D3DXVec3Project(&s, &p, &viewport, &camera.projection, &camera.view, &world_);
        if (i == 0) {
            minX = maxX = s.x, minY = maxY = s.y, z0 = s.z;
        } else {
            minX = std::min(minX, s.x), maxX = std::max(maxX, s.x);
            minY = std::min(minY, s.y), maxY = std::max(maxY, s.y);
        }
    }
    // The corners run from minimum x and y through maximum x, all at the depth of the first
    // vertex.
    float corners[4][2] = {{minX, minY}, {maxX, minY}, {maxX, maxY}, {minX, maxY}};
    for (int k = 0; k < 4; ++k) {
        screenQuad_[4 * k] = TruncInt(corners[k][0]);
        screenQuad_[4 * k + 1] = TruncInt(corners[k][1]);
        screenQuad_[4 * k + 2] = TruncInt(z0);
        D3DXVECTOR3 s{corners[k][0], corners[k][1], z0}, o;
        D3DXVECTOR4 w{};
        // Unprojecting with the world matrix yields a point in the node's own space, so the matrix
        // is applied once more to reach world space. If the unprojection fails, the corner is
        // stored as zeros.
        if (D3DXVec3Unproject(&o, &s, &viewport, &camera.projection, &camera.view, &world_))
            D3DXVec3Transform(&w, &o, &world_);
        std::memcpy(&worldQuad_[4 * k], &w, sizeof w);
    }
}

void CqPrim3D::Draw(bool force) {
    if (!drawable_) return;
    IDirect3DDevice8* d = Device();
    if (!d || !vb_.Buffer() || count_ < 1) return;
    Camera3D camera;
    if (!BindCamera(cameraId, DefaultCamera(), &camera)) return;
    // Points and lines have no back: BuildVertices writes no second set for them, so none may be
    // drawn.
    bool back = (flags_ & MF_SECOND_IMAGE) && IsTriangles(type_);
    CqDOGr *front, *reverse;
    DrawImages(back, &front, &reverse);
    int32_t c = PrimitiveCount(type_, count_);
    bool lighting = (flags_ & MF_LIGHTING) != 0;
    auto type = static_cast<D3DPRIMITIVETYPE>(type_ & 0xFF);
    Begin3D(d, camera, world_, lighting, material_);
    d->SetStreamSource(0, vb_.Buffer(), STRIDE_3D);
    d->SetVertexShader(FVF_3D);
    if (c > 0) {
        d->SetTexture(0, front ? front->GetTexture() : nullptr);
        d->DrawPrimitive(type, 0, static_cast<UINT>(c));
        if (back) {
            d->SetTexture(0, reverse ? reverse->GetTexture() : nullptr);
            // A reversed strip of even length keeps the front's winding: its back is shown
            // by culling the other way for that draw.
            bool flip = type == D3DPT_TRIANGLESTRIP && count_ % 2 == 0;
            if (flip) d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
            // The back set begins at count_, not at three times the primitive count: a list of 7
            // vertices has its back at 7 although only 6 are drawn in front.
            d->DrawPrimitive(type, static_cast<UINT>(count_), static_cast<UINT>(c));
            if (flip) d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        }
    }
    End3D(d, camera, lighting);
}

CqDOPr3::CqDOPr3() : node_(new CqPrim3D) { node_->Init(this); }

CqDOPr3::~CqDOPr3() { delete node_; }

int32_t CqDOPr3::Message(int code, CqObjParam* b) {
    // Handled before the block test, because a step needs no block.
    if (code == OM_RUN) {
        if (flags_ & MF_DELETE) return 0;
        node_->SetFlags(flags_);
        node_->Step();
        flags_ = node_->GetFlags();
        return 1;
    }
    if (!b) return 1;
    switch (code) {
    case OM_CREATE:
        node_->Setup(b->arg[0], static_cast<const float*>(b->ptr[0]), b->arg[1], b->arg[2], b->vec[0], b->vec[1],
                     b->vec[2]);
        // The mask clears bits 24, 26 and 27 ahead of the creation flags and the type.
        flags_ = (flags_ & 0xF2FFFFFFu) | CreateFlags(b->arg[3]) | DK_PRIM3D;
        return 1;
    case 33: node_->cameraId = b->arg[0]; return 1;
    case 43:
        node_->CopyQuads(b->ptr[0], b->ptr[1]);
        return 1;
    case 46:
        node_->TweenAll(static_cast<const float*>(b->ptr[0]), static_cast<const float*>(b->ptr[1]), b->arg[0],
                        b->arg[1], b->arg[2], static_cast<uint32_t>(b->arg[3]));
        // Set even when TweenAll turns the list down; the next unpaused step clears it again if no
        // vertex track is running.
        flags_ |= MF_RECTS;
        return 1;
    case 39:
        node_->TweenColor(b->vec[0], b->vec[1], b->arg[0], static_cast<uint32_t>(b->arg[1]));
        flags_ |= MF_COLOR;
        return 1;
    case 48:
        node_->AnimMessage(code, b);
        return 1;
    case 32: case 36: case 37: case 38: case 40: case 41: case 42: case 49: case 50: case 54: case 56:
        // These messages may read or change flags in the node, so the word goes in before and
        // comes back after; the cases above set their bit here, and OM_RUN passes it on.
        node_->SetFlags(flags_);
        node_->AnimMessage(code, b);
        flags_ = node_->GetFlags();
        return 1;
    default: return 1;
    }
}
