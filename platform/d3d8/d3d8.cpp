/*
 * Implements the Direct3D 8 interfaces in software: a device draws into a pixel buffer in memory
 * and Present hands the frame to the host. Pixels live in D3DPixelStore blocks, which surfaces own
 * or borrow from a texture or the device. Draw reads vertices, transforms and clips them where
 * needed, and points, lines and triangles alike end in Triangle, which tests, shades and blends
 * pixel by pixel. The device lists its default-pool resources, because a simulated loss overwrites
 * them and Reset refuses to run while one exists. Drawing needs BeginScene and a device that is
 * not lost.
 */
#include "platform/d3d8/d3d8.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/host/host.h"

// Rows run from top to bottom without padding: pitch is width times bytes per pixel. Present and
// UpdateTexture copy whole images in one block and depend on that.
struct D3DPixelStore {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    UINT width = 0, height = 0;
    UINT pitch = 0;  // bytes
    D3DPOOL pool = D3DPOOL_SYSTEMMEM;
    DWORD usage = 0;
    // An array owned by the store. FreeStore releases it, as the struct has no destructor to do
    // so.
    uint8_t* bits = nullptr;
};

namespace {

// Largest side of an image. 4096 x 4096 pixels of 4 bytes are 67108864 bytes, so pitch times
// height still fits a UINT in Describe.
constexpr UINT kMaxSize = 4096;
constexpr uint8_t kLostByte = 0xCD;  // what a default-pool resource holds after a device loss

// Gives null for a bad size or format as well as for lack of memory; callers that want to tell
// these apart must check the arguments first, as CreateTexture does.
D3DPixelStore* NewStore(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage) {
    UINT bpp = D3DFormatBytes(format);
    if (!bpp || width < 1 || height < 1 || width > kMaxSize || height > kMaxSize) return nullptr;
    auto* s = new (std::nothrow) D3DPixelStore;
    if (!s) return nullptr;
    s->format = format;
    s->width = width;
    s->height = height;
    s->pitch = width * bpp;
    s->pool = pool;
    s->usage = usage;
    // The empty parentheses zero the memory, so a new image starts with all bits clear. The
    // product is formed in size_t.
    s->bits = new (std::nothrow) uint8_t[static_cast<size_t>(s->pitch) * height]();
    if (!s->bits) {
        delete s;
        return nullptr;
    }
    return s;
}

void FreeStore(D3DPixelStore* s) {
    if (!s) return;
    delete[] s->bits;
    delete s;
}

// Reports a surface; GetLevelDesc changes the type afterwards when it describes a texture level.
void Describe(const D3DPixelStore* s, D3DSURFACE_DESC* d) {
    d->Format = s->format;
    d->Type = D3DRTYPE_SURFACE;
    d->Usage = s->usage;
    d->Pool = s->pool;
    d->Size = s->pitch * s->height;
    d->MultiSampleType = D3DMULTISAMPLE_NONE;
    d->Width = s->width;
    d->Height = s->height;
}

// The lock flag belongs to the caller, so one function serves surfaces and texture levels. A
// failed call changes neither the flag nor out.
HRESULT LockStore(D3DPixelStore* s, bool* locked, D3DLOCKED_RECT* out, const RECT* rect) {
    if (!s || !out || *locked) return D3DERR_INVALIDCALL;
    RECT r{0, 0, static_cast<LONG>(s->width), static_cast<LONG>(s->height)};
    if (rect) {
        // An empty or reversed rectangle is refused, as is one reaching outside the image; it is
        // not cut to fit.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
            rect->right > r.right || rect->bottom > r.bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    UINT bpp = D3DFormatBytes(s->format);
    // The pitch is that of the whole image even for a partial lock. With 64 pixels of R5G6B5 the
    // pitch is 128, so a rectangle at left 10, top 3 starts at 3 * 128 + 10 * 2 = 404.
    out->Pitch = static_cast<INT>(s->pitch);
    out->pBits = s->bits + static_cast<size_t>(r.top) * s->pitch + static_cast<size_t>(r.left) * bpp;
    *locked = true;
    return D3D_OK;
}

// 8-bit channels of a pixel; 5- and 6-bit channels are widened by repeating their top bits.
uint32_t ReadPixel(const D3DPixelStore* s, UINT x, UINT y) {
    // No bounds check: callers keep x and y inside the image. memcpy reads the pixel without
    // asking for alignment.
    const uint8_t* p = s->bits + static_cast<size_t>(y) * s->pitch;
    if (s->format == D3DFMT_R5G6B5) {
        uint16_t v;
        std::memcpy(&v, p + 2 * x, 2);
        // Repeating the top bits makes full intensity reach 255: red 31 gives 248 | 7 = 255, and
        // red 16 gives 128 | 4 = 132.
        uint32_t r = (v >> 11) & 31, g = (v >> 5) & 63, b = v & 31;
        return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
    }
    uint32_t v;
    std::memcpy(&v, p + 4 * x, 4);
    return s->format == D3DFMT_X8R8G8B8 ? (v | 0xFF000000u) : v;
}

void WritePixel(D3DPixelStore* s, UINT x, UINT y, uint32_t argb) {
    uint8_t* p = s->bits + static_cast<size_t>(y) * s->pitch;
    if (s->format == D3DFMT_R5G6B5) {
        // Narrows by dropping low bits without rounding. A colour that ReadPixel widened comes
        // back unchanged: 132 >> 3 is 16 again.
        uint16_t v = static_cast<uint16_t>(((argb >> 8) & 0xF800) | ((argb >> 5) & 0x07E0) | ((argb >> 3) & 0x001F));
        std::memcpy(p + 2 * x, &v, 2);
        return;
    }
    if (s->format == D3DFMT_X8R8G8B8) argb |= 0xFF000000u;
    std::memcpy(p + 4 * x, &argb, 4);
}

// Used to answer format queries. The depth buffer itself is an array of floats whichever of these
// formats is asked for.
bool IsDepthFormat(D3DFORMAT f) {
    return f == D3DFMT_D16 || f == D3DFMT_D15S1 || f == D3DFMT_D24X8 || f == D3DFMT_D24S8 || f == D3DFMT_D24X4S4 ||
           f == D3DFMT_D32;
}

bool IsDisplayFormat(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5; }

// Any desktop depth other than 16 bits counts as 32-bit colour.
D3DFORMAT DesktopFormat() { return host::Current().GetDesktopBpp() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8; }

struct ModeSize {
    UINT w, h;
};
// Sizes on offer besides the desktop's own, which EnumAdapterModes adds after them. Each size is
// listed once per entry of kModeFormats.
constexpr ModeSize kModes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 960}};
constexpr D3DFORMAT kModeFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5};

// Used for depth and for alpha, hence the double arguments. The default covers the always-pass
// function and any unknown value.
int Compare(D3DCMPFUNC f, double a, double b) {
    switch (f) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return 1;
    }
}

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFF; }

// (a * b + 127) / 255: a product of two 8-bit fractions.
uint32_t Mul8(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

// Works on one channel at a time, so a colour factor is that channel's own value. The result is a
// fraction where 255 stands for 1.
uint32_t BlendFactor(DWORD blend, uint32_t srcA, uint32_t dstA, uint32_t srcC, uint32_t dstC) {
    switch (blend) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 255;
    case D3DBLEND_SRCCOLOR: return srcC;
    case D3DBLEND_INVSRCCOLOR: return 255 - srcC;
    case D3DBLEND_SRCALPHA: return srcA;
    case D3DBLEND_INVSRCALPHA: return 255 - srcA;
    case D3DBLEND_DESTALPHA: return dstA;
    case D3DBLEND_INVDESTALPHA: return 255 - dstA;
    case D3DBLEND_DESTCOLOR: return dstC;
    case D3DBLEND_INVDESTCOLOR: return 255 - dstC;
    // Stops a build with assertions; without them an unknown factor counts as 0.
    default: assert(!"blend factor not supported"); return 0;
    }
}

}  // namespace

// The 0 doubles as the test for formats that cannot be stored; NewStore, CreateTexture and
// CheckDeviceFormat rely on it.
UINT D3DFormatBytes(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R5G6B5: return 2;
    default: return 0;
    }
}

// ---- reference counting

HRESULT D3DRefCounted::QueryInterface(REFIID, void** object) {
    // Clears the output so that a caller that ignores the error does not go on with a stale
    // pointer.
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D3DRefCounted::AddRef() { return ++refs_; }

ULONG D3DRefCounted::Release() {
    // The count is copied first because the member is gone once the object has deleted itself.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

// ---- surfaces

IDirect3DSurface8::IDirect3DSurface8(D3DPixelStore* store, IUnknown* owner, D3DPOOL pool, DWORD usage)
    : store_(store), owner_(owner), pool_(pool), usage_(usage) {
    // With an owner, a texture or the device, the surface borrows the owner's store and keeps the
    // owner alive. Without one the store belongs to the surface.
    if (owner_) owner_->AddRef();
}

// Exactly one of two things happens: the reference on the owner is given back, or the store is
// freed. Freeing a borrowed store would leave its owner with a dead pointer.
IDirect3DSurface8::~IDirect3DSurface8() {
    if (owner_) owner_->Release();
    else FreeStore(store_);
}

HRESULT IDirect3DSurface8::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    Describe(store_, desc);
    return D3D_OK;
}

HRESULT IDirect3DSurface8::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    // The flags are not looked at, and there is no pool test as there is for textures, so a back
    // buffer surface can be locked.
    return LockStore(store_, &locked_, locked, rect);
}

