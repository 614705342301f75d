#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "display/CqDOSpr.h"
#include "display/syscall_disp.h"
#include "tests/display/dispfixture.h"
#include "tests/support/PcodeBuilder.h"
#include "vm/CqTsk.h"
#include "vm/CqTskMng.h"
#include "vm/CqTskTable.h"
#include "vm/syscall.h"

namespace pavo::test {
namespace {

// The display rows reached from a script task in one frame.
class DisplayRows : public DisplayTest {
protected:
    void SetUp() override {
        DisplayTest::SetUp();
        SyscallInstall(SyscallDisplayRows());
        cwd_ = std::make_unique<ScopedCwd>(dir_.path());
        CqTsk::StoreReset();
        table_.Initialize(TASK_COUNT);
    }
    void TearDown() override {
        table_.Release();
        cwd_.reset();
        DisplayTest::TearDown();
    }
    void RunOnce(PcodeBuilder& b, const std::function<void(PcodeBuilder&)>& body) {
        b.BeginMain();
        body(b);
        Label loop = b.Here();
        b.Sys(204, {-1, 1});
        b.Drop();
        b.Jmp(loop);
        dir_.Write("data/task1.bin", b.Build());
        ASSERT_TRUE(table_.Start(1, "data\\task1.bin", 0, TSK_ACTIVE));
        table_.UpdateAll();
        ASSERT_NE(table_.Task(1), nullptr);
    }
    std::vector<int32_t> WordsAt(const PcodeBuilder& b, Label l, int n) {
        std::vector<int32_t> out(static_cast<size_t>(n));
        std::memcpy(out.data(), table_.Task(1)->Image() + b.AddressOf(l), size_t(n) * 4);
        return out;
    }
    CqSprite2D* Node(int32_t id) { return static_cast<CqDOSpr*>(disp_->GetObject(id))->Node(); }

    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    CqTskTable table_;
};

TEST_F(DisplayRows, SpritesTakePixelsDegreesThousandthsAndDepthIn1024ths) {
    ASSERT_TRUE(disp_->CreateImage(1, 8, 8, GR_COPY_TEXTURE));
    PcodeBuilder b;
    Label rect = b.Words({0, 0, 8, 8}), pos = b.Words({100, 50, 0}), angle = b.Words({0, 0, 90}),
          scale = b.Words({1000, 2000, 1000, 0}), none = b.Words({0, 0, 0, 0}), out = b.Words({9, 9, 9});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(128, {2, 1, rect, rect, 512, 0});
        p.Sys(76, {2, 2048});
        p.Sys(81, {2, pos, pos, none, none, 1, 0});
        p.Sys(82, {2, angle, angle, none, none, 1, 0});
        p.Sys(83, {2, scale, scale, none, none, 1, 0});
        p.Sys(98, {2, 0, out});
    });
    CqSprite2D* n = Node(2);
    EXPECT_EQ(n->Depth()->Get(nullptr)[0], 2.0f);
    EXPECT_EQ(n->Position()->Get(nullptr)[0], 100.0f);
    EXPECT_EQ(n->Position()->Get(nullptr)[1], 50.0f);
    EXPECT_NEAR(n->Rotation()->Get(nullptr)[2], 1.5707963f, 1e-6);
    EXPECT_FLOAT_EQ(n->Scale()->Get(nullptr)[0], 1.0f);
    EXPECT_FLOAT_EQ(n->Scale()->Get(nullptr)[1], 2.0f);
    EXPECT_EQ(WordsAt(b, out, 3), (std::vector<int32_t>{100, 50, 0}));
}

TEST_F(DisplayRows, ImagesTableAndNames) {
    ArcWriter arc;
    arc.AddSolidPicture(4, 4, 1, 2, 3);
    arc.WriteTo(dir_ / "graph.arc");
    PcodeBuilder b;
    Label file = b.Shifted("graph.arc"), rect = b.Words({1, 1, 2, 2}), name = b.Shifted("Ayame"),
          got = b.Words(std::vector<int32_t>(20, 0)), speeds = b.Words({3, 4, 5});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(112, {3, file, 0, GR_COPY_TEXTURE}, 0);
        p.SysToWork(65, {3}, 1);
        p.SysToWork(66, {3, 10}, 2);
        p.Sys(115, {3, rect, static_cast<int32_t>(0xFF0000FFu)});
        p.SysToWork(72, {3}, 3);
        p.Sys(177, {4, name});
        p.Sys(176, {4, got});
        p.Sys(178, {speeds});
        p.Sys(67, {3, 9});
        p.SysToWork(113, {5, 0, 4, 0}, 4);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 1);
    EXPECT_EQ(CqTsk::WorkGet(2), 4);
    EXPECT_EQ(CqTsk::WorkGet(3) & GR_SOURCE_MASK, static_cast<int32_t>(GR_FROM_FILE));
    EXPECT_EQ(CqTsk::WorkGet(4), 0);  // a blank image of width 0 is refused
    ASSERT_NE(Image(9), nullptr);     // swapped from 3 to 9
    EXPECT_EQ(Image(9)->Pixels()[5], 0xFF0000FFu);
    EXPECT_EQ(Image(9)->Pixels()[0], 0xFF010203u);
    std::vector<int32_t> text = WordsAt(b, got, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data())), "Ayame");
    EXPECT_EQ(disp_->GetTextSpeeds()[2], 5);
}

TEST_F(DisplayRows, EventPicturesAreMarkedSeenOnceMade) {
    ArcWriter arc;
    arc.AddSolidPicture(2, 2, 1, 2, 3);
    arc.WriteTo(dir_ / "graph/ev05.arc");
    qgapp.Config.nFlagOfsEvt = 100;
    qgapp.Config.nFlagNumEvt = 10;
    CqTskMng manager;
    qgapp.pTskMng = &manager;
    EXPECT_FALSE(disp_->CreateImageFromFile(1, "graph\\ev06.arc", 0, 0));
    EXPECT_EQ(CqTsk::FlagGet(106), 0);
    EXPECT_TRUE(disp_->CreateImageFromFile(1, "graph\\ev05.arc", 0, 0));
    EXPECT_EQ(CqTsk::FlagGet(105), 1);
    qgapp.pTskMng = nullptr;
}

TEST_F(DisplayRows, HostileAddressesAndListsAreIgnored) {
    ASSERT_TRUE(disp_->CreateImage(1, 8, 8, 0));
    PcodeBuilder b;
    // An entry list whose header promises far more entries than the script holds.
    Label list = b.Words({0x7fff0008, 0});
    std::string longText(3000, 'x');
    Label text = b.String(longText);
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(124, {1, 0, list});
        p.Sys(115, {1, 0x7ffffff0, 0});
        p.Sys(116, {1, -5, 1, 0x10000000, 0});
        p.Sys(77, {1, 0x7ffffff0, 12});
        p.Sys(177, {0, text});
        p.Sys(80, {1, 0, 0, 0, 0, 1, 0});
    });
    char name[80];
    disp_->GetNameSlot(0, name);
    EXPECT_EQ(std::strlen(name), 79u);
}

}  // namespace
}  // namespace pavo::test
