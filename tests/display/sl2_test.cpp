/*
 * Builds small model and motion entries in memory, stores them in archives in a temporary folder,
 * loads them into a display object and checks the pixels or node state after some frames. Make has
 * to come before Play, and a node stays invisible until a motion gives it alpha. Node 0 is the
 * root and the model's records become nodes 1 and up, so PartCount is one more than the record
 * count. Parent links in a record count from 0 instead, with -1 for the top level. One model unit
 * is 100 pixels, with y pointing up. The later tests feed damaged entries, which must leave an
 * empty model or skipped tracks.
 */
#include <cstring>
#include <random>
#include <vector>

#include "display/CqDOSl2.h"
#include "platform/host/testing.h"
#include "tests/display/dispfixture.h"
#include "tests/support/ModelEntries.h"

namespace pavo::test {
namespace {

constexpr uint32_t kBlack = 0xFF000000u;

// A quad of w x h pixels at (x, y) pixels in a node's frame (model units, y up), showing
// u0..u1 of the node's image.
std::vector<Point> Quad(float x, float y, float w, float h, float u0 = 0, float u1 = 1) {
    // The sign of y flips because pixels count downwards: Quad(0, 4, 4, 2) spans x 0 to 0.04 and y
    // -0.04 to -0.06. The corners come out as top left, top right, bottom left, bottom right.
    const float l = x / 100, t = -y / 100, r = (x + w) / 100, b = -(y + h) / 100;
    return {{l, t, 0, u0, 0}, {r, t, 0, u1, 0}, {l, b, 0, u0, 1}, {r, b, 0, u1, 1}};
}

class Model2DTest : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        // Make and Play load archives by bare file name, which resolves only while the working
        // folder is dir_.
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
    }
    void TearDown() override {
        // Leaves the folder while dir_ still exists. Declaring dir_ before cwd_ keeps the same
        // order on destruction.
        cwd_.reset();
        DisplayTest::TearDown();
    }
    // Writes the archive and makes the model from its entry 0 at (x, y).
    bool Make(int32_t id, int32_t image, const Bytes& model, int x = 100, int y = 50, uint32_t flags = 0) {
        // The archive is rewritten on each call and the object is activated even when creation
        // fails, so tests with bad data can go on to play and draw it. The answer is that of
        // CreateModel2D alone.
        ArcWriter arc;
        arc.AddModel(model);
        arc.WriteTo(dir_ / "model.arc");
        const int32_t pos[3] = {x, y, 0};
        bool ok = disp_->CreateModel2D(id, image, "model.arc", 0, pos, flags);
        disp_->SetActive(id, true);
        return ok;
    }
    // The tag can be set to something other than a motion's, to check that LoadMotion refuses the
    // entry.
    bool Play(int32_t id, const Bytes& motion, uint32_t tag = ARC_TAG_MOTION) {
        ArcWriter arc;
        arc.Add(tag, motion);
        arc.WriteTo(dir_ / "motion.arc");
        return disp_->LoadMotion(id, "motion.arc", 0, 0);
    }
    CqModel2D* Node(int32_t id) {
        // Gives null for a missing object as well as for one of another kind.
        auto* o = dynamic_cast<CqDOSl2*>(disp_->GetObject(id));
        return o ? o->Node() : nullptr;
    }
    // A 4 x 2 image of distinct opaque pixels.
    void Picture(int32_t id) {
        ASSERT_TRUE(disp_->CreateImage(id, 4, 2, GR_COPY_TEXTURE));
        // Red rises by 0x20 and blue by 0x1F per pixel. At i = 7 the red sum carries into the
        // alpha byte, where the OR absorbs it, leaving 0xFF0000D9, still distinct from the rest.
        for (int i = 0; i < 8; ++i) px_[i] = 0xFF000000u | static_cast<uint32_t>(0x200000 * (i + 1) + 0x1F * i);
        int32_t all[4] = {0, 0, 4, 2};
        disp_->PutPixels(px_, id, all, BLT_TO_BACKUP);
    }
    void ExpectPicture(const std::vector<uint32_t>& f, int left, int top) {
        // The scan includes a border one pixel wide that must be black, so a picture drawn too
        // large or one pixel off fails too.
        for (int y = top - 1; y <= top + 2; ++y)
            for (int x = left - 1; x <= left + 4; ++x) {
                bool in = x >= left && x < left + 4 && y >= top && y < top + 2;
                ASSERT_EQ(At(f, x, y), in ? px_[(y - top) * 4 + x - left] : kBlack) << x << "," << y;
            }
    }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    uint32_t px_[8];
};

