/*
 * Holds a 32-bit image in two memory buffers, with an optional copy as a bitmap, surface or
 * texture. Drawing changes pixels_, while backup_ keeps the picture that pixels_ can be restored
 * from. Blt and FillRect mark the image dirty when they write to pixels_, and PurgeBuffer uploads
 * it to the copy; FeedbackBuffer goes the other way. After a device loss the copy is rebuilt from
 * pixels_. Step plays the cell sequences, effects and filters that messages have started.
 */
#include "display/CqDOGr.h"

#include <algorithm>
#include <cstring>

#include "core/CqASeq.h"
#include "core/CqArc.h"
#include "core/base.h"
#include "core/qgapp.h"
#include "display/CqDOTable.h"
#include "display/CqDisp.h"
#include "display/CqGrFilter.h"
#include "platform/d3dx/d3dx8.h"

namespace {

// Shared by all images: -1 undecided, 1 a system-memory texture paired with a default-pool one,
// and 0, set by CreateTexture, a single managed texture. The first texture created with -1 settles
// it.
int g_textureStrategy = -1;

constexpr int kInfoSize = 256;

IDirect3DDevice8* Device() { return qgapp.pDisp ? qgapp.pDisp->GetDevice() : nullptr; }

template <class T>
void ReleaseCom(T** p) {
    // Clearing the pointer lets Release run again on an image that has already dropped its copies.
    if (*p) (*p)->Release();
    *p = nullptr;
}

// The picture category of a file name: "ev", "bg" or "sd" and a digit at its 7th character.
uint32_t Category(const char* name) {
    // The length test keeps indexes 6 to 8 inside the name. "pic_00ev3" has "ev" at 6 and a digit
    // at 8, so it gives 0x10000000; letters must be lower case.
    if (std::strlen(name) < 9 || name[8] < '0' || name[8] > '9') return 0;
    if (name[6] == 'e' && name[7] == 'v') return 0x10000000u;
    if (name[6] == 'b' && name[7] == 'g') return 0x20000000u;
    if (name[6] == 's' && name[7] == 'd') return 0x30000000u;
    return 0;
}

GrRect RectOf(const int32_t* a) { return GrRect{a[0], a[1], a[2], a[3]}; }

}  // namespace

int CqDOGr::TextureStrategy() { return g_textureStrategy; }
void CqDOGr::SetTextureStrategy(int strategy) { g_textureStrategy = strategy; }

CqDOGr::~CqDOGr() {
    // Must come before the filter is deleted, because Release resets the filter.
    Release(true);
    for (CqASeq*& s : slots_) {
        delete s;
        s = nullptr;
    }
    delete filter_;
    filter_ = nullptr;
}

CqGrFilter* CqDOGr::Filter() {
    // Made on first use, so images without filters carry none; the destructor deletes it.
    if (!filter_) filter_ = new CqGrFilter;
    return filter_;
}

int32_t CqDOGr::RoundUpPow2(int32_t n) {
    // Halves from 4096 while the result still holds n: 300 goes 4096, 2048, 1024, 512 and stops,
    // as 256 is too small. Values above 4096 are cut to it.
    if (n < 1) return 0;
    if (n > 4096) return 4096;
    int32_t p = 4096;
    while (p / 2 >= n) p /= 2;
    return p;
}

bool CqDOGr::ClipToImage(GrRect* r) const {
    // Changes the rectangle in place. On a false return it may be left with its edges crossed, so
    // callers must not use it.
    r->left = std::max(r->left, 0);
    r->top = std::max(r->top, 0);
    r->right = std::min(r->right, Width());
    r->bottom = std::min(r->bottom, Height());
    return !IsEmpty(*r);
}

// ---- messages

