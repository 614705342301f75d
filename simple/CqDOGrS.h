// The simple edition's image: the image object whose device copy is a DirectDraw off-screen
// surface in the display's pixel format, with a clipper and the source colour key 0.
#pragma once
#include <cstdint>

#include "display/CqDOGr.h"
#include "platform/ddraw/ddraw.h"

constexpr int GRS_MAX_CLIP_RECTS = 15;

class CqDOGrS : public CqDOGr {
public:
    CqDOGrS();
    ~CqDOGrS() override;

    void Release(bool all) override;
    bool PurgeBuffer(const GrRect* rect, bool force) override;
    bool FeedbackBuffer(const GrRect* rect) override;
    bool BinaryMask() const override { return true; }
    void DevInvalidate(int full) override;
    bool DevRestore(int full) override;

    void SetColorKey(uint32_t key);
    // 1 to 15 rectangles become the clipper's clip list; none or 0 detaches the clipper;
    // other counts change nothing.
    void SetClipRects(const RECT* rects, int32_t count);
    // Red, green and blue of every pixel of rect become the colour's; alpha stays.
    void FillRectKeepAlpha(uint32_t* buffer, const GrRect& rect, int32_t pitch, uint32_t colour);

    IDirectDrawSurface7* DDSurface() const { return surface_; }
    IDirectDrawClipper* Clipper() const { return clipper_; }

    static CqDOGrS* Of(CqObj* object);
    // A rectangle of an image's surface onto the device's drawing surface, stretched to the
    // destination, with the source colour key; the blit's result.
    static HRESULT BlitToScreen(CqDOGr* image, const GrRect& source, const GrRect& destination);

protected:
    bool CreateCopy(int32_t width, int32_t height, uint32_t attr, const char* where) override;

private:
    bool CreateSurface(int32_t width, int32_t height, uint32_t attr);
    void ReleaseSurface();
    // The whole image as the one clip rectangle.
    void ClipToWhole();
    // Locks the surface and calls fn(pixel, surface bytes, bits per pixel) for every pixel of
    // the rectangle (null: all) inside the image; clears the dirty bit. False when the lock fails.
    template <class Fn>
    bool EachSurfacePixel(const GrRect* rect, Fn fn);

    IDirectDrawSurface7* surface_ = nullptr;
    IDirectDrawClipper* clipper_ = nullptr;
    // Region data: a 32-byte header, then room for 16 rectangles.
    alignas(RGNDATA) uint8_t region_[288] = {};
};