TEST_F(Model2DTest, ANewModelIsInvisibleUntilItsAlphaTrackGivesItAValue) {
    Picture(1);
    ASSERT_TRUE(Make(2, 1, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
    EXPECT_EQ(disp_->GetObjectKind(2), DK_MODEL2D);
    ASSERT_EQ(Node(2)->PartCount(), 2);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 100, 50), kBlack);
    EXPECT_TRUE(Play(2, Motion({Alpha(1, 1.0f)})));
    ExpectPicture(Frame(), 100, 50);
    // A second frame checks that the single alpha key goes on holding its value.
    ExpectPicture(Frame(), 100, 50);
}

TEST_F(Model2DTest, ChildrenInheritTheParentsMatrixThroughPivotOffsets) {
    Picture(1);
    // Record 1 is the child of record 0, its pivot 10 pixels to the right of its parent's.
    ASSERT_TRUE(Make(2, 1,
                     Model({{-1, {0.05f, 0, 0}, Quad(0, 0, 4, 2)}, {0, {0.15f, 0, 0}, Quad(0, 4, 4, 2)}}), 100, 50));
    // The parent moves 20 pixels right and 0.1 units up (10 pixels up on screen).
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), Alpha(2, 1), {1, 1, 0, {{0.2f, 0}}}, {1, 1, 1, {{0.1f, 0}}}})));
    // Pivots are stored in model space, not relative to the parent: the child's 0.15 puts it at
    // 100 + 15 + 20 = 135, not 140. Its quad starts 4 pixels below its pivot, hence 40 + 4 = 44.
    std::vector<uint32_t> f = Frame();
    ExpectPicture(f, 100 + 5 + 20, 50 - 10);
    ExpectPicture(f, 100 + 15 + 20, 50 - 10 + 4);
    CqModel2D* m = Node(2);
    EXPECT_FLOAT_EQ(m->GetPart(2)->World().m[3][0], 135.0f);
    EXPECT_FLOAT_EQ(m->GetPart(2)->World().m[3][1], 40.0f);
}

TEST_F(Model2DTest, ModelTracksMoveTheWholeTreeAndQuadsEncloseIt) {
    Picture(1);
    // The last two vectors are the record's bounds in units: 4 pixels wide and 2 high, with y from
    // -0.02 up to 0. The quad corners checked below match this box.
    ASSERT_TRUE(Make(2, 1, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2), {0, -0.02f, 0}, {0.04f, 0, 0}}}), 100, 50,
                     MF_KEEP_QUADS));
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1)})));
    // Start and end are equal, so the model stands at (300, 200) from the first frame of the
    // tween.
    float v[4][4] = {{300, 200, 0, 0}, {300, 200, 0, 0}, {}, {}};
    disp_->TweenPosition(2, v, 1, 0);
    ExpectPicture(Frame(), 300, 200);
    int32_t quad[16];
    disp_->GetQuads(2, quad, nullptr);
    // Clockwise from the top left, with right and bottom one past the last covered pixel: 300 + 4
    // and 200 + 2.
    const int32_t want[4][2] = {{300, 200}, {304, 200}, {304, 202}, {300, 202}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(quad[4 * k], want[k][0]) << k;
        EXPECT_EQ(quad[4 * k + 1], want[k][1]) << k;
    }
}

TEST_F(Model2DTest, TurnedOverTheSecondImageShowsMirrored) {
    Picture(1);
    ASSERT_TRUE(Make(2, 1, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}}), 100, 50, MF_SECOND_IMAGE));
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1)})));
    float v[4][4] = {{0, 3.14159265f, 0, 0}, {0, 3.14159265f, 0, 0}, {}, {}};
    disp_->TweenRotation(2, v, 1, 0);
    std::vector<uint32_t> f = Frame();
    // The half turn about y mirrors the picture around x = 100: column 0 lands on 99 and column 3
    // on 96. The pixels on either side, 100 and 95, must stay black.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(At(f, 99 - x, 50 + y), px_[y * 4 + x]) << x << "," << y;
    EXPECT_EQ(At(f, 100, 50), kBlack);
    EXPECT_EQ(At(f, 95, 50), kBlack);
}

