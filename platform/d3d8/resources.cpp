// Surfaces, textures and vertex buffers, and the device calls that make and copy them.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/d3d8/d3d8_internal.h"
#include "platform/host/host.h"

using namespace d3d8;

namespace d3d8 {

// Allocates, describes, locks and copies the memory behind surfaces, textures, vertex buffers and
// index buffers. Pixels live in a D3DPixelStore: a texture owns one for each level, while a
// surface owns its store only when it was made without an owner. Textures and buffers hold a
// reference on their device, and on destruction have it unbind and untrack them before letting it
// go. A lock hands out a raw pointer into the memory, and the object or level that gave it refuses
// another until it is unlocked.
D3DPixelStore* NewStore(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool, DWORD usage) {
    UINT bpp = D3DFormatBytes(format);
    // The size limits come before any multiplication, and an unsupported format shows up as zero
    // bytes per pixel.
    if (!bpp || width < 1 || height < 1 || width > kMaxSize || height > kMaxSize) return nullptr;
    auto* s = new (std::nothrow) D3DPixelStore;
    if (!s) return nullptr;
    s->format = format;
    s->width = width;
    s->height = height;
    // Rows are packed with no padding between them, which lets UpdateTexture copy a whole level in
    // one go.
    s->pitch = width * bpp;
    s->pool = pool;
    s->usage = usage;
    // Allocated as 32-bit words, rounded up, so that the pixels are aligned for 4-byte access: a 3
    // x 1 image at 2 bytes has a pitch of 6 and gets (6 + 3) / 4 = 2 words. The trailing
    // parentheses zero the memory.
    s->bits = reinterpret_cast<uint8_t*>(new (std::nothrow) uint32_t[(static_cast<size_t>(s->pitch) * height + 3) / 4]());
    if (!s->bits) {
        delete s;
        return nullptr;
    }
    return s;
}

void FreeStore(D3DPixelStore* s) {
    if (!s) return;
    // The cast must mirror the allocation in NewStore, since the array was created as uint32_t.
    delete[] reinterpret_cast<uint32_t*>(s->bits);
    delete s;
}

}  // namespace d3d8

namespace {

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

// Shared by surfaces and texture levels. The caller passes its own locked flag, while the count of
// locks is kept on the store; a texture and a surface made from one of its levels have separate
// flags but share that count. Nothing is changed when the call is refused.
HRESULT LockStore(D3DPixelStore* s, bool* locked, D3DLOCKED_RECT* out, const RECT* rect) {
    if (!s || !out || *locked) return D3DERR_INVALIDCALL;
    RECT r{0, 0, static_cast<LONG>(s->width), static_cast<LONG>(s->height)};
    if (rect) {
        // A rectangle must be non-empty and lie wholly inside the image; it is refused, not
        // clipped.
        if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
            rect->right > r.right || rect->bottom > r.bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    UINT bpp = D3DFormatBytes(s->format);
    out->Pitch = static_cast<INT>(s->pitch);
    // The caller may now write any value through pBits, so the flag cannot be kept.
    s->opaque = false;
    ++s->locks;
    // With 4-byte pixels and a pitch of 64, a rectangle starting at left 2, top 3 begins at byte 3
    // * 64 + 2 * 4 = 200. The pitch stays that of the full image.
    out->pBits = s->bits + static_cast<size_t>(r.top) * s->pitch + static_cast<size_t>(r.left) * bpp;
    *locked = true;
    return D3D_OK;
}

}  // namespace

// Zero means the format cannot be stored as pixels; NewStore and CreateTexture rely on that to
// refuse it. Index formats also give zero.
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
    // The result pointer is cleared so that a caller who ignores the error does not use a stale
    // one.
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG D3DRefCounted::AddRef() { return ++refs_; }

ULONG D3DRefCounted::Release() {
    // The count is copied first because refs_ is gone once the object has deleted itself.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
}

// ---- surfaces

IDirect3DSurface8::IDirect3DSurface8(D3DPixelStore* store, IUnknown* owner, D3DPOOL pool, DWORD usage)
    : store_(store), owner_(owner), pool_(pool), usage_(usage) {
    // The reference keeps the owner, and with it the pixels, alive for as long as the surface
    // exists, even if the program has released its texture.
    if (owner_) owner_->AddRef();
}

IDirect3DSurface8::~IDirect3DSurface8() {
    // Either the owner frees the store or this surface does, never both. Releasing the owner may
    // destroy it here if this was the last reference.
    if (owner_) owner_->Release();
    else FreeStore(store_);
}

HRESULT IDirect3DSurface8::GetDesc(D3DSURFACE_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    Describe(store_, desc);
    return D3D_OK;
}

HRESULT IDirect3DSurface8::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    return LockStore(store_, &locked_, locked, rect);
}

