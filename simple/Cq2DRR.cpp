/*
 * Draws a sprite as a plain rectangle blit, with colour, flash and alpha worked into the image's
 * pixels beforehand. Step runs the stages of a frame: the tracks raise dirty flags, Transform
 * rebuilds the matrix, UpdateColor rewrites pixels from the image's backup, UpdateTransform turns
 * the destination into screen corners, and Render blits between two of them. The order matters,
 * since the first two stages raise cornersPending_ for the third, and Render uses the corners and
 * pixels left by the others. The pixels belong to the image object, found by id, and not to the
 * sprite.
 */
#include "simple/Cq2DRR.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "display/vertex.h"
#include "simple/CqDOGrS.h"
#include "simple/CqDrw.h"
#include "simple/display_simple.h"
#include "simple/pixels.h"

namespace {

struct BltError {
    HRESULT result;
    const char* text;
};

// Render searches this table by result; a failure that is not listed raises no message.
constexpr BltError kBltErrors[] = {
    {DDERR_WASSTILLDRAWING, "pddsd->Blt 'DDERR_WASSTILLDRAWING' (in Cq2DRR::Render)"},
    {DDERR_NOBLTHW, "pddsd->Blt 'DDERR_NOBLTHW' (in Cq2DRR::Render)"},
    {DDERR_NODDROPSHW, "pddsd->Blt 'DDERR_NODDROPSHW' (in Cq2DRR::Render)"},
    {DDERR_SURFACELOST, "pddsd->Blt 'DDERR_SURFACELOST' (in Cq2DRR::Render)"},
    {DDERR_SURFACEBUSY, "pddsd->Blt 'DDERR_SURFACEBUSY' (in Cq2DRR::Render)"},
    {DDERR_NOZBUFFERHW, "pddsd->Blt 'DDERR_NOZBUFFERHW' (in Cq2DRR::Render)"},
    {DDERR_NOSTRETCHHW, "pddsd->Blt 'DDERR_NOSTRETCHHW' (in Cq2DRR::Render)"},
    {DDERR_NOROTATIONHW, "pddsd->Blt 'DDERR_NOROTATIONHW' (in Cq2DRR::Render)"},
    {DDERR_NORASTEROPHW, "pddsd->Blt 'DDERR_NORASTEROPHW' (in Cq2DRR::Render)"},
    {DDERR_NOMIRRORHW, "pddsd->Blt 'DDERR_NOMIRRORHW' (in Cq2DRR::Render)"},
    {DDERR_NOCLIPLIST, "pddsd->Blt 'DDERR_NOCLIPLIST' (in Cq2DRR::Render)"},
    {DDERR_NOALPHAHW, "pddsd->Blt 'DDERR_NOALPHAHW' (in Cq2DRR::Render)"},
    {DDERR_INVALIDRECT, "pddsd->Blt 'DDERR_INVALIDRECT' (in Cq2DRR::Render)"},
    {DDERR_INVALIDOBJECT, "pddsd->Blt 'DDERR_INVALIDOBJECT' (in Cq2DRR::Render)"},
    {DDERR_INVALIDCLIPLIST, "pddsd->Blt 'DDERR_INVALIDCLIPLIST' (in Cq2DRR::Render)"},
    {DDERR_INVALIDPARAMS, "pddsd->Blt 'DDERR_INVALIDPARAMS' (in Cq2DRR::Render)"},
    {DDERR_UNSUPPORTED, "pddsd->Blt 'DDERR_UNSUPPORTED' (in Cq2DRR::Render)"},
    {DDERR_GENERIC, "pddsd->Blt 'DDERR_GENERIC' (in Cq2DRR::Render)"},
};

GrRect RectOf(const float* v) { return GrRect{TruncInt(v[0]), TruncInt(v[1]), TruncInt(v[2]), TruncInt(v[3])}; }

// The rectangle of the backup copied over the working pixels.
void FromBackup(CqDOGrS* image, const GrRect& s) {
    image->Blt(image->Backup(), s, image->Width(), image->Pixels(), s, image->Width(), 0);
}

// An empty rectangle counts as outside, so callers need no separate test for it.
bool Inside(const GrRect& r, int32_t w, int32_t h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && !IsEmpty(r);
}

}  // namespace

Cq2DRR::Cq2DRR() { D3DXMatrixIdentity(&matrix_); }

// Gives null for a negative id or when there is no display, so each caller tests the result.
CqDOGrS* Cq2DRR::ImageAt(int32_t id) const {
    return id >= 0 && qgapp.pDisp ? CqDOGrS::Of(qgapp.pDisp->GetObject(id)) : nullptr;
}