int32_t CqDOGr::Message(int code, CqObjParam* b) {
    switch (code) {
    case OM_RUN:
        if (flags_ & 0x8) return 0;
        // Runs only with bit 0x1 set and the pause bit 0x2 clear; bit 0x8 ends the object instead.
        if ((flags_ & 0x1) && !(flags_ & 0x2)) Step();
        return 1;
    case OM_CREATE:
        if (!b) return 0;
        // A name selects a picture from an archive, with number and attributes in the first two
        // arguments. Without one the arguments are width, height and attributes of a blank image.
        if (b->text[0]) {
            char file[260];
            std::memcpy(file, b->text, sizeof file);
            file[sizeof file - 1] = '\0';
            if (!Create(file, b->arg[0], static_cast<uint32_t>(b->arg[1]))) return 0;
            // Set after Create, which clears all flags when it releases the old image.
            flags_ = (flags_ & ~DK_MASK) | DK_IMAGE | Category(file);
            return 1;
        }
        if (!Create(b->arg[0], b->arg[1], static_cast<uint32_t>(b->arg[2]))) return 0;
        flags_ = (flags_ & ~DK_MASK) | DK_IMAGE;
        return 1;
    case DM_STOP:
        // Stops effects and filters where they are; the pixels keep their present look until
        // restored.
        flags_ &= ~GR_EFFECT_RUNS;
        attr_ &= ~0xF0F000u;
        if (filter_) filter_->Reset();
        return 1;
    case DM_PAUSE:
        if (b && b->ret[0]) flags_ |= 0x2;
        else flags_ &= ~0x2u;
        return 1;
    case DM_PUT_PIXELS:
        if (b) BltPixels(RectOf(b->arg), static_cast<const uint32_t*>(b->ptr[0]), static_cast<uint32_t>(b->arg[4]));
        return 1;
    case DM_EFFECT:
        if (!b) return 1;
        for (int i = 0; i < 4; ++i) effect_[i] = b->arg[i];
        effect_[4] = 0;
        effectRect_ = RectOf(b->arg + 4);
        flags_ |= GR_EFFECT_RUNS;
        return 1;
    case DM_RESTORE:
        if (!b) return 1;
        // A zero here copies the rectangle back from backup_ and uploads the whole image.
        // Otherwise the image is made anew from its source, which also discards changes to
        // backup_.
        if (b->arg[4] == 0) {
            GrRect r = RectOf(b->arg);
            if (pixels_ && backup_ && ClipToImage(&r))
                Blt(backup_, r, Width(), pixels_, r, Width(), 0);
            PurgeBuffer(nullptr, true);
        } else {
            Recreate();
        }
        return 1;
    case DM_FILL:
        // Changes memory only and leaves the image dirty; the device copy follows at the next
        // PurgeBuffer.
        if (b && pixels_) FillRect(pixels_, RectOf(b->arg), Width(), static_cast<uint32_t>(b->arg[4]));
        return 1;
    case DM_COPY:
        // The source rectangle comes first in the block and the destination second, the reverse of
        // BltFrom's order.
        if (b) BltFrom(RectOf(b->arg + 4), b->arg[8], RectOf(b->arg), static_cast<uint32_t>(b->arg[9]));
        return 1;
    case 75: case 76: case 77: case 78: case 79: case 80:
        if (b) Filter()->Start(*this, code, *b);
        return 1;
    case DM_ANIM_SLOT:
        if (!b) return 1;
        // A null pointer empties the slot. When a file is named, the pointer is only tested for
        // null and its contents are not read.
        if (!b->ptr[0]) {
            SetAnimSlot(b->ret[0], nullptr, 0);
        } else if (!b->text[0]) {
            // A caller's list: i16 entry size, i16 count, then the entries.
            const auto* h = static_cast<const uint8_t*>(b->ptr[0]);
            int32_t entry = static_cast<int16_t>(h[0] | h[1] << 8);
            int32_t count = static_cast<int16_t>(h[2] | h[3] << 8);
            // The size counts the 4-byte header: entries of 8 bytes, 10 of them, make 84 bytes.
            // Zero or negative fields are ignored.
            if (entry > 0 && count > 0) SetAnimSlot(b->ret[0], h, 4 + static_cast<size_t>(entry) * count);
        } else {
            char file[260];
            std::memcpy(file, b->text, sizeof file);
            file[sizeof file - 1] = '\0';
            LoadAnimSlot(b->ret[0], file, b->ret[1], b->ret[2]);
        }
        return 1;
    default: return 0;
    }
}

void CqDOGr::Step() {
    GrRect dirty{};
    for (CqASeq*& s : slots_) {
        if (!s) continue;
        int32_t r = s->Update();
        if (r == 1) {
            uint8_t entry[64] = {};
            // The cell number lies in bytes 4 to 7, so an entry needs at least 8 bytes, and at
            // most 64 fit the local buffer.
            if (s->EntrySize() >= 8 && s->EntrySize() <= static_cast<int32_t>(sizeof entry)) {
                s->GetCurrent(entry);
                int32_t k = static_cast<int32_t>(entry[4] | entry[5] << 8 | entry[6] << 16 |
                                                 static_cast<uint32_t>(entry[7]) << 24);
                // A cell whose left and right are equal is unused and is skipped.
                if (k >= 0 && k < GR_CELL_COUNT && cells_[k][0].right != cells_[k][0].left && backup_ && pixels_) {
                    GrRect src = cells_[k][0], dst = cells_[k][1];
                    // The cell is placed in backup_ first and then copied to pixels_, so a later
                    // restore brings back the current animation frame, not the first one.
                    Blt(backup_, src, Width(), backup_, dst, Width(), 0);
                    Blt(backup_, dst, Width(), pixels_, dst, Width(), 0);
                    GrRect d = dst;
                    if (ClipToImage(&d)) JoinRect(&dirty, d);
                }
            }
        }
        // A stop, or the end entry reached with no time left: the sequence is done.
        if (r < 0 || (r == 1 && s->Index() >= s->Count() - 1 && s->Remaining() < 1)) {
            // The last entry has already been drawn above. The slot is a reference, so clearing it
            // here also frees it for a new sequence.
            delete s;
            s = nullptr;
        }
    }
    // One upload covers the cells of every slot, joined into a single rectangle.
    if (!IsEmpty(dirty)) PurgeBuffer(&dirty, true);
    if (flags_ & GR_EFFECT_RUNS) Filter()->StepEffect(*this);
    if (attr_ & GR_FILTER_MASK) Filter()->Step(*this);
}

// ---- creation