TEST_F(Model2DTest, SiblingsDrawLowestRecordFirstThenFromTheHighestDown) {
    // Three top-level quads over one another, untextured, in red, green and blue.
    ASSERT_TRUE(Make(2, NUM_ANY,
                     Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)},
                            {-1, {0, 0, 0}, Quad(0, 0, 4, 2)},
                            {-1, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
    std::vector<Track> tracks;
    const float rgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int n = 1; n <= 3; ++n) {
        tracks.push_back(Alpha(n, 1));
        // Tracks on channels 9, 10 and 11 set a node's red, green and blue. All three are written,
        // zeros included, since an untouched channel would stay at full white.
        for (int c = 0; c < 3; ++c) tracks.push_back({2, n, 9 + c, {{rgb[n - 1][c], 0}}});
    }
    ASSERT_TRUE(Play(2, Motion(tracks)));
    // Order 1, 3, 2: the second record's green ends on top.
    EXPECT_EQ(At(Frame(), 101, 51), 0xFF00FF00u);
    // The sibling chain is also the drawing order, and a later sibling covers an earlier one.
    CqHierarchy* first = Node(2)->Tree().Child();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetId(), 1);
    EXPECT_EQ(first->Next()->GetId(), 3);
    EXPECT_EQ(first->Next()->Next()->GetId(), 2);
}

TEST_F(Model2DTest, RootColourChannelTintsEveryNode) {
    ASSERT_TRUE(Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}, {-1, {0, 0, 0}, Quad(10, 0, 4, 2)}})));
    // The third track names node 0, so its red of 0.5 reaches both records: 0.5 * 255 = 127.5, cut
    // to 0x7F, while green and blue stay at 0xFF.
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), Alpha(2, 1), {2, 0, 9, {{0.5f, 0}}}})));
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 100, 50), 0xFF7FFFFFu);
    EXPECT_EQ(At(f, 111, 51), 0xFF7FFFFFu);
}

TEST_F(Model2DTest, KeyTimesBecomeFramesByTheFramePerFieldSetting) {
    // Each pair holds the setting and the frame expected for a key at half a second: 60 / 2 * 0.5
    // = 15, 60 / 3 * 0.5 = 10, 60 / 1 * 0.5 = 30. A setting of 0 counts as 2.
    const std::pair<int32_t, float> cases[] = {{2, 15}, {3, 10}, {1, 30}, {0, 15}};
    for (auto [fpf, first] : cases) {
        // Must be set before Play: the key times are read back without any frame drawn, so they
        // are converted while the motion loads.
        qgapp.Config.nFramePerField = fpf;
        ASSERT_TRUE(Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
        ASSERT_TRUE(Play(2, Motion({{1, 1, 13, {{0, 0.5f}, {1, 1.0f}}}})));
        CqCurveData* d = Node(2)->GetPart(1)->Colour()->Get(3)->GetData();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->count, 2);
        EXPECT_FLOAT_EQ(d->keys[0].time, first) << fpf;
        EXPECT_FLOAT_EQ(d->keys[1].time, 2 * first) << fpf;
    }
}