void Cq2DRR::Step(bool force) {
    if (!(flags_ & MF_RUN)) return;
    // Set afresh for each step; UpdateColor clears it again when a needed track is missing.
    drawable_ = 1;
    // A paused sprite skips the tracks and the pixel work but is still drawn, from its last
    // corners.
    if (!(flags_ & MF_PAUSE)) {
        uint32_t dirty = 0;
        const bool visible = StepTracks(&dirty);
        if (dirty & MD_GEOMETRY) geometryDirty_ = 1;
        if (dirty & MD_TRANSFORM) transformDirty_ = 1;
        // The dirty flags are already stored in members, so changes made while hidden are applied
        // once the sprite shows again.
        if (!visible) return;
        Transform(force);
        UpdateColor(force);
    }
    UpdateTransform(force);
    Render(force);
}

void Cq2DRR::Transform(bool force) {
    if (!transformDirty_ && !force) return;
    MakeScreenTransform(*this, &matrix_);
    cornersPending_ = 1;
    transformDirty_ = 0;
}

void Cq2DRR::UpdateColor(bool force) {
    if (!geometryDirty_ && !force) return;
    if (!src_ || !dst_ || !depth_) {
        // geometryDirty_ stays set here, so the next running step comes back to this test and
        // clears drawable_ again.
        drawable_ = 0;
        return;
    }
    float s4[4], col[4] = {255, 255, 255, 255}, f[4] = {};
    src_->Get(s4);
    const GrRect s = RectOf(s4);
    if (color_) color_->Get(col);
    if (flash_ && flash_->IsOn()) flash_->CtlGetValue(f);

    CqDOGrS* images[2] = {ImageAt(imageIds_[0]), nullptr};
    // When both sides use the same image it is taken once, so the same pixels are not worked on
    // twice.
    if ((flags_ & MF_SECOND_IMAGE) && imageIds_[1] != imageIds_[0]) images[1] = ImageAt(imageIds_[1]);
    const bool flashSame = std::memcmp(f, lastFlash_, sizeof f) == 0;
    const bool flashOff = f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 0;
    for (CqDOGrS* image : images) {
        if (!image || !image->Pixels() || !image->Backup()) continue;
        const int32_t w = image->Width();
        // A changed flash takes over the whole rectangle and skips the colour and alpha steps.
        // With the flash off, f is all zero, and the backup brings the picture back.
        if (!flashSame) {
            if (flashOff) {
                FromBackup(image, s);
            } else {
                auto channel = [](float v) { return uint32_t(std::clamp(TruncInt(v), 0, 255)); };
                // Channels are clamped and then packed as red, green, blue: 255, 128, 0 gives
                // 0xFF8000. f[3] does not enter the fill.
                image->FillRectKeepAlpha(image->Pixels(), s, w, channel(f[0]) << 16 | channel(f[1]) << 8 | channel(f[2]));
            }
            continue;
        }
        bool copied = false;
        if (col[0] != lastColor_[0] || col[1] != lastColor_[1] || col[2] != lastColor_[2]) {
            // Colour darkens by subtraction from the backup's pixels.
            FromBackup(image, s);
            // The offsets are zero or negative for values up to 255: 200 gives -55. Starting from
            // the backup keeps them from adding up, so going from 200 to 180 subtracts 75 and not
            // 55 + 75.
            const RECT r{s.left, s.top, s.right, s.bottom};
            ColorOffsetRect(image->Pixels(), w, image->Height(), r, w, TruncInt(col[0]) - 255, TruncInt(col[1]) - 255,
                            TruncInt(col[2]) - 255);
            copied = true;
        }
        if (col[3] != lastColor_[3]) {
            // A second copy from the backup would wipe out the darkening just done.
            if (!copied) FromBackup(image, s);
            image->CapAlpha(image->Pixels(), s, w, uint32_t(std::clamp(TruncInt(col[3]), 0, 255)));
            MergeTarget(image);
        }
        image->SetAttr(image->GetAttr() | GR_DIRTY);
    }
    std::memcpy(lastColor_, col, sizeof lastColor_);
    std::memcpy(lastFlash_, f, sizeof lastFlash_);
    geometryDirty_ = 0;
    // The destination rectangle may have moved with the rest.
    cornersPending_ = 1;
}