bool CqDOGr::Create(const char* file, int32_t number, uint32_t attr) {
    // The old image goes first, so a failed load leaves an empty image, not the previous one.
    Release(true);
    CqArc arc;
    void* block = nullptr;
    int32_t size = 0;
    uint8_t info[kInfoSize] = {};
    if (!file || !arc.GetData(file, number, &block, &size, info, kInfoSize)) {
        MemFree(&block);
        Release(true);
        return false;
    }
    int32_t w = info[0] | info[1] << 8, h = info[2] | info[3] << 8;
    // Checked in 64 bits before any buffer is made: a 640 x 480 picture needs a block of at least
    // 1,228,800 bytes.
    if (w < 1 || h < 1 || w > GR_MAX_SIZE || h > GR_MAX_SIZE || static_cast<int64_t>(w) * h * 4 > size) {
        MemFree(&block);
        Release(true);
        return false;
    }
    // The image now owns the archive's block, and Release frees it. That is why the failure paths
    // below no longer free it themselves.
    backup_ = static_cast<uint32_t*>(block);
    param_[0] = w;
    param_[1] = h;
    param_[2] = 4;
    // Done before pixels_ is copied from backup_, so both buffers get the same edge.
    if (attr & GR_SMOOTH_EDGE) SmoothEdge(backup_, GrRect{0, 0, w, h}, w);
    if (!CreateCopy(w, h, attr, "Create")) {
        Release(true);
        return false;
    }
    attr_ = attr;
    SetName(file, number);
    pixels_ = static_cast<uint32_t*>(MemAlloc(w * h * 4, "CqDOGr::Create"));
    if (!pixels_) {
        Release(true);
        return false;
    }
    std::memcpy(pixels_, backup_, static_cast<size_t>(w) * h * 4);
    // Forced, because the fresh copy holds no picture yet and nothing has set the dirty flag.
    PurgeBuffer(nullptr, true);
    for (int k = 0; k < GR_CELL_COUNT; ++k)
        for (int j = 0; j < 8; ++j) {
            // The cell table starts at byte 16 with eight 16-bit values per cell: four for the
            // source rectangle, four for the destination. Cell 2 starts at byte 48 and its
            // destination at byte 56.
            const uint8_t* p = info + 16 + 2 * (8 * k + j);
            int32_t v = static_cast<int16_t>(p[0] | p[1] << 8);
            int32_t* r = j < 4 ? &cells_[k][0].left : &cells_[k][1].left;
            r[j % 4] = v;
        }
    // Records where the pixels came from, which Recreate needs to choose between loading again and
    // a new blank image.
    attr_ = (attr_ & ~GR_SOURCE_MASK) | GR_FROM_FILE;
    return true;
}

bool CqDOGr::Create(int32_t width, int32_t height, uint32_t attr) {
    Release(true);
    if (width < 1 || height < 1 || width > GR_MAX_SIZE || height > GR_MAX_SIZE) return false;
    size_t bytes = static_cast<size_t>(width) * height * 4;
    backup_ = static_cast<uint32_t*>(MemAlloc(static_cast<int32_t>(bytes), "CqDOGr::Create"));
    if (!backup_) return false;
    // Zero words make the blank image fully transparent black.
    std::memset(backup_, 0, bytes);
    param_[0] = width;
    param_[1] = height;
    param_[2] = 4;
    if (!CreateCopy(width, height, attr, "Create")) {
        Release(true);
        return false;
    }
    attr_ = attr;
    SetName("", 0);
    pixels_ = static_cast<uint32_t*>(MemAlloc(static_cast<int32_t>(bytes), "CqDOGr::Create"));
    if (!pixels_) {
        Release(true);
        return false;
    }
    std::memcpy(pixels_, backup_, bytes);
    PurgeBuffer(nullptr, true);
    attr_ = (attr_ & ~GR_SOURCE_MASK) | GR_BLANK;
    return true;
}

bool CqDOGr::Recreate() {
    // Create clears the flags, so they are saved here and put back on success. After a failure
    // they stay cleared.
    uint32_t flags = flags_;
    bool ok = false;
    if ((attr_ & GR_SOURCE_MASK) == GR_FROM_FILE) {
        char name[260];
        int32_t number = 0;
        // Fetched into a local buffer because Create clears the stored name before it reads the
        // file.
        GetName(name, &number);
        ok = Create(name, number, attr_);
    } else if ((attr_ & GR_SOURCE_MASK) == GR_BLANK) {
        ok = Create(Width(), Height(), attr_);
    }
    if (ok) flags_ = flags;
    return ok;
}

void CqDOGr::Release(bool all) {
    ReleaseCom(&surface_);
    ReleaseCom(&textureA_);
    ReleaseCom(&textureB_);
    // The DC goes before its bitmap, since GDI does not delete a bitmap that is still selected
    // into a DC. The pixel memory belongs to the bitmap, so its pointer is only cleared.
    if (dc_) DeleteDC(dc_);
    if (bitmap_) DeleteObject(bitmap_);
    dc_ = nullptr;
    bitmap_ = nullptr;
    dibBits_ = nullptr;
    // Without all, only the copies go; pixels_, backup_, size and attributes stay for DevRestore.
    if (!all) return;
    SetName("", 0);
    param_[0] = param_[1] = 0;
    MemFree(&pixels_);
    MemFree(&backup_);
    if (filter_) filter_->Reset();
    flags_ = 0;
    attr_ = 0;
}

