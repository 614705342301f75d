// DirectDraw 7: memory surfaces in the desktop's pixel format, clippers with clip lists, blits
// with colour fill and source colour keys, flip, lock, and surface loss. The primary surface
// shows on the host window: by Flip in full screen, by every blit onto it in a window.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/win32/types.h"
#include "platform/win32/unknwn.h"

#define DD_OK S_OK
#define MAKE_DDHRESULT(code) ((HRESULT)(0x88760000u | (code)))
#define DDERR_GENERIC E_FAIL
#define DDERR_INVALIDPARAMS E_INVALIDARG
#define DDERR_UNSUPPORTED E_NOTIMPL
#define DDERR_OUTOFMEMORY E_OUTOFMEMORY
#define DDERR_INVALIDOBJECT MAKE_DDHRESULT(130)
#define DDERR_INVALIDRECT MAKE_DDHRESULT(150)
#define DDERR_NOALPHAHW MAKE_DDHRESULT(180)
#define DDERR_NOBLTHW MAKE_DDHRESULT(575)
#define DDERR_NOCLIPLIST MAKE_DDHRESULT(205)
#define DDERR_INVALIDCLIPLIST MAKE_DDHRESULT(140)
#define DDERR_NODDROPSHW MAKE_DDHRESULT(585)
#define DDERR_NOMIRRORHW MAKE_DDHRESULT(295)
#define DDERR_NORASTEROPHW MAKE_DDHRESULT(320)
#define DDERR_NOROTATIONHW MAKE_DDHRESULT(330)
#define DDERR_NOSTRETCHHW MAKE_DDHRESULT(350)
#define DDERR_NOZBUFFERHW MAKE_DDHRESULT(395)
#define DDERR_SURFACEBUSY MAKE_DDHRESULT(430)
#define DDERR_SURFACELOST MAKE_DDHRESULT(450)
#define DDERR_WASSTILLDRAWING MAKE_DDHRESULT(540)
#define DDERR_NOTFOUND MAKE_DDHRESULT(255)
#define DDERR_NOCOLORKEY MAKE_DDHRESULT(215)

// Cooperative levels.
#define DDSCL_FULLSCREEN 0x00000001u
#define DDSCL_NORMAL 0x00000008u
#define DDSCL_EXCLUSIVE 0x00000010u
// Surface description fields.
#define DDSD_CAPS 0x00000001u
#define DDSD_HEIGHT 0x00000002u
#define DDSD_WIDTH 0x00000004u
#define DDSD_PITCH 0x00000008u
#define DDSD_BACKBUFFERCOUNT 0x00000020u
#define DDSD_PIXELFORMAT 0x00001000u
// Surface caps.
#define DDSCAPS_BACKBUFFER 0x00000004u
#define DDSCAPS_COMPLEX 0x00000008u
#define DDSCAPS_FLIP 0x00000010u
#define DDSCAPS_OFFSCREENPLAIN 0x00000040u
#define DDSCAPS_PRIMARYSURFACE 0x00000200u
#define DDSCAPS_SYSTEMMEMORY 0x00000800u
#define DDSCAPS_VIDEOMEMORY 0x00004000u
// Blits.
#define DDBLT_COLORFILL 0x00000400u
#define DDBLT_KEYSRC 0x00008000u
#define DDBLT_WAIT 0x01000000u
#define DDFLIP_WAIT 0x00000001u
#define DDLOCK_WAIT 0x00000001u
#define DDCKEY_SRCBLT 0x00000008u
#define DDWAITVB_BLOCKBEGIN 0x00000001u

struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};
struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};
struct DDPIXELFORMAT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};
struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    LONG lPitch;
    DWORD dwBackBufferCount;
    void* lpSurface;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
};
struct DDBLTFX {
    DWORD dwSize;
    DWORD dwFillColor;
};

// Region data as GetRegionData writes it: a header, then the rectangles.
#ifndef RDH_RECTANGLES
#define RDH_RECTANGLES 1
struct RGNDATAHEADER {
    DWORD dwSize;
    DWORD iType;
    DWORD nCount;
    DWORD nRgnSize;
    RECT rcBound;
};
struct RGNDATA {
    RGNDATAHEADER rdh;
    char Buffer[1];
};
#endif

inline constexpr GUID IID_IDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

class IDirectDrawSurface7;

class IDirectDrawClipper final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // The clip list: a region header followed by nCount rectangles; null clears it.
    HRESULT SetClipList(const RGNDATA* data, DWORD flags);
    // Clips to the window's client area (the whole surface here).
    HRESULT SetHWnd(DWORD flags, HWND hwnd);

    // The rectangles blits onto a surface with this clipper are cut to; empty: everything.
    std::vector<RECT> rects;
    bool window = false;

private:
    ULONG refs_ = 1;
};

class IDirectDrawSurface7 final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Blt(const RECT* dest, IDirectDrawSurface7* src, const RECT* srcRect, DWORD flags, DDBLTFX* fx);
    HRESULT Flip(IDirectDrawSurface7* target, DWORD flags);
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** out);
    HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event);
    HRESULT Unlock(RECT* rect);
    HRESULT IsLost();
    HRESULT Restore();
    HRESULT SetClipper(IDirectDrawClipper* clipper);
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key);
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc);

    int32_t width = 0, height = 0, bpp = 32, pitch = 0;  // pitch in bytes
    std::vector<uint8_t> bits;
    DWORD caps = 0;
    bool lost = false;
    bool hasKey = false;
    DWORD keyLow = 0, keyHigh = 0;
    IDirectDrawClipper* clipper = nullptr;
    IDirectDrawSurface7* back = nullptr;  // a flipping primary's back buffer
    IDirectDrawSurface7* owner = nullptr;  // a back buffer's primary

    // One pixel as a display-format value.
    uint32_t Get(int32_t x, int32_t y) const;
    void Put(int32_t x, int32_t y, uint32_t v);
    // The picture as 0xAARRGGBB words, top row first.
    std::vector<uint32_t> ToArgb() const;

private:
    ULONG refs_ = 1;
    bool locked_ = false;
};

class IDirectDraw7 final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags);
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refresh, DWORD flags);
    HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface7** out, IUnknown* outer);
    HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** out, IUnknown* outer);
    HRESULT FlipToGDISurface();
    HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event);

    int32_t bpp = 32;  // the display mode's depth (the desktop's until SetDisplayMode)
    int32_t modeW = 0, modeH = 0;  // the full-screen mode; 0: the desktop's size
    DWORD level = 0;

private:
    ULONG refs_ = 1;
};
using LPDIRECTDRAW7 = IDirectDraw7*;
using LPDIRECTDRAWSURFACE7 = IDirectDrawSurface7*;
using LPDIRECTDRAWCLIPPER = IDirectDrawClipper*;

// guid null: the default device. Fails with DDERR_GENERIC when the host fails "DirectDrawCreateEx".
HRESULT DirectDrawCreateEx(GUID* guid, void** out, REFIID iid, IUnknown* outer);

namespace ddraw::test {
// Every surface alive loses its contents and reports DDERR_SURFACELOST until restored.
void LoseSurfaces();
}  // namespace ddraw::test
