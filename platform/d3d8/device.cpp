// The device and its states, and the Direct3D object with its one adapter.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/d3d8/d3d8_internal.h"
#include "platform/host/host.h"
#include "platform/win32/user.h"
#include "platform/win32/ui_internal.h"

using namespace d3d8;

namespace {

constexpr uint8_t kLostByte = 0xCD;  // what a default-pool resource holds after a device loss

// Consulted by the two capability queries below; MakeBuffers keeps depth as one float a pixel and
// reads none of these formats.
bool IsDepthFormat(D3DFORMAT f) {
    return f == D3DFMT_D16 || f == D3DFMT_D15S1 || f == D3DFMT_D24X8 || f == D3DFMT_D24S8 || f == D3DFMT_D24X4S4 ||
           f == D3DFMT_D32;
}

// A desktop depth other than 16 bits is reported as X8R8G8B8, so the result is one that
// IsDisplayFormat accepts.
D3DFORMAT DesktopFormat() { return host::Current().GetDesktopBpp() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8; }

struct ModeSize {
    UINT w, h;
};
// The fixed sizes come first in mode numbering; EnumAdapterModes adds the desktop's own size as
// one more entry after the last of them.
constexpr ModeSize kModes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}};
// The format varies fastest in mode numbering: two neighbouring modes share a size and differ in
// format.
constexpr D3DFORMAT kModeFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};

}  // namespace

// ---- the device

IDirect3DDevice8::IDirect3DDevice8(IDirect3D8* d3d, HWND window, const D3DPRESENT_PARAMETERS& params)
    : d3d_(d3d), window_(window), params_(params) {
    // Held until the destructor's Release, because GetDeviceCaps forwards to this object for as
    // long as the device lives. No buffers exist yet: CreateDevice must call MakeBuffers next.
    d3d_->AddRef();
}

IDirect3DDevice8::~IDirect3DDevice8() {
    // Hands the pointer back to the window's own cursor before cursor_, whose pixels the host was
    // given, goes away with the device.
    if (cursorShown_) ShowCursor(FALSE);
    FreeBuffers();
    d3d_->Release();
}

// Takes a copy of the image, so later changes to the surface do not show until this is called
// again. The image must be A8R8G8B8 and the hot spot must lie inside it; a refused call leaves the
// earlier cursor as it was.
HRESULT IDirect3DDevice8::SetCursorProperties(UINT hotX, UINT hotY, IDirect3DSurface8* image) {
    const D3DPixelStore* s = image ? image->Store() : nullptr;
    if (!s || s->format != D3DFMT_A8R8G8B8 || hotX >= s->width || hotY >= s->height) return D3DERR_INVALIDCALL;
    // Rows are packed here without padding, width pixels each, while the surface steps by its
    // pitch; hence the copy row by row.
    cursor_.resize(static_cast<size_t>(s->width) * s->height);
    for (UINT y = 0; y < s->height; ++y)
        std::memcpy(&cursor_[static_cast<size_t>(y) * s->width], d3d8::Row32(s, y), s->width * 4u);
    cursorW_ = static_cast<int32_t>(s->width);
    cursorH_ = static_cast<int32_t>(s->height);
    cursorHotX_ = static_cast<int32_t>(hotX);
    cursorHotY_ = static_cast<int32_t>(hotY);
    // A visible cursor is shown again so that the host receives the new image; a hidden one waits
    // for the next ShowCursor(TRUE).
    if (cursorShown_) ShowCursor(TRUE);
    return D3D_OK;
}

void IDirect3DDevice8::SetCursorPosition(int x, int y, DWORD) { cursorPos_ = POINT{x, y}; }

// Returns the state before the call, not the new one. Calling it with an unchanged state is still
// useful, since the host is told again each time; SetCursorProperties relies on that.
BOOL IDirect3DDevice8::ShowCursor(BOOL show) {
    const BOOL was = cursorShown_ ? TRUE : FALSE;
    cursorShown_ = show != FALSE;
    host::Backend& h = host::Current();
    if (!cursorShown_) {
        SetCursor(GetCursor());  // the window's cursor again
    } else if (cursor_.empty()) {
        // Shown, but no image has been given yet, so there is nothing to draw and the pointer is
        // hidden.
        h.SetCursorVisible(false);
    } else {
        h.SetCursorImage(cursor_.data(), cursorW_, cursorH_, cursorHotX_, cursorHotY_);
        h.SetCursorVisible(true);
    }
    return was;
}

