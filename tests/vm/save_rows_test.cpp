// Rows 208 to 218 over a real save store in a temporary directory.
#include <functional>

#include "core/CqBup.h"
#include "tests/vm/vm_fixture.h"
#include "vm/CqTskMng.h"
#include "vm/syscall_save.h"

namespace pavo::test {
namespace {

// Drives the save rows from scripts and then checks, from the C++ side, the works, locals, image
// bytes and files they leave. Most tests hang a local CqBup on qgapp.pBup, initialize it and pass
// a script body to Run; one boots a whole CqTskMng from a startup script instead. The store is
// reached through globals, so the fixture sets the configuration before a test initializes CqBup
// and takes the pointers and links away afterwards. Scripts end in a loop of yields, which keeps
// the task and its image there to be read.
void Yield(PcodeBuilder& b) {
    b.Sys(204, {-1, 1});
    b.Drop();
}

class SaveRowTest : public VmTest {
protected:
    SaveRowTest() {
        std::strcpy(qgapp.szInstall, "2010010112000000");
        qgapp.Config.nBupFileNum = 2;
        qgapp.Config.nGameWorkNum = 100;
        qgapp.Config.nGameFlagNum = 800;
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        // The image height follows from the screen's proportions: 480 * 160 / 640 = 120, which the
        // draw test expects.
        qgapp.Config.nBupImageW = 160;
        CqBup::Links() = CqBupLinks{};
    }
    ~SaveRowTest() override {
        // Both pointers refer to locals of a test body, so they would dangle into the next test if
        // left set.
        qgapp.pBup = nullptr;
        qgapp.pTskMng = nullptr;
        CqBup::Links() = CqBupLinks{};
    }

    // Runs body as task 1, then keeps it alive.
    void Run(const std::function<void(PcodeBuilder&)>& body) {
        b_.BeginMain(4);
        body(b_);
        Label loop = b_.Here();
        Yield(b_);
        b_.Jmp(loop);
        ASSERT_TRUE(Start(1, b_));
        // One frame carries the body up to the first Yield, so its results are complete when Run
        // returns.
        Frames(1);
        ASSERT_TRUE(Task(1)) << Listing("data\\task1.bin");
    }
    std::string TextAt(Label l) {
        return std::string(reinterpret_cast<const char*>(Task(1)->Image() + b_.AddressOf(l)));
    }
    // The bytes start as zero, so a room that no row wrote to reads back as empty text.
    Label Room(size_t n) { return b_.Data(std::vector<uint8_t>(n, 0)); }

