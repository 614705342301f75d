// The simple edition's drawing at each desktop depth: image surfaces in the display format and
// sprites blitted onto the drawing surface after one frame of the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "display/CqDOSl2.h"
#include "display/CqDOSpr.h"
#include "simple/pixels.h"
#include "tests/simple/softfixture.h"
#include "tests/support/ArcWriter.h"
#include "tests/support/ModelEntries.h"

namespace pavo::test {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu;

class SoftDraw : public SoftDisplay, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { Open(GetParam()); }
};

TEST_P(SoftDraw, ImagesUploadAndReadBackInTheDisplayFormat) {
    struct Want {
        int bpp;
        uint32_t black, clear, white, blackBack, whiteBack;
    };
    const Want table[] = {
        {16, 0x0021, 0, 0xFFFF, 0xFF000008u, 0xFFF8F8F8u},
        {24, 0x000000, 0, 0xFFFFFF, 0x00000000u, 0x00FFFFFFu},
        {32, kBlack, 0, kWhite, kBlack, kWhite},
    };
    const Want* w = nullptr;
    for (const Want& t : table)
        if (t.bpp == Bpp()) w = &t;
    ASSERT_NE(w, nullptr);
    CqDOGrS* g = Picture(2, 3, 1, {kBlack, 0x00123456u, kWhite});
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->DDSurface(), nullptr);
    EXPECT_EQ(g->DDSurface()->bpp, Bpp());
    g->PurgeBuffer(nullptr, true);
    EXPECT_EQ(g->DDSurface()->Get(0, 0), w->black);
    // A transparent pixel is the colour key at 16 bits only; at 24 and 32 only its colour is written.
    EXPECT_EQ(g->DDSurface()->Get(1, 0), Bpp() == 16 ? w->clear : 0x123456u);
    EXPECT_EQ(g->DDSurface()->Get(2, 0), w->white);
    std::memset(g->Pixels(), 0xAB, 3 * 4);
    ASSERT_TRUE(g->FeedbackBuffer(nullptr));
    EXPECT_EQ(g->Pixels()[0], w->blackBack);
    EXPECT_EQ(g->Pixels()[2], w->whiteBack);
    EXPECT_TRUE(g->DDSurface()->hasKey);
    EXPECT_EQ(g->DDSurface()->keyLow, 0u);
}

TEST_P(SoftDraw, TheKeyIsTransparentAndOpaqueBlackIsNot) {
    WhiteScreen();
    Picture(2, 2, 1, {0x00000000u, kBlack});
    Sprite(3, 2, 4, 4, 6, 5);
    disp_->Render();
    EXPECT_EQ(Shown(4, 4), AsShown(kWhite));
    // At 24 bits opaque black is the key as well; at 16 it is stored apart from it.
    EXPECT_EQ(Shown(5, 4), AsShown(Bpp() == 24 ? kWhite : kBlack));
}

TEST_P(SoftDraw, ColourDarkensBySubtraction) {
    Picture(2, 2, 1, {0xFF64C8FFu, 0xFF64C8FFu});
    Sprite(3, 2, 4, 4, 6, 5);
    Colour(3, {128, 128, 128, 255});
    disp_->Render();
    // 100 - 127 holds at 0; 200 - 127 = 73; 255 - 127 = 128.
    EXPECT_EQ(Shown(4, 4), AsShown(0xFF004980u));
    // The pixels were changed, not the backup: white again brings the picture back.
    Colour(3, {255, 255, 255, 255}, {128, 128, 128, 255});
    disp_->Render();
    EXPECT_EQ(Shown(4, 4), AsShown(0xFF64C8FFu));
}

TEST_P(SoftDraw, AlphaIsBakedAgainstTheScreenBelowAndKeptUntilItChanges) {
    WhiteScreen();
    Picture(2, 1, 1, {kRed});
    Sprite(3, 2, 4, 4, 5, 5);
    Colour(3, {255, 255, 255, 128});
    disp_->Render();
    auto blend = [](uint32_t under, uint32_t pixel, uint32_t a) {
        uint32_t out = 0xFF000000u;
        for (int s = 0; s <= 16; s += 8)
            out |= ((((under >> s) & 0xFF) * (255 - a) + ((pixel >> s) & 0xFF) * a) / 256) << s;
        return out;
    };
    const uint32_t first = AsShown(blend(AsShown(kWhite), kRed, 128));
    EXPECT_EQ(Shown(4, 4), first);
    // The screen below turns black: what shows through stays as it was baked.
    Colour(1, {0, 0, 0, 255});
    disp_->Render();
    EXPECT_EQ(Shown(0, 0), AsShown(kBlack));
    EXPECT_EQ(Shown(4, 4), first);
    // A new alpha blends again, over the black now below.
    Colour(3, {255, 255, 255, 200}, {255, 255, 255, 128});
    disp_->Render();
    EXPECT_EQ(Shown(4, 4), AsShown(blend(AsShown(kBlack), kRed, 200)));
}

TEST_P(SoftDraw, StretchTakesTheNearestPixel) {
    Picture(2, 2, 1, {kRed, kBlue});
    Sprite(3, 2, 4, 4, 8, 6);
    disp_->Render();
    const uint32_t want[] = {kRed, kRed, kBlue, kBlue};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(Shown(4 + x, 4), AsShown(want[x])) << x;
        EXPECT_EQ(Shown(4 + x, 5), AsShown(want[x])) << x;
    }
    EXPECT_EQ(Shown(8, 4), 0u);
    EXPECT_EQ(Shown(4, 6), 0u);
}

