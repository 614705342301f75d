// The simple edition's image surfaces: clip lists, the binary mask, the flash fill, failures,
// loss and device resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/CqGrFilter.h"
#include "tests/simple/softfixture.h"
#include "tests/support/ArcWriter.h"

namespace pavo::test {
namespace {

class Surfaces : public SoftDisplay {
protected:
    void SetUp() override { Open(32); }
    // Reading also empties the list, so each case sees only its own boxes and the fixture's
    // TearDown finds none left.
    std::vector<std::string> Boxes() {
        std::vector<std::string> out;
        for (auto& b : host::test::MessageBoxes()) out.push_back(b.text);
        host::test::ClearMessageBoxes();
        return out;
    }
};

TEST_F(Surfaces, ClipListsTakeOneToFifteenRectangles) {
    CqDOGrS* g = Picture(1, 8, 4, std::vector<uint32_t>(32, kWhite));
    ASSERT_NE(g, nullptr);
    // After creation: the whole image.
    ASSERT_EQ(g->DDSurface()->clipper, g->Clipper());
    ASSERT_EQ(g->Clipper()->rects.size(), 1u);
    EXPECT_EQ(g->Clipper()->rects[0].right, 8);
    EXPECT_EQ(g->Clipper()->rects[0].bottom, 4);
    std::vector<RECT> rects(16);
    // Rectangle i has its right edge at i + 1, so rects[14].right == 15 shows that the fifteenth
    // one arrived.
    for (int i = 0; i < 16; ++i) rects[size_t(i)] = RECT{0, 0, i + 1, 1};
    g->SetClipRects(rects.data(), 15);
    EXPECT_EQ(g->Clipper()->rects.size(), 15u);
    EXPECT_EQ(g->Clipper()->rects[14].right, 15);
    // Counts outside 0 to 15 change nothing: the fifteen rectangles stay and the clipper stays
    // attached.
    for (int count : {16, -1}) {
        g->SetClipRects(rects.data(), count);
        EXPECT_EQ(g->Clipper()->rects.size(), 15u) << count;
        EXPECT_EQ(g->DDSurface()->clipper, g->Clipper()) << count;
    }
    // A count of zero takes the clipper off the surface altogether, which is different from a
    // refused count.
    g->SetClipRects(rects.data(), 0);
    EXPECT_EQ(g->DDSurface()->clipper, nullptr);
    // A bitmap image has no clipper to set.
    ASSERT_TRUE(disp_->CreateImage(2, 4, 4, GR_COPY_BITMAP));
    CqDOGrS* dib = CqDOGrS::Of(disp_->GetObject(2));
    ASSERT_NE(dib, nullptr);
    dib->SetClipRects(rects.data(), 1);
    EXPECT_EQ(dib->DDSurface(), nullptr);
    EXPECT_NE(dib->BitmapBits(), nullptr);
}

TEST_F(Surfaces, TheMaskFilterIsBinary) {
    ScopedCwd cwd(dir_.path());
    // One pattern of 32 levels whose value at (x, y) of level t is (x + y + t) & 15.
    ArcWriter arc;
    // All six entries hold the same pattern, so the expected picture does not depend on which of
    // them the filter uses.
    for (int e = 0; e < 6; ++e) {
        Bytes data(16 * 16 * 32 / 2, 0);
        size_t i = 0;
        for (int t = 0; t < 32; ++t)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x, ++i) {
                    const auto k = static_cast<uint8_t>((x + y + t) & 15);
                    // Two 4-bit values share a byte, the even index in the high half: the first
                    // four values 0, 1, 2, 3 become 0x01, 0x23.
                    data[i / 2] |= (i & 1) ? k : static_cast<uint8_t>(k << 4);
                }
        Bytes info;
        PutU16(info, 16);
        PutU16(info, 16);
        info.push_back(4);
        info.resize(8, 0);
        arc.Add(0x1234, data, ARC_STORED, info);
    }
    arc.WriteTo(dir_ / "graph/wisp_s.cgd");
    std::vector<uint32_t> px(16 * 16, 0x80112233u);
    px[1] = 0x00445566u;  // fully transparent: left alone
    CqDOGrS* g = Picture(1, 16, 16, px);
    disp_->SetActive(1, true);
    const int32_t r[4] = {0, 0, 16, 16}, v[2] = {5, 31};
    disp_->FilterMask(1, r, r, v, v, 1, 0, 0);
    // The filter's result is read from the image's pixels after a frame has been drawn.
    disp_->Render();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Level 31 gives 15 where (x + y) & 15 is 0, 14 where it is 15.
            uint32_t want = ((x + y) & 15) == 0 ? 0xFF112233u : 0u;
            // The pattern is (1 + 0 + 31) & 15 = 0 here, which would clear the pixel, but one
            // whose alpha is already 0 keeps its colour.
            if (x == 1 && y == 0) want = 0x00445566u;
            // Only the full value 15 keeps a pixel, and its alpha then rises from 0x80 to 0xFF.
            // Even 14 clears the whole pixel, colour included.
            ASSERT_EQ(g->Pixels()[y * 16 + x], want) << x << "," << y;
        }
}

