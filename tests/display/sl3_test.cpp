#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "display/CqDOCam.h"
#include "display/CqDOSl3.h"
#include "platform/host/testing.h"
#include "tests/display/dispfixture.h"
#include "tests/support/ModelEntries.h"

namespace pavo::test {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr float kPi = 3.14159265f;

// A quad of world units centred on (x, y) in a part's frame, corners in the entry's order
// (top left, top right, bottom left, bottom right), facing the default camera.
std::vector<Point> Quad(float x, float y, float hw, float hh) {
    return {{x - hw, y + hh, 0, 0, 0}, {x + hw, y + hh, 0, 1, 0}, {x - hw, y - hh, 0, 0, 1}, {x + hw, y - hh, 0, 1, 1}};
}

// A part with one quad and its box.
ModelNode Part(int32_t parent, float px, float x, float y, float hw, float hh) {
    ModelNode n{parent, {px, 0, 0}, Quad(x, y, hw, hh)};
    n.boxMin[0] = x - hw, n.boxMin[1] = y - hh;
    n.boxMax[0] = x + hw, n.boxMax[1] = y + hh;
    return n;
}

// Screen x and y of a point of the plane z = 5 through the default camera.
double ScreenX(double x) { return 320.0 * (1 + x * (1.0 / std::tan(0.7853982 / 2)) / (640.0 / 480.0) / 5); }
double ScreenY(double y) { return 240.0 * (1 - y * (1.0 / std::tan(0.7853982 / 2)) / 5); }

class Model3DTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        // A white picture read from a file, so that a loaded game reads it again.
        ArcWriter arc;
        arc.AddSolidPicture(16, 16, 255, 255, 255);
        arc.WriteTo(dir_ / "graph.arc");
        ASSERT_TRUE(disp_->CreateImageFromFile(1, "graph.arc", 0, GR_COPY_TEXTURE));
    }
    void TearDown() override {
        cwd_.reset();
        DisplayTest::TearDown();
    }
    // Writes the archive and makes the model from its entry 0 at (0, 0, 5) facing the camera.
    bool Make(int32_t id, const Bytes& model, uint32_t flags = 0, uint32_t tag = ARC_TAG_MODEL) {
        ArcWriter arc;
        arc.Add(tag, model);
        arc.WriteTo(dir_ / "model.arc");
        const float pos[4] = {0, 0, 5, 0}, scale[4] = {1, 1, 1, 0}, rot[4] = {};
        const bool ok = disp_->CreateModel3D(id, 1, "model.arc", 0, pos, scale, rot, flags);
        disp_->SetActive(id, true);
        return ok;
    }
    bool Play(int32_t id, const Bytes& motion, uint32_t tag = ARC_TAG_MOTION) {
        ArcWriter arc;
        arc.Add(tag, motion);
        arc.WriteTo(dir_ / "motion.arc");
        return disp_->LoadMotion(id, "motion.arc", 0, 0);
    }
    CqModel3D* Node(int32_t id) {
        auto* o = dynamic_cast<CqDOSl3*>(disp_->GetObject(id));
        return o ? o->Node() : nullptr;
    }
    // Pixel bounds of a colour: left, top, right, bottom (exclusive).
    static std::vector<int> Bounds(const std::vector<uint32_t>& f, uint32_t colour) {
        int l = 640, t = 480, r = -1, b = -1;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                if (At(f, x, y) == colour) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x + 1), b = std::max(b, y + 1);
        return {l, t, r, b};
    }
    // The pixel rectangle a rasteriser fills for a plane rectangle at z = 5.
    static std::vector<int> Projected(double x0, double y0, double x1, double y1) {
        auto edge = [](double v) { return static_cast<int>(std::ceil(v - 0.5)); };
        return {edge(ScreenX(x0)), edge(ScreenY(y1)), edge(ScreenX(x1)), edge(ScreenY(y0))};
    }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
};

