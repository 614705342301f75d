#include <cmath>
#include <vector>

#include "display/CqDOBrd.h"
#include "display/CqDOCam.h"
#include "display/CqDOLt.h"
#include "tests/display/dispfixture.h"

namespace pavo::test {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;

class BoardTest : public DisplayTest {
protected:
    // A board of a w x h source rectangle at depth z facing the default camera.
    void Board(int32_t id, int32_t image, int w, int h, float z, uint32_t flags = 0) {
        int32_t rect[4] = {0, 0, w, h};
        float pos[4] = {0, 0, z, 0}, scale[4] = {1, 1, 1, 0}, rot[4] = {};
        EXPECT_EQ(disp_->CreateBoard(id, image, rect, pos, scale, rot, flags), 1);
        disp_->SetActive(id, true);
    }
    // Pixel bounds of the colour in a frame: left, top, right, bottom (exclusive).
    static std::vector<int> Bounds(const std::vector<uint32_t>& f, uint32_t colour) {
        int l = 640, t = 480, r = -1, b = -1;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (At(f, x, y) == colour) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
        return {l, t, r, b};
    }
};

TEST_F(BoardTest, BoardFacingTheDefaultCameraCoversItsProjection) {
    SolidImage(1, 200, 100, 0xFF20C040u);
    Board(2, 1, 200, 100, 5.0f);
    std::vector<uint32_t> f = Frame();
    // Corners at x +-1, y +-0.5, z 5: half-widths 1/5 and 0.5/5 of the view's extents.
    double sy = 1.0 / std::tan(0.7853982 / 2), sx = sy / (640.0 / 480.0);
    double x0 = 320.0 * (1 - sx / 5), x1 = 320.0 * (1 + sx / 5), y0 = 240.0 * (1 - 0.5 * sy / 5),
           y1 = 240.0 * (1 + 0.5 * sy / 5);
    std::vector<int> want = {static_cast<int>(std::ceil(x0 - 0.5)), static_cast<int>(std::ceil(y0 - 0.5)),
                             static_cast<int>(std::ceil(x1 - 0.5)), static_cast<int>(std::ceil(y1 - 0.5))};
    EXPECT_EQ(Bounds(f, 0xFF20C040u), want);
    EXPECT_EQ(At(f, 320, 240), 0xFF20C040u);
    EXPECT_EQ(At(f, 0, 0), kBlack);
    EXPECT_EQ(disp_->GetObjectKind(2) & DK_MASK, DK_BOARD);
}

TEST_F(BoardTest, SpriteDrawsTheSameAfterABoard) {
    // A sprite at alpha 128 over black, alone and after a board drawn earlier in the frame.
    ASSERT_TRUE(disp_->CreateImage(5, 8, 8, GR_COPY_TEXTURE));
    std::vector<uint32_t> white(64, 0xFFFFFFFFu);
    int32_t all[4] = {0, 0, 8, 8};
    disp_->PutPixels(white.data(), 5, all, BLT_TO_BACKUP);
    Sprite(6, 5, 10, 10, 18, 18);
    int32_t opaque[4] = {255, 255, 255, 255}, half[4] = {255, 255, 255, 128};
    disp_->TweenColor(6, opaque, half, 1, 0);
    const uint32_t alone = At(Frame(), 12, 12);
    EXPECT_EQ(alone, 0xFF808080u);
    SolidImage(1, 200, 100, 0xFF20C040u);
    Board(2, 1, 200, 100, 5.0f);
    const std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 320, 240), 0xFF20C040u);
    EXPECT_EQ(At(f, 12, 12), alone);
}

TEST_F(BoardTest, NearerBoardHidesTheFartherOneWhateverTheOrder) {
    SolidImage(1, 100, 100, 0xFFFF0000u);
    SolidImage(2, 100, 100, 0xFF0000FFu);
    Board(10, 1, 100, 100, 4.0f);  // red, near, drawn first
    Board(11, 2, 400, 400, 8.0f);  // blue, far and larger, drawn after
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 320, 240), 0xFFFF0000u);
    // Outside the near board the far one shows.
    std::vector<int> red = Bounds(f, 0xFFFF0000u);
    EXPECT_EQ(At(f, red[0] - 2, 240), 0xFF0000FFu);
}

