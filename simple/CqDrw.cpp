/*
 * Draws frames through DirectDraw 7: the display objects paint into m_pDDSBuff, and Present brings
 * that to the screen. Initialize makes the DirectDraw object and CreateDevice the surfaces and
 * clippers, which ReleaseDevice takes down again while keeping m_pDD. Server runs a frame and
 * turns to ResetDevice when lost surfaces cannot be restored; ToggleWindowed goes the same way.
 * m_pDDSBack is null in windowed mode, and Present chooses its path by that.
 */
#include "simple/CqDrw.h"

#include <cstring>

#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDOTable.h"
#include "display/CqDisp.h"
#include "platform/win32/windows.h"
#include "simple/CqDOGrS.h"

namespace {

// "DirectX（DirectDraw）が使用できません"
constexpr const char* kNoDirectDraw =
    "DirectX\x81iDirectDraw\x81j\x82\xaa\x8eg\x97p\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";

// Nulling the pointer makes a repeated release harmless, which ReleaseDevice relies on after a
// half-finished CreateDevice.
template <class T>
void ReleaseTo(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// A clip list of the one rectangle (0, 0, width, height).
HRESULT ClipToScreen(IDirectDrawClipper* clipper) {
    // RGNDATA itself declares a single byte of rectangle data, so the block supplies the room: 32
    // bytes of header and 16 of rectangle use 48 of the 128.
    uint8_t block[128] = {};
    auto* data = reinterpret_cast<RGNDATA*>(block);
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = 1;
    data->rdh.nRgnSize = sizeof(RECT);
    const RECT r{0, 0, qgapp.nScreenW, qgapp.nScreenH};
    data->rdh.rcBound = r;
    std::memcpy(data->Buffer, &r, sizeof r);
    return clipper->SetClipList(data, 0);
}

// The colour is a raw value in the surface's own pixel format, not ARGB; null rectangles mean the
// whole surface.
HRESULT ColorFill(IDirectDrawSurface7* s, DWORD colour) {
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = colour;
    return s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

}  // namespace

// Surfaces and clippers go before the DirectDraw object that made them.
CqDrw::~CqDrw() {
    ReleaseDevice();
    ReleaseTo(m_pDD);
}

// Either failure ends at the general message with m_pDD null, which is what the other methods test
// for.
bool CqDrw::Initialize() {
    if (FAILED(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&m_pDD), IID_IDirectDraw7, nullptr))) {
        ErrorBox("DirectDrawCreateEx failed (in CqDrw::Initialize)");
    } else if (ResetDevice(-1)) {
        flags = 3;
        return true;
    }
    ErrorBox("%s", kNoDirectDraw);
    ReleaseTo(m_pDD);
    return false;
}

// Takes down whatever CreateDevice had built so far, so a failed call leaves no surface behind.
bool CqDrw::Fail(const char* message) {
    ErrorBox("%s", message);
    ReleaseDevice();
    return false;
}