TEST_F(Model3DTest, APartDrawsNothingUntilItsAlphaArrivesThenCoversItsProjection) {
    ASSERT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 1, 0.5f)})));
    EXPECT_EQ(disp_->GetObjectKind(2) & DK_MASK, DK_MODEL3D);
    ASSERT_EQ(Node(2)->PartCount(), 2);
    EXPECT_EQ(Bounds(Frame(), kWhite), (std::vector<int>{640, 480, -1, -1}));
    // Units as stored: the quad spans x -1..1 and y -0.5..0.5 at z 5.
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1.0f)})));
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(Bounds(f, kWhite), Projected(-1, -0.5, 1, 0.5));
    EXPECT_EQ(Bounds(f, kWhite), Bounds(Frame(), kWhite));
    // A motion of another type resets every part first: the model disappears.
    EXPECT_FALSE(Play(2, Motion({Alpha(1, 1.0f)}), ARC_TAG_MODEL));
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
}

TEST_F(Model3DTest, ARotationCurveOnTheParentMovesTheChild) {
    // The second part hangs under the first, its pivot 1.5 to the right; its points lie around
    // its pivot.
    ASSERT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 0.25f, 0.25f), Part(0, 1.5f, 0, 0, 0.25f, 0.25f)})));
    CqModel3D* m = Node(2);
    ASSERT_EQ(m->GetPart(2)->Parent(), 1);
    EXPECT_FLOAT_EQ(m->GetPart(2)->Pivot()[0], 1.5f);
    const int right = static_cast<int>(ScreenX(1.5)), left = static_cast<int>(ScreenX(-1.5));
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), Alpha(2, 1)})));
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, right, 240), kWhite);
    EXPECT_EQ(At(f, left, 240), kBlack);
    // The parent's bank turns from 0 to pi over one second: 30 frames at two frames a field.
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), Alpha(2, 1), {1, 1, XF_BANK, {{0, 0}, {kPi, 1}}}})));
    for (int i = 0; i < 30; ++i) f = Frame();
    EXPECT_EQ(At(f, right, 240), kBlack);
    EXPECT_EQ(At(f, left, 240), kWhite);
    EXPECT_NEAR(m->GetPart(2)->World().m[3][0], -1.5f, 1e-4f);
    EXPECT_NEAR(m->GetPart(2)->World().m[3][2], 5.0f, 1e-4f);
}

TEST_F(Model3DTest, APartColourCurveScalesTheModelColourWithItsRounding) {
    ASSERT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 1, 0.5f)})));
    const int32_t white[4] = {255, 255, 255, 255}, grey[4] = {128, 128, 128, 255};
    disp_->TweenColor(2, white, grey, 1, 0);
    struct Case {
        float red;      // the part's red curve
        uint32_t want;  // the pixel over the white texture
    };
    const Case cases[] = {
        {0.5f, 0xFF408080u},                 // 64
        {1.5f / 128, 0xFF008080u},           // a product below 2 gives 0
        {254.5f / 128, 0xFFFF8080u},         // above 254 gives 255
        {1.0f, 0xFF808080u},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), {2, 1, 9, {{c.red, 0}}}})));
        EXPECT_EQ(At(Frame(), 320, 240), c.want) << c.red;
    }
    // A colour record on the alpha channel is no record.
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), {2, 1, 13, {{0.0f, 0}}}})));
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF808080u);
}