HRESULT IDirect3DSurface8::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

// ---- textures

IDirect3DTexture8::IDirect3DTexture8(IDirect3DDevice8* device, UINT levels, D3DPOOL pool, DWORD usage)
    : device_(device), levelCount_(levels), pool_(pool), usage_(usage) {
    // The reference keeps the device alive as long as the texture, whose destructor calls it. Both
    // arrays start zeroed so that a texture with some levels not yet made can still be destroyed.
    device_->AddRef();
    levels_ = new D3DPixelStore*[levels]();
    locked_ = new bool[levels]();
}

IDirect3DTexture8::~IDirect3DTexture8() {
    // Order matters: drop the device's bindings, take the levels off its list, free them, and
    // release the device last, since that may delete it.
    device_->Unbind(this);
    for (UINT i = 0; i < levelCount_; ++i) {
        // Off the list before it is freed, because SimulateLoss writes into every listed store.
        if (pool_ == D3DPOOL_DEFAULT && levels_[i]) device_->Track(levels_[i], false);
        FreeStore(levels_[i]);
    }
    delete[] levels_;
    delete[] locked_;
    device_->Release();
}

DWORD IDirect3DTexture8::GetLevelCount() { return levelCount_; }

// Null for a level out of range. The texture keeps ownership of the store.
D3DPixelStore* IDirect3DTexture8::Level(UINT level) { return level < levelCount_ ? levels_[level] : nullptr; }

HRESULT IDirect3DTexture8::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= levelCount_ || !desc) return D3DERR_INVALIDCALL;
    Describe(levels_[level], desc);
    desc->Type = D3DRTYPE_TEXTURE;
    return D3D_OK;
}

// Makes a new surface object per call, so asking twice for a level gives two pointers to the same
// pixels. Each holds a reference on the texture until it is released.
HRESULT IDirect3DTexture8::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
    if (level >= levelCount_ || !surface) return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface8(levels_[level], this, pool_, usage_);
    return D3D_OK;
}

HRESULT IDirect3DTexture8::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (level >= levelCount_) return D3DERR_INVALIDCALL;
    // Default-pool textures are video memory: only the system-memory copy is written by the CPU.
    if (pool_ == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    // Each level has its own flag, so different levels can be locked at the same time.
    return LockStore(levels_[level], &locked_[level], locked, rect);
}

HRESULT IDirect3DTexture8::UnlockRect(UINT level) {
    if (level >= levelCount_ || !locked_[level]) return D3DERR_INVALIDCALL;
    locked_[level] = false;
    return D3D_OK;
}

// ---- vertex buffers

IDirect3DVertexBuffer8::IDirect3DVertexBuffer8(IDirect3DDevice8* device, UINT size, DWORD fvf, D3DPOOL pool,
                                               DWORD usage)
    : device_(device), size_(size), fvf_(fvf), pool_(pool), usage_(usage) {
    // As with textures, the buffer holds the device because its destructor still needs it.
    device_->AddRef();
    data_ = new uint8_t[size]();
}

IDirect3DVertexBuffer8::~IDirect3DVertexBuffer8() {
    // The same order as for a texture: unbind, leave the list, free the bytes, and release the
    // device last.
    device_->Unbind(this);
    if (pool_ == D3DPOOL_DEFAULT) device_->Track(this, false);
    delete[] data_;
    device_->Release();
}

HRESULT IDirect3DVertexBuffer8::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_UNKNOWN;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = usage_;
    desc->Pool = pool_;
    desc->Size = size_;
    desc->FVF = fvf_;
    return D3D_OK;
}

HRESULT IDirect3DVertexBuffer8::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
    // Testing the offset first keeps size_ - offset from wrapping below zero. An offset equal to
    // the size passes and gives an empty range.
    if (!data || locked_ || offset > size_) return D3DERR_INVALIDCALL;
    // Size 0 means up to the end: in a buffer of 100 bytes, offset 40 with size 0 covers 60 bytes,
    // while an explicit 61 is refused.
    if (size == 0) size = size_ - offset;
    if (size > size_ - offset) return D3DERR_INVALIDCALL;
    *data = data_ + offset;
    locked_ = true;
    return D3D_OK;
}

HRESULT IDirect3DVertexBuffer8::Unlock() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

// ---- the device

IDirect3DDevice8::IDirect3DDevice8(IDirect3D8* d3d, HWND window, const D3DPRESENT_PARAMETERS& params)
    : d3d_(d3d), window_(window), params_(params) {
    // The buffers are not made here. CreateDevice calls MakeBuffers next and discards the device
    // if that fails.
    d3d_->AddRef();
}

IDirect3DDevice8::~IDirect3DDevice8() {
    FreeBuffers();
    d3d_->Release();
}

// Adding and removing must match the pool of the resource: an entry left behind would make each
// later Reset fail and let SimulateLoss write to freed memory.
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

// Bound textures and the bound vertex buffer are held without a reference, so a dying resource
// calls this to keep the next draw from following a dead pointer.
void IDirect3DDevice8::Unbind(const void* resource) {
    for (auto& t : textures_)
        if (t == resource) t = nullptr;
    if (stream_ == resource) {
        stream_ = nullptr;
        streamStride_ = 0;
    }
}

// Puts the device into the lost state and fills the back buffer and default-pool resources with a
// marker byte, so that use of old contents shows. lostCalls_ is negative on a working device,
// positive while the loss lasts and 0 when a Reset is due. After SimulateLoss(2),
// TestCooperativeLevel answers lost twice, then not reset until Reset succeeds.
void IDirect3DDevice8::SimulateLoss(int lostCalls) {
    lostCalls_ = lostCalls < 0 ? 0 : lostCalls;
    for (D3DPixelStore* s : defaultStores_) std::memset(s->bits, kLostByte, static_cast<size_t>(s->pitch) * s->height);
    for (IDirect3DVertexBuffer8* b : defaultBuffers_) std::memset(b->data_, kLostByte, b->size_);
    if (backBuffer_) std::memset(backBuffer_->bits, kLostByte, static_cast<size_t>(backBuffer_->pitch) * backBuffer_->height);
}

