/*
 * Emulates DirectDraw 7 in plain memory: a surface is a byte array that blits, locks and flips
 * work on, and a primary surface is turned into ARGB and handed to the host window. A device
 * records the cooperative level and mode, and CreateSurface takes depth and primary size from
 * them, so those calls have to come first. Surfaces enter a shared set when made and leave it on
 * their last Release, which lets the test hook reach them. Objects start with one reference and
 * delete themselves at zero.
 */
#include "platform/ddraw/ddraw.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/host/host.h"
#include "platform/win32/user.h"
#include "platform/win32/ui_internal.h"

namespace {

// Holds plain pointers without references. NewSurface adds an entry and the final Release removes
// it, so the set never keeps a surface alive.
std::set<IDirectDrawSurface7*>& Surfaces() {
    static std::set<IDirectDrawSurface7*> all;
    return all;
}

bool Fails(const char* call) { return host::ShouldFail(call); }

RECT Whole(const IDirectDrawSurface7* s) { return RECT{0, 0, s->width, s->height}; }

// The right and bottom edges are exclusive, so right may equal the width. Empty and inverted
// rectangles fail, which lets callers index pixels without a further check.
bool Inside(const RECT& r, const IDirectDrawSurface7* s) {
    return r.left >= 0 && r.top >= 0 && r.right <= s->width && r.bottom <= s->height && r.left < r.right &&
           r.top < r.bottom;
}

// Puts the top five bits of each 5-6-5 channel at the top of its byte and leaves the low three
// bits zero: 0xf800 gives 0xfff80000 and 0xffff gives 0xfff8f8f8. At other depths the value is
// already 0xRRGGBB and just has its alpha byte set to 0xff.
uint32_t ToArgbPixel(uint32_t v, int bpp) {
    if (bpp == 16) {
        uint32_t r = (v >> 11) & 0x1f, g = (v >> 6) & 0x1f, b = v & 0x1f;
        return 0xff000000u | (r << 19) | (g << 11) | (b << 3);
    }
    return 0xff000000u | (v & 0xffffffu);
}

IDirectDrawSurface7* NewSurface(int32_t w, int32_t h, int bpp, DWORD caps) {
    auto* s = new IDirectDrawSurface7;
    s->width = w;
    s->height = h;
    s->bpp = bpp;
    s->pitch = w * (bpp / 8);
    s->bits.assign(size_t(s->pitch) * size_t(h), 0);
    s->caps = caps;
    Surfaces().insert(s);
    return s;
}

// Shows the part r of the primary (a window's primary holds its client area at the top left).
void ShowPrimary(const IDirectDrawSurface7* s, const RECT& r) {
    // The whole surface is converted even for a small r. The pointer then moves to r's first pixel
    // and the surface width is passed as the row length: at width 640 a rectangle at left 10, top
    // 2 starts at word 1290. r must lie inside the surface.
    std::vector<uint32_t> argb = s->ToArgb();
    const size_t at = size_t(r.top) * size_t(s->width) + size_t(r.left);
    win32::PresentWindowFrame(argb.data() + at, r.right - r.left, r.bottom - r.top, s->width);
}

}  // namespace

// ---- clipper

HRESULT IDirectDrawClipper::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}
ULONG IDirectDrawClipper::AddRef() { return ++refs_; }
ULONG IDirectDrawClipper::Release() {
    // The count is copied first because refs_ is gone after the delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT IDirectDrawClipper::SetClipList(const RGNDATA* data, DWORD) {
    // The old list goes before the new one is checked, so a null or rejected list leaves rects
    // empty, and Blt takes an empty list as no clipping.
    rects.clear();
    window = false;
    if (!data) return DD_OK;
    if (data->rdh.iType != RDH_RECTANGLES || data->rdh.nCount > 4096) return DDERR_INVALIDCLIPLIST;
    const auto* r = reinterpret_cast<const RECT*>(data->Buffer);
    for (DWORD i = 0; i < data->rdh.nCount; ++i) {
        RECT c;
        // Buffer is declared as a char array that continues past its end with nCount rectangles,
        // so each one is copied out as bytes.
        std::memcpy(&c, r + i, sizeof c);
        rects.push_back(c);
    }
    return DD_OK;
}

HRESULT IDirectDrawClipper::SetHWnd(DWORD, HWND hwnd) {
    rects.clear();
    window = hwnd != nullptr;
    return DD_OK;
}

// ---- surface

HRESULT IDirectDrawSurface7::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}
ULONG IDirectDrawSurface7::AddRef() { return ++refs_; }
ULONG IDirectDrawSurface7::Release() {
    ULONG n = --refs_;
    if (n == 0) {
        if (clipper) clipper->Release();
        if (back) {
            // The caller may still hold the back buffer through GetAttachedSurface. Clearing its
            // owner keeps it from pointing at the deleted primary.
            back->owner = nullptr;
            back->Release();
        }
        // Must happen before the delete, or LoseSurfaces would write through a dangling pointer.
        Surfaces().erase(this);
        delete this;
    }
    return n;
}