TEST_F(Model3DTest, BoundsAreTheProjectedBoxOfThePartsThatChanged) {
    ASSERT_TRUE(Make(2, Model({Part(-1, -1, 0, 0, 0.5f, 0.5f), Part(-1, 1, 0, 0, 0.5f, 0.5f)}), MF_KEEP_QUADS));
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), Alpha(2, 1)})));
    Frame();
    int32_t screen[16], world[16];
    ASSERT_EQ(disp_->GetQuads(2, screen, world), 1);
    // The first corner's point starts the rectangle (truncated); the others grow it (rounded).
    const int l = static_cast<int>(ScreenX(-1.5)), r = static_cast<int>(std::lround(ScreenX(1.5)));
    const int t = static_cast<int>(std::lround(ScreenY(0.5))), b = static_cast<int>(ScreenY(-0.5));
    const int want[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(screen[4 * k], want[k][0]) << k;
        EXPECT_EQ(screen[4 * k + 1], want[k][1]) << k;
    }
    const int32_t lo[3] = {-98304, -32768, 5 * 65536}, hi[3] = {98304, 32768, 5 * 65536};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(world[i], lo[i]) << i;
        EXPECT_EQ(world[4 + i], hi[i]) << i;
    }
    EXPECT_EQ(world[3], 0);
    // Only part 2 moves: for those frames the bounds are its own.
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), Alpha(2, 1), {1, 2, XF_POS_Y, {{0, 0}, {1, 1}}}})));
    Frame();
    Frame();
    disp_->GetQuads(2, screen, world);
    EXPECT_EQ(screen[0], static_cast<int>(ScreenX(0.5)));
    EXPECT_EQ(world[0], 32768);
    EXPECT_EQ(world[4], 98304);
}

TEST_F(Model3DTest, ChannelSpeedFreezesAndHastensEveryCurve) {
    ASSERT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 0.25f, 0.25f)})));
    const Bytes slide = Motion({Alpha(1, 1), {1, 1, XF_POS_X, {{0, 0}, {3, 1}}}});
    ASSERT_TRUE(Play(2, slide));
    CqCurve* x = Node(2)->GetPart(1)->Xform()->Channel(XF_POS_X);
    disp_->SetChannelMode(2, -1, -1, 0.0f);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_FLOAT_EQ(x->GetValue(), 0.0f);
    disp_->SetChannelMode(2, -1, -1, 2.0f);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_NEAR(x->GetValue(), 1.0f, 1e-5f);  // ten of thirty frames
    // Channel 12 and parts outside the model change nothing.
    disp_->SetChannelMode(2, 1, 12, 0.0f);
    disp_->SetChannelMode(2, 9, -1, 0.0f);
    Frame();
    EXPECT_NEAR(x->GetValue(), 1.2f, 1e-5f);
}

TEST_F(Model3DTest, AnAlphaEndMarkerClosesTheModel) {
    ASSERT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 1, 0.5f)})));
    // Alpha 1 for a frame and then beyond the last key with an unknown post behaviour.
    Track end{1, 1, 13, {{1, 0}, {1, 1.0f / 30}}, 1, 6};
    ASSERT_TRUE(Play(2, Motion({end})));
    EXPECT_EQ(At(Frame(), 320, 240), kWhite);
    for (int i = 0; i < 4; ++i) Frame();
    EXPECT_EQ(disp_->GetObject(2), nullptr);
}

