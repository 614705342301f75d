/*
 * Chooses a Direct3D 8 adapter, device and mode, creates the device from them, and then clears,
 * draws and presents each frame. Initialize builds the table of usable devices, derives params_
 * from the current entry and creates the device; that order matters because each step reads what
 * the one before it stored. Render polls the device state and goes through ResetDevice once a lost
 * device can be reset. The window toggle rebuilds params_ and takes the same reset path.
 * SF_WINDOWED in qgapp.dwFlags and the current adapter, device and mode indices are the state
 * these steps share.
 */
#include "display/Cq3d8.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDisp.h"
#include "platform/win32/user.h"

#ifndef SWP_FRAMECHANGED
#define SWP_FRAMECHANGED 0x0020u
#endif

namespace {

constexpr uint32_t kMaxAdapters = 10;
constexpr uint32_t kMaxModes = 150;
constexpr uint32_t kMaxFormats = 20;
constexpr uint32_t kMaxCollected = 99;
constexpr uint32_t kWindowStyle = 0xCF0000;  // WS_OVERLAPPEDWINDOW
// "Direct3D の機能が十分に使用できません。"
constexpr const char* kNoDirect3D =
    "Direct3D \x82\xcc\x8b@\x94\\\x82\xaa\x8f\\\x95\xaa\x82\xc9\x8eg\x97p\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42";

}  // namespace

// The table is allocated once, zeroed, and freed only by the destructor, so Release leaves it in
// place.
Cq3d8::Cq3d8() : adapters_(new Cq3d8Adapter[kMaxAdapters]()) {}

Cq3d8::~Cq3d8() {
    Release();
    delete[] adapters_;
}

// The device goes before the interface that created it. Both pointers are nulled, so a second
// call, such as the destructor's after a failed Initialize, does nothing.
void Cq3d8::Release() {
    if (m_pD3dDevice) m_pD3dDevice->Release();
    m_pD3dDevice = nullptr;
    if (m_pD3d) m_pD3d->Release();
    m_pD3d = nullptr;
}

bool Cq3d8::Initialize() {
    std::memset(&params_, 0, sizeof params_);
    m_pD3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!m_pD3d) {
        ErrorBox("Direct3DCreate8 failed (in Cq3d8::Initialize)");
    } else {
        // BuildDeviceList reads these limits through FindDepthStencilFormat, so they have to be
        // set before it runs.
        useDepth_ = 1;
        minDepthBits_ = 16;
        minStencilBits_ = 0;
        if (BuildDeviceList() >= 0) {
            BuildPresentParams();
            if (ResetDevice(-1)) {
                // Render clears and presents only when these bits are set, so both are turned on
                // once the device exists.
                flags = D3D8_CLEAR | D3D8_PRESENT;
                return true;
            }
        }
    }
    ErrorBox("%s", kNoDirect3D);
    Release();
    return false;
}

// qsort callback: higher format values come first, then narrower and lower modes. Within one
// format 640x480 therefore precedes 800x600, and 800x600 precedes 1024x768.
int Cq3d8::CompareDisplayModes(const void* a, const void* b) {
    const auto* x = static_cast<const D3DDISPLAYMODE*>(a);
    const auto* y = static_cast<const D3DDISPLAYMODE*>(b);
    if (x->Format != y->Format) return x->Format > y->Format ? -1 : 1;
    if (x->Width != y->Width) return x->Width < y->Width ? -1 : 1;
    if (x->Height != y->Height) return x->Height < y->Height ? -1 : 1;
    return 0;
}

// Filters vertex processing by the configured setting. With 1 only software passes, with 2 mixed
// and software pass, and with other values everything passes. The hardware test masks the bit
// instead of comparing, so it also catches the combination with D3DCREATE_PUREDEVICE.
HRESULT Cq3d8::ConfirmDevice(const D3DCAPS8*, uint32_t behaviour, D3DFORMAT) {
    int32_t vp = qgapp.Config.nVertexProcessing;
    if (vp == 1 && ((behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING) || behaviour == D3DCREATE_MIXED_VERTEXPROCESSING))
        return E_FAIL;
    if (vp == 2 && (behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING)) return E_FAIL;
    return S_OK;
}