// The three Track overloads keep the lists of live default-pool resources. SimulateLoss overwrites
// what is listed, and Reset refuses to run until all three lists are empty, so a resource that is
// added must be removed before its memory goes. Removing one that is not listed does nothing.
void IDirect3DDevice8::Track(D3DPixelStore* store, bool add) {
    if (add) defaultStores_.push_back(store);
    else defaultStores_.erase(std::remove(defaultStores_.begin(), defaultStores_.end(), store), defaultStores_.end());
}

void IDirect3DDevice8::Track(IDirect3DVertexBuffer8* buffer, bool add) {
    if (add) defaultBuffers_.push_back(buffer);
    else
        defaultBuffers_.erase(std::remove(defaultBuffers_.begin(), defaultBuffers_.end(), buffer),
                              defaultBuffers_.end());
}

void IDirect3DDevice8::Track(IDirect3DIndexBuffer8* buffer, bool add) {
    auto& list = defaultIndexBuffers_;
    if (add) list.push_back(buffer);
    else list.erase(std::remove(list.begin(), list.end(), buffer), list.end());
}

// The setters store plain pointers without taking a reference, so a resource destroyed while bound
// would leave a dangling pointer. This clears each slot that holds the given address; a texture
// may sit in several stages at once, so the whole array is searched.
void IDirect3DDevice8::Unbind(const void* resource) {
    if (indices_ == resource) indices_ = nullptr;
    for (auto& t : textures_)
        if (t == resource) t = nullptr;
    if (stream_ == resource) {
        stream_ = nullptr;
        streamStride_ = 0;
    }
}

// lostCalls_ holds the loss state: negative means not lost, above zero is the number of
// TestCooperativeLevel calls that still answer "lost", and zero means ready for Reset. After
// SimulateLoss(2) the answers are DEVICELOST, DEVICELOST, then DEVICENOTRESET until a Reset
// succeeds. A negative argument is raised to 0, since it would otherwise read as not lost.
void IDirect3DDevice8::SimulateLoss(int lostCalls) {
    lostCalls_ = lostCalls < 0 ? 0 : lostCalls;
    for (D3DPixelStore* s : defaultStores_) std::memset(s->bits, kLostByte, static_cast<size_t>(s->pitch) * s->height);
    for (IDirect3DVertexBuffer8* b : defaultBuffers_) std::memset(b->data_, kLostByte, b->size_);
    for (IDirect3DIndexBuffer8* b : defaultIndexBuffers_) std::memset(b->data_, kLostByte, b->size_);
    // The fill below puts 0xCD in the unused byte too. Were the flag kept, Present would pass
    // these pixels on without forcing that byte to 0xFF.
    if (backBuffer_) backBuffer_->opaque = false;
    if (backBuffer_) std::memset(backBuffer_->bits, kLostByte, static_cast<size_t>(backBuffer_->pitch) * backBuffer_->height);
}