void Cq2DRR::MergeTarget(CqDOGrS* image) {
    CqDrw* device = SimpleDisplayDevice();
    if (!device || !src_ || !dst_ || qgapp.nScreenW < 1 || qgapp.nScreenH < 1) return;
    float s4[4], d4[4];
    src_->Get(s4);
    dst_->Get(d4);
    const GrRect s = RectOf(s4), d = RectOf(d4);
    // The merge pairs pixels one to one, so both rectangles must lie fully inside their surfaces
    // and have equal size. A scaled or partly off-screen sprite leaves here with its pixels
    // unmerged.
    if (!Inside(d, qgapp.nScreenW, qgapp.nScreenH) || !Inside(s, image->Width(), image->Height()) ||
        d.right - d.left != s.right - s.left || d.bottom - d.top != s.bottom - s.top)
        return;
    std::vector<uint32_t> screen(size_t(qgapp.nScreenW) * size_t(qgapp.nScreenH));
    if (!device->GetTargetImage(screen.data(), 1)) return;
    for (int32_t y = s.top; y < s.bottom; ++y) {
        uint32_t* p = image->Pixels() + int64_t(y) * image->Width();
        // Shifted so that the image column x can index both rows: with s.left = 10 and d.left =
        // 100 the shift is 90, and under[10] is screen column 100.
        const uint32_t* under = screen.data() + int64_t(d.top + y - s.top) * qgapp.nScreenW + (d.left - s.left);
        for (int32_t x = s.left; x < s.right; ++x) {
            const uint32_t a = p[x] >> 24;
            if (a == 0) {
                p[x] = 0;
            } else if (a != 255) {
                uint32_t out = 0xFF000000u;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const uint32_t sc = (under[x] >> shift) & 0xFF, pc = (p[x] >> shift) & 0xFF;
                    // The weights add up to 255 but the sum is divided by 256, so results come out
                    // slightly dark: a = 128 over 100 with 200 gives 38300 / 256 = 149. The result
                    // is stored opaque, as the background is now part of it.
                    out |= ((sc * (255 - a) + pc * a) / 256) << shift;
                }
                p[x] = out;
            }
        }
    }
}

void Cq2DRR::UpdateTransform(bool force) {
    // force does not override drawable_ here; the corners then stay pending for a later step.
    if ((!cornersPending_ && !force) || !drawable_ || !dst_) return;
    float d[4];
    dst_->Get(d);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    int32_t x0, y0, x1, y1;
    if (std::memcmp(&matrix_, &identity, sizeof identity) == 0) {
        x0 = TruncInt(d[0]), y0 = TruncInt(d[1]), x1 = TruncInt(d[2]), y1 = TruncInt(d[3]);
    } else {
        // Only two opposite corners are transformed, so the result is an upright rectangle
        // whatever the matrix does. A sprite turned over shows as x0 > x1 or y0 > y1, which Render
        // looks for.
        D3DXVECTOR3 a{d[0], d[1], 0}, b{d[2], d[3], 0}, ta, tb;
        D3DXVec3TransformCoord(&ta, &a, &matrix_);
        D3DXVec3TransformCoord(&tb, &b, &matrix_);
        x0 = TruncInt(ta.x), y0 = TruncInt(ta.y), x1 = TruncInt(tb.x), y1 = TruncInt(tb.y);
    }
    // Four values are kept per corner, of which the first two are set here. Corners 0 and 3 are
    // opposite, so Render reads elements 0, 1, 12 and 13.
    const int32_t corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    for (int i = 0; i < 4; ++i) {
        screenQuad_[4 * i] = corners[i][0];
        screenQuad_[4 * i + 1] = corners[i][1];
    }
    cornersPending_ = 0;
}

void Cq2DRR::Render(bool force) {
    if ((!drawable_ && !force) || !src_) return;
    CqDOGrS* image1 = ImageAt(imageIds_[0]);
    CqDOGrS* image2 = nullptr;
    if (flags_ & MF_SECOND_IMAGE) image2 = imageIds_[1] == imageIds_[0] ? image1 : ImageAt(imageIds_[1]);
    // Both images are purged, including the one that is not drawn this time.
    for (CqDOGrS* image : {image1, image2})
        if (image) image->PurgeBuffer(nullptr, false);

    float s4[4];
    src_->Get(s4);
    GrRect dest{screenQuad_[0], screenQuad_[1], screenQuad_[12], screenQuad_[13]};
    bool turned = false;
    // Each swap puts the edges in order and flips the side. x from 300 to 100 becomes 100 to 300
    // with the back showing; swaps on both axes are a half turn in the plane and show the front
    // again.
    if (dest.right < dest.left) std::swap(dest.left, dest.right), turned = !turned;
    if (dest.bottom < dest.top) std::swap(dest.top, dest.bottom), turned = !turned;
    // A sprite seen edge-on has no width or height and leaves nothing to blit.
    if (dest.right == dest.left || dest.bottom == dest.top) return;
    // Turned over, the second image shows; the picture is never mirrored.
    CqDOGrS* image = turned ? image2 : image1;
    // Without MF_SECOND_IMAGE there is no back image, so a sprite turned over draws nothing.
    if (!image || !image->DDSurface()) return;
    const HRESULT hr = CqDOGrS::BlitToScreen(image, RectOf(s4), dest);
    if (SUCCEEDED(hr)) return;
    for (const BltError& e : kBltErrors)
        if (e.result == hr) ErrorBox("%s", e.text);
}