bool Cq3d8::FindDepthStencilFormat(uint32_t ordinal, D3DDEVTYPE type, D3DFORMAT format, D3DFORMAT* out) {
    struct Candidate {
        D3DFORMAT format;
        uint32_t depth, stencil;
    };
    // The first candidate that meets the minimums and both driver checks wins, so the order is the
    // preference. With 16 depth bits and no stencil, D16 is tried first; were 1 stencil bit asked
    // for, D16, D15S1 and D24X8 would drop out and D24S8 would be tried first.
    static constexpr Candidate kCandidates[] = {{D3DFMT_D16, 16, 0},   {D3DFMT_D15S1, 15, 1},
                                                {D3DFMT_D24X8, 24, 0}, {D3DFMT_D24S8, 24, 8},
                                                {D3DFMT_D24X4S4, 24, 4}, {D3DFMT_D32, 32, 0}};
    for (const Candidate& c : kCandidates) {
        if (minDepthBits_ > c.depth || minStencilBits_ > c.stencil) continue;
        if (c.stencil == 0 && minStencilBits_ != 0) continue;
        if (FAILED(m_pD3d->CheckDeviceFormat(ordinal, type, format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, c.format)))
            continue;
        // A format can exist on the device and still not work with this render target, so the
        // pairing is checked separately.
        if (FAILED(m_pD3d->CheckDepthStencilMatch(ordinal, type, format, format, c.format))) continue;
        *out = c.format;
        return true;
    }
    return false;
}