HRESULT IDirect3DSurface8::UnlockRect() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    --store_->locks;
    return D3D_OK;
}

// ---- textures

IDirect3DTexture8::IDirect3DTexture8(IDirect3DDevice8* device, UINT levels, D3DPOOL pool, DWORD usage)
    : device_(device), levelCount_(levels), pool_(pool), usage_(usage) {
    device_->AddRef();
    // Both arrays start zeroed, so the destructor can run on a texture whose levels were only
    // partly created.
    levels_ = new D3DPixelStore*[levels]();
    locked_ = new bool[levels]();
}

IDirect3DTexture8::~IDirect3DTexture8() {
    // The device drops its bindings to this texture while the object is still whole. Its reference
    // is released last because Unbind and Track still need it.
    device_->Unbind(this);
    for (UINT i = 0; i < levelCount_; ++i) {
        // Undoes the Track call made in CreateTexture, so it has to use the same pool condition
        // and come before the store is freed.
        if (pool_ == D3DPOOL_DEFAULT && levels_[i]) device_->Track(levels_[i], false);
        FreeStore(levels_[i]);
    }
    delete[] levels_;
    delete[] locked_;
    device_->Release();
}

DWORD IDirect3DTexture8::GetLevelCount() { return levelCount_; }

D3DPixelStore* IDirect3DTexture8::Level(UINT level) { return level < levelCount_ ? levels_[level] : nullptr; }

HRESULT IDirect3DTexture8::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= levelCount_ || !desc) return D3DERR_INVALIDCALL;
    Describe(levels_[level], desc);
    // Describe fills in the surface type, which is replaced here.
    desc->Type = D3DRTYPE_TEXTURE;
    return D3D_OK;
}

// Makes a new surface object on each call, so two calls give different pointers to the same
// pixels. The surface takes a reference on this texture.
HRESULT IDirect3DTexture8::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) {
    if (level >= levelCount_ || !surface) return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface8(levels_[level], this, pool_, usage_);
    return D3D_OK;
}

HRESULT IDirect3DTexture8::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (level >= levelCount_) return D3DERR_INVALIDCALL;
    // Default-pool textures are video memory: only the system-memory copy is written by the CPU.
    if (pool_ == D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    return LockStore(levels_[level], &locked_[level], locked, rect);
}

HRESULT IDirect3DTexture8::UnlockRect(UINT level) {
    if (level >= levelCount_ || !locked_[level]) return D3DERR_INVALIDCALL;
    locked_[level] = false;
    --levels_[level]->locks;
    return D3D_OK;
}

// ---- vertex buffers

IDirect3DVertexBuffer8::IDirect3DVertexBuffer8(IDirect3DDevice8* device, UINT size, DWORD fvf, D3DPOOL pool,
                                               DWORD usage)
    : device_(device), size_(size), fvf_(fvf), pool_(pool), usage_(usage) {
    device_->AddRef();
    data_ = new uint8_t[size]();
}

IDirect3DVertexBuffer8::~IDirect3DVertexBuffer8() {
    device_->Unbind(this);
    if (pool_ == D3DPOOL_DEFAULT) device_->Track(this, false);
    delete[] data_;
    device_->Release();
}

