// Tasks: resident restarts, waits, the budget, owners and children when tasks are replaced,
// chained, swapped and deleted from inside their own calls.
#include "tests/vm/vm_fixture.h"

namespace pavo::test {
namespace {

// Yields until the next frame.
void Yield(PcodeBuilder& b) {
    // Sys leaves a result on the stack, so Drop takes it off again. Without the Drop, a loop that
    // yields would add one cell to its stack each frame.
    b.Sys(204, {-1, 1});
    b.Drop();
}

// Leaves the stack as it found it: one cell is loaded, incremented in place and stored back. The
// tests read the work cell to see how often a body ran.
void Count(PcodeBuilder& b, int32_t work) {
    b.LodWork(work);
    b.Opr(OPR_INC);
    b.StoWork(work);
}

// A program that counts frames in `work` for ever.
PcodeBuilder Counter(int32_t work) {
    PcodeBuilder b;
    b.BeginMain();
    Label loop = b.Here();
    Count(b, work);
    Yield(b);
    b.Jmp(loop);
    return b;
}

// An owner that starts a counting child at `child` in its first frame, then yields for ever.
PcodeBuilder Owner(int32_t child, int32_t work, uint32_t flags = TSK_ACTIVE) {
    PcodeBuilder b;
    // The label is made before it is bound, because the start call needs the address of code that
    // is emitted after the owner's loop.
    Label entry = b.NewLabel();
    b.BeginMain();
    b.Sys(200, {child, entry, int32_t(flags)});
    // Takes the result of the start call off the stack. Cell 100 is clear of the cells the tests
    // count in.
    b.StoWork(100);
    Label loop = b.Here();
    Yield(b);
    b.Jmp(loop);
    b.Bind(entry);
    // The child has its own BeginMain because it enters here directly. The owner cannot fall into
    // this code, since its loop jumps back for ever.
    b.BeginMain();
    Label again = b.Here();
    Count(b, work);
    Yield(b);
    b.Jmp(again);
    return b;
}

TEST_F(VmTest, ResidentMainBodyRestartsEveryFrame) {
    PcodeBuilder b;
    b.BeginMain(2);
    b.Lit(1);
    b.Sto(PcodeBuilder::Local(1));
    Count(b, 0);
    b.EndMain();
    // There is no loop or wait in the body: TSK_RESIDENT alone makes it run again, once per frame,
    // so three frames count to 3.
    ASSERT_TRUE(Start(1, b, TSK_ACTIVE | TSK_RESIDENT));
    Frames(3);
    EXPECT_EQ(CqTsk::WorkGet(0), 3);
    ASSERT_TRUE(Task(1));
    // The body stored to a local, yet the stack is back at its empty state after EndMain. Restarts
    // therefore do not pile up frames.
    EXPECT_EQ(Task(1)->Sp(), -1);
    EXPECT_EQ(Task(1)->Fp(), 0);
}

TEST_F(VmTest, ResidentChildRestartsFromItsEntry) {
    PcodeBuilder b;
    Label entry = b.NewLabel();
    b.BeginMain();
    b.Sys(200, {5, entry, int32_t(TSK_ACTIVE | TSK_RESIDENT)});
    // The owner has to stay alive by yielding, because a child is deleted together with its owner.
    Label loop = b.Here();
    Yield(b);
    b.Jmp(loop);
    b.Bind(entry);
    b.BeginMain();
    Count(b, 1);
    b.EndMain();
    ASSERT_TRUE(Start(1, b));
    Frames(3);
    // A count of 3 after three frames means that the child already ran in the frame that started
    // it.
    EXPECT_EQ(CqTsk::WorkGet(1), 3);
    ASSERT_TRUE(Task(5));
    // The restart goes to the child's entry, not to the start of the image it shares with task 1.
    // Stack cell 2 holds the same address.
    EXPECT_EQ(Task(5)->Pc(), b.AddressOf(entry));
    EXPECT_EQ(Task(5)->Stack()[2], b.AddressOf(entry));
}

TEST_F(VmTest, WaitLetsTicksPassAndRunsInTheLast) {
    PcodeBuilder b;
    b.BeginMain();
    Label loop = b.Here();
    Count(b, 0);
    // Frame 1 counts to 1 and sets the wait of 3. Frames 2 and 3 pass, and frame 4 counts to 2. A
    // wait of 1, as in Yield, runs again in the very next frame.
    b.Sys(204, {-1, 3});
    b.Drop();
    b.Jmp(loop);
    ASSERT_TRUE(Start(1, b));
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    Frames(2);
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 2) << "runs again in the third frame after the wait";
}

TEST_F(VmTest, NegativeWaitIsStopped) {
    PcodeBuilder b;
    b.BeginMain();
    Label loop = b.Here();
    Count(b, 0);
    // A wait of -5 acts like a wait of 1: the task neither hangs nor runs on in the same frame, so
    // three frames count to 3.
    b.Sys(204, {-1, -5});
    b.Drop();
    b.Jmp(loop);
    ASSERT_TRUE(Start(1, b));
    Frames(3);
    EXPECT_EQ(CqTsk::WorkGet(0), 3);
}

TEST_F(VmTest, WaitOfAnotherTaskAndPause) {
    ASSERT_TRUE(Start(3, Counter(0)));
    // The wait is set from outside before the first run: frame 1 uses up one tick and frame 2 runs
    // the task.
    table_.SetWait(3, 2);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    // Two paused frames leave the count at 1. Once the pause is lifted, the task goes on in the
    // next frame.
    table_.Pause(3, 1);
    Frames(2);
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    table_.Pause(3, 0);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 2);
}

