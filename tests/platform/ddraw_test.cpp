/*
 * Exercises the DirectDraw layer on a headless host: creation, colour fills, keyed and clipped
 * blits, lost surfaces, locking and flipping. The fixture resets the host and creates one
 * DirectDraw object per test; its helpers make surfaces, fill them and print a row as letters, so
 * a blit can be checked as a short string. Tests release their surfaces before the fixture
 * releases the object.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ddraw/ddraw.h"
#include "platform/host/testing.h"

namespace {

class DDraw : public ::testing::Test {
protected:
    void SetUp() override {
        host::test::Reset();
        ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd_), IID_IDirectDraw7, nullptr), DD_OK);
    }
    void TearDown() override {
        // This runs even when SetUp fails, so the pointer may still be null.
        if (dd_) dd_->Release();
    }
    // No pixel format is requested, so the surface takes that of the display. The caller releases
    // it.
    IDirectDrawSurface7* Plain(DWORD w, DWORD h) {
        DDSURFACEDESC2 d{};
        d.dwSize = sizeof d;
        d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        d.dwWidth = w;
        d.dwHeight = h;
        d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        IDirectDrawSurface7* s = nullptr;
        EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
        return s;
    }
    // A null r fills the whole surface.
    static void Fill(IDirectDrawSurface7* s, const RECT* r, DWORD colour) {
        DDBLTFX fx{};
        fx.dwSize = sizeof fx;
        fx.dwFillColor = colour;
        ASSERT_EQ(s->Blt(const_cast<RECT*>(r), nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    }
    static std::string Row(IDirectDrawSurface7* s, int y) {
        std::string out;
        // 0 prints as a dot, other values as a letter chosen by their low four bits: 1 is B, 2 is
        // C, 3 is D.
        for (int x = 0; x < s->width; ++x) out += s->Get(x, y) == 0 ? '.' : char('A' + (s->Get(x, y) & 0xf));
        return out;
    }
    IDirectDraw7* dd_ = nullptr;
};

TEST_F(DDraw, CreationAsksForTheSeventhInterfaceAndNoOuterObject) {
    // A non-null start shows that the failing call clears the pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &p, GUID_NULL, nullptr), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    host::test::FailCall("DirectDrawCreateEx");
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &p, IID_IDirectDraw7, nullptr), DDERR_GENERIC);
    EXPECT_EQ(p, nullptr);
}

TEST_F(DDraw, KeyedBlitSkipsTheKeyAndTheClipListCutsTheDestination) {
    IDirectDrawSurface7* dst = Plain(8, 2);
    IDirectDrawSurface7* src = Plain(4, 1);
    Fill(dst, nullptr, 1);
    // Source row: key, 2, 3, key.
    src->Put(1, 0, 2);
    src->Put(2, 0, 3);
    DDCOLORKEY key{0, 0};
    ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    RECT to{2, 0, 6, 1};
    ASSERT_EQ(dst->Blt(&to, src, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr), DD_OK);
    // The blit covers columns 2 to 5. Its outer two pixels equal the key, so columns 2 and 5 keep
    // the fill.
    EXPECT_EQ(Row(dst, 0), "BBBCDBBB");
    // Without the key flag the key value is copied.
    ASSERT_EQ(dst->Blt(&to, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    EXPECT_EQ(Row(dst, 0), "BB.CD.BB");

    // A clipper with two rectangles: only their parts of a stretched blit are written.
    IDirectDrawClipper* clip = nullptr;
    ASSERT_EQ(dd_->CreateClipper(0, &clip, nullptr), DD_OK);
    // The rectangles follow the header directly, so the block has room for both.
    uint8_t block[sizeof(RGNDATAHEADER) + 2 * sizeof(RECT)] = {};
    auto* data = reinterpret_cast<RGNDATA*>(block);
    data->rdh.dwSize = sizeof(RGNDATAHEADER);
    data->rdh.iType = RDH_RECTANGLES;
    data->rdh.nCount = 2;
    // The first rectangle covers columns 0 and 1 of row 1 only. The second starts at column 5 and
    // runs past the surface, so there it ends at column 7.
    RECT rects[2] = {{0, 1, 2, 2}, {5, 0, 20, 2}};
    std::memcpy(data->Buffer, rects, sizeof rects);
    ASSERT_EQ(clip->SetClipList(data, 0), DD_OK);
    Fill(dst, nullptr, 1);
    ASSERT_EQ(dst->SetClipper(clip), DD_OK);
    clip->Release();  // the surface holds it
    RECT all{-8, 0, 16, 2};  // a clipper lets the destination reach outside
    ASSERT_EQ(dst->Blt(&all, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    // Source pixel i covers destination -8 + 6i .. -3 + 6i: 3 at 4..9.
    EXPECT_EQ(Row(dst, 0), "BBBBBDDD");
    EXPECT_EQ(Row(dst, 1), "CCBBBDDD");
    // Without the clipper the same rectangle is refused.
    dst->SetClipper(nullptr);
    EXPECT_EQ(dst->Blt(&all, src, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    // Five columns from a source four wide: the source rectangle has to fit as well.
    RECT outside{0, 0, 5, 1};
    EXPECT_EQ(dst->Blt(nullptr, src, &outside, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
    src->Release();
    dst->Release();
}

TEST_F(DDraw, LostSurfacesRefuseUntilRestoredAndComeBackCleared) {
    IDirectDrawSurface7* s = Plain(2, 1);
    Fill(s, nullptr, 5);
    ddraw::test::LoseSurfaces();
    EXPECT_EQ(s->IsLost(), DDERR_SURFACELOST);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
    DDSURFACEDESC2 d{};
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
    // The forced failure applies to one call. The surface stays lost after it, and the next
    // Restore succeeds.
    host::test::FailCall("IDirectDrawSurface7::Restore");
    EXPECT_EQ(s->Restore(), DDERR_GENERIC);
    EXPECT_EQ(s->Restore(), DD_OK);
    EXPECT_EQ(s->IsLost(), DD_OK);
    // The 5 filled in earlier would print as F, so the dots show that the old contents are gone.
    EXPECT_EQ(Row(s, 0), "..");
    s->Release();
}

TEST_F(DDraw, LockGivesTheBitsInTheDisplayFormat) {
    host::test::SetDesktop(800, 600, 16);
    IDirectDraw7* dd16 = nullptr;
    // dd_ was created before the desktop changed, so a second object is made to work in 16 bits.
    ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd16), IID_IDirectDraw7, nullptr), DD_OK);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = 3;
    d.dwHeight = 2;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface7* s = nullptr;
    ASSERT_EQ(dd16->CreateSurface(&d, &s, nullptr), DD_OK);
    DDSURFACEDESC2 locked{};
    RECT r{1, 1, 3, 2};
    ASSERT_EQ(s->Lock(&r, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    EXPECT_EQ(locked.ddpfPixelFormat.dwRGBBitCount, 16u);
    // The pitch is that of the whole surface, 3 pixels of 2 bytes, not of the locked rectangle.
    EXPECT_EQ(locked.lPitch, 6);
    // lpSurface points at the rectangle's corner, so the first byte belongs to pixel (1, 1).
    static_cast<uint8_t*>(locked.lpSurface)[0] = 0x21;
    // A locked surface takes no blit.
    DDBLTFX fx{};
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACEBUSY);
    s->Unlock(nullptr);
    EXPECT_EQ(s->Get(1, 1), 0x21u);
    s->Release();
    dd16->Release();
}

TEST_F(DDraw, FullScreenFlipShowsTheBackBufferOnTheHost) {
    // Exclusive mode comes first because changing the display mode and creating a flipping primary
    // depend on it.
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd_->SetDisplayMode(4, 2, 32, 0, 0), DD_OK);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    // No width or height is given: the primary and its back buffer take the display mode's 4 x 2.
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    d.dwBackBufferCount = 1;
    IDirectDrawSurface7* primary = nullptr;
    ASSERT_EQ(dd_->CreateSurface(&d, &primary, nullptr), DD_OK);
    DDSCAPS2 caps{DDSCAPS_BACKBUFFER, 0, 0, 0};
    IDirectDrawSurface7* back = nullptr;
    ASSERT_EQ(primary->GetAttachedSurface(&caps, &back), DD_OK);
    Fill(back, nullptr, 0x123456);
    const int before = host::test::PresentCount();
    ASSERT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(host::test::PresentCount(), before + 1);
    host::test::Frame f = host::test::LastFrame();
    ASSERT_EQ(f.width, 4);
    ASSERT_EQ(f.height, 2);
    // Index 7 is the last pixel, column 3 of row 1. The host's frame carries full alpha, which the
    // fill colour lacked.
    EXPECT_EQ(f.pixels[7], 0xff123456u);
    // GetAttachedSurface added a reference, so the back buffer is released separately.
    back->Release();
    primary->Release();
}

}  // namespace