// Puts every state back to its starting value and drops all bindings. It runs at the end of
// MakeBuffers, so a Reset loses the application's states, matrices, lights and textures just as a
// new device starts without them.
void IDirect3DDevice8::DefaultStates() {
    std::memset(renderStates_, 0, sizeof renderStates_);
    // Reads params_, which MakeBuffers must therefore have assigned before calling this.
    renderStates_[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    renderStates_[D3DRS_FILLMODE] = D3DFILL_SOLID;
    renderStates_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    renderStates_[D3DRS_ZWRITEENABLE] = TRUE;
    renderStates_[D3DRS_ALPHATESTENABLE] = FALSE;
    renderStates_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    renderStates_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    renderStates_[D3DRS_CULLMODE] = D3DCULL_CCW;
    renderStates_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    renderStates_[D3DRS_ALPHAREF] = 0;
    renderStates_[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    renderStates_[D3DRS_ALPHABLENDENABLE] = FALSE;
    renderStates_[D3DRS_LIGHTING] = TRUE;
    renderStates_[D3DRS_CLIPPING] = TRUE;
    renderStates_[D3DRS_COLORVERTEX] = TRUE;
    // Float states are kept as the bits of the float in a DWORD. Assigning 1.0f directly would
    // convert it to the integer 1 instead of storing 0x3F800000.
    float one = 1.0f;
    std::memcpy(&renderStates_[D3DRS_FOGEND], &one, 4);
    std::memcpy(&renderStates_[D3DRS_FOGDENSITY], &one, 4);
    std::memset(worlds_, 0, sizeof worlds_);
    for (D3DMATRIX& m : worlds_)
        for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
    // Copies an identity matrix, so it has to follow the loop that sets the diagonals.
    view_ = projection_ = worlds_[0];
    std::memset(&material_, 0, sizeof material_);
    std::memset(lights_, 0, sizeof lights_);
    std::memset(lightOn_, 0, sizeof lightOn_);
    for (DWORD s = 0; s < D3D_TEXTURE_STAGES; ++s) {
        DWORD* st = stageStates_[s];
        // The size is taken from the array, because st is only a pointer and sizeof st would clear
        // just a few bytes.
        std::memset(st, 0, sizeof stageStates_[s]);
        // Only stage 0 starts active, multiplying texture by current colour; the later stages are
        // disabled until set.
        st[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        st[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        st[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        st[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage starts with the texture coordinate set of its own number.
        st[D3DTSS_TEXCOORDINDEX] = s;
        st[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        st[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        st[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        st[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        st[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
    }
    for (auto& t : textures_) t = nullptr;
    stream_ = nullptr;
    streamStride_ = 0;
    indices_ = nullptr;
    baseVertex_ = 0;
    fvf_ = 0;
    // A scene left open across a Reset is forgotten, so the next BeginScene is accepted.
    inScene_ = false;
}

// Builds the back buffer and, if asked for, the depth buffer, then resets viewport and states. The
// old buffers go first, so a failure leaves the device with neither; Present, Clear, GetBackBuffer
// and SetViewport then return D3DERR_INVALIDCALL. params_ changes only on success.
bool IDirect3DDevice8::MakeBuffers(const D3DPRESENT_PARAMETERS& p) {
    FreeBuffers();
    D3DFORMAT format = p.BackBufferFormat;
    if (!IsDisplayFormat(format)) return false;
    backBuffer_ = NewStore(p.BackBufferWidth, p.BackBufferHeight, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    if (!backBuffer_) return false;
    if (p.EnableAutoDepthStencil) {
        size_t n = static_cast<size_t>(p.BackBufferWidth) * p.BackBufferHeight;
        // One float for each pixel: 640 by 480 gives 307200 of them.
        depth_ = new (std::nothrow) float[n];
        if (!depth_) {
            FreeBuffers();
            return false;
        }
        // The rows really hold the far value 1.0 here, so none is marked stale below.
        std::fill(depth_, depth_ + n, 1.0f);
        depthStale_.assign(p.BackBufferHeight, 0);
        depthValue_.assign(p.BackBufferHeight, 1.0f);
    }
    params_ = p;
    viewport_ = D3DVIEWPORT8{0, 0, p.BackBufferWidth, p.BackBufferHeight, 0.0f, 1.0f};
    DefaultStates();
    return true;
}

// The only right way to reach a row of depths. Clear may merely note a value for a whole row, and
// the floats in depth_ stay old until this fills them in on first use. Reading depth_ directly
// would see depths from before the clear. Needs a depth buffer and y below the back buffer's
// height.
float* IDirect3DDevice8::DepthRow(UINT y) {
    float* row = depth_ + static_cast<size_t>(y) * backBuffer_->width;
    if (depthStale_[y]) {
        std::fill_n(row, backBuffer_->width, depthValue_[y]);
        depthStale_[y] = 0;
    }
    return row;
}

// Both pointers are nulled because this runs repeatedly: at the start of MakeBuffers, on its
// failure path and in the destructor. The null values are also what other methods test to learn
// that a buffer is absent.
void IDirect3DDevice8::FreeBuffers() {
    FreeStore(backBuffer_);
    backBuffer_ = nullptr;
    delete[] depth_;
    depth_ = nullptr;
}

// Each call while the count is above zero uses up one step, so polling is what brings the device
// to the point where it can be reset. At zero the answer stays the same until Reset makes the
// count negative.
HRESULT IDirect3DDevice8::TestCooperativeLevel() {
    if (lostCalls_ < 0) return D3D_OK;
    if (lostCalls_ > 0) {
        --lostCalls_;
        return D3DERR_DEVICELOST;
    }
    return D3DERR_DEVICENOTRESET;
}

HRESULT IDirect3DDevice8::GetDeviceCaps(D3DCAPS8* caps) { return d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, caps); }

// The checks before MakeBuffers leave the device untouched when they fail. A failure inside
// MakeBuffers does not: the old buffers are gone by then. In both cases a lost device stays lost.
HRESULT IDirect3DDevice8::Reset(D3DPRESENT_PARAMETERS* params) {
    if (!params) return D3DERR_INVALIDCALL;
    if (host::ShouldFail("IDirect3DDevice8::Reset")) return D3DERR_NOTAVAILABLE;
    // Every default-pool resource must be gone before the device can be reset.
    if (!defaultStores_.empty() || !defaultBuffers_.empty() || !defaultIndexBuffers_.empty())
        return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    if (!MakeBuffers(p)) return D3DERR_INVALIDCALL;
    // Marked usable only once the new buffers exist.
    lostCalls_ = -1;
    PlaceWindow(p);
    return D3D_OK;
}

// A full-screen window is stretched over the host's desktop whatever the back buffer's size. The
// window named in the parameters wins over the one given at creation; a windowed device leaves its
// window alone.
void IDirect3DDevice8::PlaceWindow(const D3DPRESENT_PARAMETERS& p) {
    HWND w = p.hDeviceWindow ? p.hDeviceWindow : window_;
    if (!w || p.Windowed) return;
    const host::Rect d = host::Current().GetDesktop();
    SetWindowPos(w, nullptr, d.x, d.y, d.w, d.h, SWP_NOZORDER);
}

// Shows the whole back buffer; the rectangles and window override are ignored. The back buffer
// keeps its contents.
HRESULT IDirect3DDevice8::Present(const RECT*, const RECT*, HWND, const void*) {
    // Zero counts as lost too, as the device still awaits its Reset. Unlike TestCooperativeLevel
    // this does not count down.
    if (lostCalls_ >= 0) return D3DERR_DEVICELOST;
    if (!backBuffer_) return D3DERR_INVALIDCALL;
    const D3DPixelStore* b = backBuffer_;
    const uint32_t* pixels = Row32(b, 0);
    // When every top byte is already 0xFF the back buffer is passed on directly, saving a copy of
    // the frame. Otherwise frame_ receives a converted copy; being a member, it keeps its
    // allocation between frames.
    if (!b->opaque) {
        frame_.resize(static_cast<size_t>(b->width) * b->height);
        uint32_t* out = frame_.data();
        if (b->format == D3DFMT_R5G6B5) {
            for (UINT y = 0; y < b->height; ++y)
                for (UINT x = 0; x < b->width; ++x) *out++ = ReadPixel(b, x, y);
        } else {
            // One index runs across all rows, and the call below is given the width as its row
            // step, so 32-bit back buffers must have a pitch of exactly width * 4.
            for (size_t i = 0; i < frame_.size(); ++i) out[i] = pixels[i] | 0xFF000000u;  // X8R8G8B8 has no alpha
        }
        pixels = frame_.data();
    }
    win32::PresentWindowFrame(pixels, static_cast<int32_t>(b->width), static_cast<int32_t>(b->height),
                            static_cast<int32_t>(b->width));
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8** surface) {
    // Each successful call makes a new surface object around the same store, so two results are
    // different pointers to the same pixels. Index 0 is the only back buffer.
    if (!surface || index != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface8(backBuffer_, this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    return D3D_OK;
}

// inScene_ makes BeginScene and EndScene strictly alternate: a nested begin or an unmatched end is
// refused.
HRESULT IDirect3DDevice8::BeginScene() {
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::EndScene() {
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

// Clears the target, the depths or both, within the viewport. Given rectangles are clipped to it;
// without any, the viewport itself is cleared. A rectangle list with a count of zero clears
// nothing.
HRESULT IDirect3DDevice8::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD) {
    if (!backBuffer_) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_ZBUFFER) && !depth_) return D3DERR_INVALIDCALL;
    D3DRECT whole{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
                  static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
    D3DPixelStore* b = backBuffer_;
    if (!rects) count = 1;
    for (DWORD i = 0; i < count; ++i) {
        D3DRECT r = rects ? rects[i] : whole;
        LONG x1 = std::max(r.x1, whole.x1), y1 = std::max(r.y1, whole.y1);
        LONG x2 = std::min(r.x2, whole.x2), y2 = std::min(r.y2, whole.y2);
        // An empty width must be skipped, since x2 - x1 serves as a fill count below. An empty
        // height needs no test: the row loop simply does not run.
        if (x2 <= x1) continue;
        // The flag may be set only when this clear writes every pixel and nobody holds a lock,
        // through which other top bytes could still be written.
        if ((flags & D3DCLEAR_TARGET) && b->format == D3DFMT_X8R8G8B8 && !b->locks && x1 == 0 && y1 == 0 &&
            x2 == static_cast<LONG>(b->width) && y2 == static_cast<LONG>(b->height))
            b->opaque = true;
        for (LONG y = y1; y < y2; ++y) {
            if (flags & D3DCLEAR_TARGET) {
                if (b->format == D3DFMT_R5G6B5) {
                    for (LONG x = x1; x < x2; ++x) WritePixel(b, static_cast<UINT>(x), static_cast<UINT>(y), color);
                } else {
                    // Forces the unused byte to 0xFF, which is what makes the opaque flag set
                    // above true.
                    uint32_t v = b->format == D3DFMT_X8R8G8B8 ? color | 0xFF000000u : color;
                    std::fill_n(Row32(b, static_cast<UINT>(y)) + x1, x2 - x1, v);
                }
            }
            if (!(flags & D3DCLEAR_ZBUFFER)) continue;
            // A full-width depth clear only notes the value, and DepthRow fills the row when it is
            // needed. Clearing 640 by 480 this way touches 480 row entries instead of 307200
            // floats. Two clears in a row cost no fill, as the second value replaces the first.
            if (x1 == 0 && x2 == static_cast<LONG>(b->width)) {
                depthStale_[y] = 1;
                depthValue_[y] = z;
            } else {
                // Going through DepthRow first carries out any noted clear of the row. Otherwise
                // that older clear would be applied later, over the part written here.
                std::fill_n(DepthRow(static_cast<UINT>(y)) + x1, x2 - x1, z);
            }
        }
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetViewport(const D3DVIEWPORT8* v) {
    // Sizes are tested first so that the subtractions cannot go below zero, and X + Width is
    // avoided because it could wrap. With a 640 wide buffer, X = 0xFFFFFFFF and Width = 2 would
    // add up to 1 and pass; here X is compared with 638 and refused.
    if (!v || !backBuffer_ || v->Width > backBuffer_->width || v->Height > backBuffer_->height ||
        v->X > backBuffer_->width - v->Width || v->Y > backBuffer_->height - v->Height)
        return D3DERR_INVALIDCALL;
    viewport_ = *v;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetViewport(D3DVIEWPORT8* v) {
    if (!v) return D3DERR_INVALIDCALL;
    *v = viewport_;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    // The state is used as an array index, so this bound protects renderStates_. Values are kept
    // as raw DWORDs; float states arrive as the float's bits.
    if (state >= D3DRS_MAX) return D3DERR_INVALIDCALL;
    if (state == D3DRS_ZENABLE && value == D3DZB_USEW) return D3DERR_INVALIDCALL;  // no w buffer
    renderStates_[state] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (state >= D3DRS_MAX || !value) return D3DERR_INVALIDCALL;
    *value = renderStates_[state];
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) {
    if (stage >= D3D_TEXTURE_STAGES) return D3DERR_INVALIDCALL;
    // No reference is taken, so the caller's texture must outlive the binding or be removed
    // through Unbind. Null empties the stage.
    textures_[stage] = texture;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) {
    if (stage >= D3D_TEXTURE_STAGES || !texture) return D3DERR_INVALIDCALL;
    *texture = textures_[stage];
    // The caller receives a reference of its own and must release it, although the binding itself
    // holds none.
    if (*texture) (*texture)->AddRef();
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= D3D_TEXTURE_STAGES || type >= D3DTSS_MAX) return D3DERR_INVALIDCALL;
    stageStates_[stage][type] = value;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (stage >= D3D_TEXTURE_STAGES || type >= D3DTSS_MAX || !value) return D3DERR_INVALIDCALL;
    *value = stageStates_[stage][type];
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) {
    // One stream is supported, matching the MaxStreams of 1 in GetDeviceCaps.
    if (stream != 0) return D3DERR_INVALIDCALL;
    stream_ = buffer;
    streamStride_ = stride;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) {
    indices_ = buffer;
    baseVertex_ = baseVertexIndex;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetVertexShader(DWORD handle) {
    // The handle is kept as given and treated as a vertex format code; nothing is checked here.
    fvf_ = handle;
    return D3D_OK;
}

// Maps a transform state to the matrix that stores it, for the three methods below. World matrices
// are numbered from D3DTS_WORLD, so D3DTS_WORLDMATRIX(3) gives worlds_[3]. Null means the state is
// not kept, which the callers turn into D3DERR_INVALIDCALL.
D3DMATRIX* IDirect3DDevice8::TransformState(D3DTRANSFORMSTATETYPE state) {
    if (state == D3DTS_VIEW) return &view_;
    if (state == D3DTS_PROJECTION) return &projection_;
    if (state >= D3DTS_WORLD && state < D3DTS_WORLDMATRIX(D3D_WORLD_MATRICES)) return &worlds_[state - D3DTS_WORLD];
    return nullptr;
}

HRESULT IDirect3DDevice8::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
    D3DMATRIX* to = TransformState(state);
    if (!m || !to) return D3DERR_INVALIDCALL;
    *to = *m;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
    D3DMATRIX* from = TransformState(state);
    if (!m || !from) return D3DERR_INVALIDCALL;
    *m = *from;
    return D3D_OK;
}

// Stores m times the current matrix, in that order. With Direct3D's row vectors m therefore acts
// first: if the current matrix scales by 2 and m moves x by 5, the result has 5 * 2 = 10 in its
// translation row.
HRESULT IDirect3DDevice8::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
    D3DMATRIX* to = TransformState(state);
    if (!m || !to) return D3DERR_INVALIDCALL;
    // The product is built apart because each element still reads the old matrix; writing in place
    // would mix old and new values.
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m->m[i][0] * to->m[0][j] + m->m[i][1] * to->m[1][j] + m->m[i][2] * to->m[2][j] +
                        m->m[i][3] * to->m[3][j];
    *to = r;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetMaterial(const D3DMATERIAL8* m) {
    if (!m) return D3DERR_INVALIDCALL;
    material_ = *m;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetMaterial(D3DMATERIAL8* m) {
    if (!m) return D3DERR_INVALIDCALL;
    *m = material_;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetLight(DWORD index, const D3DLIGHT8* light) {
    if (index >= D3D_MAX_LIGHTS || !light) return D3DERR_INVALIDCALL;
    // An unknown type is refused before anything is stored, so the earlier light at this index
    // survives.
    if (light->Type != D3DLIGHT_POINT && light->Type != D3DLIGHT_SPOT && light->Type != D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    lights_[index] = *light;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetLight(DWORD index, D3DLIGHT8* light) {
    if (index >= D3D_MAX_LIGHTS || !light) return D3DERR_INVALIDCALL;
    *light = lights_[index];
    return D3D_OK;
}

HRESULT IDirect3DDevice8::LightEnable(DWORD index, BOOL enable) {
    if (index >= D3D_MAX_LIGHTS) return D3DERR_INVALIDCALL;
    // Kept apart from the light's description: SetLight does not switch a light on, and switching
    // one off keeps its settings.
    lightOn_[index] = enable != FALSE;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetLightEnable(DWORD index, BOOL* enable) {
    if (index >= D3D_MAX_LIGHTS || !enable) return D3DERR_INVALIDCALL;
    *enable = lightOn_[index] ? TRUE : FALSE;
    return D3D_OK;
}
// ---- the Direct3D object: one adapter

IDirect3D8* Direct3DCreate8(UINT sdkVersion) {
    // Null is the only sign of failure, whether the version differs, the host asks for a failure
    // or memory runs out.
    if (sdkVersion != D3D_SDK_VERSION || host::ShouldFail("Direct3DCreate8")) return nullptr;
    return new (std::nothrow) IDirect3D8;
}

UINT IDirect3D8::GetAdapterCount() { return 1; }

HRESULT IDirect3D8::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id) {
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    // Fields not set below read as zero.
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->Driver, sizeof id->Driver, "pavo");
    std::snprintf(id->Description, sizeof id->Description, "pavo software rasteriser");
    return D3D_OK;
}

UINT IDirect3D8::GetAdapterModeCount(UINT adapter) {
    // The desktop's size adds one to the four fixed sizes, each in two formats: (4 + 1) * 2 = 10
    // modes.
    return adapter == 0 ? static_cast<UINT>((std::size(kModes) + 1) * std::size(kModeFormats)) : 0;
}

HRESULT IDirect3D8::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) {
    if (adapter != 0 || !out || mode >= GetAdapterModeCount(0)) return D3DERR_INVALIDCALL;
    // Size and format are unpacked from the mode number. Mode 5 gives size 5 / 2 = 2 and format 5
    // % 2 = 1, which is 1024 by 768 in R5G6B5. Modes 8 and 9 give size 4, past the table, and so
    // stand for the desktop.
    UINT size = mode / static_cast<UINT>(std::size(kModeFormats));
    D3DFORMAT format = kModeFormats[mode % std::size(kModeFormats)];
    if (size < std::size(kModes)) {
        *out = D3DDISPLAYMODE{kModes[size].w, kModes[size].h, 60, format};
    } else {
        // Read at the time of the call, so these modes follow the desktop and may repeat a fixed
        // size.
        host::Rect d = host::Current().GetDesktop();
        *out = D3DDISPLAYMODE{static_cast<UINT>(d.w), static_cast<UINT>(d.h), 60, format};
    }
    return D3D_OK;
}

HRESULT IDirect3D8::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) {
    if (adapter != 0 || !out) return D3DERR_INVALIDCALL;
    host::Rect d = host::Current().GetDesktop();
    *out = D3DDISPLAYMODE{static_cast<UINT>(d.w), static_cast<UINT>(d.h), 60, DesktopFormat()};
    return D3D_OK;
}

HRESULT IDirect3D8::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT backBuffer, BOOL) {
    if (adapter != 0 || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)) return D3DERR_INVALIDCALL;
    // No conversion between formats is offered: the back buffer must have the display's format, so
    // one with an alpha channel is refused.
    return IsDisplayFormat(display) && display == backBuffer ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D8::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE rtype, D3DFORMAT format) {
    if (adapter != 0 || !IsDisplayFormat(adapterFormat)) return D3DERR_INVALIDCALL;
    // Depth use is decided first, because a depth format is judged by IsDepthFormat and not by its
    // pixel size.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return rtype == D3DRTYPE_SURFACE && IsDepthFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    if (rtype == D3DRTYPE_TEXTURE || rtype == D3DRTYPE_SURFACE)
        return D3DFormatBytes(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D8::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT target, D3DFORMAT depth) {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    return IsDisplayFormat(target) && IsDepthFormat(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D8::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) {
    if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
    // Anything not set below is reported as unsupported or zero.
    std::memset(caps, 0, sizeof *caps);
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    caps->Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    caps->MaxTextureWidth = kMaxSize;
    caps->MaxTextureHeight = kMaxSize;
    // One stage is announced, though states and textures are stored for all D3D_TEXTURE_STAGES
    // stages and can be read back.
    caps->MaxTextureBlendStages = 1;
    caps->MaxSimultaneousTextures = 1;
    caps->MaxVertexBlendMatrices = 4;
    caps->MaxVertexBlendMatrixIndex = 255;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->MaxVertexIndex = 0xFFFFF;
    caps->MaxStreams = 1;
    caps->MaxStreamStride = 255;
    return D3D_OK;
}

HRESULT IDirect3D8::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) {
    // The result is nulled before the other checks, so a caller sees null after every later
    // failure.
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || !params || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)) return D3DERR_INVALIDCALL;
    if (host::ShouldFail("CreateDevice")) return D3DERR_NOTAVAILABLE;
    auto* d = new (std::nothrow) IDirect3DDevice8(this, window, *params);
    if (!d) return E_OUTOFMEMORY;
    // The device has not been handed out yet, so it is released here; its destructor gives back
    // the reference on this object.
    if (!d->MakeBuffers(*params)) {
        d->Release();
        return D3DERR_INVALIDCALL;
    }
    // Done only once the buffers exist, so a failed creation does not move the window.
    d->PlaceWindow(*params);
    *device = d;
    return D3D_OK;
}
