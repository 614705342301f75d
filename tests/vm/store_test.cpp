// The shared script store: seen flags, the read-text registry and the system-variable hooks.
#include "tests/vm/vm_fixture.h"
#include "vm/CqTskMng.h"

namespace pavo::test {
namespace {

// Checks the state that scripts share: seen flags, the read-text list and the system variables
// tied to qgapp. System variables go through a cycle: SysVarRefresh takes the engine's values into
// the rows, scripts or SysVarSet change the rows, and SysVarCommit hands changed rows back. The
// tests call these steps by hand, or let Frames run them around real tasks.
struct SeenCase {
    const char* file;
    int32_t flag;  // -1: no flag is set
};

class SeenTest : public VmTest, public ::testing::WithParamInterface<SeenCase> {};

TEST_P(SeenTest, EventPicturesMarkTheirNumber) {
    qgapp.Config.nFlagOfsEvt = 1000;
    qgapp.Config.nFlagNumEvt = 100;
    CqTskMng mng;
    mng.MarkCgSeen(0x10000000, GetParam().file);
    // Scans the whole store instead of the expected flag, so a mark in a wrong place shows up too.
    int32_t set = -1;
    for (int32_t i = 0; i < FLAG_COUNT; ++i)
        if (CqTsk::FlagGet(i)) set = i;
    EXPECT_EQ(set, GetParam().flag) << GetParam().file;
}

// The number in the name is added to the offset: 1000 + 12 = 1012. 200 is not below the count of
// 100, and names without a number or with another prefix mark nothing.
INSTANTIATE_TEST_SUITE_P(Store, SeenTest,
                         ::testing::Values(SeenCase{"graph\\ev0012", 1012}, SeenCase{"graph\\bg0012", -1},
                                           SeenCase{"graph\\ev0200", -1}, SeenCase{"graph\\ev", -1},
                                           SeenCase{"graph\\", -1}, SeenCase{"", -1}));

TEST_F(VmTest, SeenCategories) {
    qgapp.Config.nFlagOfsBgm = 10, qgapp.Config.nFlagNumBgm = 5;
    qgapp.Config.nFlagOfsSer = 20, qgapp.Config.nFlagNumSer = 5;
    // The range runs past the store: 65534 + 1 is the last flag, while 65534 + 5 lies outside
    // although 5 is below the count.
    qgapp.Config.nFlagOfsVoc = 65534, qgapp.Config.nFlagNumVoc = 10;
    CqTsk::MarkSeen(0x40000003, 3);
    CqTsk::MarkSeen(0x60000000, 4);
    CqTsk::MarkSeen(0x70000000, 1);
    CqTsk::MarkSeen(0x70000000, 5);  // beyond the last flag: ignored
    CqTsk::MarkSeen(0x40000000, 5);  // not below the count
    CqTsk::MarkSeen(0x40000000, -1);
    CqTsk::MarkSeen(0x50000000, 0);  // static sound effects are not marked
    EXPECT_EQ(CqTsk::FlagGet(13), 1);
    EXPECT_EQ(CqTsk::FlagGet(24), 1);
    EXPECT_EQ(CqTsk::FlagGet(65535), 1);
    // Flags 15 and 9 are the neighbours of the range 10 to 14, where the refused numbers 5 and -1
    // would have landed.
    EXPECT_EQ(CqTsk::FlagGet(15), 0);
    EXPECT_EQ(CqTsk::FlagGet(9), 0);
}

TEST_F(VmTest, ReadTextRegistry) {
    // The first number is shifted up by 15 bits and the byte address is kept as a word index in
    // the low 15: 8 / 4 = 2. Negative input wraps within the same fields.
    EXPECT_EQ(CqTsk::ReadTextKey(1, 8), (1u << 15) | 2u);
    EXPECT_EQ(CqTsk::ReadTextKey(-1, -4), 0xffff8000u | 0x7fffu);
    const uint32_t a = CqTsk::ReadTextKey(2, 100), b = CqTsk::ReadTextKey(2, 104);
    EXPECT_EQ(CqTsk::ReadTextFind(a), 0);
    CqTsk::ReadTextAdd(a);
    CqTsk::ReadTextAdd(b);
    EXPECT_EQ(CqTsk::ReadTextFind(a), 1);
    EXPECT_EQ(CqTsk::ReadTextFind(b), 2);
    // Repeated keys are stored again, so 70000 adds fill the list; the count stops at 65534 and
    // later adds are dropped.
    for (int i = 0; i < 70000; ++i) CqTsk::ReadTextAdd(7);
    EXPECT_EQ(CqTsk::ReadTextList()[65535], 65534u);
}

TEST_F(VmTest, FlagWordWriteHook) {
    qgapp.dwFlags = SF_MENU_ALLOWED;
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(10), int32_t(SF_MENU_ALLOWED));
    // A value with the top bit set does not reach the engine, and the row keeps it without that
    // bit: 5.
    CqTsk::SysVarSet(10, int32_t(0x80000005u));
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.dwFlags, SF_MENU_ALLOWED);
    EXPECT_EQ(CqTsk::SysVarGet(10), 5);
    CqTsk::SysVarRefresh();
    CqTsk::SysVarSet(10, 0x1234);
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.dwFlags, 0x1234u);
}