// Vertex data has no pixel format, so Format is reported as unknown; the layout is given by FVF
// instead.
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

// A size of zero means everything from offset to the end. With 100 bytes and offset 40, size 0
// becomes 60 and size 61 is refused.
HRESULT IDirect3DVertexBuffer8::Lock(UINT offset, UINT size, BYTE** data, DWORD flags) {
    if (!data || locked_ || offset > size_) return D3DERR_INVALIDCALL;
    if (size == 0) size = size_ - offset;
    // Compared by subtraction, since offset + size could wrap around; offset is already known not
    // to exceed size_.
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

// ---- index buffers

IDirect3DIndexBuffer8::IDirect3DIndexBuffer8(IDirect3DDevice8* device, UINT size, D3DFORMAT format, D3DPOOL pool,
                                             DWORD usage)
    : device_(device), size_(size), format_(format), pool_(pool), usage_(usage) {
    device_->AddRef();
    data_ = new uint8_t[size]();
}

IDirect3DIndexBuffer8::~IDirect3DIndexBuffer8() {
    // Same order as for vertex buffers: unbind and untrack while the device is still referenced,
    // then release it.
    device_->Unbind(this);
    if (pool_ == D3DPOOL_DEFAULT) device_->Track(this, false);
    delete[] data_;
    device_->Release();
}

HRESULT IDirect3DIndexBuffer8::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) return D3DERR_INVALIDCALL;
    *desc = D3DINDEXBUFFER_DESC{format_, D3DRTYPE_INDEXBUFFER, usage_, pool_, size_};
    return D3D_OK;
}

// Follows the vertex buffer's rules: one lock at a time, and a size of zero reaches to the end.
HRESULT IDirect3DIndexBuffer8::Lock(UINT offset, UINT size, BYTE** data, DWORD) {
    if (!data || locked_ || offset > size_) return D3DERR_INVALIDCALL;
    if (size == 0) size = size_ - offset;
    if (size > size_ - offset) return D3DERR_INVALIDCALL;
    *data = data_ + offset;
    locked_ = true;
    return D3D_OK;
}

HRESULT IDirect3DIndexBuffer8::Unlock() {
    if (!locked_) return D3DERR_INVALIDCALL;
    locked_ = false;
    return D3D_OK;
}

// ---- the device's resources