// The cooperative level must be set before the display mode and the surfaces, since DirectDraw
// refuses them otherwise. The surface and clipper members must be null on entry; ResetDevice
// releases the old ones first.
bool CqDrw::CreateDevice() {
    if (!m_pDD) return false;
    const bool windowed = (qgapp.dwFlags & SF_WINDOWED) != 0;
    const DWORD level = windowed ? DDSCL_NORMAL : DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN;
    if (FAILED(m_pDD->SetCooperativeLevel(qgapp.hWnd, level)))
        return Fail("SetCooperativeLevel failed (in CqDrw::CreateDevice)");
    if (!windowed && FAILED(m_pDD->SetDisplayMode(DWORD(qgapp.nScreenW), DWORD(qgapp.nScreenH),
                                                   DWORD(qgapp.nDeskBpp), 0, 0)))
        return Fail("SetDisplayMode failed (in CqDrw::CreateDevice)");

    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    // Full screen makes the primary a flipping chain with one back buffer, which is then fetched
    // from the chain rather than created.
    if (!windowed) {
        desc.dwFlags |= DDSD_BACKBUFFERCOUNT;
        desc.ddsCaps.dwCaps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        desc.dwBackBufferCount = 1;
    }
    if (FAILED(m_pDD->CreateSurface(&desc, &m_pDDSPrimary, nullptr)))
        return Fail("CreateSurface(Primary) failed (in CqDrw::CreateDevice)");
    if (!windowed) {
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER;
        if (FAILED(m_pDDSPrimary->GetAttachedSurface(&caps, &m_pDDSBack)))
            return Fail("CreateSurface(Buff) failed (in CqDrw::CreateDevice)");
    } else {
        if (FAILED(m_pDD->CreateClipper(0, &m_pClipPrimary, nullptr)))
            return Fail("CreateClipper(Primary) failed (in CqDrw::CreateDevice)");
        // Tied to the window, the clipper keeps presented frames to the visible part of it.
        m_pClipPrimary->SetHWnd(0, qgapp.hWnd);
        m_pDDSPrimary->SetClipper(m_pClipPrimary);
    }

    // Same size in both modes, whatever the window measures; Present does the stretching.
    DDSURFACEDESC2 buff{};
    buff.dwSize = sizeof buff;
    buff.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    buff.dwWidth = DWORD(qgapp.nScreenW);
    buff.dwHeight = DWORD(qgapp.nScreenH);
    buff.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    if (FAILED(m_pDD->CreateSurface(&buff, &m_pDDSBuff, nullptr)))
        return Fail("CreateSurface(Back) failed (in CqDrw::CreateDevice)");
    if (FAILED(m_pDD->CreateClipper(0, &m_pClipBuff, nullptr)))
        return Fail("CreateClipper(Back) failed (in CqDrw::CreateDevice)");
    // Without a clip list, a blit reaching past the surface's edge would fail instead of being
    // cut.
    ClipToScreen(m_pClipBuff);
    m_pDDSBuff->SetClipper(m_pClipBuff);

    if (!windowed) {
        // The primary now shares the drawing surface's clipper, which is why ReleaseDevice
        // detaches it from both.
        m_pDDSPrimary->SetClipper(m_pClipBuff);
        ColorFill(m_pDDSBuff, 0xffff00);
        ColorFill(m_pDDSBack, 0xffff00);
    } else {
        ColorFill(m_pDDSBuff, 0xff00ff);
        const RECT& r = qgapp.rcWindow;
        SetWindowPos(qgapp.hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
    }
    return true;
}

// Clippers are detached while their surfaces still exist, and the back buffer goes before the
// primary whose chain it belongs to. Null members are skipped.
void CqDrw::ReleaseDevice() {
    if (m_pDDSBuff) m_pDDSBuff->SetClipper(nullptr);
    if (m_pDDSPrimary) m_pDDSPrimary->SetClipper(nullptr);
    ReleaseTo(m_pClipPrimary);
    ReleaseTo(m_pClipBuff);
    ReleaseTo(m_pDDSBuff);
    ReleaseTo(m_pDDSBack);
    ReleaseTo(m_pDDSPrimary);
}

CqObjT* CqDrw::Table() const {
    if (table_) return table_;
    return qgapp.pDisp ? qgapp.pDisp->GetTable() : nullptr;
}

// The objects let go of their surfaces before the old device goes and rebuild them once the new
// one stands. If CreateDevice fails, bRunning stays 0 and the objects stay without their surfaces.
// An object that cannot be restored is reported, but the reset still counts as done.
bool CqDrw::ResetDevice(int mode) {
    if (mode == -1) return CreateDevice();
    if (mode != 1) return true;
    qgapp.bRunning = 0;
    CqObjT* table = Table();
    const int32_t n = table ? table->GetCount() : 0;
    for (int32_t i = 0; i < n; ++i)
        if (CqObj* o = table->Get(i)) o->DevInvalidate(1);
    ReleaseDevice();
    if (!CreateDevice()) return false;
    bool restored = true;
    // DevRestore stands left of the && so that it runs for the remaining objects after one has
    // failed.
    for (int32_t i = 0; i < n; ++i)
        if (CqObj* o = table->Get(i)) restored = o->DevRestore(1) && restored;
    if (!restored) ErrorBox("DXDevRestore() failed (in CqDrw::ResetDevice)");
    qgapp.bRunning = 1;
    return true;
}

void CqDrw::ToggleWindowed() {
    if (!m_pDD) return;
    // Flipped before the reset, because CreateDevice reads this bit to choose the mode.
    qgapp.dwFlags ^= SF_WINDOWED;
    const bool windowed = (qgapp.dwFlags & SF_WINDOWED) != 0;
    SetWindowLongA(qgapp.hWnd, GWL_STYLE, windowed ? LONG(WS_OVERLAPPEDWINDOW) : 0);
    ResetDevice(1);
    if (windowed) SetWindowPos(qgapp.hWnd, nullptr, 0, 0, 0, 0, 0x27);
}

void CqDrw::FlipToGDISurface() {
    if (m_pDD) m_pDD->FlipToGDISurface();
}

// The first surface that cannot be restored ends the search with false, which Server answers with
// a full reset. The primary is not looked at here; Present restores it.
bool CqDrw::RestoreSurfaces(bool all) {
    for (IDirectDrawSurface7* s : {m_pDDSBuff, m_pDDSBack})
        if (s && s->IsLost() == DDERR_SURFACELOST && FAILED(s->Restore())) return false;
    CqObjT* table = all ? Table() : nullptr;
    const int32_t n = table ? table->GetCount() : 0;
    for (int32_t i = 0; i < n; ++i) {
        CqDOGrS* image = CqDOGrS::Of(table->Get(i));
        IDirectDrawSurface7* s = image ? image->DDSurface() : nullptr;
        if (!s || s->IsLost() != DDERR_SURFACELOST) continue;
        if (FAILED(s->Restore())) return false;
        // A restored surface holds nothing: the next draw uploads the pixels again.
        image->SetAttr(image->GetAttr() | GR_DIRTY);
    }
    return true;
}

void CqDrw::Server() {
    // A reset uses up this frame; drawing resumes with the next call.
    if (!RestoreSurfaces(true)) {
        ResetDevice(1);
        return;
    }
    if (!m_pDDSBuff) return;
    if (flags & DEV_CLEAR) ColorFill(m_pDDSBuff, 0);
    if (CqObjT* table = Table()) table->UpdateAll();
    // Tested again because UpdateAll runs the objects' code, and a device released in there would
    // leave the pointer null.
    if (m_pDDSBuff && (flags & DEV_PRESENT)) Present();
}

// Repeats while the flip or blit reports that drawing is still going on. A lost primary is
// restored and this frame dropped.
void CqDrw::Present() {
    RECT client{};
    GetClientRect(qgapp.hWnd, &client);
    for (;;) {
        HRESULT hr;
        if (m_pDDSBack) {
            // A restored back buffer has lost its picture, so the copy is repeated, up to ten
            // times, before the flip.
            for (int tries = 0; tries < 10; ++tries) {
                hr = m_pDDSBack->Blt(nullptr, m_pDDSBuff, nullptr, DDBLT_WAIT, nullptr);
                if (hr != DDERR_SURFACELOST) break;
                m_pDDSBack->Restore();
            }
            if (FAILED(hr) && hr != DDERR_SURFACELOST) ErrorBox("m_pDDSBuff->BltFast failed (in CqDrw::Server)");
            hr = m_pDDSPrimary->Flip(nullptr, DDFLIP_WAIT);
        } else {
            // A windowed blit is not tied to the refresh as a flip is, so bit 0 of dwState asks
            // for a wait here.
            if (qgapp.dwState & 1) m_pDD->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
            // The client area in primary coordinates; this primary is the window's own picture.
            RECT dest{0, 0, client.right - client.left, client.bottom - client.top};
            // A client area of 800 by 600 over a primary of 640 by 480 is cut to 640 by 480, and
            // the whole drawing surface is squeezed into that.
            if (dest.right > m_pDDSPrimary->width) dest.right = m_pDDSPrimary->width;
            if (dest.bottom > m_pDDSPrimary->height) dest.bottom = m_pDDSPrimary->height;
            hr = m_pDDSPrimary->Blt(&dest, m_pDDSBuff, nullptr, DDBLT_WAIT, nullptr);
        }
        if (hr == DDERR_WASSTILLDRAWING) continue;
        if (hr == DDERR_SURFACELOST) m_pDDSPrimary->Restore();
        return;
    }
}

// Takes the middle pixel of each step by step cell. With step 4 on 640 by 480, x runs 2, 6, up to
// 638, giving 160 by 120 samples; the caller's buffer must have room for those 19200 words.
bool CqDrw::GetTargetImage(uint32_t* buffer, int step) {
    if (!m_pDDSBuff || !buffer || step <= 0) return false;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(m_pDDSBuff->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) {
        ErrorBox("pSurface->Lock failed (in CqDrw::GetTargetImage)");
        return false;
    }
    const auto* bits = static_cast<const uint8_t*>(desc.lpSurface);
    const int32_t w = int32_t(desc.dwWidth) < qgapp.nScreenW ? int32_t(desc.dwWidth) : qgapp.nScreenW;
    const int32_t h = int32_t(desc.dwHeight) < qgapp.nScreenH ? int32_t(desc.dwHeight) : qgapp.nScreenH;
    const int bpp = int(desc.ddpfPixelFormat.dwRGBBitCount);
    for (int32_t y = step / 2; y < h; y += step) {
        const uint8_t* row = bits + size_t(y) * size_t(desc.lPitch);
        for (int32_t x = step / 2; x < w; x += step) {
            uint32_t v;
            if (bpp == 32) {
                const uint8_t* p = row + size_t(x) * 4;
                // The surface's top byte is not used as alpha, so the sample is made opaque.
                v = 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            } else if (bpp == 16) {
                const uint8_t* p = row + size_t(x) * 2;
                const uint32_t c = uint32_t(p[0] | p[1] << 8);
                // The lowest green bit is dropped, as in FromDisplayPixel: 0x0021 becomes
                // 0xFF000008, while 0x0020 has three zero parts and becomes 0.
                const uint32_t r = c >> 11, g = (c >> 6) & 0x1f, b = c & 0x1f;
                v = (r | g | b) ? 0xff000000u | (r * 8) << 16 | (g * 8) << 8 | (b * 8) : 0;
            } else {
                const uint8_t* p = row + size_t(x) * 3;
                v = 0xff000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            }
            *buffer++ = v;
        }
    }
    m_pDDSBuff->Unlock(nullptr);
    return true;
}