bool CqDOGr::CreateCopy(int32_t width, int32_t height, uint32_t attr, const char* where) {
    // Any other kind means an image in memory only, which counts as success.
    switch (attr & GR_COPY_MASK) {
    case GR_COPY_BITMAP:
        if (CreateBitmap(width, height)) return true;
        ErrorBox("CreateBitmap failed (in CqDOGr::%s)\n", where);
        return false;
    case GR_COPY_SURFACE:
        if (CreateSurface(width, height)) return true;
        ErrorBox("CreateSurface failed (in CqDOGr::%s)\n", where);
        return false;
    case GR_COPY_TEXTURE:
        if (CreateTexture(width, height, attr)) return true;
        ErrorBox("CreateTexture failed (in CqDOGr::%s)\n", where);
        return false;
    default: return true;
    }
}

bool CqDOGr::CreateBitmap(int32_t width, int32_t height) {
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // A negative height gives rows from top to bottom, the order of pixels_, so rows can be copied
    // without flipping.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap_ || !bits) {
        if (bitmap_) DeleteObject(bitmap_);
        DeleteDC(dc_);
        dc_ = nullptr;
        bitmap_ = nullptr;
        return false;
    }
    SelectObject(dc_, bitmap_);
    SetMapMode(dc_, MM_TEXT);
    dibBits_ = static_cast<uint32_t*>(bits);
    return true;
}

bool CqDOGr::CreateSurface(int32_t width, int32_t height) {
    IDirect3DDevice8* d = Device();
    if (!d) return false;
    HRESULT hr = d->CreateImageSurface(static_cast<UINT>(width), static_cast<UINT>(height), D3DFMT_A8R8G8B8, &surface_);
    if (SUCCEEDED(hr)) return true;
    if (hr == E_OUTOFMEMORY) ErrorBox("E_OUTOFMEMORY (in CqDOGr::CreateSurface)\n");
    else if (hr == D3DERR_OUTOFVIDEOMEMORY) ErrorBox("D3DERR_OUTOFVIDEOMEMORY (in CqDOGr::CreateSurface)\n");
    else if (hr == D3DERR_INVALIDCALL) ErrorBox("D3DERR_INVALIDCALL (in CqDOGr::CreateSurface)\n");
    surface_ = nullptr;
    return false;
}

bool CqDOGr::CreateTexture(int32_t width, int32_t height, uint32_t attr) {
    uint32_t kind = attr & GR_TEXKIND_MASK;
    if (kind == GR_TEX_NONE) return true;
    IDirect3DDevice8* d = Device();
    if (!d) return false;
    // The sides are rounded up to powers of two and the picture fills the top left part: 300 x 200
    // lies in a 512 x 256 texture.
    UINT w = static_cast<UINT>(RoundUpPow2(width)), h = static_cast<UINT>(RoundUpPow2(height));
    DWORD usage = (attr & GR_RENDERTARGET) ? D3DUSAGE_RENDERTARGET : 0;
    auto make = [&](D3DPOOL pool, DWORD u, IDirect3DTexture8** out) {
        return D3DXCreateTexture(d, w, h, D3DX_DEFAULT, u, D3DFMT_A8R8G8B8, pool, out);
    };
    HRESULT hr = D3D_OK;
    if (kind == GR_TEX_SYSMEM) {
        hr = make(D3DPOOL_SYSTEMMEM, usage, &textureA_);
    } else if (g_textureStrategy == -1) {
        // First use tries the pair. If either half fails, both are released and one managed
        // texture is tried. When that fails too the strategy stays undecided, so the next image
        // tries again.
        HRESULT a = make(D3DPOOL_SYSTEMMEM, 0, &textureA_);
        // Passes on the first error, so the second texture is not attempted without the first.
        HRESULT b = SUCCEEDED(a) ? make(D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, &textureB_) : a;
        if (SUCCEEDED(a) && SUCCEEDED(b)) {
            g_textureStrategy = 1;
            return true;
        }
        ReleaseCom(&textureA_);
        ReleaseCom(&textureB_);
        hr = make(D3DPOOL_MANAGED, usage, &textureA_);
        if (SUCCEEDED(hr)) g_textureStrategy = 0;
    } else if (g_textureStrategy == 1) {
        // UpdateTexture needs a system-memory source and a default-pool destination, so the pools
        // are fixed here whatever usage was asked for.
        hr = make(D3DPOOL_SYSTEMMEM, 0, &textureA_);
        if (SUCCEEDED(hr)) hr = make(D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, &textureB_);
    } else {
        hr = make(D3DPOOL_MANAGED, usage, &textureA_);
    }
    if (SUCCEEDED(hr)) return true;
    switch (hr) {
    case D3DERR_INVALIDCALL: ErrorBox("D3DERR_INVALIDCALL (in CqDOGr::CreateTexture)\n"); break;
    case D3DERR_NOTAVAILABLE: ErrorBox("D3DERR_NOTAVAILABLE (in CqDOGr::CreateTexture)\n"); break;
    case E_OUTOFMEMORY: ErrorBox("E_OUTOFMEMORY (in CqDOGr::CreateTexture)\n"); break;
    case D3DERR_OUTOFVIDEOMEMORY: ErrorBox("D3DERR_OUTOFVIDEOMEMORY (in CqDOGr::CreateTexture)\n"); break;
    default: break;
    }
    // Drops a half-made pair, so a failed call leaves no texture behind.
    ReleaseCom(&textureA_);
    ReleaseCom(&textureB_);
    return false;
}