HRESULT IDirect3DDevice8::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                        D3DPOOL pool, IDirect3DTexture8** texture) {
    // The output is cleared before the other checks, so a failed call leaves null in it. The
    // Create calls below do the same.
    if (!texture) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize || !D3DFormatBytes(format))
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT && pool != D3DPOOL_SYSTEMMEM)
        return D3DERR_INVALIDCALL;
    // Lets the host make creation fail on purpose, under a separate name for the default pool. It
    // is asked after the argument checks, so a bad call is still reported as such.
    if (host::ShouldFail(pool == D3DPOOL_DEFAULT ? "CreateTexture.Default" : "CreateTexture"))
        return D3DERR_OUTOFVIDEOMEMORY;
    UINT full = 1;
    // Counts the chain down to 1 x 1: 8 x 2, 4 x 1, 2 x 1, 1 x 1 gives 4. Asking for zero levels,
    // or for more than exist, gets the full chain.
    for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) ++full;
    if (levels == 0 || levels > full) levels = full;
    auto* t = new IDirect3DTexture8(this, levels, pool, usage);
    UINT w = width, h = height;
    for (UINT i = 0; i < levels; ++i) {
        t->levels_[i] = NewStore(w, h, format, pool, usage);
        if (!t->levels_[i]) {
            // Dropping the new texture's reference runs its destructor, which untracks and frees
            // the levels made so far.
            t->Release();
            return E_OUTOFMEMORY;
        }
        // Only default-pool stores are tracked, and the destructor untracks them under the same
        // condition.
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
    if (length == 0 || length > 0x4000000) return D3DERR_INVALIDCALL;
    if (host::ShouldFail("CreateVertexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new (std::nothrow) IDirect3DVertexBuffer8(this, length, fvf, pool, usage);
    if (!b) return E_OUTOFMEMORY;
    if (pool == D3DPOOL_DEFAULT) Track(b, true);
    *buffer = b;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DIndexBuffer8** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // Only 16 and 32-bit indices are accepted; DrawIndexedPrimitive picks its index width from
    // this format.
    if (length == 0 || length > 0x4000000 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if (host::ShouldFail("CreateIndexBuffer")) return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new (std::nothrow) IDirect3DIndexBuffer8(this, length, format, pool, usage);
    if (!b) return E_OUTOFMEMORY;
    if (pool == D3DPOOL_DEFAULT) Track(b, true);
    *buffer = b;
    return D3D_OK;
}

HRESULT IDirect3DDevice8::CreateImageSurface(UINT width, UINT height, D3DFORMAT format,
                                             IDirect3DSurface8** surface) {
    if (!surface) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (host::ShouldFail("CreateImageSurface")) return E_OUTOFMEMORY;
    D3DPixelStore* s = NewStore(width, height, format, D3DPOOL_SYSTEMMEM, 0);
    if (!s) return D3DERR_INVALIDCALL;
    *surface = new IDirect3DSurface8(s, nullptr, D3DPOOL_SYSTEMMEM, 0);
    return D3D_OK;
}

// Copies without scaling or format conversion. Rectangles are checked one by one, so when a later
// one is refused the earlier ones have already been copied.
HRESULT IDirect3DDevice8::CopyRects(IDirect3DSurface8* src, const RECT* rects, UINT count, IDirect3DSurface8* dst,
                                    const POINT* points) {
    if (!src || !dst) return D3DERR_INVALIDCALL;
    D3DPixelStore* s = src->Store();
    D3DPixelStore* d = dst->Store();
    if (s->format != d->format) return D3DERR_INVALIDCALL;
    RECT whole{0, 0, static_cast<LONG>(s->width), static_cast<LONG>(s->height)};
    if (!rects) count = 1;
    UINT bpp = D3DFormatBytes(s->format);
    for (UINT i = 0; i < count; ++i) {
        RECT r = rects ? rects[i] : whole;
        // Without points a rectangle lands at its own position; without rectangles the whole
        // source goes to the top left corner, whatever points says.
        POINT at = points ? points[i] : POINT{r.left, r.top};
        if (!rects) at = POINT{0, 0};
        LONG w = r.right - r.left, h = r.bottom - r.top;
        // The destination is tested by subtracting the size: a 16-wide copy into a 64-wide surface
        // may start at 48 at most. A larger width makes the limit negative, so it fails for any
        // start.
        if (r.left < 0 || r.top < 0 || w <= 0 || h <= 0 || r.right > whole.right || r.bottom > whole.bottom ||
            at.x < 0 || at.y < 0 || at.x > static_cast<LONG>(d->width) - w || at.y > static_cast<LONG>(d->height) - h)
            return D3DERR_INVALIDCALL;
        d->opaque = false;
        // Row by row because the two surfaces may differ in width and so in pitch.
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
    if (!s || !d || s->pool_ != D3DPOOL_SYSTEMMEM || d->pool_ != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    D3DPixelStore* s0 = s->Level(0);
    D3DPixelStore* d0 = d->Level(0);
    // Levels are halved the same way in both textures, so equal top levels mean equal sizes and
    // pitches further down, which the whole-level copies rely on.
    if (s0->width != d0->width || s0->height != d0->height || s0->format != d0->format) return D3DERR_INVALIDCALL;
    // The chains may differ in length; only the levels both have are copied.
    UINT n = std::min(s->levelCount_, d->levelCount_);
    for (UINT i = 0; i < n; ++i)
        std::memcpy(d->levels_[i]->bits, s->levels_[i]->bits,
                    static_cast<size_t>(s->levels_[i]->pitch) * s->levels_[i]->height);
    ++updateTextureCount_;
    return D3D_OK;
}