// Fills the table adapter by adapter and selects the first device that can run in a window, even
// when the program starts in full screen. Returns 0 on success and -1, after an error box, when
// there is no usable device or none that can be windowed.
int Cq3d8::BuildDeviceList() {
    std::memset(adapters_, 0, sizeof(Cq3d8Adapter) * kMaxAdapters);
    adapterCount_ = 0;
    currentAdapter_ = 0;
    bool halExists = false, halCompatible = false, halWindowed = false, halDesktop = false;
    UINT ordinals = m_pD3d->GetAdapterCount();
    for (UINT ordinal = 0; ordinal < ordinals && adapterCount_ < kMaxAdapters; ++ordinal) {
        // The slot is claimed only when adapterCount_ goes up at the end of the loop. An adapter
        // without a usable device leaves it to the next one, so the table index can differ from
        // the ordinal, which is why the ordinal is stored.
        Cq3d8Adapter& a = adapters_[adapterCount_];
        a.ordinal = ordinal;
        m_pD3d->GetAdapterIdentifier(ordinal, 0, &a.id);
        m_pD3d->GetAdapterDisplayMode(ordinal, &a.desktop);
        a.deviceCount = 0;
        a.currentDevice = 0;

        D3DDISPLAYMODE modes[kMaxCollected];
        uint32_t modeCount = 0;
        D3DFORMAT formats[kMaxFormats];
        uint32_t formatCount = 1;
        // The desktop format always has index 0; the halDesktop and canWindowed tests below rely
        // on that.
        formats[0] = a.desktop.Format;
        UINT n = m_pD3d->GetAdapterModeCount(ordinal);
        for (UINT i = 0; i < n; ++i) {
            D3DDISPLAYMODE m;
            if (FAILED(m_pD3d->EnumAdapterModes(ordinal, i, &m))) continue;
            if (m.Width < 640 || m.Height < 480) continue;
            bool seen = false;
            for (uint32_t k = 0; k < modeCount && !seen; ++k)
                seen = modes[k].Width == m.Width && modes[k].Height == m.Height && modes[k].Format == m.Format;
            // Modes that differ only in refresh rate count as one, since the rate is not compared.
            // Once 99 different modes are held, further ones are dropped.
            if (!seen && modeCount < kMaxCollected) modes[modeCount++] = m;
            bool known = false;
            for (uint32_t k = 0; k < formatCount && !known; ++k) known = formats[k] == m.Format;
            if (!known && formatCount < kMaxFormats) formats[formatCount++] = m.Format;
        }
        std::qsort(modes, modeCount, sizeof modes[0], CompareDisplayModes);

        for (D3DDEVTYPE type : {D3DDEVTYPE_HAL, D3DDEVTYPE_REF}) {
            Cq3d8Device& d = a.devices[a.deviceCount];
            // A device type that ends with no modes does not advance deviceCount, so the next type
            // reuses this slot and must find it cleared.
            std::memset(&d, 0, sizeof d);
            d.type = type;
            m_pD3d->GetDeviceCaps(ordinal, type, &d.caps);
            bool usable[kMaxFormats] = {};
            uint32_t behaviours[kMaxFormats] = {};
            D3DFORMAT depths[kMaxFormats] = {};
            for (uint32_t f = 0; f < formatCount; ++f) {
                // FALSE asks about full-screen use; windowed ability is judged from the caps bit
                // and the desktop format further down.
                if (FAILED(m_pD3d->CheckDeviceType(ordinal, type, formats[f], formats[f], FALSE))) continue;
                if (type == D3DDEVTYPE_HAL) {
                    halExists = true;
                    if (d.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED) {
                        halWindowed = true;
                        if (f == 0) halDesktop = true;
                    }
                }
                uint32_t chosen = 0;
                bool accepted = false;
                if (d.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) {
                    // Tried from most to least hardware work; the first one ConfirmDevice accepts
                    // is kept. With nVertexProcessing at 2, both hardware entries are refused and
                    // mixed is chosen. A device without hardware transform and lighting skips the
                    // list and can only get software processing.
                    uint32_t tries[3] = {D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING};
                    for (uint32_t t : tries) {
                        if (t == tries[0] && !(d.caps.DevCaps & D3DDEVCAPS_PUREDEVICE)) continue;
                        if (SUCCEEDED(ConfirmDevice(&d.caps, t, formats[f]))) {
                            chosen = t;
                            accepted = true;
                            break;
                        }
                    }
                }
                if (!accepted && SUCCEEDED(ConfirmDevice(&d.caps, D3DCREATE_SOFTWARE_VERTEXPROCESSING, formats[f]))) {
                    chosen = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
                    accepted = true;
                }
                if (!accepted) continue;
                if (useDepth_ && !FindDepthStencilFormat(ordinal, type, formats[f], &depths[f])) continue;
                // The format is also refused unless the device can render into an A8R8G8B8 texture
                // while using it.
                if (FAILED(m_pD3d->CheckDeviceFormat(ordinal, type, formats[f], D3DUSAGE_RENDERTARGET,
                                                     D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8)))
                    continue;
                usable[f] = true;
                behaviours[f] = chosen;
            }
            // Looping over modes on the outside keeps the sorted order in d.modes. Formats are
            // unique, so each mode matches at most one of them and brings along that format's
            // behaviour and depth format.
            for (uint32_t m = 0; m < modeCount; ++m)
                for (uint32_t f = 0; f < formatCount; ++f) {
                    if (!usable[f] || formats[f] != modes[m].Format || d.modeCount >= kMaxModes) continue;
                    d.modes[d.modeCount++] = Cq3d8Mode{modes[m].Width, modes[m].Height, modes[m].Format, behaviours[f],
                                                       depths[f]};
                    if (type == D3DDEVTYPE_HAL) halCompatible = true;
                }
            // Selects the mode with the configured screen size. A 32-bit match ends the search,
            // while another match is only held until a later one replaces it: if R5G6B5 comes
            // first and X8R8G8B8 follows at the same size, the latter is used. With no match,
            // currentMode stays 0 from the memset.
            for (uint32_t m = 0; m < d.modeCount; ++m) {
                if (d.modes[m].width != static_cast<uint32_t>(qgapp.nScreenW) ||
                    d.modes[m].height != static_cast<uint32_t>(qgapp.nScreenH))
                    continue;
                d.currentMode = m;
                if (d.modes[m].format == D3DFMT_A8R8G8B8 || d.modes[m].format == D3DFMT_X8R8G8B8) break;
            }
            d.canWindowed = usable[0] && (d.caps.Caps2 & D3DCAPS2_CANRENDERWINDOWED) ? 1 : 0;
            if (d.modeCount > 0) ++a.deviceCount;
        }
        if (a.deviceCount > 0) ++adapterCount_;
    }
    if (adapterCount_ == 0) {
        ErrorBoxPlain("D3DAPPERR_NOCOMPATIBLEDEVICES in Cq3d8::BuildDeviceList");
        return -1;
    }
    // HAL is stored before REF within an adapter, so the reference device is reached there only if
    // HAL was left out or cannot be windowed.
    for (uint32_t i = 0; i < adapterCount_; ++i)
        for (uint32_t k = 0; k < adapters_[i].deviceCount; ++k) {
            if (!adapters_[i].devices[k].canWindowed) continue;
            currentAdapter_ = i;
            adapters_[i].currentDevice = k;
            if (adapters_[i].devices[k].type == D3DDEVTYPE_REF) {
                // The flags are tested in the order in which a HAL device can drop out, so the
                // message names the earliest missing condition.
                const char* why = !halExists       ? "D3DAPPERR_NOHARDWAREDEVICE"
                                  : !halCompatible ? "D3DAPPERR_HALNOTCOMPATIBLE"
                                  : !halWindowed   ? "D3DAPPERR_NOWINDOWEDHAL"
                                  : !halDesktop    ? "D3DAPPERR_NODESKTOPHAL"
                                                   : "D3DAPPERR_NOHALTHISMODE";
                ErrorBoxPlain("%s in Cq3d8::BuildDeviceList", why);
                ErrorBoxPlain("Switching to the reference rasterizer,\na software device that implements the "
                              "entire\nDirect3D feature set, but runs very slowly.");
            }
            return 0;
        }
    ErrorBoxPlain("D3DAPPERR_NOWINDOWABLEDEVICES in Cq3d8::BuildDeviceList");
    return -1;
}

