/*
 * Drives 2D sprites through the display's calls, runs frames, and checks the pixels, object state
 * or vertex data that result. The fixture makes image 1 and sprite 2 before each test and keeps
 * the image's pixels as the expected picture. A test asks for a change, then runs a frame, and
 * reads what that frame made. The flash, blink and device loss tests count frames exactly, so an
 * extra Frame() call in them shifts the expected sequence.
 */
#include <cmath>
#include <vector>

#include "display/CqDOSpr.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// A sprite of a 5 x 3 picture whose every pixel differs, shown 1:1 at (10, 20).
class SpriteTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        ASSERT_TRUE(disp_->CreateImage(1, 5, 3, GR_COPY_TEXTURE));
        // Pixel i has i + 1 in the top digit of red and 0x11 * i in blue, so the first is
        // 0xFF100000 and the last 0xFFF000EE. None is black, so a missing texel cannot pass for
        // background. A sixteenth pixel would carry out of red.
        for (int i = 0; i < 15; ++i) pixels_[i] = 0xFF000000u | static_cast<uint32_t>(0x100000 * (i + 1) + 0x11 * i);
        int32_t all[4] = {0, 0, 5, 3};
        disp_->PutPixels(pixels_, 1, all, BLT_TO_BACKUP);
        ASSERT_EQ(Sprite(2, 1, 10, 20, 15, 23), 1);
    }
    uint32_t Texel(int x, int y) const { return pixels_[y * 5 + x]; }
    void ExpectPicture(const std::vector<uint32_t>& f, int left, int top, bool mirrored = false) {
        // The scan takes in a border one pixel wide, 7 x 5 pixels in all, so a sprite that is
        // shifted or stretched fails even where its inside looks right.
        for (int y = top - 1; y <= top + 3; ++y)
            for (int x = left - 1; x <= left + 5; ++x) {
                bool in = x >= left && x < left + 5 && y >= top && y < top + 3;
                uint32_t want = in ? Texel(mirrored ? 4 - (x - left) : x - left, y - top) : kBlack;
                ASSERT_EQ(At(f, x, y), want) << x << "," << y;
            }
    }
    void Move(int32_t id, float x, float y) {
        // Start and end are the same and the tween lasts one frame, so the sprite jumps. The
        // position is added to the sprite's rectangle: (100, 50) puts the corner at (110, 70).
        float v[4][4] = {{x, y, 0, 0}, {x, y, 0, 0}, {}, {}};
        disp_->TweenPosition(id, v, 1, 0);
    }

    uint32_t pixels_[15];
};

TEST_F(SpriteTest, OneToOneSpriteShowsItsImageExactly) {
    ExpectPicture(Frame(), 10, 20);
    CqDOSpr* s = static_cast<CqDOSpr*>(disp_->GetObject(2));
    EXPECT_EQ(disp_->GetObjectKind(2), DK_SPRITE);
    EXPECT_TRUE(s->Node()->Drawable());
    // A second frame draws the same without rebuilding anything.
    ExpectPicture(Frame(), 10, 20);
}

TEST_F(SpriteTest, PositionTrackMovesTheSprite) {
    Move(2, 100, 50);
    ExpectPicture(Frame(), 110, 70);
}

TEST_F(SpriteTest, NoImageDrawsTheQuadInItsVertexColour) {
    // The right and bottom edges are exclusive: a 2 x 2 rectangle at the origin fills pixels 0 and
    // 1 and leaves (2, 2) black.
    int32_t src[4] = {0, 0, 2, 2}, dst[4] = {0, 0, 2, 2};
    disp_->CreateSprite(3, NUM_ANY, src, dst, 0.5f, 0);
    disp_->SetActive(3, true);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 2, 2), kBlack);
    auto* node = static_cast<CqDOSpr*>(disp_->GetObject(3))->Node();
    EXPECT_EQ(node->GetImageIds()[0], -1);
    EXPECT_EQ(node->GetImageIds()[1], -1);
}

TEST_F(SpriteTest, AlphaCapsTheImageAndComesBackFromItsBackup) {
    int32_t opaque[4] = {255, 255, 255, 255}, half[4] = {255, 255, 255, 128};
    disp_->TweenColor(2, opaque, half, 1, 0);
    std::vector<uint32_t> f = Frame();
    CqDOGr* g = Image(1);
    for (int i = 0; i < 15; ++i) ASSERT_EQ(g->Pixels()[i] >> 24, 128u);
    // Texel over black at alpha 128: (c * 128 + 127) / 255.
    uint32_t t = Texel(2, 1);
    // Texel (2, 1) is pixel 7, 0xFF800077. Red gives (128 * 128 + 127) / 255 = 64 and blue (119 *
    // 128 + 127) / 255 = 60, so the frame must hold 0xFF40003C.
    uint32_t r = ((t >> 16 & 0xFF) * 128 + 127) / 255, gg = ((t >> 8 & 0xFF) * 128 + 127) / 255,
             b = ((t & 0xFF) * 128 + 127) / 255;
    EXPECT_EQ(At(f, 12, 21), 0xFF000000u | r << 16 | gg << 8 | b);
    disp_->TweenColor(2, half, opaque, 1, 0);
    ExpectPicture(Frame(), 10, 20);
    EXPECT_EQ(g->Pixels()[0], Texel(0, 0));
}