TEST_F(Model2DTest, AnAlphaTrackEndingBeyondItsLastKeyDeletesTheModel) {
    ASSERT_TRUE(Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
    // Keys are value and time pairs: alpha stays 1 from the start to 2 / 30 of a second, which is
    // frame 2.
    Track t{1, 1, 13, {{1, 0}, {1, 2.0f / 30}}};
    t.post = 6;
    ASSERT_TRUE(Play(2, Motion({t})));
    Frame();
    Frame();
    // The object must outlive the last key itself; it may go only once time has passed beyond it.
    ASSERT_NE(disp_->GetObject(2), nullptr);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(disp_->GetObject(2), nullptr);
}

TEST_F(Model2DTest, ChannelSpeedHoldsAndRestartsEveryChannel) {
    ASSERT_TRUE(Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
    // Position x from 0 to 1 unit over 10 frames.
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1), {1, 1, 0, {{0, 0}, {1, 10.0f / 30}}}})));
    // The curve reports pixels, not units: 1 unit over 10 frames is 10 pixels a frame, so 20 after
    // two frames.
    CqCurve* x = Node(2)->GetPart(1)->Xform()->Channel(0);
    Frame();
    Frame();
    EXPECT_FLOAT_EQ(x->GetValue(), 20.0f);
    // The two -1 arguments address every node and every channel. Speed 0 freezes the curve's time
    // without hiding the model, which still draws at 100 + 20.
    disp_->SetChannelMode(2, -1, -1, 0.0f);
    Frame();
    Frame();
    EXPECT_FLOAT_EQ(x->GetValue(), 20.0f);
    EXPECT_EQ(At(Frame(), 120, 50), 0xFFFFFFFFu);
    disp_->SetChannelMode(2, -1, -1, 1.0f);
    Frame();
    // Motion resumes from where it was held. Six frames have been drawn by now, so a curve whose
    // time had run on would read 60.
    EXPECT_FLOAT_EQ(x->GetValue(), 30.0f);
    // Channel 12 names nothing; speeds of other channels stay.
    disp_->SetChannelMode(2, 1, 12, 0.0f);
    Frame();
    EXPECT_FLOAT_EQ(x->GetValue(), 40.0f);
}

TEST_F(Model2DTest, AlphaIsCappedOnlyInTheImageColumnsTheQuadsUse) {
    ASSERT_TRUE(disp_->CreateImage(1, 256, 2, GR_COPY_TEXTURE));
    int32_t all[4] = {0, 0, 256, 2};
    disp_->FillImageRect(1, all, 0xFF808080u);
    CqDOGr* g = Image(1);
    std::memcpy(g->Backup(), g->Pixels(), 256 * 2 * 4);
    // The quad uses u from 0 to 0.5 of a 256 pixel wide image, which is columns 0 to 127.
    ASSERT_TRUE(Make(2, 1, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2, 0, 0.5f)}})));
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1)})));
    int32_t opaque[4] = {255, 255, 255, 255}, half[4] = {255, 255, 255, 128};
    disp_->TweenColor(2, opaque, half, 1, 0);
    Frame();
    // The cap is written into the image's own pixels. With 256 pixels a row, index 256 + 127 is
    // the last used column of the second row, and 128 is the first column left alone.
    EXPECT_EQ(g->Pixels()[0] >> 24, 128u);
    EXPECT_EQ(g->Pixels()[127] >> 24, 128u);
    EXPECT_EQ(g->Pixels()[256 + 127] >> 24, 128u);
    EXPECT_EQ(g->Pixels()[128] >> 24, 255u);
    EXPECT_EQ(g->Pixels()[255] >> 24, 255u);
}

TEST_F(Model2DTest, ASecondLoadReplacesTheNodes) {
    ASSERT_TRUE(Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}, {0, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
    // The root plus two records, the second a child of the first, so a leftover link after the
    // reload would show up as a child or a sibling.
    ASSERT_EQ(Node(2)->PartCount(), 3);
    ArcWriter arc;
    arc.AddModel(Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}}));
    arc.WriteTo(dir_ / "other.arc");
    CqObjParam p{};
    std::strcpy(p.text, "other.arc");
    p.arg[0] = NUM_ANY;
    // Sends the create message to the existing object instead of calling CreateModel2D, so the
    // same object has to drop its old nodes first.
    disp_->Dispatch(2, OM_CREATE, &p);
    EXPECT_EQ(Node(2)->PartCount(), 2);
    CqHierarchy* first = Node(2)->Tree().Child();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Next(), nullptr);
    EXPECT_EQ(first->Child(), nullptr);
}