// Derives params_ from the current selection and SF_WINDOWED. Call it after changing either one
// and before ResetDevice, which passes params_ on as it stands.
void Cq3d8::BuildPresentParams() {
    const Cq3d8Adapter& a = adapters_[currentAdapter_];
    const Cq3d8Device& d = a.devices[a.currentDevice];
    const Cq3d8Mode& m = d.modes[d.currentMode];
    std::memset(&params_, 0, sizeof params_);
    if (qgapp.dwFlags & SF_WINDOWED) {
        params_.Windowed = TRUE;
        params_.hDeviceWindow = nullptr;
        params_.BackBufferWidth = static_cast<UINT>(qgapp.nScreenW);
        params_.BackBufferHeight = static_cast<UINT>(qgapp.nScreenH);
        // A windowed back buffer in Direct3D 8 has to use the format of the desktop, so the mode's
        // own format is used only in full screen.
        params_.BackBufferFormat = a.desktop.Format;
    } else {
        params_.Windowed = FALSE;
        params_.hDeviceWindow = qgapp.hWnd;
        params_.BackBufferWidth = m.width;
        params_.BackBufferHeight = m.height;
        params_.BackBufferFormat = m.format;
    }
    params_.BackBufferCount = 1;
    params_.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(d.multiSample);
    params_.SwapEffect = D3DSWAPEFFECT_FLIP;
    params_.EnableAutoDepthStencil = TRUE;
    params_.AutoDepthStencilFormat = m.depthFormat;
}