TEST_F(VmTest, BudgetEndsTheTickAfterTenThousandCalls) {
    PcodeBuilder b;
    b.BeginMain();
    Label loop = b.Here();
    Count(b, 0);
    // Each pass makes one call and has no wait, so the budget alone ends the tick, after 10000
    // passes. The second frame reaches 20000 because the task resumes where it was stopped.
    b.Sys(0);
    b.Drop();
    b.Jmp(loop);
    ASSERT_TRUE(Start(1, b));
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 10000);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 20000);
}

TEST_F(VmTest, EmptyRowPausesOneFrame) {
    PcodeBuilder b;
    b.BeginMain();
    Label loop = b.Here();
    Count(b, 0);
    // The loop has no wait of its own. Call 100 must end the tick by itself, or the count would
    // run far past one per frame.
    b.Sys(100);
    b.Drop();
    b.Jmp(loop);
    ASSERT_TRUE(Start(1, b));
    Frames(3);
    EXPECT_EQ(CqTsk::WorkGet(0), 3);
}

TEST_F(VmTest, MissingProgramLeavesAnIdleTask) {
    // Start fails but leaves a task at the id with no flags set. Making that task active must
    // neither delete it nor show a message box.
    EXPECT_FALSE(table_.Start(4, "data\\nothing.bin", 0, TSK_ACTIVE));
    ASSERT_TRUE(table_.Exists(4));
    EXPECT_EQ(table_.GetFlags(4), 0u);
    table_.SetFlags(4, TSK_ACTIVE);
    Frames(2);
    EXPECT_TRUE(table_.Exists(4));
    EXPECT_TRUE(Reports().empty());
}

// Starts from task 3 owning child 5, both on one image, after one frame, so work cell 1 already
// holds 1 when a test body begins. A failed ASSERT in SetUp keeps the test body from running.
class OwnerTest : public VmTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(Start(3, Owner(5, 1), TSK_ACTIVE, "data\\prog07.bin"));
        Frames(1);
        ASSERT_TRUE(Task(5));
        ASSERT_EQ(Task(5)->Owner(), 3);
        ASSERT_EQ(Task(5)->Image(), Task(3)->Image());
        ASSERT_EQ(CqTsk::WorkGet(1), 1);
    }
};

TEST_F(OwnerTest, ChildGoesWithItsOwner) {
    table_.Delete(3);
    EXPECT_FALSE(table_.Exists(5));
}

TEST_F(OwnerTest, ReplacingTheOwnerDeletesItsChildren) {
    // Starting at an id in use replaces its task, and the children of the old task go with it.
    ASSERT_TRUE(Start(3, Counter(2)));
    EXPECT_FALSE(table_.Exists(5));
}

TEST_F(OwnerTest, DeletingAnotherOwnerLeavesTheChildren) {
    // Task 8 has no children. Deleting it must match children by their owner's id, so child 5 of
    // task 3 stays.
    ASSERT_TRUE(Start(8, Counter(2)));
    table_.Delete(8);
    EXPECT_TRUE(table_.Exists(3));
    EXPECT_TRUE(table_.Exists(5));
    table_.Delete(5);
    EXPECT_TRUE(table_.Exists(3)) << "a child frees no image and deletes no task";
}