// ---- device copies

void CqDOGr::DevInvalidate(int full) {
    // With 0 the copies are kept, and DevRestore then has nothing to do.
    if (full) Release(false);
}

bool CqDOGr::DevRestore(int full) {
    if (!full || !pixels_) return true;
    if (!CreateCopy(Width(), Height(), attr_, "DevRestore")) return false;
    // Forced, because the new copy is empty while pixels_ may not be marked dirty.
    PurgeBuffer(nullptr, true);
    return true;
}

bool CqDOGr::PurgeBuffer(const GrRect* rect, bool force) {
    // False also means that nothing needed uploading or that there is no copy, so it is not always
    // an error.
    if (!force && !(attr_ & GR_DIRTY)) return false;
    if (!pixels_ || (!surface_ && !textureA_ && !dibBits_)) return false;
    GrRect r = rect ? *rect : GrRect{0, 0, Width(), Height()};
    if (!ClipToImage(&r)) {
        attr_ &= ~GR_DIRTY;
        return true;
    }
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * 4;
    // Here bits points at the rectangle's first pixel, not the image's, and pitch is in bytes.
    auto copyRows = [&](uint8_t* bits, int32_t pitch) {
        for (int32_t y = r.top; y < r.bottom; ++y)
            std::memcpy(bits + static_cast<size_t>(y - r.top) * pitch,
                        pixels_ + static_cast<size_t>(y) * Width() + r.left, rowBytes);
    };
    RECT lr{r.left, r.top, r.right, r.bottom};
    if (dibBits_) {
        // No lock supplies a start address, so it is computed. Rows of 32-bit pixels have no
        // padding, hence four bytes times the width.
        copyRows(reinterpret_cast<uint8_t*>(dibBits_ + static_cast<size_t>(r.top) * Width() + r.left), Width() * 4);
    } else if (surface_) {
        D3DLOCKED_RECT l;
        if (FAILED(surface_->LockRect(&l, &lr, 0))) {
            ErrorBox("pSurface->LockRect failed (in CqDOGr::PurgeBuffer)\n");
            return false;
        }
        copyRows(static_cast<uint8_t*>(l.pBits), l.Pitch);
        surface_->UnlockRect();
    } else {
        D3DLOCKED_RECT l;
        if (FAILED(textureA_->LockRect(0, &l, &lr, 0))) {
            ErrorBox("pTexture->LockRect failed (in CqDOGr::PurgeBuffer)\n");
            return false;
        }
        copyRows(static_cast<uint8_t*>(l.pBits), l.Pitch);
        textureA_->UnlockRect(0);
        if (textureB_) {
            IDirect3DDevice8* d = Device();
            // Moves the change from the lockable texture to the default-pool one. On failure the
            // dirty flag stays set, so the next call tries again.
            if (!d || FAILED(d->UpdateTexture(textureA_, textureB_))) {
                ErrorBox("UpdateTexture failed");
                return false;
            }
        }
    }
    // The flag stands for the whole image, so a caller passing a rectangle must include every
    // change since the last upload.
    attr_ &= ~GR_DIRTY;
    return true;
}

bool CqDOGr::FeedbackBuffer(const GrRect* rect) {
    if (!pixels_ || (!surface_ && !textureA_ && !dibBits_)) return false;
    GrRect r = rect ? *rect : GrRect{0, 0, Width(), Height()};
    // A rectangle outside the image reads nothing and counts as success.
    if (!ClipToImage(&r)) return true;
    const size_t rowBytes = static_cast<size_t>(r.right - r.left) * 4;
    auto copyRows = [&](const uint8_t* bits, int32_t pitch) {
        for (int32_t y = r.top; y < r.bottom; ++y)
            std::memcpy(pixels_ + static_cast<size_t>(y) * Width() + r.left,
                        bits + static_cast<size_t>(y - r.top) * pitch, rowBytes);
    };
    RECT lr{r.left, r.top, r.right, r.bottom};
    if (dibBits_) {
        // Copies from the bitmap into pixels_, which picks up what GDI has drawn through the DC;
        // backup_ is left alone.
        copyRows(reinterpret_cast<const uint8_t*>(dibBits_ + static_cast<size_t>(r.top) * Width() + r.left),
                 Width() * 4);
    } else if (surface_) {
        D3DLOCKED_RECT l;
        if (FAILED(surface_->LockRect(&l, &lr, D3DLOCK_READONLY))) {
            ErrorBox("pSurface->LockRect failed (in CqDOGr::FeedbackBuffer)\n");
            return false;
        }
        copyRows(static_cast<const uint8_t*>(l.pBits), l.Pitch);
        surface_->UnlockRect();
    } else {
        D3DLOCKED_RECT l;
        if (FAILED(textureA_->LockRect(0, &l, &lr, D3DLOCK_READONLY))) {
            ErrorBox("pTexture->LockRect failed (in CqDOGr::FeedbackBuffer)\n");
            return false;
        }
        copyRows(static_cast<const uint8_t*>(l.pBits), l.Pitch);
        textureA_->UnlockRect(0);
    }
    attr_ &= ~GR_DIRTY;
    return true;
}

