// The image object: a 32-bit ARGB picture with a backup copy and a device copy (a memory
// bitmap, an image surface or a texture), changed by pixel operations and cell animation.
#pragma once
#include <cstdint>

#include "core/CqObj.h"
#include "platform/d3d8/d3d8.h"
#include "platform/win32/gdi_dc.h"

class CqASeq;
class CqGrFilter;
class CqTween;

// Attribute word.
enum : uint32_t {
    GR_SOURCE_MASK = 0x3,
    GR_FROM_FILE = 0x1,
    GR_BLANK = 0x2,
    GR_TEXKIND_MASK = 0xC,
    GR_TEX_SYSMEM = 0x4,
    GR_TEX_NONE = 0x8,
    GR_COPY_MASK = 0x30,
    GR_COPY_BITMAP = 0x10,
    GR_COPY_SURFACE = 0x20,
    GR_COPY_TEXTURE = 0x30,
    GR_RENDERTARGET = 0x40,
    GR_SMOOTH_EDGE = 0x80,
    GR_DIRTY = 0x100,
    GR_FILTER_TO_BACKUP = 0x200,
    GR_FILTER_MASK = 0xF000,
};
// Blt flags.
enum : uint32_t {
    BLT_MODE_MASK = 0x300000,
    BLT_COLOR_KEY = 0x100000,
    BLT_ALPHA_KEY = 0x200000,
    BLT_BLEND = 0x300000,
    BLT_COLOR_ONLY = 0x400000,
    BLT_ALPHA_ONLY = 0x800000,
    BLT_TO_BACKUP = 0x200,
};
constexpr uint32_t GR_EFFECT_RUNS = 0x100000;
constexpr int32_t GR_MAX_SIZE = 4096;
constexpr int GR_CELL_COUNT = 15;
constexpr int GR_ANIM_SLOTS = 4;

struct GrRect {
    int32_t left, top, right, bottom;
};

inline bool IsEmpty(const GrRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Grows u to cover r as well; empty rectangles add nothing.
inline void JoinRect(GrRect* u, const GrRect& r) {
    if (IsEmpty(r)) return;
    if (IsEmpty(*u)) {
        *u = r;
        return;
    }
    u->left = u->left < r.left ? u->left : r.left;
    u->top = u->top < r.top ? u->top : r.top;
    u->right = u->right > r.right ? u->right : r.right;
    u->bottom = u->bottom > r.bottom ? u->bottom : r.bottom;
}

// Adds the offsets (-255 to 255) to red, green and blue of every pixel of rect, each channel held
// to 0..255, alpha kept. The rectangle is cut to width x height; pitch is in pixels.
void ColorOffsetRect(uint32_t* pixels, int32_t width, int32_t height, const RECT& rect, int32_t pitch,
                     int32_t red, int32_t green, int32_t blue);

class CqDOGr : public CqObj {
public:
    CqDOGr() = default;
    ~CqDOGr() override;

    int32_t Message(int code, CqObjParam* block) override;
    void DevInvalidate(int full) override;
    bool DevRestore(int full) override;

    bool Create(const char* file, int32_t number, uint32_t attr);
    bool Create(int32_t width, int32_t height, uint32_t attr);
    bool Recreate();
    // Each edition's image keeps its own kind of device copy: these five make, drop, fill and
    // read it back.
    virtual void Release(bool all);
    // Uploads the pixel buffer (rect null: all of it) when dirty or forced.
    virtual bool PurgeBuffer(const GrRect* rect, bool force);
    // Copies the device copy back into the pixel buffer.
    virtual bool FeedbackBuffer(const GrRect* rect);
    // The mask filter: only fully set mask pixels count, instead of 16 alpha levels.
    virtual bool BinaryMask() const { return false; }
    // Rectangles of equal size, pitches in pixels, each clipped to its buffer's size when
    // the buffer is one of this image's; see the flags above.
    void Blt(const uint32_t* src, const GrRect& srcRect, int32_t srcPitch, uint32_t* dst, const GrRect& dstRect,
             int32_t dstPitch, uint32_t flags);
    void BltFrom(const GrRect& dstRect, int32_t sourceId, const GrRect& srcRect, uint32_t flags);
    void BltPixels(const GrRect& rect, const uint32_t* pixels, uint32_t flags);
    void FillRect(uint32_t* buffer, const GrRect& rect, int32_t pitch, uint32_t colour);
    void SmoothEdge(uint32_t* buffer, const GrRect& rect, int32_t pitch);
    void CapAlpha(uint32_t* buffer, const GrRect& rect, int32_t pitch, uint32_t maximum);
    bool SetAnimSlot(int32_t slot, const void* list, size_t size);
    bool LoadAnimSlot(int32_t slot, const char* file, int32_t number, int32_t offset);
    static int32_t RoundUpPow2(int32_t n);

    int32_t Width() const { return param_[0]; }
    int32_t Height() const { return param_[1]; }
    uint32_t* Pixels() { return pixels_; }
    uint32_t* Backup() { return backup_; }
    // The texture a drawer shows: the default-pool copy of a pair, else texture A.
    IDirect3DTexture8* GetTexture() const { return textureB_ ? textureB_ : textureA_; }
    IDirect3DTexture8* TextureA() const { return textureA_; }
    IDirect3DTexture8* TextureB() const { return textureB_; }
    IDirect3DSurface8* Surface() const { return surface_; }
    const uint32_t* BitmapBits() const { return dibBits_; }
    HDC BitmapDC() const { return dc_; }
    const GrRect& Cell(int k) const { return cells_[k][0]; }
    // The filter state, null before the first filter message.
    CqGrFilter* FilterState() { return filter_; }

    // -1 until the first texture is made, then 1 (system-memory and default-pool pair) or
    // 0 (one managed texture); process-wide.
    static int TextureStrategy();
    static void SetTextureStrategy(int strategy);

protected:
    // Makes the device copy of the attribute word's kind; `where` names the caller in reports.
    virtual bool CreateCopy(int32_t width, int32_t height, uint32_t attr, const char* where);
    bool CreateBitmap(int32_t width, int32_t height);
    bool ClipToImage(GrRect* r) const;

    uint32_t* pixels_ = nullptr;
    uint32_t* backup_ = nullptr;

private:
    friend class CqGrFilter;
    CqGrFilter* Filter();

    bool CreateSurface(int32_t width, int32_t height);
    bool CreateTexture(int32_t width, int32_t height, uint32_t attr);
    void Step();

    IDirect3DSurface8* surface_ = nullptr;
    IDirect3DTexture8* textureA_ = nullptr;
    IDirect3DTexture8* textureB_ = nullptr;
    HDC dc_ = nullptr;          // memory DC with the DIB section selected
    HBITMAP bitmap_ = nullptr;  // 32-bit top-down DIB section
    uint32_t* dibBits_ = nullptr;
    // Preset effect state (the effects themselves are stepped by the filters).
    int32_t effect_[5] = {};  // source id, effect id, frames, option bits, phase
    GrRect effectRect_{};
    GrRect cells_[GR_CELL_COUNT][2] = {};
    CqASeq* slots_[GR_ANIM_SLOTS] = {};
    CqGrFilter* filter_ = nullptr;  // made by the first filter message
};