// Runs from MakeBuffers, at creation and after a successful Reset alike, so states, transforms,
// lights and bindings set earlier are lost and must be set again. It reads params_, which has to
// be up to date.
void IDirect3DDevice8::DefaultStates() {
    std::memset(renderStates_, 0, sizeof renderStates_);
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
    float one = 1.0f;
    // The state array holds DWORDs, so float states are kept as bit patterns; StateFloat turns
    // them back.
    std::memcpy(&renderStates_[D3DRS_FOGEND], &one, 4);
    std::memcpy(&renderStates_[D3DRS_FOGDENSITY], &one, 4);
    for (D3DMATRIX* m : {&world_, &view_, &projection_}) {
        std::memset(m, 0, sizeof *m);
        // The matrices start as identity: vertices pass through unchanged until SetTransform is
        // called.
        for (int i = 0; i < 4; ++i) m->m[i][i] = 1.0f;
    }
    std::memset(&material_, 0, sizeof material_);
    std::memset(lights_, 0, sizeof lights_);
    std::memset(lightOn_, 0, sizeof lightOn_);
    for (DWORD s = 0; s < D3D_TEXTURE_STAGES; ++s) {
        DWORD* st = stageStates_[s];
        std::memset(st, 0, sizeof stageStates_[s]);
        // Stage 0 multiplies texture and diffuse colour and the later ones are off. Draw expects
        // stage 1 to stay off.
        st[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        st[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        st[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        st[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        st[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        st[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        st[D3DTSS_TEXCOORDINDEX] = s;
        st[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        st[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        st[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        st[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        st[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
    }
    // Nothing is released here, as the bindings never took a reference.
    for (auto& t : textures_) t = nullptr;
    stream_ = nullptr;
    streamStride_ = 0;
    fvf_ = 0;
    inScene_ = false;
}

bool IDirect3DDevice8::MakeBuffers(const D3DPRESENT_PARAMETERS& p) {
    // The old buffers go first, so a failure further down leaves the device without a back buffer;
    // Present, Clear and Draw then return an error.
    FreeBuffers();
    D3DFORMAT format = p.BackBufferFormat;
    if (!IsDisplayFormat(format)) return false;
    backBuffer_ = NewStore(p.BackBufferWidth, p.BackBufferHeight, format, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    if (!backBuffer_) return false;
    if (p.EnableAutoDepthStencil) {
        size_t n = static_cast<size_t>(p.BackBufferWidth) * p.BackBufferHeight;
        // One float per back buffer pixel, addressed as y * width + x.
        depth_ = new (std::nothrow) float[n];
        if (!depth_) {
            FreeBuffers();
            return false;
        }
        // 1.0 is the far end of the depth range, so the first drawing passes the default
        // less-or-equal test.
        std::fill(depth_, depth_ + n, 1.0f);
    }
    // Stored before DefaultStates runs, which looks here to decide whether the depth test starts
    // switched on.
    params_ = p;
    viewport_ = D3DVIEWPORT8{0, 0, p.BackBufferWidth, p.BackBufferHeight, 0.0f, 1.0f};
    DefaultStates();
    return true;
}

void IDirect3DDevice8::FreeBuffers() {
    FreeStore(backBuffer_);
    // The pointers are cleared because other methods take null to mean that there is no buffer,
    // and so that a second call does nothing.
    backBuffer_ = nullptr;
    delete[] depth_;
    depth_ = nullptr;
}

HRESULT IDirect3DDevice8::TestCooperativeLevel() {
    if (lostCalls_ < 0) return D3D_OK;
    // Each query uses up one of the calls set by SimulateLoss; once they are gone the answer stays
    // at not reset until Reset succeeds.
    if (lostCalls_ > 0) {
        --lostCalls_;
        return D3DERR_DEVICELOST;
    }
    return D3DERR_DEVICENOTRESET;
}

HRESULT IDirect3DDevice8::GetDeviceCaps(D3DCAPS8* caps) { return d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, caps); }

HRESULT IDirect3DDevice8::Reset(D3DPRESENT_PARAMETERS* params) {
    if (!params) return D3DERR_INVALIDCALL;
    // The host can make this call fail by its name; the create functions ask in the same way.
    if (host::ShouldFail("IDirect3DDevice8::Reset")) return D3DERR_NOTAVAILABLE;
    // Every default-pool resource must be gone before the device can be reset.
    if (!defaultStores_.empty() || !defaultBuffers_.empty()) return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    if (!MakeBuffers(p)) return D3DERR_INVALIDCALL;
    // Set after the buffers exist, so a Reset that fails leaves a lost device lost.
    lostCalls_ = -1;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::Present(const RECT*, const RECT*, HWND, const void*) {
    // Covers both phases of a loss, the countdown and the wait for Reset.
    if (lostCalls_ >= 0) return D3DERR_DEVICELOST;
    if (!backBuffer_) return D3DERR_INVALIDCALL;
    const D3DPixelStore* b = backBuffer_;
    // The host gets 32-bit pixels with no gap between rows, whatever the back buffer's format, so
    // the stride passed below equals the width.
    std::vector<uint32_t> frame(static_cast<size_t>(b->width) * b->height);
    if (b->format == D3DFMT_R5G6B5) {
        for (UINT y = 0; y < b->height; ++y)
            for (UINT x = 0; x < b->width; ++x) frame[static_cast<size_t>(y) * b->width + x] = ReadPixel(b, x, y);
    } else {
        // A single copy is enough because a 4-byte format has a pitch of exactly width * 4.
        std::memcpy(frame.data(), b->bits, frame.size() * 4);
        for (uint32_t& p : frame) p |= 0xFF000000u;  // X8R8G8B8 has no alpha
    }
    host::Current().Present(frame.data(), static_cast<int32_t>(b->width), static_cast<int32_t>(b->height),
                            static_cast<int32_t>(b->width));
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface8** surface) {
    // There is one back buffer, so index 0 is the sole valid one. The surface made from it borrows
    // the store and holds a reference on the device.
    if (!surface || index != 0 || !backBuffer_) return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface8(backBuffer_, this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
    return D3D_OK;
}

HRESULT IDirect3DDevice8::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DTexture8** texture) {
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize || !D3DFormatBytes(format))
        return D3DERR_INVALIDCALL;
    // A render target is accepted in the default pool or in system memory, not in other pools.
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    // Two names, so that the host can fail default-pool textures and leave the others working.
    if (host::ShouldFail(pool == D3DPOOL_DEFAULT ? "CreateTexture.Default" : "CreateTexture"))
        return D3DERR_OUTOFVIDEOMEMORY;
    UINT full = 1;
    // Counts the sizes down to 1 x 1, halving both sides and stopping each at 1. 256 x 64 needs 8
    // halvings, which makes 9 levels.
    for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) ++full;
    // 0 asks for the full chain, and a number beyond it is cut down to it.
    if (levels == 0 || levels > full) levels = full;
    auto* t = new IDirect3DTexture8(this, levels, pool, usage);
    UINT w = width, h = height;
    for (UINT i = 0; i < levels; ++i) {
        t->levels_[i] = NewStore(w, h, format, pool, usage);
        if (!t->levels_[i]) {
            // Goes through the destructor, which takes the finished levels off the list and frees
            // them; levels not yet made are null and are skipped.
            t->Release();
            return E_OUTOFMEMORY;
        }
        // Listed level by level, since the loss simulation wipes stores and not textures.
        if (pool == D3DPOOL_DEFAULT) Track(t->levels_[i], true);
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    *texture = t;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                             IDirect3DVertexBuffer8** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // The upper limit is 0x4000000 bytes, or 64 MB.
    if (length == 0 || length > 0x4000000) return D3DERR_INVALIDCALL;
    if (host::ShouldFail("CreateVertexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new (std::nothrow) IDirect3DVertexBuffer8(this, length, fvf, pool, usage);
    if (!b) return E_OUTOFMEMORY;
    // The destructor takes the buffer off the list under the same pool test.
    if (pool == D3DPOOL_DEFAULT) Track(b, true);
    *buffer = b;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::CreateImageSurface(UINT width, UINT height, D3DFORMAT format,
                                             IDirect3DSurface8** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (host::ShouldFail("CreateImageSurface")) return E_OUTOFMEMORY;
    // Sizes and formats are checked by NewStore. The surface gets no owner, so it frees the store
    // itself when released.
    D3DPixelStore* s = NewStore(width, height, format, D3DPOOL_SYSTEMMEM, 0);
    if (!s) return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface8(s, nullptr, D3DPOOL_SYSTEMMEM, 0);
    return D3D_OK;
}

HRESULT IDirect3DDevice8::CopyRects(IDirect3DSurface8* src, const RECT* rects, UINT count, IDirect3DSurface8* dst,
                                    const POINT* points) {
    if (!src || !dst) return D3DERR_INVALIDCALL;
    D3DPixelStore* s = src->Store();
    D3DPixelStore* d = dst->Store();
    // Rows are copied byte for byte with no conversion, so both formats must be the same.
    if (s->format != d->format) return D3DERR_INVALIDCALL;
    RECT whole{0, 0, static_cast<LONG>(s->width), static_cast<LONG>(s->height)};
    if (!rects) count = 1;
    UINT bpp = D3DFormatBytes(s->format);
    for (UINT i = 0; i < count; ++i) {
        RECT r = rects ? rects[i] : whole;
        POINT at = points ? points[i] : POINT{r.left, r.top};
        // Without rectangles the whole source goes to the top left corner and points is ignored.
        // With rectangles but no points, each one lands at its own source position.
        if (!rects) at = POINT{0, 0};
        LONG w = r.right - r.left, h = r.bottom - r.top;
        // Comparing against the width minus w avoids an overflowing sum and also refuses a
        // rectangle wider than the target: with width 100 and w 30, at.x may be 70 at most.
        // Rectangles are checked one by one, so those before a bad one have already been copied.
        if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > whole.right || r.bottom > whole.bottom ||
            at.x < 0 || at.y < 0 || at.x > static_cast<LONG>(d->width) - w || at.y > static_cast<LONG>(d->height) - h)
            return D3DERR_INVALIDCALL;
        for (LONG y = 0; y < h; ++y)
            std::memcpy(d->bits + static_cast<size_t>(at.y + y) * d->pitch + static_cast<size_t>(at.x) * bpp,
                        s->bits + static_cast<size_t>(r.top + y) * s->pitch + static_cast<size_t>(r.left) * bpp,
                        static_cast<size_t>(w) * bpp);
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice8::UpdateTexture(IDirect3DBaseTexture8* src, IDirect3DBaseTexture8* dst) {
    auto* s = dynamic_cast<IDirect3DTexture8*>(src);
    auto* d = dynamic_cast<IDirect3DTexture8*>(dst);
    // The one direction supported is from system memory to the default pool. This is how a
    // default-pool texture gets its pixels, since its LockRect refuses.
    if (!s || !d || s->pool_ != D3DPOOL_SYSTEMMEM || d->pool_ != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    D3DPixelStore* s0 = s->Level(0);
    D3DPixelStore* d0 = d->Level(0);
    // Checking level 0 is enough: both chains halve the same way, so equal first levels mean equal
    // later ones.
    if (s0->width != d0->width || s0->height != d0->height || s0->format != d0->format) return D3DERR_INVALIDCALL;
    // When the chains differ in length, the extra levels of the longer target keep what they held.
    UINT n = std::min(s->levelCount_, d->levelCount_);
    for (UINT i = 0; i < n; ++i)
        std::memcpy(d->levels_[i]->bits, s->levels_[i]->bits,
                    static_cast<size_t>(s->levels_[i]->pitch) * s->levels_[i]->height);
    ++updateTextureCount_;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::BeginScene() {
    // Scenes do not nest; a second BeginScene without an EndScene between is an error. Draw needs
    // the flag set.
    if (inScene_) return D3DERR_INVALIDCALL;
    inScene_ = true;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::EndScene() {
    if (!inScene_) return D3DERR_INVALIDCALL;
    inScene_ = false;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD) {
    if (!backBuffer_) return D3DERR_INVALIDCALL;
    // Clearing depth on a device made without a depth buffer is an error, and the colour is then
    // left alone too.
    if ((flags & D3DCLEAR_ZBUFFER) && !depth_) return D3DERR_INVALIDCALL;
    // Clearing is confined to the viewport. Without rectangles it fills all of it.
    D3DRECT whole{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
                  static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
    if (!rects) count = 1;
    for (DWORD i = 0; i < count; ++i) {
        D3DRECT r = rects ? rects[i] : whole;
        // Cut to the viewport; a rectangle wholly outside ends up with its far side before its
        // near side, and the loops below then do nothing.
        LONG x1 = std::max(r.x1, whole.x1), y1 = std::max(r.y1, whole.y1);
        LONG x2 = std::min(r.x2, whole.x2), y2 = std::min(r.y2, whole.y2);
        for (LONG y = y1; y < y2; ++y) {
            if (flags & D3DCLEAR_TARGET)
                for (LONG x = x1; x < x2; ++x) WritePixel(backBuffer_, static_cast<UINT>(x), static_cast<UINT>(y), color);
            if ((flags & D3DCLEAR_ZBUFFER) && x2 > x1)
                std::fill_n(depth_ + static_cast<size_t>(y) * backBuffer_->width + x1, x2 - x1, z);
        }
    }
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetViewport(const D3DVIEWPORT8* v) {
    // The sizes are tested first so that the unsigned subtractions cannot wrap. Triangle depends
    // on this check: it cuts to the viewport and does no other bounds test on the back buffer.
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
    if (state >= D3DRS_MAX) return D3DERR_INVALIDCALL;
    if (state == D3DRS_ZENABLE && value == D3DZB_USEW) return D3DERR_INVALIDCALL;  // no w buffer
    // Stored without judging the value; what the rasteriser lacks shows up in Draw's assertions or
    // in the switches that read the state.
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
    // No reference is taken. The texture's destructor calls Unbind, which empties the stage again.
    textures_[stage] = texture;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) {
    if (stage >= D3D_TEXTURE_STAGES || !texture) return D3DERR_INVALIDCALL;
    *texture = textures_[stage];
    // Unlike SetTexture this adds a reference, which the caller has to release.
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
    // One stream is all there is, matching the MaxStreams value in the capabilities.
    if (stream != 0) return D3DERR_INVALIDCALL;
    stream_ = buffer;
    streamStride_ = stride;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetVertexShader(DWORD handle) {
    // The handle is taken as a vertex format code; Draw decodes its bits to find each field.
    fvf_ = handle;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
    if (!m) return D3DERR_INVALIDCALL;
    switch (state) {
    case D3DTS_WORLD: world_ = *m; return D3D_OK;
    case D3DTS_VIEW: view_ = *m; return D3D_OK;
    case D3DTS_PROJECTION: projection_ = *m; return D3D_OK;
    default: return D3DERR_INVALIDCALL;
    }
}

HRESULT IDirect3DDevice8::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) {
    if (!m) return D3DERR_INVALIDCALL;
    switch (state) {
    case D3DTS_WORLD: *m = world_; return D3D_OK;
    case D3DTS_VIEW: *m = view_; return D3D_OK;
    case D3DTS_PROJECTION: *m = projection_; return D3D_OK;
    default: return D3DERR_INVALIDCALL;
    }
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
    // The accepted types leave 0 out, so in Light a type of 0 marks a slot that was never filled.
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
    // A slot may be switched on before it has been filled; Light skips it until SetLight gives it
    // a type.
    lightOn_[index] = enable != FALSE;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::GetLightEnable(DWORD index, BOOL* enable) {
    if (index >= D3D_MAX_LIGHTS || !enable) return D3DERR_INVALIDCALL;
    *enable = lightOn_[index] ? TRUE : FALSE;
    return D3D_OK;
}

// ---- drawing

struct IDirect3DDevice8::Vertex {
    // Position in pixels plus depth. For an untransformed vertex these stay unset until the
    // projection step, as its clip-space position is kept in a separate array.
    double x, y, z;
    uint32_t diffuse;
    // Texture coordinates, where 1.0 spans the whole texture.
    double u, v;
    double q = 1.0;    // 1 / w of an untransformed vertex: the weight of its attributes
    double fog = 1.0;  // 1 no fog, 0 all fog colour
};

namespace {

// Reads back a float state from its bit pattern; a plain cast would convert the integer value
// instead.
float StateFloat(DWORD v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

// Multiplies a row vector by the matrix, so a translation sits in row 3 and matrices apply from
// left to right: world, view, projection. in and out must be different arrays.
void Mul(const double in[4], const D3DMATRIX& m, double out[4]) {
    for (int j = 0; j < 4; ++j)
        out[j] = in[0] * m.m[0][j] + in[1] * m.m[1][j] + in[2] * m.m[2][j] + in[3] * m.m[3][j];
}

uint32_t ToByte(double c) {
    // Written as a negated comparison so that a value that is not a number ends up as 0 too. 0.5
    // gives floor(127.5 + 0.5) = 128.
    if (!(c > 0.0)) return 0;
    if (c >= 1.0) return 255;
    return static_cast<uint32_t>(std::floor(c * 255.0 + 0.5));
}

}  // namespace

// Computes the colour of one vertex in world space from the material and the enabled lights. It
// expects a normal of length 1, or all zeros, in which case the diffuse part drops out. Light is
// summed separately as ambient and diffuse and multiplied by the material at the end; no highlight
// is computed.
uint32_t IDirect3DDevice8::Light(const double pos[3], const double n[3]) const {
    const D3DMATERIAL8& m = material_;
    uint32_t amb = renderStates_[D3DRS_AMBIENT];
    double ambient[3] = {Channel(amb, 16) / 255.0, Channel(amb, 8) / 255.0, Channel(amb, 0) / 255.0};
    double diffuse[3] = {};
    for (DWORD i = 0; i < D3D_MAX_LIGHTS; ++i) {
        const D3DLIGHT8& l = lights_[i];
        if (!lightOn_[i] || l.Type == 0) continue;
        double L[3], atten = 1.0, spot = 1.0;
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
            // L points from the vertex towards the light, hence the reversed direction.
            L[0] = -l.Direction.x, L[1] = -l.Direction.y, L[2] = -l.Direction.z;
        } else {
            L[0] = l.Position.x - pos[0], L[1] = l.Position.y - pos[1], L[2] = l.Position.z - pos[2];
            double d = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
            // Past its range a light adds nothing, not even its ambient part.
            if (d > l.Range) continue;
            double den = l.Attenuation0 + l.Attenuation1 * d + l.Attenuation2 * d * d;
            // With factors 1, 0.5 and 0 at distance 2 the divisor is 2, so half the light arrives.
            // A zero or non-finite divisor leaves the light at full strength.
            if (den > 0.0 && std::isfinite(den)) atten = 1.0 / den;
            // A vertex exactly at the light has no direction; L stays zero and just the ambient
            // part counts.
            if (d > 0.0)
                for (double& c : L) c /= d;
            if (l.Type == D3DLIGHT_SPOT) {
                double dl = std::sqrt(static_cast<double>(l.Direction.x) * l.Direction.x +
                                      static_cast<double>(l.Direction.y) * l.Direction.y +
                                      static_cast<double>(l.Direction.z) * l.Direction.z);
                // Cosine of the angle between the spot's axis and the ray to the vertex. The minus
                // sign is there because L points back to the light.
                double rho = dl > 0.0 ? -(L[0] * l.Direction.x + L[1] * l.Direction.y + L[2] * l.Direction.z) / dl : 0;
                // Theta and Phi are the full opening angles, so half of each is measured from the
                // axis.
                double inner = std::cos(l.Theta / 2.0), outer = std::cos(l.Phi / 2.0);
                // Full light inside the inner cone, none outside the outer one, a falloff between.
                // With cosines 0.9 inner and 0.7 outer, a rho of 0.8 and falloff 1 give 0.5.
                if (rho > inner) spot = 1.0;
                else if (!(rho > outer)) spot = 0.0;
                else spot = std::pow((rho - outer) / (inner - outer), static_cast<double>(l.Falloff));
                if (!std::isfinite(spot)) spot = 0.0;
            }
        } 
        // Point and spot directions were divided by their distance above; a directional one still
        // needs its length brought to 1.
        if (l.Type == D3DLIGHT_DIRECTIONAL) {
            double d = std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2]);
            if (d > 0.0)
                for (double& c : L) c /= d;
        }
        double k = atten * spot;
        // Surfaces turned away from the light get 0, never negative light.
        double dot = std::max(0.0, n[0] * L[0] + n[1] * L[1] + n[2] * L[2]);
        const D3DCOLORVALUE* lc[2] = {&l.Ambient, &l.Diffuse};
        // Distance and cone weaken both parts, but the angle to the surface affects the diffuse
        // part alone.
        ambient[0] += k * lc[0]->r, ambient[1] += k * lc[0]->g, ambient[2] += k * lc[0]->b;
        diffuse[0] += k * dot * lc[1]->r, diffuse[1] += k * dot * lc[1]->g, diffuse[2] += k * dot * lc[1]->b;
    }
    double r = m.Emissive.r + m.Ambient.r * ambient[0] + m.Diffuse.r * diffuse[0];
    double g = m.Emissive.g + m.Ambient.g * ambient[1] + m.Diffuse.g * diffuse[1];
    double b = m.Emissive.b + m.Ambient.b * ambient[2] + m.Diffuse.b * diffuse[2];
    // Sums may exceed 1 and ToByte cuts them to 255. Alpha comes from the material's diffuse alpha
    // and no light changes it.
    return ToByte(m.Diffuse.a) << 24 | ToByte(r) << 16 | ToByte(g) << 8 | ToByte(b);
}

// Reads one untransformed vertex: clip-space position, lit colour, fog factor.
bool IDirect3DDevice8::TransformVertex(const uint8_t* p, DWORD fvf, Vertex* v, double clip[4]) const {
    float f[3];
    std::memcpy(f, p, 12);
    // at walks through the vertex in the fixed order of the format: position, normal, diffuse,
    // specular, texture coordinates. A field that is not used must still be stepped over. Draw has
    // checked that the stride covers them all.
    size_t at = 12;
    double normal[3] = {};
    if (fvf & D3DFVF_NORMAL) {
        float nf[3];
        std::memcpy(nf, p + at, 12);
        normal[0] = nf[0], normal[1] = nf[1], normal[2] = nf[2];
        at += 12;
    }
    // White when the vertex has no colour, so that multiplying by it leaves the texture as it is.
    v->diffuse = 0xFFFFFFFFu;
    if (fvf & D3DFVF_DIFFUSE) {
        std::memcpy(&v->diffuse, p + at, 4);
        at += 4;
    }
    if (fvf & D3DFVF_SPECULAR) at += 4;
    v->u = v->v = 0.0;
    // Just the first set of texture coordinates is read, as one stage is drawn.
    if ((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) {
        float uv[2];
        std::memcpy(uv, p + at, 8);
        v->u = uv[0], v->v = uv[1];
    }
    // The world position is kept for lighting and the eye position for fog; clip goes back to the
    // caller, undivided.
    double obj[4] = {f[0], f[1], f[2], 1.0}, world[4], eye[4];
    Mul(obj, world_, world);
    Mul(world, view_, eye);
    Mul(eye, projection_, clip);
    // A lit vertex loses the colour read above. The colour-vertex state starts as TRUE, so a
    // caller must switch it off before drawing with lighting, or the assertion fires.
    if (renderStates_[D3DRS_LIGHTING]) {
        assert(!renderStates_[D3DRS_COLORVERTEX] && "lighting takes the material's colours");
        double wn[3];
        // The normal is turned by the upper 3 x 3 part of the world matrix, leaving out the
        // translation, then brought back to length 1 so that a scaled object is not lit more
        // strongly.
        for (int j = 0; j < 3; ++j)
            wn[j] = normal[0] * world_.m[0][j] + normal[1] * world_.m[1][j] + normal[2] * world_.m[2][j];
        double len = std::sqrt(wn[0] * wn[0] + wn[1] * wn[1] + wn[2] * wn[2]);
        if (len > 0.0 && std::isfinite(len))
            for (double& c : wn) c /= len;
        else wn[0] = wn[1] = wn[2] = 0.0;
        v->diffuse = Light(world, wn);
    }
    v->fog = 1.0;
    if (renderStates_[D3DRS_FOGENABLE]) {
        assert(renderStates_[D3DRS_FOGTABLEMODE] == D3DFOG_NONE && "only vertex fog");
        // Distance is the depth along the view axis, not the true distance to the eye.
        double d = std::fabs(eye[2]), fog = 1.0;
        switch (renderStates_[D3DRS_FOGVERTEXMODE]) {
        case D3DFOG_LINEAR: {
            double start = StateFloat(renderStates_[D3DRS_FOGSTART]), end = StateFloat(renderStates_[D3DRS_FOGEND]);
            // From start 10 to end 50, a depth of 20 gives (50 - 20) / 40 = 0.75. Equal start and
            // end would divide by zero, so fog becomes a hard step there.
            fog = end != start ? (end - d) / (end - start) : (d < end ? 1.0 : 0.0);
            break;
        }
        case D3DFOG_EXP: fog = std::exp(-d * StateFloat(renderStates_[D3DRS_FOGDENSITY])); break;
        case D3DFOG_EXP2: {
            double e = d * StateFloat(renderStates_[D3DRS_FOGDENSITY]);
            fog = std::exp(-e * e);
            break;
        }
        default: break;  // another mode fogs nothing
        }
        // Keeps the factor a proper weight for the mixing in Triangle; a value that is not a
        // number means no fog.
        v->fog = std::isnan(fog) ? 1.0 : std::clamp(fog, 0.0, 1.0);
    }
    return true;
}

// Clips a triangle of untransformed vertices against z = 0 in clip space, divides by w and
// maps to the viewport; a clipped vertex's colour rounds to the nearest value.
void IDirect3DDevice8::ClippedTriangle(Vertex v[3], double clip[3][4]) {
    // Colour channels are kept as doubles, so cutting an edge does not round before the end.
    struct Clip {
        double c[4];
        double col[4];
        double u, v, fog;
    };
    // Cutting a triangle with one plane leaves four corners at most.
    Clip in[4], out[4];
    int n = 0;
    for (int i = 0; i < 3; ++i) {
        Clip& k = in[i];
        std::memcpy(k.c, clip[i], sizeof k.c);
        for (int s = 0; s < 4; ++s) k.col[s] = Channel(v[i].diffuse, 8 * s);
        k.u = v[i].u, k.v = v[i].v, k.fog = v[i].fog;
    }
    // Walks the three edges: a corner in front of the plane is kept, and an edge that crosses the
    // plane adds the crossing point. The outcome is 0, 3 or 4 corners in their original order.
    for (int i = 0; i < 3; ++i) {
        const Clip& a = in[i];
        const Clip& b = in[(i + 1) % 3];
        bool ain = a.c[2] >= 0.0, bin = b.c[2] >= 0.0;
        if (ain) out[n++] = a;
        if (ain != bin && n < 4) {
            // Share of the way from a to b where z reaches 0: with z of 1 and -3, t is 1 / 4. The
            // two depths lie on opposite sides, so the divisor cannot be zero.
            double t = a.c[2] / (a.c[2] - b.c[2]);
            Clip m;
            for (int j = 0; j < 4; ++j) m.c[j] = a.c[j] + t * (b.c[j] - a.c[j]);
            // Set outright, since rounding could leave a tiny negative depth that the range test
            // in Triangle would drop.
            m.c[2] = 0.0;
            for (int j = 0; j < 4; ++j) m.col[j] = a.col[j] + t * (b.col[j] - a.col[j]);
            m.u = a.u + t * (b.u - a.u), m.v = a.v + t * (b.v - a.v), m.fog = a.fog + t * (b.fog - a.fog);
            out[n++] = m;
        }
    }
    if (n < 3) return;
    Vertex s[4];
    for (int i = 0; i < n; ++i) {
        const Clip& k = out[i];
        double w = k.c[3];
        // One corner without a positive, finite w discards the whole triangle, because dividing by
        // it would give a meaningless position.
        if (!(w > 0.0) || !std::isfinite(w)) return;
        // Maps -1 to 1 onto the viewport: 0.5 in one 640 wide at X 0 gives 1.5 * 640 / 2 = 480.
        // The sides need no clipping, as Triangle stays within the viewport.
        s[i].x = viewport_.X + (1.0 + k.c[0] / w) * viewport_.Width / 2.0;
        // The sign is reversed because clip space points up while pixel rows count down.
        s[i].y = viewport_.Y + (1.0 - k.c[1] / w) * viewport_.Height / 2.0;
        s[i].z = viewport_.MinZ + k.c[2] / w * (viewport_.MaxZ - viewport_.MinZ);
        uint32_t d = 0;
        for (int c = 0; c < 4; ++c)
            d |= static_cast<uint32_t>(std::clamp(std::floor(k.col[c] + 0.5), 0.0, 255.0)) << (8 * c);
        s[i].diffuse = d;
        s[i].u = k.u, s[i].v = k.v, s[i].fog = k.fog;
        s[i].q = 1.0 / w;
    }
    // Four corners are drawn as a fan around the first, which keeps the winding for culling.
    Triangle(s[0], s[1], s[2]);
    if (n == 4) Triangle(s[0], s[2], s[3]);
}


HRESULT IDirect3DDevice8::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
    if (!stream_ || streamStride_ == 0) return D3DERR_INVALIDCALL;
    // start counts vertices. Draw is told how many bytes remain behind it and refuses a count that
    // would read further.
    size_t offset = static_cast<size_t>(start) * streamStride_;
    if (offset > stream_->size_) return D3DERR_INVALIDCALL;
    return Draw(type, count, stream_->data_ + offset, stream_->size_ - offset, streamStride_, fvf_);
}

namespace {

// Vertices a primitive of count primitives reads, 0 for an unknown type.
size_t VertexCount(D3DPRIMITIVETYPE type, UINT count) {
    // Strips and fans share vertices, so 4 triangles need 6 there but 12 in a list. Widened to
    // size_t so that a large count does not wrap.
    switch (type) {
    case D3DPT_POINTLIST: return count;
    case D3DPT_LINELIST: return static_cast<size_t>(count) * 2;
    case D3DPT_LINESTRIP: return static_cast<size_t>(count) + 1;
    case D3DPT_TRIANGLELIST: return static_cast<size_t>(count) * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return static_cast<size_t>(count) + 2;
    default: return 0;
    }
}

}  // namespace

HRESULT IDirect3DDevice8::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) {
    if (!data || stride == 0) return D3DERR_INVALIDCALL;
    // The length of the caller's memory is unknown, so the size is derived from the count; the
    // caller must supply that many whole strides.
    return Draw(type, count, static_cast<const uint8_t*>(data), VertexCount(type, count) * stride, stride, fvf_);
}

HRESULT IDirect3DDevice8::Draw(D3DPRIMITIVETYPE type, UINT count, const uint8_t* data, size_t size, UINT stride,
                               DWORD fvf) {
    // A lost device refuses to draw, as does one outside a scene.
    if (!inScene_ || !backBuffer_ || lostCalls_ >= 0) return D3DERR_INVALIDCALL;
    DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position != D3DFVF_XYZRHW && position != D3DFVF_XYZ) {
        assert(!"vertex position format not supported");
        return D3DERR_INVALIDCALL;
    }
    bool untransformed = position == D3DFVF_XYZ;
    UINT texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Bytes the format takes per vertex: a transformed position, diffuse colour and one texture
    // coordinate set need 16 + 4 + 8 = 28. A larger stride is fine, the rest being skipped.
    size_t need = (untransformed ? 12 : 16) + ((fvf & D3DFVF_NORMAL) ? 12 : 0) + ((fvf & D3DFVF_DIFFUSE) ? 4 : 0) +
                  ((fvf & D3DFVF_SPECULAR) ? 4 : 0) + 8 * texCount;
    if (stride < need) return D3DERR_INVALIDCALL;
    size_t vertices = VertexCount(type, count);
    // A known type with a non-zero count needs at least one vertex, so 0 here means an unknown
    // type.
    if (vertices == 0 && count != 0) {
        assert(!"primitive type not supported");
        return D3DERR_INVALIDCALL;
    }
    if (count == 0) return D3D_OK;
    // Dividing avoids an overflowing product. 100 bytes at stride 28 hold 3 vertices, enough for
    // one triangle.
    if (vertices > size / stride) return D3DERR_INVALIDCALL;
    // These assertions list what the rasteriser does not do: wireframe, fog on transformed
    // vertices, a second stage, filtered sampling. Without assertions such settings have no
    // effect.
    assert(renderStates_[D3DRS_FILLMODE] == D3DFILL_SOLID);
    assert((untransformed || !renderStates_[D3DRS_FOGENABLE]) && "fog needs untransformed vertices");
    assert(stageStates_[1][D3DTSS_COLOROP] == D3DTOP_DISABLE);
    assert(stageStates_[0][D3DTSS_MAGFILTER] == D3DTEXF_POINT && stageStates_[0][D3DTSS_MINFILTER] == D3DTEXF_POINT);

    std::vector<Vertex> screen;
    std::vector<std::array<double, 4>> clip;
    // Each vertex is transformed once up front, as strips and fans use it several times. screen
    // and clip share the same index.
    if (untransformed) {
        screen.resize(vertices);
        clip.resize(vertices);
        for (size_t i = 0; i < vertices; ++i) TransformVertex(data + i * stride, fvf, &screen[i], clip[i].data());
        uint32_t c = renderStates_[D3DRS_FOGCOLOR];
        // Stored as blue, green, red, the order in which Triangle steps through the channels.
        fogColour_[0] = Channel(c, 0), fogColour_[1] = Channel(c, 8), fogColour_[2] = Channel(c, 16);
    }
    auto vertexAt = [&](size_t i) {
        const uint8_t* p = data + i * stride;
        float f[4];
        // Reads a vertex already in screen space. Its fourth float is not used and q stays 1, so
        // texture coordinates run linearly across the screen.
        std::memcpy(f, p, 16);
        Vertex v{f[0], f[1], f[2], 0xFFFFFFFFu, 0.0, 0.0};
        size_t at = 16;
        if (fvf & D3DFVF_DIFFUSE) {
            std::memcpy(&v.diffuse, p + at, 4);
            at += 4;
        }
        if (fvf & D3DFVF_SPECULAR) at += 4;
        if (texCount > 0) {
            float uv[2];
            std::memcpy(uv, p + at, 8);
            v.u = uv[0];
            v.v = uv[1];
        }
        return v;
    };
    // A point or line end of an untransformed primitive, projected (w > 0 only).
    auto projected = [&](size_t i, Vertex* out) {
        // Points and lines are not cut at the near plane: an end without a positive w drops the
        // whole primitive, and pixels outside the depth range fall out in Triangle.
        const double* k = clip[i].data();
        if (!(k[3] > 0.0) || !std::isfinite(k[3])) return false;
        *out = screen[i];
        out->x = viewport_.X + (1.0 + k[0] / k[3]) * viewport_.Width / 2.0;
        out->y = viewport_.Y + (1.0 - k[1] / k[3]) * viewport_.Height / 2.0;
        out->z = viewport_.MinZ + k[2] / k[3] * (viewport_.MaxZ - viewport_.MinZ);
        return true;
    };
    // Tells Triangle to correct attributes by 1 / w, check the depth range and apply fog; all
    // three are for untransformed vertices.
    perspective_ = untransformed;
    // Looked up once per draw so that Shade need not cast for each pixel. It is cleared at both
    // exits, as the texture may be gone later.
    drawTexture_ = dynamic_cast<IDirect3DTexture8*>(textures_[0]);
    if (type == D3DPT_POINTLIST || type == D3DPT_LINELIST || type == D3DPT_LINESTRIP) {
        for (UINT t = 0; t < count; ++t) {
            // For t = 2 a list joins vertices 4 and 5 and a strip 2 and 3; a point uses vertex 2
            // for both ends.
            size_t i0 = type == D3DPT_LINELIST ? 2 * static_cast<size_t>(t) : t;
            size_t i1 = type == D3DPT_POINTLIST ? t : i0 + 1;
            if (type == D3DPT_POINTLIST) i0 = t;
            Vertex a, b;
            if (untransformed) {
                if (!projected(i0, &a) || !projected(i1, &b)) continue;
            } else {
                a = vertexAt(i0), b = vertexAt(i1);
            }
            if (type != D3DPT_POINTLIST) {
                // The limit keeps the conversion to a pixel number well inside the range of long.
                Line(a, b);
            } else if (std::isfinite(a.x) && std::isfinite(a.y) && std::fabs(a.x) < 1e7 && std::fabs(a.y) < 1e7) {
                PixelQuad(std::lround(std::floor(a.x)), std::lround(std::floor(a.y)), a);
            }
        }
        drawTexture_ = nullptr;
        perspective_ = false;
        return D3D_OK;
    }
    for (UINT t = 0; t < count; ++t) {
        size_t i0, i1, i2;
        if (type == D3DPT_TRIANGLELIST) {
            i0 = 3 * static_cast<size_t>(t), i1 = i0 + 1, i2 = i0 + 2;
        } else if (type == D3DPT_TRIANGLESTRIP) {
            // Every second triangle of a strip is read in reverse so that all keep one winding.
            i0 = t, i1 = t + 1, i2 = t + 2;
            // Triangle 1 of a strip is therefore read as 2, 1, 3; without the swap, culling would
            // remove every second triangle.
            if (t & 1) std::swap(i0, i1);
        } else {
            // A fan's triangles all start at vertex 0: triangle 1 is 0, 2, 3.
            i0 = 0, i1 = t + 1, i2 = t + 2;
        }
        if (untransformed) {
            Vertex v[3] = {screen[i0], screen[i1], screen[i2]};
            double c[3][4];
            for (int j = 0; j < 4; ++j) c[0][j] = clip[i0][j], c[1][j] = clip[i1][j], c[2][j] = clip[i2][j];
            ClippedTriangle(v, c);
        } else {
            Triangle(vertexAt(i0), vertexAt(i1), vertexAt(i2));
        }
    }
    drawTexture_ = nullptr;
    perspective_ = false;
    return D3D_OK;
}

uint32_t IDirect3DDevice8::Shade(const Vertex& a, const Vertex& b, const Vertex& c, double w0, double w1,
                                 double w2) {
    uint32_t diffuse = a.diffuse;
    // Flat shading takes the colour of the first vertex. Equal colours skip the mixing as well,
    // which saves time and gives the exact value.
    if (renderStates_[D3DRS_SHADEMODE] != D3DSHADE_FLAT && !(a.diffuse == b.diffuse && a.diffuse == c.diffuse)) {
        diffuse = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            double v = w0 * Channel(a.diffuse, shift) + w1 * Channel(b.diffuse, shift) + w2 * Channel(c.diffuse, shift);
            // The rounded weights may land slightly outside 0 to 255, so the result is clamped
            // before it is packed.
            long n = std::lround(std::floor(v + 0.5));
            diffuse |= static_cast<uint32_t>(std::clamp(n, 0L, 255L)) << shift;
        }
    }
    const DWORD* st = stageStates_[0];
    IDirect3DTexture8* texture = drawTexture_;
    // With no texture or with the stage off, the diffuse colour is the result, its alpha included.
    if (!texture || st[D3DTSS_COLOROP] == D3DTOP_DISABLE) return diffuse;
    // Always the largest level; the smaller ones are stored and copied but not sampled.
    const D3DPixelStore* level = texture->Level(0);
    double u = w0 * a.u + w1 * b.u + w2 * c.u;
    double v = w0 * a.v + w1 * b.v + w2 * c.v;
    auto texelIndex = [](double t, UINT n, DWORD address) -> UINT {
        // Nearest-texel lookup: the texel whose span holds the coordinate. With 64 texels, 1.25
        // falls on 80, which clamps to 63 or wraps to 16.
        double f = std::floor(t * n);
        if (!(f > -4e15 && f < 4e15)) return 0;  // not a number, or too far out to wrap exactly
        if (address == D3DTADDRESS_CLAMP) return static_cast<UINT>(std::clamp(f, 0.0, static_cast<double>(n - 1)));
        int64_t i = static_cast<int64_t>(f);
        // For 64 texels, -0.25 falls on -16, and -16 & 63 is 48.
        if ((n & (n - 1)) == 0) return static_cast<UINT>(i & (n - 1));  // two's complement wraps negatives too
        int64_t m = i % static_cast<int64_t>(n);
        // The remainder of a negative number is negative in C++, so n is added: -25 in 100 texels
        // becomes 75.
        return static_cast<UINT>(m < 0 ? m + n : m);
    };
    uint32_t texel = ReadPixel(level, texelIndex(u, level->width, st[D3DTSS_ADDRESSU]),
                               texelIndex(v, level->height, st[D3DTSS_ADDRESSV]));
    if (level->format == D3DFMT_X8R8G8B8) texel |= 0xFF000000u;
    // The stage as the device starts: colour texture x diffuse, alpha from the texture.
    if (st[D3DTSS_COLOROP] == D3DTOP_MODULATE && st[D3DTSS_COLORARG1] == D3DTA_TEXTURE &&
        (st[D3DTSS_COLORARG2] == D3DTA_CURRENT || st[D3DTSS_COLORARG2] == D3DTA_DIFFUSE) &&
        st[D3DTSS_ALPHAOP] == D3DTOP_SELECTARG1 && st[D3DTSS_ALPHAARG1] == D3DTA_TEXTURE) {
        // The diffuse alpha plays no part here, as this setup takes alpha from the texture alone.
        if ((diffuse & 0x00FFFFFFu) == 0x00FFFFFFu) return texel;  // times 255 changes nothing
        return (texel & 0xFF000000u) | Mul8(Channel(texel, 16), Channel(diffuse, 16)) << 16 |
               Mul8(Channel(texel, 8), Channel(diffuse, 8)) << 8 | Mul8(Channel(texel, 0), Channel(diffuse, 0));
    }
    auto arg = [&](DWORD which, int shift) -> uint32_t {
        // In the first stage there is no earlier result, so the current colour is the diffuse one.
        // Modifier bits outside the mask are ignored.
        switch (which & D3DTA_SELECTMASK) {
        case D3DTA_TEXTURE: return Channel(texel, shift);
        case D3DTA_DIFFUSE:
        case D3DTA_CURRENT: return Channel(diffuse, shift);
        default: assert(!"texture argument not supported"); return 0;
        }
    };
    auto op = [&](DWORD o, DWORD a1, DWORD a2, int shift) -> uint32_t {
        switch (o) {
        case D3DTOP_SELECTARG1: return arg(a1, shift);
        case D3DTOP_SELECTARG2: return arg(a2, shift);
        case D3DTOP_MODULATE: return Mul8(arg(a1, shift), arg(a2, shift));
        case D3DTOP_DISABLE: return Channel(diffuse, shift);
        default: assert(!"texture operation not supported"); return 0;
        }
    };
    uint32_t out = 0;
    // Colour channels and alpha have separate operations and arguments, so the loop stops below
    // the alpha byte.
    for (int shift = 0; shift < 24; shift += 8)
        out |= op(st[D3DTSS_COLOROP], st[D3DTSS_COLORARG1], st[D3DTSS_COLORARG2], shift) << shift;
    out |= op(st[D3DTSS_ALPHAOP], st[D3DTSS_ALPHAARG1], st[D3DTSS_ALPHAARG2], 24) << 24;
    return out;
}

void IDirect3DDevice8::PixelQuad(long x, long y, const Vertex& v) {
    // Draws one pixel as a unit square with the same values at all corners, so points and lines
    // pass through the same depth, texture and blend steps as triangles. The pixel's centre lies
    // on the diagonal both triangles share, and the top-left rule gives it to one of them, so it
    // is not blended twice.
    Vertex c[4] = {v, v, v, v};
    c[0].x = c[2].x = static_cast<double>(x);
    c[1].x = c[3].x = static_cast<double>(x) + 1;
    c[0].y = c[1].y = static_cast<double>(y);
    c[2].y = c[3].y = static_cast<double>(y) + 1;
    // Points and lines have no face to cull.
    DWORD cull = renderStates_[D3DRS_CULLMODE];
    // Changed for these two triangles and then put back, so the caller's setting survives.
    renderStates_[D3DRS_CULLMODE] = D3DCULL_NONE;
    Triangle(c[0], c[1], c[2]);
    Triangle(c[2], c[1], c[3]);
    renderStates_[D3DRS_CULLMODE] = cull;
}

// The pixels whose centres the line passes along its major axis, the last one left out so
// that the lines of a strip meet without drawing their joints twice; the vertex values are
// interpolated to each centre.
void IDirect3DDevice8::Line(const Vertex& a, const Vertex& b) {
    // Drops lines whose ends are not finite or lie so far out that the pixel loop would run almost
    // endlessly.
    for (const Vertex* v : {&a, &b})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || std::fabs(v->x) > 1e7 || std::fabs(v->y) > 1e7) return;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Stepping along the longer direction gives one pixel per step and leaves no gaps; a 45-degree
    // line counts as horizontal.
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const double from = xMajor ? a.x : a.y, to = xMajor ? b.x : b.y;
    if (from == to) return;
    const int step = to > from ? 1 : -1;
    // From 2.2 to 5.9 the first pixel is ceil(1.7) = 2 and the last ceil(5.4) - 1 = 5. A line
    // going on from 5.9 starts at pixel 6, so none is drawn twice.
    long first = step > 0 ? std::lround(std::ceil(from - 0.5)) : std::lround(std::floor(from - 0.5));
    long last = step > 0 ? std::lround(std::ceil(to - 0.5)) - 1 : std::lround(std::floor(to - 0.5)) + 1;
    for (long i = first; step > 0 ? i <= last : i >= last; i += step) {
        // Measured at the pixel's centre, so values are taken where the pixel is sampled and not
        // at its edge.
        const double t = (i + 0.5 - from) / (to - from);
        Vertex v = a;
        v.x = a.x + dx * t;
        v.y = a.y + dy * t;
        v.z = a.z + (b.z - a.z) * t;
        v.u = a.u + (b.u - a.u) * t;
        v.v = a.v + (b.v - a.v) * t;
        v.diffuse = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            // The channels are unsigned; without the cast to double, a falling channel would wrap
            // to a huge value.
            double c = Channel(a.diffuse, shift) + (static_cast<double>(Channel(b.diffuse, shift)) - Channel(a.diffuse, shift)) * t;
            v.diffuse |= static_cast<uint32_t>(std::clamp(std::lround(std::floor(c + 0.5)), 0L, 255L)) << shift;
        }
        const long px = xMajor ? i : std::lround(std::floor(v.x));
        const long py = xMajor ? std::lround(std::floor(v.y)) : i;
        PixelQuad(px, py, v);
    }
}

void IDirect3DDevice8::Triangle(const Vertex& a, const Vertex& b0, const Vertex& c0) {
    // Rejects corners that are not finite or too far out, so the conversions to long below cannot
    // overflow.
    for (const Vertex* v : {&a, &b0, &c0})
        if (!std::isfinite(v->x) || !std::isfinite(v->y) || std::fabs(v->x) > 1e7 || std::fabs(v->y) > 1e7) return;
    // Twice the signed area: (0,0), (10,0), (0,10) gives 100. Zero means the corners lie on one
    // line and no pixel can be covered.
    double area = (b0.x - a.x) * (c0.y - a.y) - (b0.y - a.y) * (c0.x - a.x);
    if (area == 0) return;
    // area > 0: clockwise on screen (y points down).
    DWORD cull = renderStates_[D3DRS_CULLMODE];
    if ((cull == D3DCULL_CCW && area < 0) || (cull == D3DCULL_CW && area > 0)) return;
    const Vertex* b = &b0;
    const Vertex* c = &c0;
    // Two corners are exchanged so that inside always means positive edge values. a keeps its
    // place, so flat shading still uses its colour.
    if (area < 0) {
        std::swap(b, c);
        area = -area;
    }
    const Vertex* v[3] = {&a, b, c};
    // Edge i runs from v[i] to v[i+1]; a centre exactly on it counts only for top and left edges.
    double ex[3], ey[3];
    bool topLeft[3];
    for (int i = 0; i < 3; ++i) {
        const Vertex* p = v[i];
        const Vertex* q = v[(i + 1) % 3];
        ex[i] = q->x - p->x;
        ey[i] = q->y - p->y;
        // With this winding a top edge runs to the right and a left edge runs upwards.
        // Neighbouring triangles walk a shared edge in opposite directions, so a centre on it
        // belongs to exactly one of them.
        topLeft[i] = (ey[i] == 0 && ex[i] > 0) || ey[i] < 0;
    }
    double minX = std::min({a.x, b->x, c->x}), maxX = std::max({a.x, b->x, c->x});
    double minY = std::min({a.y, b->y, c->y}), maxY = std::max({a.y, b->y, c->y});
    // First and last columns whose centres can lie inside: a left side at 2.5 gives ceil(2.0) = 2,
    // whose centre is 2.5. Cutting to the viewport here keeps the writes below inside the back
    // buffer and depth array.
    long x0 = std::max(static_cast<long>(viewport_.X), static_cast<long>(std::ceil(minX - 0.5)));
    long x1 = std::min(static_cast<long>(viewport_.X + viewport_.Width) - 1, static_cast<long>(std::floor(maxX - 0.5)));
    long y0 = std::max(static_cast<long>(viewport_.Y), static_cast<long>(std::ceil(minY - 0.5)));
    long y1 = std::min(static_cast<long>(viewport_.Y + viewport_.Height) - 1, static_cast<long>(std::floor(maxY - 0.5)));

    const DWORD* rs = renderStates_;
    const double invArea = 1.0 / area;
    bool zTest = rs[D3DRS_ZENABLE] && depth_;
    // Depth is written only while the depth test is on, whatever the write state says.
    bool zWrite = zTest && rs[D3DRS_ZWRITEENABLE];
    for (long y = y0; y <= y1; ++y) {
        double py = y + 0.5;
        for (long x = x0; x <= x1; ++x) {
            double px = x + 0.5;
            double e[3];
            bool inside = true;
            // Stops at the first edge that fails. Later entries of e are then unset, and the
            // continue below keeps them from being used.
            for (int i = 0; i < 3 && inside; ++i) {
                e[i] = ex[i] * (py - v[i]->y) - ey[i] * (px - v[i]->x);
                inside = e[i] > 0 || (e[i] == 0 && topLeft[i]);
            }
            if (!inside) continue;
            // Barycentric weights: the edge opposite a vertex measures its share.
            double w0 = e[1] * invArea, w1 = e[2] * invArea, w2 = e[0] * invArea;
            size_t at = static_cast<size_t>(y) * backBuffer_->width + static_cast<size_t>(x);
            float z = 0.0f;
            // Taken before the weights are corrected: depth after division by w runs linearly
            // across the screen, unlike the other values.
            if (zTest || perspective_) z = static_cast<float>(w0 * a.z + w1 * b->z + w2 * c->z);
            // Stands in for clipping at the far plane, pixel by pixel; a depth that is not a
            // number fails as well.
            if (perspective_ && !(z >= 0.0f && z <= 1.0f)) continue;
            // Done before shading, so that hidden pixels cost little.
            if (zTest && !Compare(static_cast<D3DCMPFUNC>(rs[D3DRS_ZFUNC]), z, depth_[at])) continue;
            double fog = 1.0;
            if (perspective_) {
                // Weights are scaled by 1 / w and brought back to a sum of 1, so textures do not
                // bend with distance. Halfway between corners with w of 1 and 3 the products are
                // 0.5 and 0.167, giving weights of 0.75 and 0.25 in favour of the nearer one.
                double q0 = w0 * a.q, q1 = w1 * b->q, q2 = w2 * c->q, sum = q0 + q1 + q2;
                if (!(sum > 0.0)) continue;
                w0 = q0 / sum, w1 = q1 / sum, w2 = q2 / sum;
                if (rs[D3DRS_FOGENABLE])
                    fog = a.fog == b->fog && a.fog == c->fog ? a.fog : w0 * a.fog + w1 * b->fog + w2 * c->fog;
            }
            uint32_t src = Shade(a, *b, *c, w0, w1, w2);
            if (fog < 1.0) {
                // Fog mixes the three colour channels and leaves alpha alone, so the alpha test
                // and blending below are not affected.
                uint32_t fogged = src & 0xFF000000u;
                for (int k = 0; k < 3; ++k) {
                    double v = fog * Channel(src, 8 * k) + (1.0 - fog) * fogColour_[k];
                    fogged |= static_cast<uint32_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)) << (8 * k);
                }
                src = fogged;
            }
            uint32_t srcA = Channel(src, 24);
            // A rejected pixel leaves both colour and depth untouched, so things behind a
            // texture's holes can still be drawn later.
            if (rs[D3DRS_ALPHATESTENABLE] &&
                !Compare(static_cast<D3DCMPFUNC>(rs[D3DRS_ALPHAFUNC]), srcA, rs[D3DRS_ALPHAREF] & 0xFF))
                continue;
            uint32_t out = src;
            if (rs[D3DRS_ALPHABLENDENABLE] && rs[D3DRS_SRCBLEND] == D3DBLEND_SRCALPHA &&
                rs[D3DRS_DESTBLEND] == D3DBLEND_INVSRCALPHA) {
                // The common blend has its own path. At alpha 255 the old pixel would count for
                // nothing, so it is not read. Source 200 at alpha 128 over 100 gives (25600 +
                // 12700 + 127) / 255 = 150.
                if (srcA != 255) {
                    uint32_t dst = ReadPixel(backBuffer_, static_cast<UINT>(x), static_cast<UINT>(y));
                    out = 0;
                    for (int shift = 0; shift < 32; shift += 8)
                        out |= ((Channel(src, shift) * srcA + Channel(dst, shift) * (255 - srcA) + 127) / 255) << shift;
                }
            } else if (rs[D3DRS_ALPHABLENDENABLE]) {
                uint32_t dst = ReadPixel(backBuffer_, static_cast<UINT>(x), static_cast<UINT>(y));
                uint32_t dstA = Channel(dst, 24);
                out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    uint32_t s = Channel(src, shift), d = Channel(dst, shift);
                    uint32_t f = BlendFactor(rs[D3DRS_SRCBLEND], srcA, dstA, s, d);
                    uint32_t g = BlendFactor(rs[D3DRS_DESTBLEND], srcA, dstA, s, d);
                    // The two shares can add up to more than full, as when both factors are one:
                    // 200 + 100 is held at 255 and does not spill into the next channel.
                    out |= std::min(255u, (s * f + d * g + 127) / 255) << shift;
                }
            }
            WritePixel(backBuffer_, static_cast<UINT>(x), static_cast<UINT>(y), out);
            // Comes last, so that just the pixels that passed all tests change the depth.
            if (zWrite) depth_[at] = z;
        }
    }
}

// ---- the Direct3D object: one adapter

IDirect3D8* Direct3DCreate8(UINT sdkVersion) {
    // Another SDK version gets null, the same answer as a failure ordered by the host.
    if (sdkVersion != D3D_SDK_VERSION || host::ShouldFail("Direct3DCreate8")) return nullptr;
    return new (std::nothrow) IDirect3D8;
}

UINT IDirect3D8::GetAdapterCount() { return 1; }

HRESULT IDirect3D8::GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id) {
    if (adapter != 0 || !id) return D3DERR_INVALIDCALL;
    // Zeroed first, so the fields not filled in below read as 0 or as empty text.
    std::memset(id, 0, sizeof *id);
    std::snprintf(id->Driver, sizeof id->Driver, "pavo");
    std::snprintf(id->Description, sizeof id->Description, "pavo software rasteriser");
    return D3D_OK;
}

UINT IDirect3D8::GetAdapterModeCount(UINT adapter) {
    // Four fixed sizes plus the desktop's, each in two formats: (4 + 1) * 2 = 10 modes.
    return adapter == 0 ? static_cast<UINT>((std::size(kModes) + 1) * std::size(kModeFormats)) : 0;
}

HRESULT IDirect3D8::EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) {
    if (adapter != 0 || !out || mode >= GetAdapterModeCount(0)) return D3DERR_INVALIDCALL;
    // Formats alternate within a size: mode 5 is size 5 / 2 = 2, 1024 x 768, with format 5 % 2 =
    // 1, R5G6B5. Modes 8 and 9 fall past the table and give the desktop's size.
    UINT size = mode / static_cast<UINT>(std::size(kModeFormats));
    D3DFORMAT format = kModeFormats[mode % std::size(kModeFormats)];
    if (size < std::size(kModes)) {
        *out = D3DDISPLAYMODE{kModes[size].w, kModes[size].h, 60, format};
    } else {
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
    // The back buffer must have the display's own format, so one with an alpha channel is turned
    // down.
    return IsDisplayFormat(display) && display == backBuffer ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D8::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE rtype, D3DFORMAT format) {
    if (adapter != 0 || !IsDisplayFormat(adapterFormat)) return D3DERR_INVALIDCALL;
    // Depth use is tested first, since depth formats have no pixel size here and would fail the
    // test below.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return rtype == D3DRTYPE_SURFACE && IsDepthFormat(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    // Asks the same function as CreateTexture, so a format approved here is also accepted there.
    if (rtype == D3DRTYPE_TEXTURE || rtype == D3DRTYPE_SURFACE)
        return D3DFormatBytes(format) ? D3D_OK : D3DERR_NOTAVAILABLE;
    return D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D8::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE, D3DFORMAT, D3DFORMAT target, D3DFORMAT depth) {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    // Any display format goes with any depth format, because depth is stored as floats in its own
    // array.
    return IsDisplayFormat(target) && IsDepthFormat(depth) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT IDirect3D8::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) {
    if (adapter != 0 || !caps) return D3DERR_INVALIDCALL;
    // What is not set below stays 0 and so reports as not available.
    std::memset(caps, 0, sizeof *caps);
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    caps->Caps2 = D3DCAPS2_CANRENDERWINDOWED;
    caps->MaxTextureWidth = kMaxSize;
    caps->MaxTextureHeight = kMaxSize;
    // One stage and one texture, in line with Shade, which evaluates stage 0 and nothing more.
    caps->MaxTextureBlendStages = 1;
    caps->MaxSimultaneousTextures = 1;
    caps->MaxPrimitiveCount = 0xFFFFF;
    caps->MaxVertexIndex = 0xFFFFF;
    caps->MaxStreams = 1;
    caps->MaxStreamStride = 255;
    return D3D_OK;
}

HRESULT IDirect3D8::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour,
                                 D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) {
    if (!device) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (adapter != 0 || !params || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)) return D3DERR_INVALIDCALL;
    if (host::ShouldFail("CreateDevice")) return D3DERR_NOTAVAILABLE;
    auto* d = new (std::nothrow) IDirect3DDevice8(this, window, *params);
    if (!d) return E_OUTOFMEMORY;
    if (!d->MakeBuffers(*params)) {
        // Deletes the half-made device, whose destructor also gives back its reference on this
        // object.
        d->Release();
        return D3DERR_INVALIDCALL;
    }
    *device = d;
    return D3D_OK;
}