    PcodeBuilder b_;
};

// A script saves slot 1, changes its works, loads slot 1 and finds the works as they were.
TEST_F(SaveRowTest, ScriptSavesChangesAndLoadsBack) {
    PcodeBuilder b;
    Label comment = b.String("before the bridge");
    Label out = b.Data(std::vector<uint8_t>(64, 0));
    b.BeginMain();
    b.Lit(5);
    b.StoWork(1);
    b.Sys(210, {1});  // capture the game state
    b.Drop();
    b.Sys(213, {1, comment, 0, 0, 0});
    b.Drop();
    b.Sys(208, {1});
    b.Drop();
    b.SysToWork(218, {1}, 200);  // a work of the system data: not part of the load
    // Overwrites work 1 after the save, so the 5 expected below can only come from the load.
    b.Lit(9);
    b.StoWork(1);
    b.Sys(209, {1});
    b.Drop();
    b.Sys(214, {1});  // this task (127) keeps running through the load
    b.Drop();
    // Copying work 1 inside the script shows that the script itself went on after the load and saw
    // the restored value.
    b.LodWork(1);
    b.StoWork(2);
    b.Sys(217, {1, 0, out});
    b.Drop();
    Label loop = b.Here();
    Yield(b);
    b.Jmp(loop);
    Write("data\\startup.bin", b);

    CqTskMng tasks;
    qgapp.pTskMng = &tasks;
    ASSERT_TRUE(tasks.Initialize());
    SyscallLinkSaveStore();
    CqBup bup;
    qgapp.pBup = &bup;
    ASSERT_TRUE(bup.Initialize());
    // The presets differ from the expected 5 and 0, so a script that stops early cannot pass.
    CqTsk::WorkSet(2, -1);
    CqTsk::WorkSet(200, -1);
    tasks.Run();

    EXPECT_TRUE(Reports().empty()) << LastReport();
    EXPECT_EQ(CqTsk::WorkGet(200), 0);  // status of slot 1 after the save
    EXPECT_EQ(CqTsk::WorkGet(2), 5);
    EXPECT_EQ(CqTsk::WorkGet(1), 5);
    ASSERT_TRUE(tasks.Get(127));
    const uint8_t* img = tasks.Get(127)->Image();
    EXPECT_STREQ(reinterpret_cast<const char*>(img + b.AddressOf(out)), "before the bridge");
    // Locals die in reverse order, bup before tasks, so the global is cleared while both still
    // exist.
    qgapp.pBup = nullptr;
}

// Row 208 gives 0 for the good slot and for the refused one alike; row 218 is what tells the two
// apart.
TEST_F(SaveRowTest, SaveRowLeavesTheResultAndStatusTellsTheOutcome) {
    CqBup bup;
    qgapp.pBup = &bup;
    ASSERT_TRUE(bup.Initialize());
    Run([](PcodeBuilder& b) {
        b.Sys(208, {1});
        b.Sto(PcodeBuilder::Local(0));
        b.Sys(208, {4});  // past the quick slot (3): refused
        b.Sto(PcodeBuilder::Local(1));
        b.Sys(218, {1});
        b.Sto(PcodeBuilder::Local(2));
        b.Sys(218, {4});
        b.Sto(PcodeBuilder::Local(3));
    });
    // Locals begin FRAME_LINK_WORDS above the frame pointer, so s[0] to s[3] are Local(0) to
    // Local(3).
    const int32_t* s = Task(1)->Stack() + Task(1)->Fp() + FRAME_LINK_WORDS;
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[3], BUP_IO_ERROR);
    EXPECT_FALSE(FileExists(dir_ / "save04.dat"));
}

TEST_F(SaveRowTest, CommentsAreCopiedAsTheyStand) {
    CqBup bup;
    qgapp.pBup = &bup;
    ASSERT_TRUE(bup.Initialize());
    bup.SetComments(1, "one", "two", "three", "four");
    Label shifted = b_.Shifted("abc");
    // Longer than the store keeps: 400 characters come back as 259, and the 300-byte buffer below
    // is not what cuts them.
    Label plain = b_.String(std::string(400, 'p'));
    // Declared last so that it lies at the end of the image, where the copy runs out of room.
    Label out = Room(3);
    Run([&](PcodeBuilder& b) {
        // A zero address leaves that comment alone, which is why "two" and "four" survive.
        b.Sys(213, {1, shifted, 0, plain, 0});
        b.Drop();
        b.Sys(217, {-1, 0, out});  // copied as stored, cut to the room it has
        b.Drop();
    });
    char text[300];
    ASSERT_TRUE(bup.GetInfoText(-1, 0, text, sizeof text));
    char raw[300];
    ASSERT_TRUE(Task(1)->GetRawText(b_.AddressOf(shifted), raw, sizeof raw));
    EXPECT_STREQ(text, raw);
    EXPECT_TRUE(CqTsk::IsShifted(text));
    ASSERT_TRUE(bup.GetInfoText(-1, 1, text, sizeof text));
    EXPECT_STREQ(text, "two");
    ASSERT_TRUE(bup.GetInfoText(-1, 2, text, sizeof text));
    EXPECT_EQ(std::string(text), std::string(259, 'p'));
    ASSERT_TRUE(bup.GetInfoText(-1, 3, text, sizeof text));
    EXPECT_STREQ(text, "four");
    const std::string copied = TextAt(out);  // cut to the room it has
    EXPECT_FALSE(copied.empty());
    // A match at position 0 means the copy is a prefix of the stored text; its exact length is
    // left open.
    EXPECT_EQ(std::string(raw).rfind(copied, 0), 0u);
}

// The PutPixels hook captures nothing and records into these statics, which outlive a test and so
// need count reset first.
struct DrawCall {
    static inline int count = 0;
    static inline int32_t id = 0;
    static inline int32_t rect[4] = {};
    static inline int32_t w = 0, h = 0;
};

TEST_F(SaveRowTest, DrawImageReadsItsRectangleFromTheScript) {
    DrawCall::count = 0;
    CqBup::Links().PutPixels = [](int32_t id, const int32_t rect[4], const uint32_t*, int32_t w, int32_t h) {
        ++DrawCall::count;
        DrawCall::id = id;
        std::memcpy(DrawCall::rect, rect, sizeof DrawCall::rect);
        DrawCall::w = w, DrawCall::h = h;
    };
    CqBup bup;
    qgapp.pBup = &bup;
    ASSERT_TRUE(bup.Initialize());
    // The corners span the image size: 10 + 160 = 170 and 20 + 120 = 140.
    Label rect = b_.Words({10, 20, 170, 140});
    Run([&](PcodeBuilder& b) {
        b.Sys(216, {1, 33, rect});
        b.Drop();
        b.Sys(216, {0, 33, rect});  // slot 0 draws nothing
        b.Drop();
        b.Sys(216, {1, 33, 0x0fffff00});  // a rectangle outside the image
        b.Drop();
    });
    EXPECT_EQ(DrawCall::count, 1);
    EXPECT_EQ(DrawCall::id, 33);
    EXPECT_EQ(DrawCall::rect[2], 170);
    EXPECT_EQ(DrawCall::w, 160);
    EXPECT_EQ(DrawCall::h, 120);
}

TEST_F(SaveRowTest, WithoutASaveStoreRowsDoNothing) {
    qgapp.pBup = nullptr;
    Label out = Room(16);
    Run([&](PcodeBuilder& b) {
        for (int32_t row = 208; row <= 218; ++row) {
            // Each row gets the same five arguments, with out as the third, where row 217 takes
            // its destination.
            b.Sys(row, {1, 0, out, 0, 0});
            b.StoWork(row - 200);
        }
    });
    for (int32_t row = 208; row <= 218; ++row) EXPECT_EQ(CqTsk::WorkGet(row - 200), 0) << row;
    EXPECT_EQ(TextAt(out), "");
}

}  // namespace
}  // namespace pavo::test
