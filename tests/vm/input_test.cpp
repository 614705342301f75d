// The input rows and the system variables linked to the input object and the frame clock.
#include <functional>

#include "core/CqIpt.h"
#include "core/frameclock.h"
#include "tests/vm/vm_fixture.h"
#include "vm/syscall.h"

namespace pavo::test {
namespace {

// Scripts and direct handler calls exercise the input rows of the system call table, and the
// system variables are checked against the input object and the frame clock. The fixture publishes
// its CqIpt through qgapp, which is where the rows find it. Events go straight into that object;
// SysVarRefresh then carries its state into the variables, and SysVarCommit carries script writes
// back. A refresh must therefore come before a variable is read, and a commit after it is written.
class InputTest : public VmTest {
protected:
    InputTest() {
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        ipt_ = new CqIpt;
        qgapp.pIpt = ipt_;
    }
    // This runs before the base fixture's destructor, so the global pointer is cleared first and
    // nothing torn down later can reach the freed object.
    ~InputTest() override {
        qgapp.pIpt = nullptr;
        delete ipt_;
    }
    // Runs the body as task 1 in one frame and keeps it alive.
    void RunOnce(PcodeBuilder& b, const std::function<void(PcodeBuilder&)>& body) {
        b.BeginMain();
        body(b);
        Label loop = b.Here();
        // The result is dropped on each pass so that the endless loop does not fill the stack.
        b.Sys(204, {-1, 1});
        b.Drop();
        b.Jmp(loop);
        ASSERT_TRUE(Start(1, b));
        Frames(1);
        ASSERT_TRUE(Task(1));
    }
    // Reads the live image, not the builder's bytes, so it shows what the rows wrote. Task 1 must
    // still exist, which RunOnce sees to.
    std::vector<int32_t> WordsAt(const PcodeBuilder& b, Label l, int n) {
        std::vector<int32_t> out(static_cast<size_t>(n));
        std::memcpy(out.data(), Task(1)->Image() + b.AddressOf(l), size_t(n) * 4);
        return out;
    }
    CqIpt* ipt_;
};

TEST_F(InputTest, RectListsOriginsAndResults) {
    PcodeBuilder b;
    Label rects = b.Words({0, 0, 50, 50, 60, 40, 200, 80}), origin = b.Words({5, 6});
    Label out = b.Words({9, 9}), bad = b.Words({9, 9});
    RunOnce(b, [&](PcodeBuilder& p) {
        p.SysToWork(48, {3, 2, rects}, 0);
        // A count of 0 is refused with 0 and list 3 keeps its rectangles: the hit test below still
        // finds rectangle 1.
        p.SysToWork(48, {3, 0, rects}, 1);
        // The count asks for far more rectangles than the image can hold, so the row must refuse
        // it before reading them.
        p.SysToWork(48, {4, 1 << 20, rects}, 2);
        p.SysToWork(51, {3, origin}, 3);
        p.SysToWork(50, {3, out}, 4);
        // 40 is no valid list, so the row gives 0 and leaves the two words at 9.
        p.SysToWork(50, {40, bad}, 5);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    EXPECT_EQ(CqTsk::WorkGet(2), 0);
    EXPECT_EQ(CqTsk::WorkGet(3), 1);
    EXPECT_EQ(CqTsk::WorkGet(4), 1);
    EXPECT_EQ(CqTsk::WorkGet(5), 0);
    EXPECT_EQ(WordsAt(b, out, 2), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(WordsAt(b, bad, 2), (std::vector<int32_t>{9, 9}));

    ipt_->HitTestEvent(0x1, 100, 50, 0);  // list 3 tests (95, 44): rectangle 1
    // The second argument addresses stack word 3, where the handler stores four words.
    int32_t args[SYSCALL_ARGS] = {3, SCRIPT_FRAME + 3};
    int32_t result = 0;
    CqTsk* t = Task(1);
    SyscallGet(49)(t, args, &result);
    EXPECT_EQ(std::vector<int32_t>(t->Stack() + 3, t->Stack() + 7), (std::vector<int32_t>{1, -1, -1, -1}));
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(24) & 0x13, 0x1);
    EXPECT_EQ(CqTsk::SysVarGet(22), 100);
    EXPECT_EQ(CqTsk::SysVarGet(23), 50);
    // Row 52 discards the hit and the press, so the next query gives -1 and the press bits fall to
    // 0.
    SyscallGet(52)(t, args, &result);
    SyscallGet(49)(t, args, &result);
    EXPECT_EQ(t->Stack()[3], -1);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(24) & 0x13, 0);
}

TEST_F(InputTest, PressBitsKeepTheOtherBits) {
    CqTsk::SysVarSet(24, 0x104);
    ipt_->HitTestEvent(0x12, 10, 10, 0);
    // The refresh replaces just the bits under 0x13; 0x104 has none of them and survives, giving
    // 0x116.
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(24), 0x104 | 0x2 | 0x10);
}

TEST_F(InputTest, WheelIsSeenInOneFrame) {
    ipt_->HitTestEvent(0, 10, 10, 0xff88);  // -120 as a 16-bit delta
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(25), -120);
    // The first refresh used up the delta, so without a new event the next one gives 0.
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(25), 0);
}

