/*
 * Keeps a DirectDraw surface in step with the ARGB words in pixels_ and blits it to the device's
 * drawing surface. CreateCopy makes the surface with its clipper, colour key and clip list;
 * PurgeBuffer then uploads the words and FeedbackBuffer reads them back, both through the locked
 * loop in EachSurfacePixel. GR_DIRTY in attr_ marks words newer than the surface. Around a device
 * reset DevInvalidate drops the surface and DevRestore rebuilds it from pixels_, which must still
 * be there.
 */
#include "simple/CqDOGrS.h"

#include <algorithm>
#include <cstring>

#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDOTable.h"
#include "display/CqDisp.h"
#include "simple/CqDrw.h"
#include "simple/display_simple.h"
#include "simple/pixels.h"

namespace {

RGNDATAHEADER* Header(uint8_t* block) { return reinterpret_cast<RGNDATAHEADER*>(block); }

// Null without a running CqDrw, so callers test the result before creating anything.
IDirectDraw7* DirectDraw() {
    CqDrw* d = SimpleDisplayDevice();
    return d ? d->m_pDD : nullptr;
}

// Lowest byte first, one byte at a time, so a 3-byte pixel is read without touching its neighbour:
// bytes 21 00 (hex) give 0x0021.
uint32_t ReadValue(const uint8_t* p, int32_t bytes) {
    uint32_t v = 0;
    for (int32_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void WriteValue(uint8_t* p, int32_t bytes, uint32_t v) {
    for (int32_t i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// These header fields stay constant; SetClipRects fills in the count and size for each list.
CqDOGrS::CqDOGrS() {
    Header(region_)->dwSize = sizeof(RGNDATAHEADER);
    Header(region_)->iType = RDH_RECTANGLES;
}

CqDOGrS::~CqDOGrS() { ReleaseSurface(); }

// The kind bits are compared first, so objects of another kind, like null, give null without the
// cast.
CqDOGrS* CqDOGrS::Of(CqObj* object) {
    if (!object || (object->GetFlags() & DK_KIND_MASK) != DK_IMAGE) return nullptr;
    return dynamic_cast<CqDOGrS*>(object);
}

// Nothing is uploaded here: words changed since the last PurgeBuffer are missing from the blit.
HRESULT CqDOGrS::BlitToScreen(CqDOGr* image, const GrRect& s, const GrRect& d) {
    CqDOGrS* g = Of(image);
    CqDrw* device = SimpleDisplayDevice();
    if (!g || !g->surface_ || !device || !device->m_pDDSBuff) return DDERR_INVALIDOBJECT;
    RECT src{s.left, s.top, s.right, s.bottom}, dst{d.left, d.top, d.right, d.bottom};
    return device->m_pDDSBuff->Blt(&dst, g->surface_, &src, DDBLT_KEYSRC | DDBLT_WAIT, nullptr);
}

// Overwrites surface_ and clipper_ without releasing them, so both must be null on entry. No pixel
// format is requested, so the surface takes the display's, and the pixel loop has to ask for the
// bit count at each lock.
bool CqDOGrS::CreateSurface(int32_t width, int32_t height, uint32_t attr) {
    IDirectDraw7* dd = DirectDraw();
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    desc.dwWidth = DWORD(width);
    desc.dwHeight = DWORD(height);
    desc.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    // Kinds other than these two leave the choice of memory to DirectDraw.
    if ((attr & GR_TEXKIND_MASK) == 4) desc.ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
    if ((attr & GR_TEXKIND_MASK) == 8) desc.ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
    if (!dd || FAILED(dd->CreateSurface(&desc, &surface_, nullptr))) {
        surface_ = nullptr;
        ErrorBox("CreateSurface failed (in CqDOGr::CreateSurface)");
        return false;
    }
    if (FAILED(dd->CreateClipper(0, &clipper_, nullptr))) {
        clipper_ = nullptr;
        ErrorBox("CreateClipper failed (in CqDOGr::CreateSurface)");
        // The surface goes too, so the object ends up with both surface and clipper or with
        // neither.
        ReleaseSurface();
        return false;
    }
    return true;
}

bool CqDOGrS::CreateCopy(int32_t width, int32_t height, uint32_t attr, const char* where) {
    const uint32_t copy = attr & GR_COPY_MASK;
    if (copy != GR_COPY_SURFACE && copy != GR_COPY_TEXTURE) return CqDOGr::CreateCopy(width, height, attr, where);
    if (!CreateSurface(width, height, attr)) {
        ErrorBox(copy == GR_COPY_SURFACE ? "CreateSurface failed (in CqDOGr::%s)\n" : "CreateTexture failed (in CqDOGr::%s)\n",
                 where);
        return false;
    }
    // Key 0 is the value ToDisplayPixel gives a pixel of alpha 0 at 16 bits, so such pixels are
    // skipped by keyed blits.
    SetColorKey(0);
    ClipToWhole();
    return true;
}

// The clipper is detached before its release so that the surface gives up its own reference. Both
// pointers end null, which lets the destructor run this again after Release.
void CqDOGrS::ReleaseSurface() {
    if (surface_) surface_->SetClipper(nullptr);
    if (clipper_) clipper_->Release();
    if (surface_) surface_->Release();
    clipper_ = nullptr;
    surface_ = nullptr;
}

void CqDOGrS::Release(bool all) {
    ReleaseSurface();
    CqDOGr::Release(all);
}

void CqDOGrS::DevInvalidate(int full) {
    if (full) Release(false);
}

// An image without pixels_ has nothing to rebuild from and counts as restored.
bool CqDOGrS::DevRestore(int full) {
    if (!full || !pixels_) return true;
    switch (attr_ & GR_COPY_MASK) {
    case GR_COPY_BITMAP:
        if (!CreateBitmap(Width(), Height())) {
            ErrorBox("CreateBitmap failed (in CqDOGr::DevRestore)\n");
            return false;
        }
        break;
    case GR_COPY_SURFACE:
    case GR_COPY_TEXTURE:
        if (!CreateSurface(Width(), Height(), attr_)) {
            ErrorBox("CreateSurface failed (in CqGrp::DevRestore)\n");
            return false;
        }
        SetColorKey(0);
        break;
    default: return true;
    }
    // Forced, because the new surface is blank even when GR_DIRTY is clear.
    PurgeBuffer(nullptr, true);
    ClipToWhole();
    return true;
}

void CqDOGrS::ClipToWhole() {
    const RECT whole{0, 0, Width(), Height()};
    SetClipRects(&whole, 1);
}

void CqDOGrS::SetColorKey(uint32_t key) {
    if (!surface_) return;
    DDCOLORKEY k{key, key};
    if (FAILED(surface_->SetColorKey(DDCKEY_SRCBLT, &k))) ErrorBox("SetColorKey failed (in CqDOGr::SetColorKey)");
}

// The list is built in region_, whose 288 bytes are a 32-byte header and 16 rectangles of 16
// bytes. Two rectangles give nCount 2 and nRgnSize 32.
void CqDOGrS::SetClipRects(const RECT* rects, int32_t count) {
    // Only surfaces have clippers.
    if (count < 0 || count > GRS_MAX_CLIP_RECTS || !surface_ || !clipper_) return;
    if (!rects || count == 0) {
        surface_->SetClipper(nullptr);
        return;
    }
    RGNDATAHEADER* h = Header(region_);
    std::memcpy(region_ + sizeof(RGNDATAHEADER), rects, sizeof(RECT) * size_t(count));
    h->nCount = DWORD(count);
    h->nRgnSize = DWORD(count) * sizeof(RECT);
    clipper_->SetClipList(reinterpret_cast<const RGNDATA*>(region_), 0);
    surface_->SetClipper(clipper_);
}

// pixels_ is packed at Width() words a row, while surface rows lie lPitch bytes apart, which can
// be more than the pixels need. GR_DIRTY covers the whole image and is cleared whatever part rect
// names, so rect must take in everything that changed.
template <class Fn>
bool CqDOGrS::EachSurfacePixel(const GrRect* rect, Fn fn) {
    GrRect r = rect ? *rect : GrRect{0, 0, Width(), Height()};
    if (ClipToImage(&r)) {
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        if (FAILED(surface_->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
            ErrorBox("pSurface->Lock failed (in CqGrp::PurgeBuffer)\n");
            return false;
        }
        const int bpp = int(desc.ddpfPixelFormat.dwRGBBitCount);
        const int32_t bytes = bpp / 8;
        for (int32_t y = r.top; y < r.bottom; ++y) {
            auto* row = static_cast<uint8_t*>(desc.lpSurface) + int64_t(y) * desc.lPitch;
            for (int32_t x = r.left; x < r.right; ++x) fn(pixels_[int64_t(y) * Width() + x], row + int64_t(x) * bytes, bpp);
        }
        surface_->Unlock(nullptr);
    }
    attr_ &= ~GR_DIRTY;
    return true;
}

// False means that nothing was uploaded: the words were not dirty, there are none, or the lock
// failed.
bool CqDOGrS::PurgeBuffer(const GrRect* rect, bool force) {
    if (!surface_) return CqDOGr::PurgeBuffer(rect, force);
    if ((!force && !(attr_ & GR_DIRTY)) || !pixels_) return false;
    return EachSurfacePixel(rect, [](uint32_t& pixel, uint8_t* p, int bpp) {
        WriteValue(p, bpp / 8, ToDisplayPixel(pixel, bpp));
    });
}

// Overwrites words not yet uploaded. At 16 bits the low bits are lost on the round trip:
// 0xFF123456 comes back as 0xFF103050.
bool CqDOGrS::FeedbackBuffer(const GrRect* rect) {
    if (!surface_) return CqDOGr::FeedbackBuffer(rect);
    if (!pixels_) return false;
    return EachSurfacePixel(rect, [](uint32_t& pixel, uint8_t* p, int bpp) {
        pixel = FromDisplayPixel(ReadValue(p, bpp / 8), bpp);
    });
}

void CqDOGrS::FillRectKeepAlpha(uint32_t* buffer, const GrRect& rect, int32_t pitch, uint32_t colour) {
    if (!buffer) return;
    GrRect r = rect;
    // Only the image's own buffers have a known size to clip to; for another buffer the caller
    // must pass a rectangle that fits.
    if ((buffer == pixels_ || buffer == backup_) && !ClipToImage(&r)) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* p = buffer + int64_t(y) * pitch;
        // Word 0x80112233 filled with colour 0xFF00FF00 becomes 0x8000FF00.
        for (int32_t x = r.left; x < r.right; ++x) p[x] = (p[x] & 0xFF000000u) | (colour & 0x00FFFFFFu);
    }
    if (buffer == pixels_) attr_ |= GR_DIRTY;
}
