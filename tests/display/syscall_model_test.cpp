/*
 * Runs small script programs that call the display rows for image filters, 2D and 3D models and 2D
 * primitives, then checks the objects they made. Each test lays out its argument words with a
 * PcodeBuilder, issues the rows inside RunOnce, and reads answers back from the script's work
 * slots. The arguments use 16.16 fixed point where a fraction is needed, and the checks confirm
 * the conversion to floats. Row order matters within a program, as later rows act on ids that
 * earlier rows created.
 */
#include <functional>
#include <vector>

#include "display/CqDOPr2.h"
#include "display/CqDOSl2.h"
#include "display/CqDOSl3.h"
#include "display/CqGrFilter.h"
#include "tests/display/dispfixture.h"
#include "tests/display/rowsfixture.h"
#include "tests/support/ModelEntries.h"

namespace pavo::test {
namespace {

// The filter, 2D model and 2D primitive rows reached from a script task in one frame.
class ModelRows : public ScriptRowsTest<DisplayTest> {
protected:
    CqDOGr* Picture(int32_t id, int w, int h) {
        EXPECT_TRUE(disp_->CreateImage(id, w, h, 0));
        std::vector<uint32_t> px(static_cast<size_t>(w) * h);
        // Pixels are numbered from 1, so after a filter each value tells which source pixel it
        // came from, and none equals plain black.
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
        int32_t all[4] = {0, 0, w, h};
        disp_->PutPixels(px.data(), id, all, BLT_TO_BACKUP);
        disp_->SetActive(id, true);
        return Image(id);
    }
};

TEST_F(ModelRows, FilterRowsTakeRectanglesValuesFramesModeAndOptions) {
    CqDOGr* mosaic = Picture(1, 4, 1);
    CqDOGr* scroll = Picture(2, 4, 1);
    CqDOGr* mask = Picture(3, 4, 1);
    PcodeBuilder b;
    Label rect = b.Words({0, 0, 4, 1}), size = b.Words({2}), velocity = b.Words({65536, 0}),
          pair = b.Words({7, 31});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(117, {1, rect, rect, size, size, 1, 0, 0x200});
        p.Sys(125, {2, rect, rect, velocity, velocity, 4, 0, 0});
        p.Sys(121, {3, rect, rect, pair, pair, 3, 0, static_cast<int32_t>(GF_KIND_MEDIUM)});
    });
    EXPECT_EQ(mosaic->GetAttr() & (GR_FILTER_MASK | GR_FILTER_TO_BACKUP), (GF_MOSAIC << 12) | GR_FILTER_TO_BACKUP);
    EXPECT_EQ(mask->GetAttr() & (uint32_t{GR_FILTER_MASK} | uint32_t{GF_KIND_MASK}), (uint32_t{GF_MASK} << 12) | uint32_t{GF_KIND_MEDIUM});
    disp_->UpdateAll();
    // One line: each block's centre falls below it, so the block takes its first pixel.
    EXPECT_EQ(mosaic->Pixels()[1], 0xFF000001u);
    // With blocks of two, the row 1 2 3 4 becomes 1 1 3 3 in the pixels and in the backup.
    EXPECT_EQ(mosaic->Backup()[3], 0xFF000003u);
    // The velocity 65536 is one pixel. The row has moved right by one and wrapped round, so pixel
    // 0 holds the old fourth pixel.
    EXPECT_EQ(scroll->Pixels()[0], 0xFF000004u);
    EXPECT_EQ(scroll->Pixels()[1], 0xFF000001u);
}

TEST_F(ModelRows, ModelRowsCreateApplyRecordsAndLoadMotions) {
    // One node with one 4 x 2 quad; the script's record gives it alpha 1.0 in 16.16.
    Bytes model;
    // The two offsets bracket the node: it starts at 8, after this header, and ends at 136, after
    // 0x30 bytes of node data and 80 bytes for four points of five floats.
    PutU32(model, 8);
    PutU32(model, 8 + 0x30 + 80);
    model.resize(8 + 0x30 + 80, 0);
    model[8] = model[9] = model[10] = model[11] = 0xFF;  // parent -1
    model[8 + 0x28] = 1;
    // A hundredth of a unit is one pixel here and y points up, so 0.04 by -0.02 covers 4 x 2
    // pixels right of and below the position (30, 40). That makes (33, 41) the last pixel inside.
    const float pts[4][5] = {{0, 0, 0, 0, 0}, {0.04f, 0, 0, 1, 0}, {0, -0.02f, 0, 0, 1}, {0.04f, -0.02f, 0, 1, 1}};
    std::memcpy(&model[8 + 0x30], pts, sizeof pts);
    ArcWriter arc;
    arc.AddModel(model);
    arc.AddMotion({4, 0, 0, 0});  // a motion without records
    arc.WriteTo(dir_ / "sl.arc");
    PcodeBuilder b;
    Label file = b.Shifted("sl.arc"), pos = b.Words({30, 40, 0});
    // Channel 13 is alpha, read back below as colour component 3. Fifteen words of record head
    // come first, then ten for its single key, whose value 65536 is 1.0.
    std::vector<int32_t> record = {0, 1, 1, 13};
    for (int i = 0; i < 8; ++i) record.push_back(0);
    record.insert(record.end(), {1, 1, 1});
    record.insert(record.end(), {65536, 0, 3, 0, 0, 0, 0, 0, 0, 0});
    Label rec = b.Words(record);
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(130, {2, static_cast<int32_t>(NUM_ANY), file, 0, pos, 0}, 0);
        p.SysToWork(96, {2, file, 1, 0}, 1);
        p.Sys(95, {2, rec, 1});
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    // The motion holds no records, so the load answers 0; the 3D test's motion, with one record,
    // answers 1.
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    disp_->SetActive(2, true);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 30, 40), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 33, 41), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 34, 41), 0xFF000000u);
    CqModel2D* m = static_cast<CqDOSl2*>(disp_->GetObject(2))->Node();
    EXPECT_FLOAT_EQ(m->GetPart(1)->Colour()->Get(3)->GetValue(), 1.0f);
}