TEST_F(Model2DTest, PausedModelsStillDrawAndMotionsWithAWrongTagAreRefused) {
    ASSERT_TRUE(Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
    // The refused motion must not have applied its alpha either, hence the black pixel in the next
    // check.
    EXPECT_FALSE(Play(2, Motion({Alpha(1, 1)}), ARC_TAG_MODEL));
    EXPECT_EQ(At(Frame(), 100, 50), kBlack);
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1)})));
    Frame();
    disp_->Pause(2, true);
    EXPECT_EQ(At(Frame(), 100, 50), 0xFFFFFFFFu);
}

TEST_F(Model2DTest, AFailedMatrixStackLeavesAnEmptyModel) {
    // Must be armed before Make, because the matrix stack is requested while the model is created.
    // The object still exists afterwards, with no parts, not even a root.
    host::test::FailCall("D3DXCreateMatrixStack");
    Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}}));
    EXPECT_EQ(Node(2)->PartCount(), 0);
    Frame();
}

// Entries that promise more than they hold, and node links that go nowhere.
TEST_F(Model2DTest, HostileModelDataIsRefusedOrLeftOutOfTheTree) {
    // Takes its bytes by value, so each case starts from an intact entry. The value is written
    // lowest byte first.
    auto patched = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        return b;
    };
    const Bytes one = Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}});
    const Bytes two = Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}, {-1, {0, 0, 0}, Quad(0, 0, 4, 2)}});
    const size_t rec = 8;  // the record after a two-word table
    struct Case {
        const char* what;
        Bytes data;
    };
    // Each case breaks one length or offset. The word at rec + 0x28 is the record's quad count:
    // the data holds one quad, so 2 already reads past the end, and -1 must not pass as a small
    // number. The size() - 10 case starts a record inside the data but leaves no room for its
    // header.
    const Case refused[] = {
        {"no records", patched(one, 0, 4)},
        {"empty", {}},
        {"short table", Bytes(one.begin(), one.begin() + 2)},
        {"table past the end", patched(one, 0, 0x40000000)},
        {"count past the end", patched(one, 0, 0xFFFFFFF0u)},
        {"record past the end", patched(two, 4, 0x7FFFFFF0u)},
        {"record header cut", patched(two, 4, static_cast<uint32_t>(two.size() - 10))},
        {"quads past the end", patched(one, rec + 0x28, 2)},
        {"huge quad count", patched(one, rec + 0x28, 0x7FFFFFFF)},
        {"negative quad count", patched(one, rec + 0x28, 0xFFFFFFFFu)},
        {"cut short", Bytes(one.begin(), one.end() - 1)},
    };
    for (const Case& c : refused) {
        // The answer is ignored on purpose: what counts is that the object exists with zero parts
        // and that a motion and a frame still work on it.
        Make(2, NUM_ANY, c.data);
        ASSERT_NE(Node(2), nullptr) << c.what;
        EXPECT_EQ(Node(2)->PartCount(), 0) << c.what;
        Play(2, Motion({Alpha(1, 1)}));
        Frame();
    }
    // Parents naming themselves, each other, nothing or the far end of the int range.
    Make(2, NUM_ANY,
         Model({{0, {0, 0, 0}, Quad(0, 0, 4, 2)},
                {2, {0, 0, 0}, Quad(0, 0, 4, 2)},
                {1, {0, 0, 0}, Quad(0, 0, 4, 2)},
                {0x7FFFFFFF, {0, 0, 0}, Quad(0, 0, 4, 2)},
                {-7, {0, 0, 0}, Quad(0, 0, 4, 2)}}));
    // All five records become parts, but none hangs under the root: record 0 is its own parent, 1
    // and 2 form a loop, and the last two name no record. Only -1 means top level, so -7 does not.
    ASSERT_EQ(Node(2)->PartCount(), 6);
    EXPECT_EQ(Node(2)->Tree().Child(), nullptr);
    // Nodes 1 and 4 get full alpha, so a black pixel shows they are unreachable, not merely
    // transparent.
    Play(2, Motion({Alpha(1, 1), Alpha(4, 1)}));
    EXPECT_EQ(At(Frame(), 100, 50), kBlack);
}