// Returns false for every code, so that a caller can report and fail in one statement.
bool Cq3d8::ReportResult(HRESULT hr) {
    switch (hr) {
    case D3DERR_NOTAVAILABLE: ErrorBox("D3DERR_NOTAVAILABLE (in Cq3d8::ResetDevice)"); break;
    case E_OUTOFMEMORY: ErrorBox("E_OUTOFMEMORY (in Cq3d8::ResetDevice)"); break;
    case D3DERR_OUTOFVIDEOMEMORY: ErrorBox("D3DERR_OUTOFVIDEOMEMORY (in Cq3d8::ResetDevice)"); break;
    case D3DERR_INVALIDCALL: ErrorBox("D3DERR_INVALIDCALL (in Cq3d8::ResetDevice)"); break;
    default: ErrorBox("D3DERR_??? (in Cq3d8::ResetDevice)"); break;
    }
    return false;
}

// Mode -1 creates the first device, 0 and 1 reset the existing one after invalidating objects at
// that level, and 2 releases it and creates another from the current selection. Only modes 0 to 2
// invalidate and restore the display objects.
bool Cq3d8::ResetDevice(int mode) {
    flipCount_ = 0;
    if (!m_pD3d) return false;
    const Cq3d8Adapter& a = adapters_[currentAdapter_];
    const Cq3d8Device& d = a.devices[a.currentDevice];
    auto create = [&]() {
        return m_pD3d->CreateDevice(a.ordinal, d.type, qgapp.hWnd, d.modes[d.currentMode].behaviour, &params_,
                                    &m_pD3dDevice);
    };
    if (mode == -1) {
        HRESULT hr = create();
        if (FAILED(hr)) {
            ErrorBox("m_pD3d->CreateDevice failed (in Cq3d8::ResetDevice)");
            return ReportResult(hr);
        }
        m_pD3dDevice->GetDeviceCaps(&caps_);
        return true;
    }
    // The objects give up their device resources once, however many resets it takes, and are
    // rebuilt only on a device that was reset or made again.
    auto invalidate = [&](int m) {
        // A repeat at the same or a lower level is skipped. If Reset fails at level 1,
        // invalidated_ stays 1, the retry goes straight to Reset, and a success then calls
        // DXDevRestore(1) and puts the value back to -1.
        if (invalidated_ >= m) return;
        if (qgapp.pDisp) qgapp.pDisp->DevInvalidate(m);
        invalidated_ = m;
    };
    auto restore = [&]() {
        if (qgapp.pDisp && !qgapp.pDisp->DXDevRestore(invalidated_))
            ErrorBox("DXDevRestore() failed (in Cq3d8::ResetDevice)");
        invalidated_ = -1;
    };
    // A reset that keeps failing is reported the first time only.
    auto failed = [&](const char* what, HRESULT hr) {
        if (resetFailing_) return false;
        resetFailing_ = true;
        ErrorBox("%s", what);
        return ReportResult(hr);
    };
    if (mode == 0 || mode == 1) {
        if (!m_pD3dDevice) return false;
        qgapp.bRunning = 0;
        invalidate(mode);
        // Reset fails while resources in the default pool are still held, so the objects must have
        // been invalidated before this call.
        HRESULT hr = m_pD3dDevice->Reset(&params_);
        if (SUCCEEDED(hr)) restore();
        qgapp.bRunning = 1;
        if (FAILED(hr)) return failed("m_pD3d->Reset failed (in Cq3d8::ResetDevice)", hr);
    } else if (mode == 2) {
        qgapp.bRunning = 0;
        // The objects let go of their resources while the old device still exists; only then is it
        // released and replaced.
        invalidate(1);
        if (m_pD3dDevice) m_pD3dDevice->Release();
        m_pD3dDevice = nullptr;
        HRESULT hr = create();
        if (SUCCEEDED(hr)) restore();
        qgapp.bRunning = 1;
        if (FAILED(hr)) return failed("m_pD3d->CreateDevice failed (in Cq3d8::ResetDevice)", hr);
        m_pD3dDevice->GetDeviceCaps(&caps_);
    }
    // Clearing this after a success lets the next run of failures be reported again.
    resetFailing_ = false;
    // The reset may follow a full-screen period, so the window is put back at its saved rectangle
    // and shown.
    if (qgapp.dwFlags & SF_WINDOWED) {
        const RECT& r = qgapp.rcWindow;
        SetWindowPos(qgapp.hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_SHOWWINDOW);
    }
    return true;
}

