// The script state of a save: works, flags, the read-text list and the task records.
#include "tests/vm/vm_fixture.h"

namespace pavo::test {
namespace {

// Exercises SaveAll and LoadAll of the task table, whose last argument picks the block: 1 for the
// game, 0 for the system. Works and flags below the configured game bounds travel in the game
// block with the task records; those above travel in the system block with the read-text list. The
// tests fill the stores, save, change or wipe the live state and load again, so what reappears
// must come from the block. The refusal tests also patch bytes of a saved block between the two
// calls, using RecordAt and PutLE32 to reach one field of one task.
void Yield(PcodeBuilder& b) {
    b.Sys(204, {-1, 1});
    b.Drop();
}

// Counts frames in `work` and keeps a local that grows with it.
PcodeBuilder Counter(int32_t work) {
    PcodeBuilder b;
    b.BeginMain(1);
    Label loop = b.Here();
    b.LodWork(work);
    b.Opr(OPR_INC);
    // Two copies are needed because StoWork and Sto each take one off the stack.
    b.Opr(OPR_DUP);
    b.StoWork(work);
    b.Sto(PcodeBuilder::Local(0));
    Yield(b);
    b.Jmp(loop);
    return b;
}

// Writes the low byte first, so -2 becomes fe ff ff ff. The shift is done on an unsigned value,
// and the caller must leave four bytes of room at the offset.
void PutLE32(std::vector<uint8_t>& block, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

// Records have a fixed size and are placed by id, so record 4 starts four record sizes past the
// tail offset.
size_t RecordAt(int32_t id) { return VM_TAIL_OFFSET + size_t(id) * TASK_RECORD_SIZE; }

class SaveTest : public VmTest {
protected:
    SaveTest() {
        qgapp.Config.nGameWorkNum = 100;
        qgapp.Config.nGameFlagNum = 800;
    }

    // Owner at 7 with a child at 1 (a lower id), another owner at 4, a kept task at 126.
    void MakeTasks() {
        PcodeBuilder owner;
        Label entry = owner.NewLabel();
        owner.BeginMain();
        // The child starts at entry in the owner's own image; the label is bound further down,
        // behind the owner's endless loop.
        owner.Sys(200, {1, entry, int32_t(TSK_ACTIVE)});
        owner.Drop();
        Label loop = owner.Here();
        Yield(owner);
        owner.Jmp(loop);
        owner.Bind(entry);
        owner.BeginMain();
        Label again = owner.Here();
        owner.LodWork(11);
        owner.Opr(OPR_INC);
        owner.StoWork(11);
        Yield(owner);
        owner.Jmp(again);
        ASSERT_TRUE(Start(7, owner));
        ASSERT_TRUE(Start(4, Counter(10)));
        ASSERT_TRUE(Start(126, Counter(20)));
        // The child is created during the first frame, so a second one gives it a turn.
        Frames(2);
        ASSERT_TRUE(Task(1) && Task(1)->Owner() == 7);
    }

    std::vector<uint8_t> SaveGame() {
        // The fill makes bytes that SaveAll leaves untouched recognizable. EXPECT is used below
        // because ASSERT cannot return from a function that has a result.
        std::vector<uint8_t> block(VM_SAVE_GAME_SIZE, 0xcc);
        EXPECT_TRUE(table_.SaveAll(block.data(), block.size(), 1));
        return block;
    }
};

TEST_F(SaveTest, GameRoundTrip) {
    MakeTasks();
    // One value lies on each side of each bound: works 5 and 300 around 100, flags 10 and 900
    // around 800.
    CqTsk::WorkSet(5, 55);
    CqTsk::WorkSet(300, 300);
    CqTsk::FlagSet(10, 1);
    CqTsk::FlagSet(900, 1);
    // Taken before the save and kept apart, because task 4 is deleted before the load.
    const int32_t pc4 = Task(4)->Pc(), sp4 = Task(4)->Sp(), fp4 = Task(4)->Fp();
    const std::vector<int32_t> stack4(Task(4)->Stack(), Task(4)->Stack() + STACK_WORDS);
    std::vector<uint8_t> block = SaveGame();
    // 800 game flags at eight to a byte fill bytes 0 to 99, so byte 100 is the first one that
    // belongs to the system.
    EXPECT_EQ(block[VM_FLAGS_OFFSET + 100], 0xcc) << "system flag bytes are left as given";

    CqTsk::WorkSet(5, 0);
    CqTsk::WorkSet(300, 0);
    CqTsk::FlagSet(10, 0);
    CqTsk::FlagSet(900, 0);
    table_.Delete(7);
    table_.Delete(4);
    // A task the save does not know; the load has to remove it.
    ASSERT_TRUE(Start(2, Counter(30)));
    ASSERT_TRUE(table_.LoadAll(block.data(), block.size(), 1));

    EXPECT_EQ(CqTsk::WorkGet(5), 55);
    EXPECT_EQ(CqTsk::WorkGet(300), 0) << "works above game_work_num are system data";
    EXPECT_EQ(CqTsk::FlagGet(10), 1);
    EXPECT_EQ(CqTsk::FlagGet(900), 0);
    EXPECT_FALSE(table_.Exists(2));
    ASSERT_TRUE(Task(4) && Task(7) && Task(1));
    for (int id : {1, 4, 7}) EXPECT_TRUE(table_.GetFlags(id) & TSK_SUSPENDED) << id;
    // The child must share its owner's image again and not get a copy, although its id is lower
    // than the owner's.
    EXPECT_EQ(Task(1)->Image(), Task(7)->Image());
    EXPECT_EQ(Task(4)->Pc(), pc4);
    EXPECT_EQ(Task(4)->Sp(), sp4);
    EXPECT_EQ(Task(4)->Fp(), fp4);
    EXPECT_EQ(std::vector<int32_t>(Task(4)->Stack(), Task(4)->Stack() + STACK_WORDS), stack4);
    EXPECT_TRUE(table_.IsNamed(4, "data\\task4.bin", NUM_ANY));

    // Read after the load, since works 10 and 20 are game data and were restored by it.
    const int32_t kept = CqTsk::WorkGet(20), counted = CqTsk::WorkGet(10);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(20), kept + 1) << "task 126 keeps running";
    EXPECT_EQ(CqTsk::WorkGet(10), counted) << "restored tasks wait to be resumed";
    table_.Pause(4, 0);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(10), counted + 1);
}

TEST_F(SaveTest, SystemRoundTrip) {
    CqTsk::WorkSet(5, 55);
    CqTsk::WorkSet(300, 300);
    CqTsk::FlagSet(10, 1);
    CqTsk::FlagSet(900, 1);
    CqTsk::ReadTextAdd(CqTsk::ReadTextKey(3, 40));
    std::vector<uint8_t> block(VM_SAVE_SYSTEM_SIZE, 0);
    ASSERT_TRUE(table_.SaveAll(block.data(), block.size(), 0));
    // Wipes both sides of the bounds, so 300 and flag 900 return from the block while 5 and flag
    // 10 stay 0.
    CqTsk::StoreReset();
    ASSERT_TRUE(table_.LoadAll(block.data(), block.size(), 0));
    EXPECT_EQ(CqTsk::WorkGet(5), 0);
    EXPECT_EQ(CqTsk::WorkGet(300), 300);
    EXPECT_EQ(CqTsk::FlagGet(10), 0);
    EXPECT_EQ(CqTsk::FlagGet(900), 1);
    EXPECT_EQ(CqTsk::ReadTextFind(CqTsk::ReadTextKey(3, 40)), 1);
}

// Each block is one byte short of its kind's size; the last call understates the size to test the
// system limit.
TEST_F(SaveTest, SmallBlocksAreRefused) {
    std::vector<uint8_t> block(VM_SAVE_GAME_SIZE - 1);
    EXPECT_FALSE(table_.SaveAll(block.data(), block.size(), 1));
    EXPECT_FALSE(table_.LoadAll(block.data(), block.size(), 1));
    EXPECT_FALSE(table_.LoadAll(block.data(), VM_SAVE_SYSTEM_SIZE - 1, 0));
}

TEST_F(SaveTest, ReadTextCountFromASaveIsClamped) {
    std::vector<uint8_t> block(VM_SAVE_SYSTEM_SIZE, 0);
    // Word 65535 of the list holds the count. A stored -1 would read as a huge count, so the load
    // cuts it to 65534, which keeps entries off the count word.
    PutLE32(block, VM_TAIL_OFFSET + 4 * 65535, -1);
    ASSERT_TRUE(table_.LoadAll(block.data(), block.size(), 0));
    EXPECT_EQ(CqTsk::ReadTextList()[65535], 65534u);
    EXPECT_EQ(CqTsk::ReadTextFind(12345), 0);
    CqTsk::ReadTextAdd(12345);
    EXPECT_EQ(CqTsk::ReadTextFind(12345), 0) << "the registry is full";
}

TEST_F(SaveTest, GameBoundsOutsideTheStoresAreClamped) {
    // The bounds miss the stores on both sides. The large one is cut to the store, so work 511
    // counts as game data; the negative one must not turn into a copy length.
    qgapp.Config.nGameWorkNum = 100000;
    qgapp.Config.nGameFlagNum = -8;
    CqTsk::WorkSet(511, 7);
    std::vector<uint8_t> block = SaveGame();
    CqTsk::WorkSet(511, 0);
    ASSERT_TRUE(table_.LoadAll(block.data(), block.size(), 1));
    EXPECT_EQ(CqTsk::WorkGet(511), 7);
}

// One field of task 4's record, changed to something a save file may hold.
struct RecordCase {
    const char* name;
    size_t offset;  // in the record
    int32_t value;
};

class HostileRecordTest : public SaveTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(HostileRecordTest, IsRefusedCleanly) {
    const RecordCase& c = GetParam();
    MakeTasks();
    std::vector<uint8_t> block = SaveGame();
    PutLE32(block, RecordAt(4) + c.offset, c.value);
    // Drops earlier reports, so the one expected below stems from the load.
    host::test::ClearMessageBoxes();
    // A bad record costs its own task and not the whole load, so the call still succeeds.
    ASSERT_TRUE(table_.LoadAll(block.data(), block.size(), 1));
    EXPECT_EQ(table_.GetFlags(4), 0u) << c.name;
    EXPECT_FALSE(Reports().empty()) << c.name;
    EXPECT_TRUE(Task(7) && Task(1)) << "the other records are restored";
    // Resuming and activating the refused id must not bring a half-restored task to life in the
    // frames that follow.
    table_.Pause(4, 0);
    table_.SetFlags(4, TSK_ACTIVE);
    Frames(2);
}

// Byte offsets within a task record. The name lies before them, 260 bytes from offset 8, so it
// ends at 267.
constexpr size_t kPc = 272, kFp = 276, kSp = 280, kOwner = 292;

// The limits are tried at their edges: 512 is one past the last stack word, and sp may be -1 but
// not -2. Task 1 is itself a child of 7 and id 50 is unused, so neither can be an owner. The
// missing name overwrites four bytes, the last of them zero, and so ends after three characters.
const RecordCase kRecordCases[] = {
    {"negative pc", kPc, -8},
    {"pc at the image end", kPc, 1 << 20},
    {"largest pc", kPc, 0x7fffffff},
    {"sp past the stack", kSp, 512},
    {"sp below -1", kSp, -2},
    {"negative fp", kFp, -1},
    {"fp past the stack", kFp, 512},
    {"owner outside the table", kOwner, 200},
    {"owner is itself", kOwner, 4},
    {"owner is a child", kOwner, 1},
    {"owner is empty", kOwner, 50},
    {"name of a missing program", 8, 0x00727a7a},
    {"no name", 8, 0},
};

INSTANTIATE_TEST_SUITE_P(Save, HostileRecordTest, ::testing::ValuesIn(kRecordCases));

TEST_F(SaveTest, UnterminatedNameIsRefused) {
    MakeTasks();
    std::vector<uint8_t> block = SaveGame();
    // Fills the name field to its last byte, so a reader looking for the terminator has to stop at
    // the field's end.
    std::fill_n(block.begin() + long(RecordAt(4) + 8), 260, uint8_t('a'));
    ASSERT_TRUE(table_.LoadAll(block.data(), block.size(), 1));
    EXPECT_EQ(table_.GetFlags(4), 0u);
}

}  // namespace
}  // namespace pavo::test