TEST_F(InputTest, LastKeyHooks) {
    ipt_->SetLastKey(13);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(26), 13);
    CqTsk::SysVarSet(26, 65);
    CqTsk::SysVarCommit();
    EXPECT_EQ(ipt_->GetLastKey(), 65);
}

TEST_F(InputTest, CursorRows) {
    PcodeBuilder b;
    // i16 entry size 8, i16 count 1, then {duration, image id}.
    Label cursor = b.Data({8, 0, 1, 0, 5, 0, 0, 0, 3, 0, 0, 0});
    Label truncated = b.Data({8, 0, 100, 0});  // promises more than the image holds
    RunOnce(b, [&](PcodeBuilder& p) {
        p.Sys(54, {0, cursor});
        p.Sys(54, {1, truncated});
        p.SysToWork(55, {2}, 0);
        // Row 55 returns the number requested before: 0 at first, then 2, without the
        // CURSOR_CHANGED bit that the set keeps beside it.
        p.SysToWork(55, {2}, 1);
    });
    EXPECT_NE(ipt_->GetCursorSet().GetSlot(0), nullptr);
    EXPECT_EQ(ipt_->GetCursorSet().GetSlot(1), nullptr);
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
    EXPECT_EQ(CqTsk::WorkGet(1), 2);
    EXPECT_EQ(ipt_->GetCursorSet().GetRequested(), 2u | CURSOR_CHANGED);
}

TEST_F(VmTest, InputRowsWithoutAnInputObjectDoNothing) {
    PcodeBuilder b;
    Label rects = b.Words({0, 0, 50, 50});
    b.BeginMain();
    b.SysToWork(48, {0, 1, rects}, 0);
    b.SysToWork(55, {3}, 1);
    b.Sys(52);
    b.EndMain();
    // The 7 makes the 0 expected below prove that the row stored a result.
    CqTsk::WorkSet(0, 7);
    ASSERT_TRUE(Start(1, b));
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
}

TEST_F(VmTest, ElapsedAndCountdown) {
    SetElapsedMs(1000);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(1), 1000);
    CqTsk::SysVarSet(2, 500);
    SetElapsedMs(1300);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(2), 200);
    // 700 ms have passed for a countdown of 500, so it is held at 0 instead of going to -200.
    SetElapsedMs(1700);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(2), 0);
    SetElapsedMs(5000);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(2), 0) << "stays at 0";
    CqTsk::SysVarSet(2, 500);
    // The clock is now behind the last refresh at 5000, so its whole reading counts as elapsed:
    // 500 - 50 = 450.
    SetElapsedMs(50);  // the clock restarted
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(2), 450);
    CqTsk::SysVarSet(2, -5);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(2), 0);
    CqTsk::SysVarSet(1, 77);
    CqTsk::SysVarCommit();
    EXPECT_EQ(GetElapsedMs(), 77u);
}

TEST_F(VmTest, FrameModeHook) {
    qgapp.nFrameMode = 2;
    SetFrameRateMode(2);
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(3), 2);
    qgapp.nFrameMode = 6;  // changed by the engine during the frame
    // The commit compares with the value of the last refresh, which was also 2. Calling the hook
    // regardless would undo the engine's change to 6.
    CqTsk::SysVarSet(3, 2);
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.nFrameMode, 6) << "a value written back unchanged calls no hook";
    CqTsk::SysVarRefresh();
    CqTsk::SysVarSet(3, 3);
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.nFrameMode, 3);
    EXPECT_EQ(GetFrameInterval(), 48u);
    CqTsk::SysVarRefresh();
    // Mode 5 is refused by the hook, so mode 3 stays in force.
    CqTsk::SysVarSet(3, 5);
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.nFrameMode, 3);
}

}  // namespace
}  // namespace pavo::test