TEST_F(ModelRows, Model3DRowsTakeFixedVectorsAndReachTheParts) {
    ArcWriter arc;
    arc.AddModel(Model({{-1, {0, 0, 0}, {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {-1, -1, 0, 0, 1}, {1, -1, 0, 1, 1}}}}));
    arc.AddMotion(Motion({{1, 1, XF_POS_X, {{0, 0}, {1, 1}}}}));
    arc.WriteTo(dir_ / "sl3.arc");
    PcodeBuilder b;
    Label file = b.Shifted("sl3.arc"), pos = b.Words({0, 0, 5 * 65536}), scale = b.Words({65536, 2 * 65536, 65536}),
          rot = b.Words({0, 90 * 65536, 0});
    // Alpha 1.0 in 16.16 for part 1.
    std::vector<int32_t> record = {0, 1, 1, 13};
    for (int i = 0; i < 8; ++i) record.push_back(0);
    record.insert(record.end(), {1, 1, 1});
    record.insert(record.end(), {65536, 0, 3, 0, 0, 0, 0, 0, 0, 0});
    Label rec = b.Words(record);
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(136, {2, static_cast<int32_t>(NUM_ANY), file, 0, pos, scale, rot, 0}, 0);
        p.SysToWork(96, {2, file, 1, 0}, 1);
        // The record has to follow the motion, because loading a motion resets every part and
        // would wipe an alpha given earlier.
        p.Sys(95, {2, rec, 1});
        p.Sys(93, {2, 1, XF_POS_X, 65536 / 2});
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 1);
    EXPECT_EQ(disp_->GetObjectKind(2) & 1u, 1u);
    CqModel3D* m = static_cast<CqDOSl3*>(disp_->GetObject(2))->Node();
    EXPECT_FLOAT_EQ(m->Position()->Get(nullptr)[2], 5.0f);
    EXPECT_FLOAT_EQ(m->Scale()->Get(nullptr)[1], 2.0f);
    // The angle goes in as 90 degrees in 16.16 and is kept in radians.
    EXPECT_NEAR(m->Rotation()->Get(nullptr)[1], 1.5707964f, 1e-6f);
    EXPECT_FLOAT_EQ(m->GetPart(1)->Colour()->Get(3)->GetValue(), 1.0f);
    EXPECT_FLOAT_EQ(m->GetPart(1)->Xform()->Channel(XF_POS_X)->GetSpeed(), 0.5f);
}

TEST_F(ModelRows, PrimitiveRowsWidenVerticesAndTakeFixedValuesByBit) {
    PcodeBuilder b;
    std::vector<int32_t> tri = {0, 0, 0, 255, 255, 255, 255, 0, 0, 4, 0, 0, 255, 255, 255, 255, 0, 0,
                                0, 4, 0, 255, 255, 255, 255, 0, 0};
    Label vs = b.Words(tri);
    std::vector<int32_t> moved = tri;
    // Only x, the first of a vertex's nine words, becomes fixed point. The second vertex gets (4 +
    // 10) * 65536 and must read back as 14.
    for (int k = 0; k < 3; ++k) moved[9 * k] = (moved[9 * k] + 10) * 65536;
    Label to = b.Words(moved);
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(137, {2, static_cast<int32_t>(NUM_ANY), vs, 3, D3DPT_TRIANGLELIST, 0}, 0);
        // The mask's top bit marks the first value of each vertex as fixed point. The other bits
        // are clear, so a colour of 255 stays 255 instead of being divided by 65536.
        p.Sys(94, {2, 0, to, 9, 3, static_cast<int32_t>(0x80000000u), 1, 0});
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    disp_->SetActive(2, true);
    std::vector<uint32_t> f = Frame();
    EXPECT_EQ(At(f, 10, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(f, 0, 0), 0xFF000000u);
    CqPrim2D* n = static_cast<CqDOPr2*>(disp_->GetObject(2))->Node();
    EXPECT_FLOAT_EQ(n->Values()->Get(1)->Get(nullptr)[0], 14.0f);
    EXPECT_FLOAT_EQ(n->Values()->Get(1)->Get(nullptr)[3], 255.0f);
}

TEST_F(ModelRows, HostileCountsAreIgnored) {
    PcodeBuilder b;
    Label small = b.Words({1, 2, 3});
    RunOnce(b, [&](PcodeBuilder& p) {
        // The list holds three words, far fewer than these counts claim. The create row must
        // answer 0, and the final Frame() shows that the display still runs after all the refused
        // rows.
        p.SysToWork(137, {2, 0, small, 0x7fffffff, 4, 0}, 0);
        p.Sys(94, {2, small, small, 9, 0x7fffffff, 0, 1, 0});
        p.Sys(94, {2, small, small, 0x7fffffff, 3, 0, 1, 0});
        p.Sys(95, {2, small, 0});
        p.Sys(130, {3, 0, small, 0, small, 0});
        p.Sys(118, {1, small, small, small, small, 1, 0, 0});
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
    Frame();
}

}  // namespace
}  // namespace pavo::test