TEST_F(SpriteTest, FlashDrawsTheColourWithoutTheImageForOnePeriodInTwo) {
    // The 3 after the green colour is the period: three frames green, three with the image, then
    // green again. Start and end are equal, so the period stays the same over the 20 frames.
    int32_t green[7] = {0, 255, 0, 255, 3, 0, 0};
    disp_->Flash(2, green, green, 20, 0, 0);
    std::vector<int> shown;
    for (int frame = 0; frame < 9; ++frame) {
        std::vector<uint32_t> f = Frame();
        shown.push_back(At(f, 10, 20) == 0xFF00FF00u);
        if (!shown.back()) {
            ASSERT_EQ(At(f, 10, 20), Texel(0, 0));
        }
    }
    EXPECT_EQ(shown, (std::vector<int>{1, 1, 1, 0, 0, 0, 1, 1, 1}));
}

TEST_F(SpriteTest, BlinkHidesAndShowsAndAPausedSpriteIsStillDrawn) {
    // Two frames hidden, then three shown. The six frames below end on the first hidden frame of
    // the second round, so the next would be hidden too if the pause did not override the blink.
    int32_t on[2] = {2, 3};
    disp_->Blink(2, on, on, 20, 0, 0);
    std::vector<int> shown;
    for (int frame = 0; frame < 6; ++frame) shown.push_back(At(Frame(), 10, 20) == Texel(0, 0));
    EXPECT_EQ(shown, (std::vector<int>{0, 0, 1, 1, 1, 0}));
    disp_->Pause(2, true);
    EXPECT_EQ(At(Frame(), 10, 20), Texel(0, 0));  // hidden by the blink, drawn while paused
    disp_->Pause(2, false);
}

TEST_F(SpriteTest, TurnedOverTheSpriteShowsItsSecondImageMirrored) {
    auto* spr = static_cast<CqDOSpr*>(disp_->GetObject(2));
    spr->SetFlags(spr->GetFlags() | MF_SECOND_IMAGE);
    disp_->SetImageIds(2, NUM_ANY, 1);
    const float pi = 3.14159265f;
    // The first two rows turn the sprite by pi about y, and the last two hold the pivot. (12.5,
    // 21.5) is the centre of the rectangle, so the mirrored picture lands on the same pixels.
    float v[4][4] = {{0, pi, 0, 0}, {0, pi, 0, 0}, {12.5f, 21.5f, 0, 0}, {12.5f, 21.5f, 0, 0}};
    disp_->TweenRotation(2, v, 1, 0);
    ExpectPicture(Frame(), 10, 20, true);
    // Without the second image the reverse side is culled away.
    spr->SetFlags(spr->GetFlags() & ~MF_SECOND_IMAGE);
    // Both slots now name image 1, so a black pixel can only come from culling, not from a side
    // that has no image.
    disp_->SetImageIds(2, 1, 1);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 12, 21), kBlack);
}

TEST_F(SpriteTest, TheNearerSpriteWinsWhateverItsId) {
    SolidImage(5, 5, 3, 0xFF0000FFu);
    // Blue would show at (10, 20) if drawing order alone decided. The second pair reverses the
    // depths, to show that a later sprite still wins when it is nearer.
    Sprite(3, 5, 10, 20, 15, 23, 0.75f);  // drawn after id 2 but behind it
    Sprite(4, 5, 30, 20, 35, 23, 0.75f);
    Sprite(6, 1, 30, 20, 35, 23, 0.25f);  // drawn after id 4 and in front of it
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 10, 20), Texel(0, 0));
    EXPECT_EQ(At(f, 30, 20), Texel(0, 0));
}

TEST_F(SpriteTest, QuadsAreKeptOnlyWhileAskedForInCornerOrder) {
    int32_t q[16];
    // The fill value 7 proves that GetQuads writes zeros when no corners are kept, instead of
    // leaving the buffer alone.
    std::fill(q, q + 16, 7);
    Frame();
    disp_->GetQuads(2, q, nullptr);
    for (int v : q) EXPECT_EQ(v, 0);
    auto* spr = static_cast<CqDOSpr*>(disp_->GetObject(2));
    spr->SetFlags(spr->GetFlags() | MF_KEEP_QUADS);
    Move(2, 1, 2);
    Frame();
    disp_->GetQuads(2, q, nullptr);
    // Corners run clockwise from the top left, four integers apart. Moving by (1, 2) takes the
    // rectangle (10, 20)-(15, 23) to (11, 22)-(16, 25).
    const int32_t want[4][2] = {{11, 22}, {16, 22}, {16, 25}, {11, 25}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(q[4 * i], want[i][0]) << i;
        EXPECT_EQ(q[4 * i + 1], want[i][1]) << i;
    }
}