TEST_F(Surfaces, FillKeepsAlphaAndStaysInsideTheImage) {
    CqDOGrS* g = Picture(1, 3, 2, {0x80010203u, 0x00040506u, kBlack, kWhite, kWhite, kWhite});
    // The dirty bit is cleared first, so that finding it set below proves that the fill set it.
    g->SetAttr(g->GetAttr() & ~GR_DIRTY);
    // The rectangle is cut to x 0 to 3 and y 0 to 1, the top row, so index 3, the start of the
    // second row, stays white. Each pixel's own alpha is kept and the colour's is ignored:
    // 0x80010203 becomes 0x80ABCDEF.
    g->FillRectKeepAlpha(g->Pixels(), GrRect{-5, -5, 3, 1}, g->Width(), 0x00ABCDEFu);
    EXPECT_EQ(g->Pixels()[0], 0x80ABCDEFu);
    EXPECT_EQ(g->Pixels()[1], 0x00ABCDEFu);
    EXPECT_EQ(g->Pixels()[2], 0xFFABCDEFu);
    EXPECT_EQ(g->Pixels()[3], kWhite);
    EXPECT_NE(g->GetAttr() & GR_DIRTY, 0u);
    // The fill goes to the working pixels only, and the backup still has the first picture.
    EXPECT_EQ(g->Backup()[0], 0x80010203u);
}

TEST_F(Surfaces, CreationFailuresAreReportedAndLeaveNoImage) {
    struct Case {
        const char* call;
        uint32_t copy;
        std::vector<std::string> boxes;
    } cases[] = {
        {"IDirectDraw7::CreateSurface", GR_COPY_SURFACE,
         {"CreateSurface failed (in CqDOGr::CreateSurface)", "CreateSurface failed (in CqDOGr::Create)\n"}},
        {"IDirectDraw7::CreateSurface", GR_COPY_TEXTURE,
         {"CreateSurface failed (in CqDOGr::CreateSurface)", "CreateTexture failed (in CqDOGr::Create)\n"}},
        {"IDirectDraw7::CreateClipper", GR_COPY_SURFACE,
         {"CreateClipper failed (in CqDOGr::CreateSurface)", "CreateSurface failed (in CqDOGr::Create)\n"}},
    };
    // Each failure gives two boxes, first from the step that failed and then from the creation.
    // The copy kind picks the second text, so the same CreateSurface failure ends in different
    // words for a texture.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        host::test::FailCall(c.call);
        EXPECT_FALSE(disp_->CreateImage(1, 4, 4, c.copy));
        EXPECT_EQ(Boxes(), c.boxes);
        CqDOGrS* g = CqDOGrS::Of(disp_->GetObject(1));
        EXPECT_EQ(g, nullptr);
    }
}

TEST_F(Surfaces, LostSurfacesComeBackWithTheirPictureOnTheNextFrame) {
    Picture(1, 2, 1, {kWhite, 0xFF00FF00u});
    Sprite(2, 1, 4, 4, 6, 5);
    disp_->Render();
    ASSERT_EQ(Shown(5, 4), 0x00FF00u);
    // Nothing but Render is called between the loss and the checks, so the frame itself has to
    // restore the surfaces.
    ddraw::test::LoseSurfaces();
    disp_->Render();
    EXPECT_EQ(Shown(4, 4), 0xFFFFFFu);
    EXPECT_EQ(Shown(5, 4), 0x00FF00u);
}

TEST_F(Surfaces, ToggledTwiceTheScreenModeComesBackWithEveryImageRestored) {
    CqDOGrS* g = Picture(1, 2, 1, {kWhite, 0xFF00FF00u});
    Sprite(2, 1, 4, 4, 6, 5);
    // Kept only to compare addresses after the switch; it is not read through again.
    IDirectDrawSurface7* first = g->DDSurface();
    Drw()->ToggleWindowed();
    EXPECT_EQ(qgapp.dwFlags & SF_WINDOWED, 0u);
    EXPECT_NE(Drw()->m_pDDSBack, nullptr);
    EXPECT_NE(g->DDSurface(), first);  // a new surface, filled from the pixels
    // Checked before any Render, so the switch itself must have refilled the new surface.
    EXPECT_EQ(g->DDSurface()->Get(1, 0), 0xFF00FF00u);
    Drw()->ToggleWindowed();
    EXPECT_NE(qgapp.dwFlags & SF_WINDOWED, 0u);
    // The back surface exists in full screen only, and going back to the window drops it.
    EXPECT_EQ(Drw()->m_pDDSBack, nullptr);
    EXPECT_EQ(qgapp.bRunning, 1);
    disp_->Render();
    EXPECT_EQ(Shown(4, 4), 0xFFFFFFu);
    EXPECT_EQ(Shown(5, 4), 0x00FF00u);
}

}  // namespace
}  // namespace pavo::test