// Reads a pixel with its lowest byte first, without a range check, so callers must pass
// coordinates inside the surface.
uint32_t IDirectDrawSurface7::Get(int32_t x, int32_t y) const {
    const uint8_t* p = bits.data() + size_t(y) * size_t(pitch) + size_t(x) * size_t(bpp / 8);
    switch (bpp) {
        case 16: return uint32_t(p[0] | p[1] << 8);
        case 24: return uint32_t(p[0] | p[1] << 8 | p[2] << 16);
        // The top byte is widened to unsigned before the shift, as shifting a byte of 0x80 or more
        // left by 24 would overflow a signed int.
        default: return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
    }
}

void IDirectDrawSurface7::Put(int32_t x, int32_t y, uint32_t v) {
    uint8_t* p = bits.data() + size_t(y) * size_t(pitch) + size_t(x) * size_t(bpp / 8);
    // Mirrors Get: the low byte goes first and bits above the depth are dropped, so 0x12345678 at
    // 16 bits is stored as 78 56.
    for (int i = 0; i < bpp / 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::vector<uint32_t> IDirectDrawSurface7::ToArgb() const {
    std::vector<uint32_t> out(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) out[size_t(y) * size_t(width) + size_t(x)] = ToArgbPixel(Get(x, y), bpp);
    return out;
}

// Checks everything before it writes a pixel, then fills or copies once for each clip rectangle.
// The destination is cut to the clip and the surface, while scaling is still worked out from the
// uncut rectangles.
HRESULT IDirectDrawSurface7::Blt(const RECT* destRect, IDirectDrawSurface7* src, const RECT* srcRect, DWORD flags,
                                 DDBLTFX* fx) {
    if (lost || (src && src->lost)) return DDERR_SURFACELOST;
    if (locked_ || (src && src->locked_)) return DDERR_SURFACEBUSY;
    const RECT d = destRect ? *destRect : Whole(this);
    if (d.right <= d.left || d.bottom <= d.top) return DDERR_INVALIDRECT;
    // Without a clipper the destination must lie inside the surface.
    if (!clipper && !Inside(d, this)) return DDERR_INVALIDRECT;
    std::vector<RECT> clips;
    if (clipper && !clipper->rects.empty()) {
        clips = clipper->rects;
    } else {
        clips.push_back(Whole(this));
    }
    RECT s{};
    if (!(flags & DDBLT_COLORFILL)) {
        if (!src) return DDERR_INVALIDPARAMS;
        s = srcRect ? *srcRect : Whole(src);
        if (!Inside(s, src)) return DDERR_INVALIDRECT;
        // Pixels are copied as raw values with no format conversion, so both depths must match.
        if (src->bpp != bpp) return DDERR_INVALIDPARAMS;
    } else if (!fx) {
        return DDERR_INVALIDPARAMS;
    }
    const bool keyed = (flags & DDBLT_KEYSRC) && src && src->hasKey;
    // dw and dh are above zero after the check on d, so the divisions below are defined. 64 bits
    // keep offset times source size from overflowing.
    const int64_t dw = d.right - d.left, dh = d.bottom - d.top;
    const int64_t sw = s.right - s.left, sh = s.bottom - s.top;
    for (RECT c : clips) {
        // A clip that misses the destination or the surface ends up with left >= right or top >=
        // bottom, and the loops skip it.
        c.left = std::max({c.left, d.left, LONG(0)});
        c.top = std::max({c.top, d.top, LONG(0)});
        c.right = std::min({c.right, d.right, LONG(width)});
        c.bottom = std::min({c.bottom, d.bottom, LONG(height)});
        for (LONG y = c.top; y < c.bottom; ++y) {
            for (LONG x = c.left; x < c.right; ++x) {
                uint32_t v;
                if (flags & DDBLT_COLORFILL) {
                    v = fx->dwFillColor;
                } else {
                    // Nearest source pixel: pixel centres map onto each other.
                    const int32_t sx = int32_t(s.left + ((x - d.left) * sw) / dw);
                    // Offsets count from d and not from the clip, so clipping doesn't shift the
                    // picture. The division rounds down: a source 2 high drawn 4 high uses rows 0,
                    // 0, 1, 1, and one 4 high drawn 2 high uses rows 0 and 2.
                    const int32_t sy = int32_t(s.top + ((y - d.top) * sh) / dh);
                    v = src->Get(sx, sy);
                    // The key is compared with the raw surface value, both ends included, and a
                    // match leaves the destination pixel as it was.
                    if (keyed && v >= src->keyLow && v <= src->keyHigh) continue;
                }
                Put(x, y, v);
            }
        }
    }
    // A primary with a back buffer is shown by Flip instead.
    if ((caps & DDSCAPS_PRIMARYSURFACE) && !back) {
        // With a clipper d may reach past the surface, and ShowPrimary needs a rectangle within
        // it.
        const RECT shown{std::max(d.left, LONG(0)), std::max(d.top, LONG(0)), std::min(d.right, LONG(width)),
                         std::min(d.bottom, LONG(height))};
        if (shown.left < shown.right && shown.top < shown.bottom) ShowPrimary(this, shown);
    }
    return DD_OK;
}

HRESULT IDirectDrawSurface7::Flip(IDirectDrawSurface7*, DWORD) {
    if (!back) return DDERR_INVALIDOBJECT;
    if (lost || back->lost) return DDERR_SURFACELOST;
    // Exchanges the storage without copying pixels, so the old front picture becomes the back
    // buffer's. CreateSurface makes both with the same size and depth, which the swap depends on.
    bits.swap(back->bits);
    ShowPrimary(this, Whole(this));
    return DD_OK;
}

HRESULT IDirectDrawSurface7::GetAttachedSurface(DDSCAPS2* c, IDirectDrawSurface7** out) {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!c || !(c->dwCaps & DDSCAPS_BACKBUFFER) || !back) return DDERR_NOTFOUND;
    // The caller gets its own reference and must release it.
    back->AddRef();
    *out = back;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD, HANDLE) {
    if (!desc) return DDERR_INVALIDPARAMS;
    if (lost) return DDERR_SURFACELOST;
    if (locked_) return DDERR_SURFACEBUSY;
    if (rect && !Inside(*rect, this)) return DDERR_INVALIDRECT;
    // Zeroes the whole description, so lpSurface can only be set afterwards.
    GetSurfaceDesc(desc);
    uint8_t* p = bits.data();
    // The pointer goes to the rectangle's first pixel while lPitch stays that of the full surface.
    // With 32 bits and a pitch of 400, left 10 and top 2 give byte 840.
    if (rect) p += size_t(rect->top) * size_t(pitch) + size_t(rect->left) * size_t(bpp / 8);
    desc->lpSurface = p;
    locked_ = true;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::Unlock(RECT*) {
    locked_ = false;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::IsLost() { return lost ? DDERR_SURFACELOST : DD_OK; }

HRESULT IDirectDrawSurface7::Restore() {
    if (Fails("IDirectDrawSurface7::Restore")) return DDERR_GENERIC;
    // Clears the flag of this surface alone, so a primary and its back buffer each need a call
    // before Flip works again. The pixels don't come back and must be redrawn.
    lost = false;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::SetClipper(IDirectDrawClipper* c) {
    // The new reference is taken before the old one is dropped, so setting the same clipper again
    // can't delete it in between.
    if (c) c->AddRef();
    if (clipper) clipper->Release();
    clipper = c;
    return DD_OK;
}

HRESULT IDirectDrawSurface7::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (!(flags & DDCKEY_SRCBLT)) return DDERR_UNSUPPORTED;
    hasKey = key != nullptr;
    if (key) {
        keyLow = key->dwColorSpaceLowValue;
        // A high value below the low one is raised to it: low 5 and high 0 match just the value 5.
        // A null key turns keying off.
        keyHigh = std::max(key->dwColorSpaceLowValue, key->dwColorSpaceHighValue);
    }
    return DD_OK;
}

HRESULT IDirectDrawSurface7::GetSurfaceDesc(DDSURFACEDESC2* desc) {
    if (!desc) return DDERR_INVALIDPARAMS;
    std::memset(desc, 0, sizeof *desc);
    desc->dwSize = sizeof *desc;
    desc->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
    desc->dwWidth = DWORD(width);
    desc->dwHeight = DWORD(height);
    desc->lPitch = pitch;
    desc->ddsCaps.dwCaps = caps;
    desc->ddpfPixelFormat.dwSize = sizeof desc->ddpfPixelFormat;
    desc->ddpfPixelFormat.dwRGBBitCount = DWORD(bpp);
    if (bpp == 16) {
        desc->ddpfPixelFormat.dwRBitMask = 0xf800;
        desc->ddpfPixelFormat.dwGBitMask = 0x07e0;
        desc->ddpfPixelFormat.dwBBitMask = 0x001f;
    } else {
        desc->ddpfPixelFormat.dwRBitMask = 0xff0000;
        desc->ddpfPixelFormat.dwGBitMask = 0x00ff00;
        desc->ddpfPixelFormat.dwBBitMask = 0x0000ff;
    }
    return DD_OK;
}

// ---- device

HRESULT IDirectDraw7::QueryInterface(REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}
ULONG IDirectDraw7::AddRef() { return ++refs_; }
ULONG IDirectDraw7::Release() {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

HRESULT IDirectDraw7::SetCooperativeLevel(HWND hwnd, DWORD flags) {
    if (Fails("IDirectDraw7::SetCooperativeLevel")) return DDERR_GENERIC;
    // Kept for SetDisplayMode, which refuses to run without the exclusive bit.
    level = flags;
    // A full-screen level covers the desktop with the window (the program places it again
    // when windowed).
    if ((flags & DDSCL_FULLSCREEN) && hwnd) {
        const host::Rect d = host::Current().GetDesktop();
        SetWindowPos(hwnd, nullptr, d.x, d.y, d.w, d.h, SWP_NOZORDER);
    }
    return DD_OK;
}

HRESULT IDirectDraw7::SetDisplayMode(DWORD width, DWORD height, DWORD depth, DWORD, DWORD) {
    if (Fails("IDirectDraw7::SetDisplayMode")) return DDERR_GENERIC;
    if (!(level & DDSCL_EXCLUSIVE)) return DDERR_INVALIDPARAMS;
    // With this limit and 4 bytes a pixel, a surface takes at most 8192 * 32768 = 268435456 bytes,
    // so its pitch and size fit their types.
    if (width == 0 || height == 0 || width > 8192 || height > 8192) return DDERR_INVALIDPARAMS;
    if (depth != 16 && depth != 24 && depth != 32) return DDERR_UNSUPPORTED;
    // Just records the mode. Existing surfaces keep their size and depth, and later CreateSurface
    // calls use the new values.
    bpp = int32_t(depth);
    modeW = int32_t(width);
    modeH = int32_t(height);
    return DD_OK;
}

HRESULT IDirectDraw7::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, IUnknown* outer) {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (!desc || outer) return DDERR_INVALIDPARAMS;
    const DWORD caps = (desc->dwFlags & DDSD_CAPS) ? desc->ddsCaps.dwCaps : 0;
    if (caps & DDSCAPS_PRIMARYSURFACE) {
        if (Fails("IDirectDraw7::CreateSurface(Primary)")) return DDERR_GENERIC;
        const host::Rect screen = host::Current().GetDesktop();
        // A primary takes its size from the mode, or from the desktop before a mode is set; the
        // description's width and height are ignored.
        int32_t w = modeW > 0 ? modeW : screen.w, h = modeH > 0 ? modeH : screen.h;
        auto* primary = NewSurface(w, h, bpp, caps);
        if ((caps & DDSCAPS_FLIP) && (desc->dwFlags & DDSD_BACKBUFFERCOUNT) && desc->dwBackBufferCount > 0) {
            // One back buffer is made whatever count above zero was asked for. Its first reference
            // belongs to the primary, which drops it in Release.
            primary->back = NewSurface(w, h, bpp, DDSCAPS_BACKBUFFER);
            primary->back->owner = primary;
        }
        *out = primary;
        return DD_OK;
    }
    if (Fails("IDirectDraw7::CreateSurface")) return DDERR_OUTOFMEMORY;
    if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    if (desc->dwWidth == 0 || desc->dwHeight == 0 || desc->dwWidth > 8192 || desc->dwHeight > 8192)
        return DDERR_INVALIDPARAMS;
    *out = NewSurface(int32_t(desc->dwWidth), int32_t(desc->dwHeight), bpp, caps);
    return DD_OK;
}

HRESULT IDirectDraw7::CreateClipper(DWORD, IDirectDrawClipper** out, IUnknown* outer) {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (outer) return DDERR_INVALIDPARAMS;
    if (Fails("IDirectDraw7::CreateClipper")) return DDERR_OUTOFMEMORY;
    *out = new IDirectDrawClipper;
    return DD_OK;
}

HRESULT IDirectDraw7::FlipToGDISurface() { return DD_OK; }
HRESULT IDirectDraw7::WaitForVerticalBlank(DWORD, HANDLE) { return DD_OK; }

HRESULT DirectDrawCreateEx(GUID*, void** out, REFIID iid, IUnknown* outer) {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!(iid == IID_IDirectDraw7)) return E_NOINTERFACE;
    if (Fails("DirectDrawCreateEx")) return DDERR_GENERIC;
    auto* dd = new IDirectDraw7;
    const int depth = host::Current().GetDesktopBpp();
    // NewSurface and the pixel code handle 16, 24 and 32 bits, so another desktop depth falls back
    // to 32.
    dd->bpp = (depth == 16 || depth == 24) ? depth : 32;
    *out = dd;
    return DD_OK;
}

namespace ddraw::test {
void LoseSurfaces() {
    // Back buffers are in the set too, so Flip fails until both surfaces are restored.
    for (IDirectDrawSurface7* s : Surfaces()) {
        s->lost = true;
        std::fill(s->bits.begin(), s->bits.end(), uint8_t(0));
    }
}
}  // namespace ddraw::test