TEST_F(BoardTest, BackFaceShowsTheSecondImageOnceTurnedOver) {
    SolidImage(1, 100, 100, 0xFFFF0000u);
    SolidImage(2, 100, 100, 0xFF00FF00u);
    Board(3, 1, 100, 100, 5.0f, MF_SECOND_IMAGE);
    disp_->SetImageIds(3, 1, 2);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFFFF0000u);
    float v[4][4] = {{0, 3.1415927f, 0, 0}, {0, 3.1415927f, 0, 0}, {}, {}};
    disp_->TweenRotation(3, v, 1, 0);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF00FF00u);
    // Without a back side a turned board shows nothing.
    disp_->SetImageIds(3, 1, -1);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFFFFFFFFu);  // back face untextured: its vertex colour
}

TEST_F(BoardTest, CameraIdDecidesWhetherAndHowTheBoardIsDrawn) {
    SolidImage(1, 100, 100, 0xFFFF0000u);
    Board(5, 1, 100, 100, 5.0f);
    disp_->SetCamera(5, 7);  // an empty id: not drawn
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
    float cam[4][4] = {{0, 0, -5, 0}, {0, 0, 0, 0}, {0, 1.5707964f, 0, 0}, {0.7853982f, 640.0f / 480.0f, 1, 1024}};
    disp_->CreateCamera(7, cam);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);  // created stopped
    disp_->SetActive(7, true);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 320, 240), 0xFFFF0000u);
    // The eye 10 units away sees the board half as large as the default camera at 5.
    std::vector<int> near = Bounds(f, 0xFFFF0000u);
    disp_->SetCamera(5, -1);
    std::vector<int> far = Bounds(Frame(), 0xFFFF0000u);
    EXPECT_NEAR((near[2] - near[0]) * 2, far[2] - far[0], 2);
    // A running object that is no camera is taken as none.
    disp_->SetActive(1, true);
    disp_->SetCamera(5, 1);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
}

TEST_F(BoardTest, FogBlendsTowardsItsColourWithDistance) {
    SolidImage(1, 100, 100, 0xFFFFFFFFu);
    Board(5, 1, 100, 100, 5.0f);
    float cam[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 1.5707964f, 0, 0}, {0.7853982f, 4.0f / 3, 1, 1024}};
    disp_->CreateCamera(7, cam);
    disp_->SetActive(7, true);
    disp_->SetCamera(5, 7);
    // Linear fog from 1 to 9 without distance scaling: at z 5 half the fog colour.
    int32_t colour[4] = {0, 0, 255, 0};
    float params[4] = {1, 9, 0, 0};
    disp_->SetFog(7, colour, 3, params);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF8080FFu);
    disp_->SetFog(7, colour, 0, params);  // removed
    EXPECT_EQ(At(Frame(), 320, 240), 0xFFFFFFFFu);
}

TEST_F(BoardTest, LightsColourALitMaterial) {
    SolidImage(1, 100, 100, 0xFFFFFFFFu);
    Board(5, 1, 100, 100, 5.0f, MF_LIGHTING);
    // Without a light the material sees only the ambient colour, 0.
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
    int32_t grey[4] = {64, 64, 64, 255};
    float none[4] = {}, params[8] = {};
    disp_->CreateLight(1, LIGHT_AMBIENT, none, none, grey, params);
    disp_->SetActive(1, true);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF404040u);
    DWORD ambient = 0;
    disp_->GetDevice()->GetRenderState(D3DRS_AMBIENT, &ambient);
    EXPECT_EQ(ambient, 0x404040u);
    disp_->GetTable()->Delete(1);
    disp_->GetDevice()->GetRenderState(D3DRS_AMBIENT, &ambient);
    EXPECT_EQ(ambient, 0u);
    // A directional light straight at the board: full diffuse, red.
    int32_t red[4] = {255, 0, 0, 255};
    float from[4] = {0, 0, 0, 0}, at[4] = {0, 0, 1, 0};
    disp_->CreateLight(2, LIGHT_DIRECTIONAL, from, at, red, params);
    disp_->SetActive(2, true);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFFFF0000u);
}