// Draws one frame if the device is usable. While it is lost and cannot be reset yet, neither
// branch runs and the frame is skipped.
void Cq3d8::Render() {
    if (!m_pD3dDevice) return;
    HRESULT hr = m_pD3dDevice->TestCooperativeLevel();
    if (hr == D3D_OK) {
        // A Clear or Present that keeps failing is reported once, until one works again.
        auto drew = [](HRESULT result, bool* failing, const char* what) {
            if (FAILED(result) && !*failing) ErrorBox("%s", what);
            *failing = FAILED(result);
            return SUCCEEDED(result);
        };
        if (flags & D3D8_CLEAR) {
            if (!drew(m_pD3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0),
                      &clearFailing_, "m_pD3dDevice->Clear failed (in Cq3d8::Render)"))
                return;
        }
        // Presenting needs the bit both before and after UpdateAll. Clearing it during the update
        // suppresses this frame, and setting it there takes effect from the next one.
        bool presentBefore = flags & D3D8_PRESENT;
        if (qgapp.pDisp) qgapp.pDisp->UpdateAll();
        // The pointer is tested again because the update may have ended with the device released.
        if (!m_pD3dDevice) return;
        if (presentBefore && (flags & D3D8_PRESENT)) {
            drew(m_pD3dDevice->Present(nullptr, nullptr, nullptr, nullptr), &presentFailing_,
                 "m_pD3dDevice->Present failed (in Cq3d8::Render)");
            if (!(qgapp.dwFlags & SF_WINDOWED)) ++flipCount_;
        }
    } else if (hr == D3DERR_DEVICENOTRESET) {
        // The desktop format may have changed while the device was lost, and the windowed back
        // buffer has to follow it or the reset would be refused.
        if (qgapp.dwFlags & SF_WINDOWED) {
            Cq3d8Adapter& a = adapters_[currentAdapter_];
            m_pD3d->GetAdapterDisplayMode(a.ordinal, &a.desktop);
            params_.BackBufferFormat = a.desktop.Format;
        }
        // A failed reset leaves the device not reset: the next frame tries again.
        ResetDevice(1);
    }
}

// With one back buffer, two surfaces take turns on screen, and after an odd number of flips the
// one GDI draws to is hidden. After 3 flips one more Present brings it to the front and makes the
// count 4; after an even number nothing is needed.
void Cq3d8::FlipToGDISurface() {
    if (!m_pD3dDevice || (qgapp.dwFlags & SF_WINDOWED) || !(flipCount_ & 1)) return;
    m_pD3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
    ++flipCount_;
}

// Keeps the current device if it can be windowed, else moves the selection to the first one that
// can. The device is then created anew, because a reset cannot move to another adapter or device
// type. Returns false with the selection unchanged if none is found.
bool Cq3d8::FindWindowedDevice() {
    Cq3d8Adapter& cur = adapters_[currentAdapter_];
    if (!cur.devices[cur.currentDevice].canWindowed) {
        bool found = false;
        for (uint32_t i = 0; i < adapterCount_ && !found; ++i)
            for (uint32_t k = 0; k < adapters_[i].deviceCount && !found; ++k)
                if (adapters_[i].devices[k].canWindowed) {
                    currentAdapter_ = i;
                    adapters_[i].currentDevice = k;
                    found = true;
                }
        if (!found) return false;
    }
    BuildPresentParams();
    return ResetDevice(2);
}