TEST_F(OwnerTest, SwapKeepsTheOwnerLinks) {
    // Id 9 is empty, so this moves the owner. The child's link must follow from 3 to 9, or
    // deleting task 9 would leave the child behind.
    table_.Swap(3, 9);
    ASSERT_TRUE(Task(9));
    EXPECT_EQ(Task(9)->Id(), 9);
    EXPECT_EQ(Task(5)->Owner(), 9);
    Frames(1);
    // The child counted to 1 in SetUp and to 2 here, so it still runs on the shared image after
    // the move.
    EXPECT_EQ(CqTsk::WorkGet(1), 2);
    table_.Delete(9);
    EXPECT_FALSE(table_.Exists(5));
}

TEST_F(OwnerTest, SwapOfOwnerAndChild) {
    // Both ends of the link trade places: the image owner is now at 5 and its child at 3, so
    // deleting 5 takes 3 along.
    table_.Swap(3, 5);
    ASSERT_TRUE(Task(3) && Task(5));
    EXPECT_TRUE(Task(5)->OwnsImage());
    EXPECT_EQ(Task(3)->Owner(), 5);
    table_.Delete(5);
    EXPECT_FALSE(table_.Exists(3));
}

TEST_F(OwnerTest, ChildOfAChildIsLinkedToTheOwner) {
    // The owner asked for is 5, itself a child, yet the new task is linked to 3. Links stay one
    // level deep, and deleting 3 reaches task 6 directly.
    ASSERT_TRUE(table_.StartAt(6, 5, 0, 0));
    EXPECT_EQ(Task(6)->Owner(), 3);
    table_.Delete(3);
    EXPECT_FALSE(table_.Exists(6));
}

TEST_F(OwnerTest, StartAtAnEmptyOwnerFails) {
    EXPECT_FALSE(table_.StartAt(6, 50, 0, TSK_ACTIVE));
    EXPECT_EQ(table_.GetFlags(6), 0u);
}

TEST_F(VmTest, ChainDeletesTheChildrenAndRemembersTheProgram) {
    PcodeBuilder next;
    next.BeginMain();
    next.Lit(12);
    next.StoWork(2);
    Label loop = next.Here();
    Yield(next);
    next.Jmp(loop);
    // The file has to exist before the frame in which the chain call loads it.
    Write("data\\prog12.bin", next);

    PcodeBuilder b;
    Label entry = b.NewLabel(), name = b.String("data\\prog12.bin");
    b.BeginMain();
    b.Sys(200, {5, entry, int32_t(TSK_ACTIVE)});
    b.Drop();
    // Puts the chain into the second frame, so that the child can be seen alive after the first.
    Yield(b);
    b.Sys(201, {name, 0, int32_t(TSK_ACTIVE)});
    b.StoWork(3);  // never reached: the chain writes no result and runs nothing after
    b.Bind(entry);
    b.BeginMain();
    Label again = b.Here();
    Yield(b);
    b.Jmp(again);
    ASSERT_TRUE(Start(3, b, TSK_ACTIVE, "data\\prog07.bin"));
    // A marker: if the StoWork after the chain call ran, it would overwrite the -1.
    CqTsk::WorkSet(3, -1);
    Frames(1);
    EXPECT_TRUE(table_.Exists(5));
    Frames(1);
    EXPECT_FALSE(table_.Exists(5));
    ASSERT_TRUE(Task(3));
    EXPECT_TRUE(table_.IsNamed(3, "data\\prog12.bin", NUM_ANY));
    // The 7 is the number in prog07.bin, the program that made the chain call.
    EXPECT_EQ(Task(3)->GetParam(TSK_PARAM_PREVIOUS), 7);
    // The new program does not run in the frame of the chain. Its 12 appears one frame later.
    EXPECT_EQ(CqTsk::WorkGet(2), 0);
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(2), 12);
    EXPECT_EQ(CqTsk::WorkGet(3), -1);
}

TEST_F(VmTest, FailedChainEndsTheTask) {
    PcodeBuilder b;
    Label name = b.String("data\\missing.bin");
    b.BeginMain();
    // No such file is written. Unlike a failed Start, which leaves an idle task, a failed chain
    // removes the task that asked for it.
    b.Sys(201, {name, 0, int32_t(TSK_ACTIVE)});
    b.StoWork(3);
    b.EndMain();
    ASSERT_TRUE(Start(3, b));
    Frames(1);
    EXPECT_FALSE(table_.Exists(3));
}