TEST_F(BoardTest, FlashSourceRectangleAndPause) {
    // Left half red, right half blue.
    ASSERT_TRUE(disp_->CreateImage(1, 200, 100, GR_COPY_TEXTURE));
    int32_t left[4] = {0, 0, 100, 100}, right[4] = {100, 0, 200, 100};
    disp_->FillImageRect(1, left, 0xFFFF0000u);
    disp_->FillImageRect(1, right, 0xFF0000FFu);
    Board(2, 1, 100, 100, 5.0f);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 320, 240), 0xFFFF0000u);
    std::vector<int> before = Bounds(f, 0xFFFF0000u);
    // Message 35 shows another part of the image on a plane of the same size.
    int32_t none[4] = {};
    disp_->TweenRects(2, right, right, none, none, 1, 0);
    f = Frame();
    EXPECT_EQ(Bounds(f, 0xFF0000FFu), before);
    // A flash draws its colour without the texture.
    int32_t green[7] = {0, 255, 0, 255, 3, 0, 0};
    disp_->Flash(2, green, green, 20, 0, 0);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF00FF00u);
    // Stopped, the flash keeps its last colour; paused, the board is drawn where it stood
    // while its tracks hold.
    disp_->StopAll(2);
    float v[4][4] = {{0, 0, 5, 0}, {0, 0, 10, 0}, {}, {}};
    disp_->TweenPosition(2, v, 10, 0);
    disp_->Pause(2, true);
    for (int i = 0; i < 3; ++i) {
        f = Frame();
        ASSERT_EQ(Bounds(f, 0xFF00FF00u), before);
    }
    EXPECT_EQ(static_cast<CqDOBrd*>(disp_->GetObject(2))->Node()->Position()->Get(nullptr)[2], 5.0f);
}

TEST_F(BoardTest, WorldQuadInFixedPoint) {
    SolidImage(1, 300, 100, 0xFFFFFFFFu);
    Board(5, 1, 300, 100, 5.0f, MF_KEEP_QUADS);
    Frame();
    int32_t screen[16], world[16];
    disp_->GetQuads(5, screen, world);
    EXPECT_EQ(world[0], -98304);  // top left x -1.5
    EXPECT_EQ(world[1], 32768);
    EXPECT_EQ(world[2], 5 * 65536);
    EXPECT_EQ(world[4], 98304);
    EXPECT_LT(screen[0], screen[4]);
    EXPECT_LT(screen[1], screen[9]);
}

TEST_F(BoardTest, HostileValuesDrawNothingAndDoNotFault) {
    SolidImage(1, 100, 100, 0xFFFFFFFFu);
    const float nan = std::nanf("");
    float cases[][3] = {{nan, 0, 5}, {0, 0, 1e30f}, {1e30f, -1e30f, 5}, {0, 0, -5}, {0, 0, 0}};
    for (auto& c : cases) {
        int32_t rect[4] = {0, 0, 100, 100};
        float pos[4] = {c[0], c[1], c[2], 0}, scale[4] = {1, 1, 1, 0}, rot[4] = {nan, 0, nan, 0};
        disp_->CreateBoard(5, 1, rect, pos, scale, rot, MF_KEEP_QUADS);
        disp_->SetActive(5, true);
        Frame();
    }
    // A camera with a zero or NaN lens.
    float cam[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {nan, nan, 0, 0}, {0, 0, 0, 0}};
    disp_->CreateCamera(7, cam);
    disp_->SetActive(7, true);
    disp_->SetCamera(5, 7);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 320, 240), kBlack);
}

}  // namespace
}  // namespace pavo::test