TEST_F(SpriteTest, FollowingAnEmptyIdMovesToTheOriginOnce) {
    Move(2, 50, 50);
    Frame();
    float offset[4] = {0, 0, 0, 0};
    // Nothing lives at id 700, so it counts as a target at the origin. The sprite drops its (50,
    // 50), but a later move of its own is kept.
    disp_->Follow(2, 700, 0, offset);
    ExpectPicture(Frame(), 10, 20);
    float pos[4];
    disp_->GetPosition(2, 0, pos);
    EXPECT_EQ(pos[0], 0.0f);
    Move(2, 5, 0);
    Frame();
    ExpectPicture(Frame(), 15, 20);  // the target stands still: no further move
    disp_->StopAll(2);
    EXPECT_TRUE(disp_->GetObject(2)->GetFlags() & MF_FOLLOW);
}

TEST_F(SpriteTest, DeleteFlagRemovesTheSpriteAtTheNextFrame) {
    auto* spr = disp_->GetObject(2);
    // Setting the flag does not remove the object at once; the next frame does, so the test looks
    // the id up again afterwards.
    spr->SetFlags(spr->GetFlags() | MF_DELETE);
    Frame();
    EXPECT_EQ(disp_->GetObject(2), nullptr);
}

TEST_F(SpriteTest, SpriteAndImageSurviveDeviceLoss) {
    ExpectPicture(Frame(), 10, 20);
    disp_->GetDevice()->SimulateLoss(2);
    int before = host::test::PresentCount();
    Frame();
    Frame();  // lost: nothing runs, nothing is presented
    EXPECT_EQ(host::test::PresentCount(), before);
    Frame();  // reset with every object rebuilt
    ExpectPicture(Frame(), 10, 20);
}

TEST_F(SpriteTest, TextureCoordinatesAreOverThePaddedTextureSize) {
    ASSERT_TRUE(disp_->CreateImage(7, 100, 50, GR_COPY_TEXTURE));
    Sprite(8, 7, 0, 0, 100, 50);
    Frame();
    auto* spr = static_cast<CqDOSpr*>(disp_->GetObject(8));
    void* data = nullptr;
    ASSERT_TRUE(static_cast<CqSprite2D*>(spr->Node())->VertexBuffer().Lock(0, 4, &data, 0));
    const float* v = static_cast<const float*>(data);
    // Each vertex is seven floats with u and v at offsets 5 and 6. The 100 x 50 image sits in a
    // 128 x 64 texture, and both ratios are 0.78125, which a float holds exactly, so equality is a
    // fair test.
    EXPECT_EQ(v[7 * 3 + 5], 100.0f / 128);  // bottom right u
    EXPECT_EQ(v[7 * 3 + 6], 50.0f / 64);    // and v
    EXPECT_EQ(v[5], 0.0f);
    static_cast<CqSprite2D*>(spr->Node())->VertexBuffer().Unlock();
}

TEST_F(SpriteTest, HostileGeometryDrawsSafely) {
    const float nasty[] = {0.0f, -0.0f, 1e-30f, -7.5f, 639.5f, 1e9f, -1e9f, 3e38f, -3e38f, INFINITY, -INFINITY, NAN};
    const int n = static_cast<int>(std::size(nasty));
    for (int i = 0; i < 3 * n; ++i) {
        // Stepping by 7 through 12 values visits every one, and the offset 3 keeps f and g on
        // different entries. Round 0 pairs 0 with -7.5.
        float f = nasty[i % n], g = nasty[(i * 7 + 3) % n];
        float v[4][4] = {{f, g, f, 0}, {g, f, g, 0}, {f, f, 0, 0}, {g, g, 0, 0}};
        disp_->TweenPosition(2, v, 1 + i % 3, 0);
        disp_->TweenRotation(2, v, 2, MOTION_SHORTEST_TURN);
        disp_->TweenScale(2, v, 1, 0);
        CqObjParam p{};
        for (int k = 0; k < 4; ++k)
            for (int j = 0; j < 4; ++j) p.vec[k][j] = nasty[(i + k * 4 + j) % n];
        p.arg[0] = 1;
        disp_->Dispatch(2, DM_RECTS, &p);
        int32_t colour[4] = {i * 97 - 500, 300, -1, i * 37};
        disp_->TweenColor(2, colour, colour, 1, 0);
        Frame();
    }
    // No picture is compared: the test passes when all 36 rounds have run to the end.
    SUCCEED();
}

TEST_F(SpriteTest, SpriteWithoutRectanglesIsNotDrawn) {
    CqObjParam p{};
    disp_->Dispatch(3, DT_SPRITE, &p);
    auto* spr = static_cast<CqDOSpr*>(disp_->GetObject(3));
    spr->Node()->TweenRects(nullptr, nullptr, nullptr, nullptr, 1, 0);
    disp_->SetActive(3, true);
    Frame();
    EXPECT_FALSE(spr->Node()->Drawable());
}

}  // namespace
}  // namespace pavo::test