// A row counts as changed when it differs from its refreshed value. Writing 0x10 over 0x10 is no
// change, so the commit must not undo the engine's 0x20.
TEST_F(VmTest, UnchangedRowsCallNoWriteHook) {
    qgapp.dwFlags = 0x10;
    CqTsk::SysVarRefresh();
    qgapp.dwFlags = 0x20;  // the engine changes it while the tasks run
    CqTsk::SysVarSet(10, 0x10);
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.dwFlags, 0x20u);
}

TEST_F(VmTest, MenuMaskAndCtrlHooks) {
    qgapp.bCtrl = 1;
    CqTsk::SysVarRefresh();
    EXPECT_EQ(CqTsk::SysVarGet(4), 1);
    CqTsk::SysVarSet(4, 0);
    CqTsk::SysVarSet(11, 0x400);
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.bCtrl, 0);
    EXPECT_EQ(qgapp.dwMenuMask, 0x400u);
    CqTsk::SysVarRefresh();
    // As with the flag word, a negative mask leaves the engine's value alone while the row loses
    // its top bit.
    CqTsk::SysVarSet(11, -1);
    CqTsk::SysVarCommit();
    EXPECT_EQ(qgapp.dwMenuMask, 0x400u);
    EXPECT_EQ(CqTsk::SysVarGet(11), 0x7fffffff);
}

TEST_F(VmTest, TasksSeeWritesOfEarlierTasksAndTheEngineAfterTheLast) {
    PcodeBuilder writer;
    writer.BeginMain();
    writer.Lit(0x300);
    writer.StoSysVar(10);
    writer.EndMain();
    PcodeBuilder reader;
    reader.BeginMain();
    reader.LodSysVar(10);
    reader.StoWork(0);
    reader.EndMain();
    ASSERT_TRUE(Start(1, writer));
    ASSERT_TRUE(Start(2, reader));
    // The starting value differs from 0x300, so the reader can only have seen the writer's row,
    // and the engine value must have been replaced after the tasks ran.
    qgapp.dwFlags = 0x1;
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 0x300);
    EXPECT_EQ(qgapp.dwFlags, 0x300u);
}

TEST_F(VmTest, StoreResetRunsTheResetHooks) {
    CqTsk::SysVarSet(90, 5);
    CqTsk::WorkSet(3, 3);
    CqTsk::StoreReset();
    EXPECT_EQ(CqTsk::SysVarGet(90), 0);
    EXPECT_EQ(CqTsk::WorkGet(3), 0);
}

}  // namespace
}  // namespace pavo::test