// ---- pixel operations

void CqDOGr::Blt(const uint32_t* src, const GrRect& srcRect, int32_t srcPitch, uint32_t* dst, const GrRect& dstRect,
                 int32_t dstPitch, uint32_t flags) {
    if (!src || !dst) return;
    // Both rectangles must have the same size, as nothing is scaled; otherwise the call does
    // nothing. The 64-bit sums keep extreme edges from overflowing.
    int64_t w = static_cast<int64_t>(srcRect.right) - srcRect.left, h = static_cast<int64_t>(srcRect.bottom) - srcRect.top;
    if (w != static_cast<int64_t>(dstRect.right) - dstRect.left || h != static_cast<int64_t>(dstRect.bottom) - dstRect.top)
        return;
    if (dst == pixels_) attr_ |= GR_DIRTY;
    GrRect s = srcRect, d = dstRect;
    // Clip both rectangles by the buffers of this image they lie in, moving the other one along.
    auto clip = [&](GrRect& a, GrRect& b, bool own) {
        // Another buffer's size is unknown here, so the caller must keep that rectangle inside it.
        if (!own) return;
        // Whatever is cut from one rectangle is cut from the other, so pixels stay paired. A
        // destination at left -10 and 50 wide starts at 0, its source moves 10 to the right, and
        // 40 columns remain.
        int32_t dl = std::max(0, -a.left), dt = std::max(0, -a.top);
        int32_t dr = std::max(0, a.right - Width()), db = std::max(0, a.bottom - Height());
        a.left += dl, b.left += dl;
        a.top += dt, b.top += dt;
        a.right -= dr, b.right -= dr;
        a.bottom -= db, b.bottom -= db;
    };
    bool srcOwn = src == pixels_ || src == backup_;
    bool dstOwn = dst == pixels_ || dst == backup_;
    clip(s, d, srcOwn);
    // The second clip only shrinks the source further, so it stays inside the limits set by the
    // first.
    clip(d, s, dstOwn);
    if (IsEmpty(s) || IsEmpty(d)) return;
    const uint32_t mode = flags & BLT_MODE_MASK;
    for (int32_t y = 0; y < s.bottom - s.top; ++y) {
        // The pitch counts pixels, not bytes.
        const uint32_t* sp = src + static_cast<int64_t>(s.top + y) * srcPitch + s.left;
        uint32_t* dp = dst + static_cast<int64_t>(d.top + y) * dstPitch + d.left;
        const int32_t n = s.right - s.left;
        if (mode == 0 && !(flags & (BLT_COLOR_ONLY | BLT_ALPHA_ONLY))) {
            // memmove, because source and destination may share a buffer and overlap within a row,
            // as when Step copies cells inside backup_.
            std::memmove(dp, sp, static_cast<size_t>(n) * 4);
            continue;
        }
        for (int32_t x = 0; x < n; ++x) {
            uint32_t sv = sp[x], dv = dp[x];
            switch (mode) {
            case 0:
                // Keeps the destination's alpha. If both flags are set, this one wins.
                if (flags & BLT_COLOR_ONLY) dp[x] = (dv & 0xFF000000u) | (sv & 0x00FFFFFFu);
                else dp[x] = (sv & 0xFF000000u) | (dv & 0x00FFFFFFu);
                break;
            case BLT_COLOR_KEY:
                // Tests the colour alone, so an opaque black pixel is skipped as well.
                if (sv & 0x00FFFFFFu) dp[x] = sv;
                break;
            case BLT_ALPHA_KEY:
                if (sv & 0xFF000000u) dp[x] = sv;
                break;
            default: {
                uint32_t a = sv >> 24;
                if (a == 0) break;
                // Copied outright because the shift below divides by 256, not 255: full alpha
                // would turn 255 into 254.
                if (a == 255) {
                    dp[x] = sv;
                    break;
                }
                uint32_t out = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8) {
                    uint32_t sc = (sv >> shift) & 0xFF, dc = (dv >> shift) & 0xFF;
                    // With alpha 128, source 200 and destination 100 the result is (100 * 127 +
                    // 200 * 128) >> 8 = 149. The blended pixel is opaque whatever alpha the
                    // destination had.
                    out |= (((dc * (255 - a) + sc * a) >> 8) & 0xFF) << shift;
                }
                dp[x] = out;
                break;
            }
            }
        }
    }
}