TEST_F(Model2DTest, HostileMotionRecordsAreSkipped) {
    ASSERT_TRUE(Make(2, NUM_ANY, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}})));
    Bytes bad = TrackRecord({1, 1, 0, {{1, 0}, {2, 1}}});
    bad[0x44] = 0xFF, bad[0x45] = 0xFF, bad[0x46] = 0xFF, bad[0x47] = 0x7F;  // key count past the end
    // The faults, in order: node 7 does not exist, node -1, channel 12 names nothing, alpha under
    // first field 2, an unknown first field 3, no keys, and the oversized key count.
    std::vector<Bytes> records = {TrackRecord({1, 7, 13, {{1, 0}}}), TrackRecord({1, -1, 13, {{1, 0}}}),
                                  TrackRecord({1, 1, 12, {{1, 0}}}), TrackRecord({2, 1, 13, {{1, 0}}}),
                                  TrackRecord({3, 1, 0, {{1, 0}}}),  TrackRecord({1, 1, 0, {}}), bad};
    Bytes motion = Table(records);
    // The last offset points past the end of the data.
    for (int i = 0; i < 4; ++i) motion[4 * 5 + i] = 0xFF;
    // Bad records are skipped one by one and the load still succeeds; a table that does not fit
    // the data, as in broken below, makes the whole load fail.
    EXPECT_TRUE(Play(2, motion));
    EXPECT_EQ(At(Frame(), 100, 50), kBlack);
    EXPECT_EQ(Node(2)->GetPart(1)->Xform()->Channel(0)->GetData(), nullptr);
    Bytes broken = {0xFF, 0xFF, 0xFF, 0x0F, 1, 2};
    EXPECT_FALSE(Play(2, broken));
    Frame();
}

// Entries with random bytes changed load, play and draw without a fault.
TEST_F(Model2DTest, MangledEntriesLoadAndRunSafely) {
    const Bytes model = Model({{-1, {0.1f, 0, 0}, Quad(0, 0, 4, 2)},
                               {0, {0.2f, 0.1f, 0}, Quad(0, 0, 2, 2)},
                               {1, {0, 0, 0}, Quad(1, 1, 3, 3)}});
    const Bytes motion = Motion({Alpha(1, 1), Alpha(2, 0.5f), {1, 2, 5, {{0, 0}, {3, 0.2f, 0}}}, {2, 0, 10, {{0.5f, 0}}},
                                 {1, 3, 7, {{1, 0}, {2, 0.1f, 5}}}});
    // The fixed seed and plain remainders give the same bytes on every platform, so a failing
    // round can be repeated. Standard distributions would not promise that.
    std::mt19937 random(1234);
    int loaded = 0;
    for (int round = 0; round < 500; ++round) {
        Bytes m = model, t = motion;
        for (Bytes* b : {&m, &t}) {
            const int flips = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < flips; ++i) (*b)[random() % b->size()] = static_cast<uint8_t>(random());
        }
        // Every seventh round, 72 of the 500, also cuts the model to a random shorter length,
        // possibly zero.
        if (round % 7 == 0) m.resize(random() % m.size());
        Make(2, NUM_ANY, m, 100, 50, MF_KEEP_QUADS | MF_SECOND_IMAGE);
        loaded += Node(2)->PartCount() > 0;
        ArcWriter arc;
        arc.AddMotion(t);
        arc.WriteTo(dir_ / "motion.arc");
        disp_->LoadMotion(2, "motion.arc", 0, 0);
        for (int f = 0; f < 3; ++f) disp_->UpdateAll();
    }
    // Most changes leave a model to run.
    EXPECT_GT(loaded, 250);
}

TEST_F(Model2DTest, DeviceLossKeepsTheModel) {
    Picture(1);
    // The second record has no quads, so a node with nothing to draw goes through the device loss
    // as well.
    ASSERT_TRUE(Make(2, 1, Model({{-1, {0, 0, 0}, Quad(0, 0, 4, 2)}, {0, {0, 0, 0}, {}}})));
    ASSERT_TRUE(Play(2, Motion({Alpha(1, 1)})));
    ExpectPicture(Frame(), 100, 50);
    // Nothing is loaded again between the loss and the restore: image, nodes and the alpha already
    // applied must all come back by themselves.
    disp_->DevInvalidate(1);
    ASSERT_TRUE(disp_->DXDevRestore(1));
    ExpectPicture(Frame(), 100, 50);
}

}  // namespace
}  // namespace pavo::test