void Cq3d8::ToggleWindowed() {
    if (!m_pD3dDevice) return;
    // The flag flips first because BuildPresentParams and ResetDevice both read it.
    qgapp.dwFlags ^= SF_WINDOWED;
    bool windowed = qgapp.dwFlags & SF_WINDOWED;
    if (!CurrentDevice().canWindowed && windowed) {
        // With no windowed device to move to, the flag goes back so that it still matches the
        // full-screen device.
        if (!FindWindowedDevice()) qgapp.dwFlags &= ~SF_WINDOWED;
        return;
    }
    SetWindowLongA(qgapp.hWnd, GWL_STYLE, windowed ? static_cast<LONG>(kWindowStyle) : 0);
    BuildPresentParams();
    ResetDevice(1);
    // Windows keeps using the cached frame after a style change until SetWindowPos is called with
    // SWP_FRAMECHANGED; size, position and stacking order are left alone.
    if (windowed) SetWindowPos(qgapp.hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

// Writes a reduced copy of the back buffer, one opaque 32-bit pixel per step by step block, rows
// packed without gaps from the top. The caller's buffer must hold them all: 640x480 at step 4
// gives 160 by 120, or 19200 words. On failure false is returned and the buffer is untouched.
bool Cq3d8::GetTargetImage(uint32_t* buffer, int step) {
    if (!m_pD3dDevice || !buffer || step < 1) return false;
    const Cq3d8Adapter& a = adapters_[currentAdapter_];
    bool windowed = qgapp.dwFlags & SF_WINDOWED;
    D3DFORMAT format = windowed && qgapp.nDeskBpp != 32 && a.desktop.Format == D3DFMT_R5G6B5
                           ? a.desktop.Format
                           : params_.BackBufferFormat;
    const int32_t w = qgapp.nScreenW, h = qgapp.nScreenH;
    IDirect3DSurface8* image = nullptr;
    IDirect3DSurface8* back = nullptr;
    // params_ does not ask for a lockable back buffer, so the pixels are first copied to an image
    // surface, which can be locked. CopyRects does not convert, so both surfaces need the same
    // format.
    if (FAILED(m_pD3dDevice->CreateImageSurface(static_cast<UINT>(w), static_cast<UINT>(h), format, &image))) {
        ErrorBox("m_pD3dDevice->CreateImageSurface failed (in Cq3d8::GetTargetImage)");
        return false;
    }
    if (FAILED(m_pD3dDevice->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back))) {
        ErrorBox("m_pD3dDevice->GetBackBuffer failed (in Cq3d8::GetTargetImage)");
        image->Release();
        return false;
    }
    RECT r{0, 0, w, h};
    POINT at{0, 0};
    HRESULT hr = m_pD3dDevice->CopyRects(back, &r, 1, image, &at);
    // GetBackBuffer added a reference; if it were kept, a later device reset would fail.
    back->Release();
    if (FAILED(hr)) {
        ErrorBox("m_pD3dDevice->CopyRects failed (in Cq3d8::GetTargetImage)");
        image->Release();
        return false;
    }
    D3DLOCKED_RECT locked;
    if (FAILED(image->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        ErrorBox("pSurface->LockRect failed (in Cq3d8::GetTargetImage)\n");
        image->Release();
        return false;
    }
    const auto* bits = static_cast<const uint8_t*>(locked.pBits);
    size_t out = 0;
    // Starting at step / 2 samples near the middle of each block: step 4 reads rows 2, 6, 10 and
    // so on, and step 1 reads every row.
    for (int32_t y = step / 2; y < h; y += step) {
        // Rows are found through Pitch because the driver may pad them beyond the width of the
        // image.
        const uint8_t* row = bits + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch);
        for (int32_t x = step / 2; x < w; x += step) {
            uint32_t v;
            if (format == D3DFMT_R5G6B5) {
                uint16_t p;
                std::memcpy(&p, row + 2 * x, 2);
                // Each channel keeps 5 bits, placed at the top of its byte; green loses its sixth
                // bit. White, 0xFFFF, becomes 0xFFF8F8F8, since the low three bits of each byte
                // stay zero.
                v = 0xFF000000u | (((p >> 11) & 31u) << 19) | (((p >> 6) & 31u) << 11) | ((p & 31u) << 3);
            } else {
                std::memcpy(&v, row + 4 * x, 4);
                // The top byte is not dependable in a format without alpha, so it is forced to
                // 255.
                v |= 0xFF000000u;
            }
            buffer[out++] = v;
        }
    }
    image->UnlockRect();
    image->Release();
    return true;
}