void CqDOGr::BltFrom(const GrRect& dstRect, int32_t sourceId, const GrRect& srcRect, uint32_t flags) {
    CqDOGr* source = qgapp.pDisp ? qgapp.pDisp->GetImage(sourceId) : nullptr;
    if (!source || !source->pixels_ || !pixels_) return;
    if (source == this) {
        Blt(pixels_, srcRect, Width(), pixels_, dstRect, Width(), flags);
    } else {
        // Clip the source rectangle by the source image first.
        GrRect s = srcRect, d = dstRect;
        // Blt clips only by this image's own buffers, so the other image's limits are applied
        // here, moving the destination along.
        int32_t dl = std::max(0, -s.left), dt = std::max(0, -s.top);
        int32_t dr = std::max(0, s.right - source->Width()), db = std::max(0, s.bottom - source->Height());
        s.left += dl, d.left += dl, s.top += dt, d.top += dt;
        s.right -= dr, d.right -= dr, s.bottom -= db, d.bottom -= db;
        if (IsEmpty(s)) return;
        Blt(source->pixels_, s, source->Width(), pixels_, d, Width(), flags);
    }
    attr_ |= GR_DIRTY;
    if (flags & BLT_TO_BACKUP) {
        GrRect d = dstRect;
        // Copies the finished pixels, not the source, so backup_ receives the blended result.
        if (backup_ && ClipToImage(&d)) Blt(pixels_, d, Width(), backup_, d, Width(), 0);
        attr_ &= ~GR_FILTER_TO_BACKUP;
    }
}

void CqDOGr::BltPixels(const GrRect& rect, const uint32_t* pixels, uint32_t flags) {
    if (!pixels || !pixels_ || IsEmpty(rect)) return;
    int32_t w = rect.right - rect.left;
    // The caller's pixels are packed without gaps, one row being as long as the rectangle is wide,
    // and must cover it even where it leaves the image.
    GrRect src{0, 0, w, rect.bottom - rect.top};
    Blt(pixels, src, w, pixels_, rect, Width(), flags);
    if (flags & BLT_TO_BACKUP) {
        GrRect d = rect;
        if (backup_ && ClipToImage(&d)) Blt(pixels_, d, Width(), backup_, d, Width(), 0);
    }
}

void CqDOGr::FillRect(uint32_t* buffer, const GrRect& rect, int32_t pitch, uint32_t colour) {
    if (!buffer) return;
    GrRect r = rect;
    // The rectangle is clipped only for the image's own buffers; for another buffer it must
    // already fit.
    if ((buffer == pixels_ || buffer == backup_) && !ClipToImage(&r)) return;
    if (IsEmpty(r)) return;
    for (int32_t y = r.top; y < r.bottom; ++y) std::fill_n(buffer + static_cast<int64_t>(y) * pitch + r.left, r.right - r.left, colour);
    if (buffer == pixels_) attr_ |= GR_DIRTY;
}

void CqDOGr::SmoothEdge(uint32_t* buffer, const GrRect& rect, int32_t pitch) {
    if (!buffer) return;
    GrRect r = rect;
    if ((buffer == pixels_ || buffer == backup_) && !ClipToImage(&r)) return;
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    // The passes look at all four neighbours and leave a one-pixel border alone, so anything under
    // 3 x 3 has nothing to treat. The byte count is checked in 64 bits before the int product
    // below.
    if (w < 3 || h < 3 || int64_t{w} * h * 4 > MEM_MAX_SIZE) return;
    uint32_t* copy = static_cast<uint32_t*>(MemAlloc(w * h * 4, "CqDOGr::SmoothEdge"));
    if (!copy) return;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(copy + static_cast<size_t>(y) * w, buffer + static_cast<int64_t>(r.top + y) * pitch + r.left,
                    static_cast<size_t>(w) * 4);
    // Indexed by a number of neighbours, 1 to 4: kA by the empty ones around a filled pixel, kB by
    // the filled ones around an empty pixel.
    static constexpr uint32_t kA[5] = {0, 0xC0, 0x80, 0x40, 0x11};
    static constexpr uint32_t kB[5] = {0, 0x33, 0x66, 0x33, 0x11};
    auto at = [&](uint32_t* p, int32_t x, int32_t y) -> uint32_t& { return p[static_cast<size_t>(y) * w + x]; };
    // Pass 1 in the copy: pixels at the edge of the shape become partly transparent.
    uint32_t* pass1 = static_cast<uint32_t*>(MemAlloc(w * h * 4, "CqDOGr::SmoothEdge"));
    if (!pass1) {
        MemFree(&copy);
        return;
    }
    // Starts as a full copy, so the border and the inner pixels carry over. Neighbours are counted
    // in the untouched copy, so one changed pixel does not affect the next.
    std::memcpy(pass1, copy, static_cast<size_t>(w) * h * 4);
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
            uint32_t v = at(copy, x, y);
            // Empty means the whole word is zero; a pixel with colour but zero alpha counts as
            // filled.
            if (!v) continue;
            int n = (at(copy, x - 1, y) == 0) + (at(copy, x + 1, y) == 0) + (at(copy, x, y - 1) == 0) +
                    (at(copy, x, y + 1) == 0);
            // Replaces the old alpha: one empty neighbour gives 0xC0, two give 0x80.
            if (n) at(pass1, x, y) = (v & 0x00FFFFFFu) | kA[n] << 24;
        }
    // Pass 2 into the buffer: pixels just outside the shape take a faint copy of a neighbour.
    for (int32_t y = 1; y < h - 1; ++y)
        for (int32_t x = 1; x < w - 1; ++x) {
            uint32_t& out = buffer[static_cast<int64_t>(r.top + y) * pitch + r.left + x];
            uint32_t v = at(pass1, x, y);
            if (v) {
                out = v;
                continue;
            }
            // Read from pass1 and not from the buffer being written, so the outline grows by one
            // pixel and does not spread along the row.
            const uint32_t nb[4] = {at(pass1, x - 1, y), at(pass1, x + 1, y), at(pass1, x, y - 1), at(pass1, x, y + 1)};
            int n = 0;
            uint32_t last = 0;
            for (uint32_t c : nb)
                if (c) {
                    ++n;
                    last = c;
                }
            // The colour is that of the last filled neighbour in the order left, right, above,
            // below. With left and below filled it is the one below, at alpha 0x66.
            if (n) out = (last & 0x00FFFFFFu) | kB[n] << 24;
        }
    MemFree(&pass1);
    MemFree(&copy);
}