TEST_F(VmTest, TaskEndsItself) {
    PcodeBuilder b;
    b.BeginMain();
    // The task deletes its own id in the middle of a call. The count after it must not run, so
    // work cell 0 stays 0.
    b.Sys(192, {3});
    Count(b, 0);
    Yield(b);
    ASSERT_TRUE(Start(3, b));
    Frames(1);
    EXPECT_FALSE(table_.Exists(3));
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
}

TEST_F(OwnerTest, ChildKillsItsOwner) {
    PcodeBuilder b;
    Label entry = b.NewLabel();
    b.BeginMain();
    b.Sys(200, {6, entry, int32_t(TSK_ACTIVE)});
    Label loop = b.Here();
    Yield(b);
    b.Jmp(loop);
    b.Bind(entry);
    b.BeginMain();
    // Deleting owner 2 also deletes task 6, whose call is still in progress. Work cell 9 shows
    // that nothing of task 6 runs after that call.
    b.Sys(192, {2});
    Count(b, 9);
    Yield(b);
    ASSERT_TRUE(Start(2, b));
    Frames(1);  // task 6 starts and kills task 2 and so itself
    EXPECT_FALSE(table_.Exists(2));
    EXPECT_FALSE(table_.Exists(6));
    EXPECT_EQ(CqTsk::WorkGet(9), 0);
    // The pair from SetUp has another owner and is untouched.
    EXPECT_TRUE(table_.Exists(3) && table_.Exists(5));
}

TEST_F(VmTest, TaskStartsAnotherProgramAtItsOwnId) {
    PcodeBuilder next;
    next.BeginMain();
    next.Lit(99);
    next.StoWork(4);
    next.EndMain();
    Write("data\\next.bin", next);
    PcodeBuilder b;
    Label name = b.String("data\\next.bin");
    b.BeginMain();
    // Id 3 is the caller's own, so the call replaces the task that is executing it.
    b.Sys(199, {3, name, 0, int32_t(TSK_ACTIVE)});
    Count(b, 0);
    Yield(b);
    ASSERT_TRUE(Start(3, b));
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(0), 0) << "the replaced task stops after its call";
    EXPECT_TRUE(table_.IsNamed(3, "data\\next.bin", NUM_ANY));
    Frames(1);
    EXPECT_EQ(CqTsk::WorkGet(4), 99);
}

TEST_F(OwnerTest, ChildStartsAProgramOverItsOwner) {
    PcodeBuilder b;
    Label entry = b.NewLabel(), name = b.String("data\\task7.bin");
    b.BeginMain();
    b.Sys(200, {6, entry, int32_t(TSK_ACTIVE)});
    Label loop = b.Here();
    Yield(b);
    b.Jmp(loop);
    b.Bind(entry);
    b.BeginMain();
    // Replacing owner 2 deletes its child 6, the caller, during the call. Task 2 then holds the
    // new program while the old child's count stays at 0.
    b.Sys(199, {2, name, 0, int32_t(TSK_ACTIVE)});
    Count(b, 9);
    Yield(b);
    Write("data\\task7.bin", Counter(8));
    ASSERT_TRUE(Start(2, b));
    Frames(1);
    EXPECT_FALSE(table_.Exists(6));
    EXPECT_TRUE(table_.IsNamed(2, "data\\task7.bin", NUM_ANY));
    EXPECT_EQ(CqTsk::WorkGet(9), 0);
}

TEST_F(VmTest, DispatchProtocol) {
    CqObjParam block{};
    EXPECT_EQ(table_.Dispatch(128, 1, &block), 0);
    EXPECT_EQ(table_.Dispatch(-1, 1, &block), 0);
    EXPECT_EQ(table_.Dispatch(3, OM_PAUSE, &block), 0) << "empty id";
    ASSERT_TRUE(Start(3, Counter(0)));
    // The result is 0 as for an empty id, so the deletion shows only in Exists.
    EXPECT_EQ(table_.Dispatch(3, 2, &block), 0) << "code 2 only deletes";
    EXPECT_FALSE(table_.Exists(3));
}

}  // namespace
}  // namespace pavo::test
