/*
 * Draws a textured rectangle as a four-vertex strip, with four mirrored vertices after it when the
 * node has a second image. A running step takes the tracks, refreshes the matrix, writes the
 * corners, multiplies them by the matrix in the buffer and draws. BuildVertices sets
 * verticesBuilt_ and ApplyMatrix clears it, which keeps an unforced step from transforming the
 * same corners twice. The render states set here also serve CqPrim2D.
 */
#include "display/CqSprite2D.h"

#include <cstring>

#include "core/qgapp.h"
#include "display/CqDOGr.h"
#include "display/CqDisp.h"
#include "display/vertex.h"

namespace {

struct SpriteVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};
static_assert(sizeof(SpriteVertex) == SPRITE_STRIDE);

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

}  // namespace

void Set2DRenderStates(IDirect3DDevice8* d) {
    // Counter-clockwise triangles are culled, so of a front and a mirrored back just the side
    // facing the viewer shows.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    d->SetRenderState(D3DRS_ZENABLE, TRUE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With GREATEREQUAL below, pixels of alpha 0 are dropped and leave no depth behind.
    d->SetRenderState(D3DRS_ALPHAREF, 1);
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    // Stage 0 as a fresh device has it, whatever a 3D drawer left: the texture's alpha alone.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    // Vertex alpha plays no part in the blend, so a sprite's fade reaches the screen through the
    // capped pixels that BuildVertices prepares.
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
    d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

CqSprite2D::CqSprite2D() {
    // Room for both sides from the start, so a second image needs no new buffer.
    vb_.Create(SPRITE_FVF, SPRITE_STRIDE, 8);
    D3DXMatrixIdentity(&matrix_);
}

CqSprite2D::~CqSprite2D() = default;

bool CqSprite2D::DevRestore(int mode) {
    if (!vb_.DevRestore(mode)) return false;
    MarkDirty();
    return true;
}

void CqSpriteNode::Setup(int32_t imageId, const float* src, const float* dst, float depth) {
    // NUM_ANY leaves the current images; otherwise both sides get the same image.
    if (imageId != NUM_ANY) imageIds_[0] = imageIds_[1] = imageId;
    TweenRects(src, src, dst, dst, 1, 0);
    TweenZ(&depth, &depth, 1, 0);
    MarkDirty();
}

void CqSprite2D::Step(bool force) {
    if (!(flags_ & MF_RUN)) return;
    drawable_ = 1;
    if (!(flags_ & MF_PAUSE)) {
        uint32_t dirty = 0;
        bool visible = StepTracks(&dirty);
        if (dirty & MD_GEOMETRY) geometryDirty_ = 1;
        if (dirty & MD_TRANSFORM) transformDirty_ = 1;
        if (!visible) return;
        Transform(force);
        BuildVertices(force);
    }
    ApplyMatrix(force);
    Draw(force);
}

void CqSprite2D::Transform(bool force) {
    if (!transformDirty_ && !force) return;
    MakeScreenTransform(*this, &matrix_);
    // A new matrix needs untransformed corners, and ApplyMatrix has overwritten those in the
    // buffer.
    geometryDirty_ = 1;
    transformDirty_ = 0;
}

void CqSprite2D::BuildVertices(bool force) {
    if (!geometryDirty_ && !force) return;
    if (!src_ || !dst_ || !depth_) {
        drawable_ = 0;
        return;
    }
    float s[4], d[4], col[4] = {255, 255, 255, 255};
    src_->Get(s);
    dst_->Get(d);
    float z = depth_->Get(nullptr)[0];
    if (color_) color_->Get(col);
    if (flash_ && flash_->IsOn()) flash_->CtlGetValue(col);

    CqDOGr* image1 = Image(imageIds_[0]);
    CqDOGr* image2 = nullptr;
    // Looked up only when it differs from the first, so a shared image has its pixels capped once.
    if ((flags_ & MF_SECOND_IMAGE) && imageIds_[1] != imageIds_[0] && imageIds_[1] >= 0) image2 = Image(imageIds_[1]);
    // lastColor_ starts at 255, so a sprite that stays opaque leaves its pixels alone. Going from
    // 64 to 200 brings back what the lower cap took, because the cap starts from the backup.
    // lastColor_ is stored after the vertices are written, so a failed lock repeats the work.
    if (col[3] != lastColor_[3]) {
        // The sprite's alpha caps its images' own alpha, starting again from their backups.
        uint32_t cap = static_cast<uint32_t>(TruncInt(col[3])) & 0xFF;
        for (CqDOGr* image : {image1, image2}) {
            if (!image || !image->Pixels() || !image->Backup()) continue;
            GrRect all{0, 0, image->Width(), image->Height()};
            std::memcpy(image->Pixels(), image->Backup(), static_cast<size_t>(image->Width()) * image->Height() * 4);
            image->CapAlpha(image->Pixels(), all, image->Width(), cap);
        }
    }
    float w = 1.0f, h = 1.0f;
    if (image1) {
        // Texture coordinates count against the padded size: a 100-pixel image in a 128-pixel
        // texture ends at u = 100/128 = 0.78125.
        w = static_cast<float>(CqDOGr::RoundUpPow2(image1->Width()));
        h = static_cast<float>(CqDOGr::RoundUpPow2(image1->Height()));
        if (qgapp.Config.bTiSystem) s[1] += 0.1f;
    }
    uint32_t diffuse = 0;
    PackColors(col, &diffuse, nullptr);
    // Strip order: top left, top right, bottom left, bottom right.
    SpriteVertex v[8] = {
        {d[0], d[1], z, 1.0f, diffuse, s[0] / w, s[1] / h},
        {d[2], d[1], z, 1.0f, diffuse, s[2] / w, s[1] / h},
        {d[0], d[3], z, 1.0f, diffuse, s[0] / w, s[3] / h},
        {d[2], d[3], z, 1.0f, diffuse, s[2] / w, s[3] / h},
    };
    int32_t count = 4;
    if (flags_ & MF_SECOND_IMAGE) {
        // Left and right trade places, which reverses the winding, while each corner keeps its own
        // texture coordinates.
        v[4] = v[1];
        v[5] = v[0];
        v[6] = v[3];
        v[7] = v[2];
        count = 8;
    }
    void* data = nullptr;
    if (!vb_.Lock(0, count, &data, 0)) return;
    std::memcpy(data, v, sizeof(SpriteVertex) * static_cast<size_t>(count));
    vb_.Unlock();
    std::memcpy(lastColor_, col, sizeof lastColor_);
    verticesBuilt_ = 1;
    geometryDirty_ = 0;
}

void CqSprite2D::ApplyMatrix(bool force) {
    if ((!verticesBuilt_ && !force) || !drawable_) return;
    int32_t count = (flags_ & MF_SECOND_IMAGE) ? 8 : 4;
    void* data = nullptr;
    if (!vb_.Lock(0, count, &data, 0)) return;
    auto* v = static_cast<SpriteVertex*>(data);
    for (int32_t i = 0; i < count; ++i) {
        D3DXVECTOR3 p{v[i].x, v[i].y, v[i].z}, out;
        D3DXVec3TransformCoord(&out, &p, &matrix_);
        // out.z is dropped: the corner keeps the depth from the depth track whatever the matrix
        // does.
        v[i].x = out.x;
        v[i].y = out.y;
    }
    if (flags_ & MF_KEEP_QUADS) {
        for (int i = 0; i < 4; ++i) {
            screenQuad_[4 * i] = TruncInt(v[i].x);
            screenQuad_[4 * i + 1] = TruncInt(v[i].y);
            screenQuad_[4 * i + 2] = TruncInt(v[i].z);
        }
        // Corners round the rectangle: top left, top right, bottom right, bottom left.
        for (int k = 0; k < 4; ++k) std::swap(screenQuad_[8 + k], screenQuad_[12 + k]);
    }
    vb_.Unlock();
    verticesBuilt_ = 0;
}

void CqSprite2D::Draw(bool force) {
    if (!drawable_) return;
    IDirect3DDevice8* d = Device();
    if (!d || !vb_.Buffer()) return;
    CqDOGr *image1, *image2;
    DrawImages((flags_ & MF_SECOND_IMAGE) != 0, &image1, &image2);
    Set2DRenderStates(d);
    d->BeginScene();
    d->SetTexture(0, image1 ? image1->GetTexture() : nullptr);
    d->SetStreamSource(0, vb_.Buffer(), SPRITE_STRIDE);
    d->SetVertexShader(SPRITE_FVF);
    d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    if (flags_ & MF_SECOND_IMAGE) {
        d->SetTexture(0, image2 ? image2->GetTexture() : nullptr);
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    }
    d->EndScene();
}