void CqDOGr::CapAlpha(uint32_t* buffer, const GrRect& rect, int32_t pitch, uint32_t maximum) {
    if (!buffer) return;
    GrRect r = rect;
    if ((buffer == pixels_ || buffer == backup_) && !ClipToImage(&r)) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* p = buffer + static_cast<int64_t>(y) * pitch;
        // Lowers alpha but does not raise it; the colour bits stay as they are.
        for (int32_t x = r.left; x < r.right; ++x)
            if ((p[x] >> 24) > maximum) p[x] = (p[x] & 0x00FFFFFFu) | maximum << 24;
    }
    if (buffer == pixels_) attr_ |= GR_DIRTY;
}

// ---- cell animation

bool CqDOGr::SetAnimSlot(int32_t slot, const void* list, size_t size) {
    if (slot < 0 || slot >= GR_ANIM_SLOTS) return false;
    // The old sequence ends even if the new list is then rejected, which leaves the slot empty.
    delete slots_[slot];
    slots_[slot] = nullptr;
    if (!list) return true;
    auto* s = new CqASeq;
    if (!s->Initialize(list, size)) {
        delete s;
        return false;
    }
    s->SetSpeed(static_cast<float>(qgapp.nFrameMode));
    slots_[slot] = s;
    return true;
}

bool CqDOGr::LoadAnimSlot(int32_t slot, const char* file, int32_t number, int32_t offset) {
    if (slot < 0 || slot >= GR_ANIM_SLOTS || !file) return false;
    CqArc arc;
    // The type is checked before loading, so another kind of entry is not read as a list.
    if (arc.GetType(file, number) != ARC_TAG_ANIMSEQ) return false;
    void* block = nullptr;
    int32_t size = 0;
    if (!arc.GetData(file, number, &block, &size)) {
        MemFree(&block);
        return false;
    }
    auto* data = static_cast<uint8_t*>(block);
    bool ok = false;
    if (size >= 4) {
        int32_t count = static_cast<int16_t>(data[2] | data[3] << 8);
        // Stops at the end of the block when the count promises more entries than it holds.
        // Entries are taken as 8 bytes each.
        for (int32_t i = 0; i < count && 4 + 8 * static_cast<int64_t>(i) + 8 <= size; ++i) {
            uint8_t* p = data + 4 + 8 * i + 4;
            // Shifts the cell number that Step reads from bytes 4 to 7: offset 10 turns cell 3
            // into 13. Unsigned addition makes negative offsets work too.
            uint32_t v = (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) + static_cast<uint32_t>(offset);
            for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
        }
        ok = SetAnimSlot(slot, data, static_cast<size_t>(size));
    }
    MemFree(&block);
    return ok;
}

void ColorOffsetRect(uint32_t* pixels, int32_t width, int32_t height, const RECT& rect, int32_t pitch,
                     int32_t red, int32_t green, int32_t blue) {
    // The pitch counts pixels and must cover a full row.
    if (!pixels || pitch < width) return;
    const int32_t left = std::max<int32_t>(rect.left, 0), top = std::max<int32_t>(rect.top, 0);
    const int32_t right = std::min<int32_t>(rect.right, width), bottom = std::min<int32_t>(rect.bottom, height);
    auto add = [](uint32_t p, int shift, int32_t d) {
        // Each channel stops at its limits and does not spill into its neighbour: 240 plus 32
        // gives 255, and 10 minus 32 gives 0.
        const int32_t c = std::clamp(int32_t((p >> shift) & 0xff) + d, 0, 255);
        return uint32_t(c) << shift;
    };
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t* row = pixels + int64_t(y) * pitch;
        for (int32_t x = left; x < right; ++x) {
            const uint32_t p = row[x];
            row[x] = (p & 0xff000000u) | add(p, 16, red) | add(p, 8, green) | add(p, 0, blue);
        }
    }
}