TEST_F(Model3DTest, HostileEntriesAreRefusedAndLoopsLeftOut) {
    // An entry of another type and records past the entry leave an empty model; message 31
    // still answers 1.
    EXPECT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 1, 0.5f)}), 0, ARC_TAG_MOTION));
    EXPECT_EQ(Node(2)->PartCount(), 0);
    Bytes cut = Model({Part(-1, 0, 0, 0, 1, 0.5f)});
    cut.resize(cut.size() - 4);
    EXPECT_TRUE(Make(2, cut));
    EXPECT_EQ(Node(2)->PartCount(), 0);
    Play(2, Motion({Alpha(1, 1)}));
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
    // Parents naming themselves, each other or nothing: those parts are never drawn.
    ASSERT_TRUE(Make(2, Model({Part(0, 0, 0, 0, 1, 0.5f), Part(2, 0, 0, 0, 1, 0.5f), Part(1, 0, 0, 0, 1, 0.5f),
                               Part(77, 0, 0, 0, 1, 0.5f), Part(-1, 0, 3, 0, 0.1f, 0.1f)})));
    ASSERT_EQ(Node(2)->PartCount(), 6);
    ASSERT_NE(Node(2)->Tree().Child(), nullptr);
    EXPECT_EQ(Node(2)->Tree().Child()->GetId(), 5);
    EXPECT_EQ(Node(2)->Tree().Child()->Next(), nullptr);
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), Alpha(2, 1), Alpha(3, 1), Alpha(4, 1)})));
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
    // Keys whose value or time is not a number are refused with their record.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 1, 0.5f)})));
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), {1, 1, XF_POS_X, {{0, 0}, {nan, 1}}},
                               {1, 1, XF_POS_Y, {{0, 0}, {1, inf}}}, {1, 1, XF_BANK, {{nan, 0}}}})));
    for (int i = 0; i < 3; ++i) Frame();
    for (int ch : {XF_POS_X, XF_POS_Y, XF_BANK}) {
        EXPECT_EQ(Node(2)->GetPart(1)->Xform()->Channel(ch)->GetData(), nullptr) << ch;
        EXPECT_EQ(Node(2)->GetPart(1)->Xform()->Channel(ch)->GetValue(), 0.0f) << ch;
    }
    EXPECT_EQ(Bounds(Frame(), kWhite), Projected(-1, -0.5, 1, 0.5));
}

TEST_F(Model3DTest, CameraAndBackSideDecideWhatIsDrawn) {
    ASSERT_TRUE(Make(2, Model({Part(-1, 0, 0, 0, 1, 0.5f)}), MF_SECOND_IMAGE));
    ASSERT_TRUE(disp_->CreateImage(3, 16, 16, GR_COPY_TEXTURE));
    int32_t all[4] = {0, 0, 16, 16};
    disp_->FillImageRect(3, all, 0xFF00FF00u);
    disp_->SetImageIds(2, 1, 3);
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1)})));
    EXPECT_EQ(At(Frame(), 320, 240), kWhite);
    // Turned over, the back shows the second image.
    float turn[4][4] = {{0, kPi, 0, 0}, {0, kPi, 0, 0}, {}, {}};
    disp_->TweenRotation(2, turn, 1, 0);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF00FF00u);
    // A camera id naming an empty id, then a stopped camera: not drawn.
    disp_->SetCamera(2, 9);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
    float cam[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 1.5707964f, 0, 0}, {0.7853982f, 640.0f / 480.0f, 1, 1024}};
    disp_->CreateCamera(9, cam);
    EXPECT_EQ(At(Frame(), 320, 240), kBlack);
    disp_->SetActive(9, true);
    EXPECT_EQ(At(Frame(), 320, 240), 0xFF00FF00u);
}

TEST_F(Model3DTest, DeviceResetKeepsThePictureAndALoadedGameRebuildsIt) {
    const Bytes model = Model({Part(-1, 0, 0, 0, 1, 0.5f), Part(0, 0.5f, 0, 1, 0.25f, 0.25f)});
    const Bytes motion = Motion({Alpha(1, 1), Alpha(2, 1)});
    ASSERT_TRUE(Make(2, model));
    ASSERT_TRUE(Play(2, motion));
    const std::vector<uint32_t> before = Frame();
    ASSERT_NE(Bounds(before, kWhite)[2], -1);
    disp_->DevInvalidate(1);
    ASSERT_TRUE(disp_->DXDevRestore(1));
    EXPECT_EQ(Frame(), before);
    // A game load brings back the image only; the script makes the model again.
    std::vector<uint8_t> save(DISP_SAVE_SIZE);
    ASSERT_TRUE(disp_->SaveAll(save.data(), save.size()));
    ASSERT_TRUE(disp_->LoadAll(save.data(), save.size()));
    EXPECT_EQ(disp_->GetObject(2), nullptr);
    ASSERT_NE(Image(1), nullptr);
    ASSERT_TRUE(Make(2, model));
    ASSERT_TRUE(Play(2, motion));
    EXPECT_EQ(Frame(), before);
}

}  // namespace
}  // namespace pavo::test