TEST_P(SoftDraw, TurnedOverTheSpriteShowsItsSecondImageUnmirrored) {
    Picture(2, 2, 1, {kRed, kGreen});
    Picture(3, 2, 1, {kBlue, kWhite});
    Sprite(4, 2, 4, 4, 6, 5, MF_SECOND_IMAGE);
    disp_->SetImageIds(4, 2, 3);
    const float v[4][4] = {{-1, 1, 1, 0}, {-1, 1, 1, 0}, {5, 4, 0, 0}, {5, 4, 0, 0}};
    disp_->TweenScale(4, v, 1, 0);
    disp_->Render();
    EXPECT_EQ(Shown(4, 4), AsShown(kBlue));
    EXPECT_EQ(Shown(5, 4), AsShown(kWhite));
    // Without the second image a turned-over sprite shows nothing.
    auto* spr = static_cast<CqDOSpr*>(disp_->GetObject(4));
    spr->SetFlags(spr->GetFlags() & ~MF_SECOND_IMAGE);
    disp_->Render();
    EXPECT_EQ(Shown(4, 4), 0u);
    EXPECT_EQ(Shown(5, 4), 0u);
}

TEST_P(SoftDraw, ARotatedSpriteIsTheUprightRectangleOfItsTurnedCorners) {
    Picture(2, 4, 2, std::vector<uint32_t>(8, kGreen));
    // A quarter turn exchanges one pair of sides, so the sprite shows its second image: the same.
    Sprite(3, 2, 8, 4, 12, 6, MF_SECOND_IMAGE);
    const float pi = 3.14159265f;
    // About a centre that keeps the turned corners off whole pixels, so truncation is plain.
    const float v[4][4] = {{0, 0, pi / 2, 0}, {0, 0, pi / 2, 0}, {8.25f, 4.5f, 0, 0}, {8.25f, 4.5f, 0, 0}};
    disp_->TweenRotation(3, v, 1, 0);
    disp_->Render();
    const int32_t* q = static_cast<CqDOSpr*>(disp_->GetObject(3))->Node()->GetScreenQuad();
    const int32_t x0 = std::min(q[0], q[12]), x1 = std::max(q[0], q[12]);
    const int32_t y0 = std::min(q[1], q[13]), y1 = std::max(q[1], q[13]);
    // The 4 x 2 rectangle turned a quarter: two across and four down.
    EXPECT_EQ(x1 - x0, 2);
    EXPECT_EQ(y1 - y0, 4);
    ASSERT_GE(x0, 1);
    ASSERT_GE(y0, 1);
    ASSERT_LT(y1, 16);
    for (int32_t y = y0 - 1; y <= y1; ++y)
        for (int32_t x = x0 - 1; x <= x1; ++x) {
            const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
            EXPECT_EQ(Shown(x, y), in ? AsShown(kGreen) : 0u) << x << "," << y;
        }
}

// A quad of w x h pixels at (x, y) in a node's frame (model units, y up), showing u0..u1.
std::vector<Point> Quad(float x, float y, float w, float h, float u0, float u1) {
    const float l = x / 100, t = -y / 100, r = (x + w) / 100, b = -(y + h) / 100;
    return {{l, t, 0, u0, 0}, {r, t, 0, u1, 0}, {l, b, 0, u0, 1}, {r, b, 0, u1, 1}};
}

TEST_P(SoftDraw, ModelQuadsAreBlitsOfRectanglesKeptInsideTheImage) {
    Picture(1, 4, 2, {kRed, kGreen, kBlue, kWhite, kRed, kGreen, kBlue, kWhite});
    ScopedCwd cwd(dir_.path());
    ArcWriter models;
    std::vector<Point> quads = Quad(0, 0, 2, 2, 0, 0.5f);
    // The second quad reaches a quarter past the image's right edge.
    for (const auto& p : Quad(4, 0, 2, 2, 0.75f, 1.25f)) quads.push_back(p);
    models.AddModel(Model({{-1, {0, 0, 0}, quads}}));
    models.WriteTo(dir_ / "model.arc");
    const int32_t pos[3] = {10, 4, 0};
    ASSERT_TRUE(disp_->CreateModel2D(2, 1, "model.arc", 0, pos, 0));
    disp_->SetActive(2, true);
    auto play = [&](float alpha) {
        ArcWriter motions;
        motions.Add(ARC_TAG_MOTION, Motion({Alpha(1, alpha)}));
        motions.WriteTo(dir_ / "motion.arc");
        ASSERT_TRUE(disp_->LoadMotion(2, "motion.arc", 0, 0));
    };
    play(1.0f);
    disp_->Render();
    const uint32_t want[] = {kRed, kGreen, 0, 0, kBlue, kWhite, 0};
    for (int x = 0; x < 7; ++x)
        for (int y = 4; y < 6; ++y) EXPECT_EQ(Shown(10 + x, y), want[x] ? AsShown(want[x]) : 0u) << x << "," << y;
    EXPECT_EQ(Shown(10, 6), 0u);
    // A combined alpha of 1 draws nothing.
    play(1.0f / 255);
    disp_->Render();
    EXPECT_EQ(Shown(10, 4), 0u);
    EXPECT_EQ(Shown(14, 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(Depths, SoftDraw, ::testing::Values(16, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "bpp"; });

}  // namespace
}  // namespace pavo::test
