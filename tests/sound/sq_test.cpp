// The sound sequencer, the sequence table and the sound system calls.
#include <gtest/gtest.h>

#include <vector>

#include "sound/CqDSB.h"
#include "sound/CqSQ.h"
#include "sound/sndcall.h"
#include "tests/sound/sndfixture.h"
#include "tests/support/PcodeBuilder.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"
#include "vm/syscall.h"

namespace pavo::test {
namespace {

// Packs each step into 16 bytes in the order delay, command, a, b, the same four words a script
// lays out for the step rows. The casts keep the bits of signed operands, so a jump of -3 goes out
// as 0xFFFFFFFD.
Bytes Steps(const std::vector<SQStep>& steps) {
    Bytes out;
    for (const SQStep& s : steps) {
        PutU32(out, s.delay);
        PutU32(out, s.command);
        PutU32(out, static_cast<uint32_t>(s.a));
        PutU32(out, static_cast<uint32_t>(s.b));
    }
    return out;
}

// The tests that use it leave the range unset, which reads as -1 to -1. A command of 0 could not
// stand in for it, since a sequence idles on that and never moves on.
constexpr uint32_t kNothing = SQ_OP_DELETE;  // on an empty range: does nothing and moves on

// A facade with a wave archive: entry 0 is a short ramp, entries 1203 and 1204 voices.
class SqTest : public SoundTest {
protected:
    // The base set-up must come first, as it clears qgapp and makes the window. The archive goes
    // into the temporary directory, which is also the current one, so the tests open it by its
    // bare name.
    void SetUp() override {
        SoundTest::SetUp();
        ASSERT_TRUE(StartSound());
        ArcWriter arc;
        arc.AddWave(Pcm(Ramp(100)), 2, 22050, 16);
        // An entry's number is its place in the archive: 1202 missing entries after entry 0 put
        // the next two waves at 1203 and 1204.
        for (int i = 1; i < 1203; ++i) arc.AddMissing();
        arc.AddWave(Pcm(Ramp(30000)), 2, 22050, 16);
        arc.AddWave(Pcm(Ramp(30000)), 2, 22050, 16);
        arc.WriteTo(dir_ / "snd.arc");
    }
    CqSnd& Snd() { return *qgapp.pSnd; }
    // Null if the id holds no sequence. The table owns the object, so the pointer must not be kept
    // past a tick that may delete the sequence.
    CqSQ* Seq(int32_t id) { return dynamic_cast<CqSQ*>(Snd().GetSQTable()->Get(id)); }
    // The capacity must be greater than the number of steps, because a load that would leave no
    // empty step is refused as a whole. The load's outcome is not checked here.
    void Load(int32_t id, int32_t capacity, const std::vector<SQStep>& steps) {
        ASSERT_EQ(Snd().CreateSQ(id, capacity), 1);
        Bytes b = Steps(steps);
        Snd().LoadSQSteps(id, b.data(), static_cast<int32_t>(steps.size()));
    }
    // Runs the sequence's ticks alone and answers the position it was at before each tick
    // that ran a step.
    std::vector<int32_t> Run(CqSQ* q, int ticks) {
        std::vector<int32_t> ran;
        for (int i = 0; i < ticks; ++i) {
            // With a wait of 0 the coming tick runs a step. The position has to be read first,
            // because Step moves it.
            if (q->GetWait() == 0) ran.push_back(q->GetPosition());
            if (!q->Step()) break;
        }
        return ran;
    }
};

TEST_F(SqTest, PlayStepGivesTheFirstFreeIdOfTheRangeItsVoice) {
    Snd().SetSQFileName(3, "snd.arc");
    // In a play step a is the slot of the file name, here 3, and b the archive entry, here 1203.
    Load(0, 8, {{0, CATEGORY_VOICE | SQ_OP_PLAY, 3, 1203}});
    Snd().SetSQRange(0, 20, 23);
    ASSERT_TRUE(Snd().Open(20, "snd.arc", 0, CATEGORY_SER));  // 20 is taken
    Snd().UpdateSQs();
    EXPECT_TRUE(Snd().IsNamed(21, "snd.arc", 1203));
    EXPECT_TRUE(Snd().GetFlags(21) & SF_SND_PLAYING);
    EXPECT_EQ(qgapp.nVoiceNo, 1203);
    EXPECT_EQ(Seq(0)->GetPosition(), 1);
    for (int i = 0; i < 5; ++i) Snd().UpdateSQs();
    EXPECT_TRUE(Snd().SQExists(0));  // idles on the empty step
    EXPECT_EQ(Seq(0)->GetPosition(), 1);
}

// Sound 40 lies outside the range 20 to 20 but already holds entry 0, so the first step starts
// that one and takes its loop flag away. The second step needs a free id for entry 1204, and the
// only one, 20, holds entry 1203.
TEST_F(SqTest, EffectPlayStepPlaysTheLoadedEffectOnceAndFullRangesPlayNothing) {
    Snd().SetSQFileName(0, "snd.arc");
    ASSERT_TRUE(Snd().OpenStatic(40, "snd.arc", 0, CATEGORY_SER | SF_SND_LOOP));
    Load(0, 8, {{0, CATEGORY_SER | SQ_OP_PLAY, 0, 0}, {0, CATEGORY_BGM | SQ_OP_PLAY, 0, 1204}});
    Snd().SetSQRange(0, 20, 20);
    ASSERT_TRUE(Snd().OpenStatic(20, "snd.arc", 1203, CATEGORY_SER));
    Snd().UpdateSQs();
    EXPECT_EQ(Snd().GetFlags(40) & (SF_SND_PLAYING | SF_SND_LOOP), SF_SND_PLAYING);
    Snd().UpdateSQs();  // every id of the range is taken: nothing plays, the sequence moves on
    EXPECT_FALSE(Snd().IsNamed(20, "snd.arc", 1204));
    EXPECT_EQ(Seq(0)->GetPosition(), 2);
}

TEST_F(SqTest, TextCueRunsAtTheSecondTickAfterItsInsertionAndThenStays) {
    Snd().SetSQFileName(1, "snd.arc");
    ASSERT_EQ(Snd().CreateSQ(0, 16), 1);
    Snd().SetSQRange(0, 10, 13);
    for (int cue = 0; cue < 2; ++cue) {
        // Both steps have a delay of 1: the first tick after the insertion only counts it down and
        // the second plays. The stay step then holds the position until the next cue.
        Bytes b = Steps({{1, CATEGORY_VOICE | SQ_OP_PLAY, 1, 1203 + cue}, {1, SQ_OP_STAY, 0, 0}});
        Snd().InsertSQSteps(0, b.data(), 2);
        EXPECT_EQ(Seq(0)->GetWait(), 1);
        Snd().UpdateSQs();
        EXPECT_FALSE(Snd().Exists(10 + cue));
        Snd().UpdateSQs();
        EXPECT_TRUE(Snd().IsNamed(10 + cue, "snd.arc", 1203 + cue)) << cue;
        // More ticks than the stay step's delay needs, to show that the position no longer moves:
        // it rests at 1 after the first cue and at 2 after the second.
        for (int i = 0; i < 4; ++i) Snd().UpdateSQs();
        SQStep s{};
        Snd().GetSQStep(0, &s);
        EXPECT_EQ(s.command, SQ_OP_STAY);
        EXPECT_EQ(Seq(0)->GetPosition(), cue + 1);
    }
    // The second cue was written over the first one's stay step: play, play, stay.
    EXPECT_EQ(Seq(0)->GetStepAt(1).command, CATEGORY_VOICE | SQ_OP_PLAY);
    EXPECT_EQ(Seq(0)->GetStepAt(2).command, SQ_OP_STAY);
    EXPECT_EQ(Seq(0)->GetStepAt(3).command, 0u);
}

TEST_F(SqTest, WaitStepsHoldWhileTheirBitIsSetAndPassWithoutATarget) {
    ASSERT_TRUE(Snd().OpenStatic(5, "snd.arc", 0, CATEGORY_SER | SF_SND_VOLUME));
    Load(0, 8, {{0, CATEGORY_SER | SQ_OP_WAIT_PLAY, 0, 0}, {0, CATEGORY_VOICE | SQ_OP_WAIT_PLAY, 0, 0},
                {0, CATEGORY_SER | SQ_OP_WAIT_VOLUME, 0, 0}});
    Snd().SetSQRange(0, 0, 9);
    Snd().Play(5, nullptr, 0, CATEGORY_SER);
    Snd().UpdateSQs();
    Snd().UpdateSQs();
    EXPECT_EQ(Seq(0)->GetPosition(), 0);  // the effect plays
    // Entry 0 is 100 frames long, so this pull brings the effect to its end. The sounds are
    // updated before the sequence, whose wait step then finds nothing playing.
    Pull(100);
    Snd().UpdateSounds();
    Snd().UpdateSQs();
    EXPECT_EQ(Seq(0)->GetPosition(), 1);
    Snd().UpdateSQs();  // no voice in the range: on at once
    EXPECT_EQ(Seq(0)->GetPosition(), 2);
    for (int i = 0; i < 3; ++i) Snd().UpdateSQs();
    EXPECT_EQ(Seq(0)->GetPosition(), 2);  // volume control never clears 0x10
}

TEST_F(SqTest, FadeAndPauseStepsReachTheTargetInScriptUnits) {
    ASSERT_TRUE(Snd().Play(3, "snd.arc", 1203, CATEGORY_VOICE | SF_SND_PAN));
    // With no delays one step runs per tick: the volume fade starts at the first tick, the pan
    // fade at the second and the pause at the third. The sequence does not wait for a fade to
    // finish before it goes on.
    Load(0, 8, {{0, CATEGORY_VOICE | SQ_OP_FADE_VOLUME, 500, 2}, {0, CATEGORY_VOICE | SQ_OP_FADE_PAN, -1000, 1},
                {0, CATEGORY_VOICE | SQ_OP_PAUSE, 1, 0}});
    Snd().SetSQRange(0, 0, 9);
    Snd().Tick();
    Snd().Tick();
    EXPECT_EQ(Snd().GetVolume(3), 500);
    Snd().Tick();
    EXPECT_EQ(Snd().GetPan(3), -1000);
    EXPECT_TRUE(Snd().GetFlags(3) & SF_SND_PAUSED);
}

struct LoopCase {
    const char* name;
    std::vector<SQStep> steps;
    int ticks;
    // What Run must answer. The steps of these cases have no delay, so there is one position for
    // each tick.
    std::vector<int32_t> ran;
    int32_t lastIndex;  // the loop step, which becomes a stay step
};

class SqLoopTest : public SqTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(SqLoopTest, RunsAndTurnsIntoAStay) {
    const LoopCase& c = GetParam();
    Load(0, 16, c.steps);
    std::vector<int32_t> ran = Run(Seq(0), c.ticks);
    EXPECT_EQ(ran, c.ran);
    // The operation is in the low four bits of the command, so the mask leaves any other bits out
    // of the comparison.
    EXPECT_EQ(Seq(0)->GetStepAt(c.lastIndex).command & 0xF, SQ_OP_STAY);
    EXPECT_EQ(Seq(0)->GetLoopCounter(), 0);
}

// The loop step's a is the number of jumps and b the distance from the step itself: from 5 back to
// 2, twice. At its third run the count is used up and it becomes a stay step.
const std::vector<SQStep> kFiveThenLoop = {{0, kNothing, 0, 0}, {0, kNothing, 0, 0}, {0, kNothing, 0, 0},
                                           {0, kNothing, 0, 0}, {0, kNothing, 0, 0}, {0, SQ_OP_LOOP, 2, -3}};
// The loop step is at index 7 and goes back to step 0 whatever the length, once. The 18 ticks are
// eight for the first pass, eight for the second and two on the stay step it has become.
std::vector<SQStep> WholeLoop() {
    std::vector<SQStep> s(7, SQStep{0, kNothing, 0, 0});
    s.push_back({0, SQ_OP_LOOP_ALL, 1, 0});
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, SqLoopTest,
    ::testing::Values(LoopCase{"BackThree", kFiveThenLoop, 14, {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5}, 5},
                      LoopCase{"WholeSequence", WholeLoop(), 18,
                               {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqTest, LoopsWithoutACountRepeatUntilCleared) {
    // A count of 0 sets no limit, and -1 leads from step 1 back to step 0.
    Load(0, 8, {{0, kNothing, 0, 0}, {0, SQ_OP_LOOP, 0, -1}});
    EXPECT_EQ(Run(Seq(0), 8), (std::vector<int32_t>{0, 1, 0, 1, 0, 1, 0, 1}));
    Snd().ClearSQ(0);
    // A cleared sequence has the counter at -1, unlike the 0 that a used-up loop leaves.
    EXPECT_EQ(Seq(0)->GetLoopCounter(), -1);
    EXPECT_EQ(Seq(0)->GetStepAt(1).command, 0u);
}

TEST_F(SqTest, DelaysCountTicksBeforeAStepRuns) {
    // Ticks 1 and 2 count down the first delay and tick 3 runs step 0. Tick 4 counts down the
    // second delay, tick 5 runs step 1, and tick 6 idles on the empty step 2.
    Load(0, 8, {{2, kNothing, 0, 0}, {1, kNothing, 0, 0}});
    CqSQ* q = Seq(0);
    EXPECT_EQ(q->GetWait(), 2);
    std::vector<int32_t> positions;
    for (int i = 0; i < 6; ++i) {
        q->Step();
        positions.push_back(q->GetPosition());
    }
    // The first step runs at the third tick, the second two ticks later.
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 0, 1, 1, 2, 2}));
}

TEST_F(SqTest, TheEndAndRunningOffEitherEndDeleteTheSequence) {
    Load(0, 4, {{0, SQ_OP_END, 0, 0}});
    // The jump is made from step 1, so it aims at step 51 of a sequence of 4; the one below aims
    // at -49. Both take two ticks, one for the step before the loop.
    Load(1, 4, {{0, kNothing, 0, 0}, {0, SQ_OP_LOOP, 2, 50}});
    ASSERT_EQ(Snd().CreateSQ(2, 4), 1);
    Bytes far = Steps({{0, kNothing, 0, 0}, {0, SQ_OP_LOOP, 2, -50}});
    Snd().LoadSQSteps(2, far.data(), 2);
    Load(3, 4, {{0, SQ_OP_STAY, 0, 0}});
    Snd().UpdateSQs();
    EXPECT_FALSE(Snd().SQExists(0));
    Snd().UpdateSQs();
    EXPECT_FALSE(Snd().SQExists(1));  // jumped past its last step
    EXPECT_FALSE(Snd().SQExists(2));  // jumped before its first
    EXPECT_TRUE(Snd().SQExists(3));
}

TEST_F(SqTest, LoadAndInsertKeepAnEmptyStepAtTheEnd) {
    ASSERT_EQ(Snd().CreateSQ(0, 4), 1);
    Bytes four = Steps({{5, kNothing, 0, 0}, {0, kNothing, 0, 0}, {0, kNothing, 0, 0}, {0, kNothing, 0, 0}});
    Snd().LoadSQSteps(0, four.data(), 4);  // as many as the capacity: refused
    EXPECT_EQ(Seq(0)->GetStepAt(0).command, 0u);
    // Three steps are the most that a capacity of 4 takes, as the last must stay empty.
    Snd().LoadSQSteps(0, four.data(), 3);
    EXPECT_EQ(Seq(0)->GetWait(), 5);
    Bytes one = Steps({{7, SQ_OP_STAY, 0, 0}});
    Snd().InsertSQSteps(0, one.data(), 1);  // would fill the last step: refused
    EXPECT_EQ(Seq(0)->GetStepAt(3).command, 0u);
    // Loading no steps empties the sequence, so the insertion below lands on step 0 and its delay
    // of 7 becomes the wait.
    Snd().LoadSQSteps(0, nullptr, 0);
    EXPECT_EQ(Seq(0)->GetStepAt(0).command, 0u);
    Snd().InsertSQSteps(0, one.data(), 1);
    EXPECT_EQ(Seq(0)->GetWait(), 7);
    EXPECT_EQ(Seq(0)->GetStepAt(0).command, SQ_OP_STAY);
    EXPECT_EQ(Seq(0)->GetStepAt(1).command, 0u);  // a terminal step replaces the old one
}

TEST_F(SqTest, TableAndFacadeOperations) {
    EXPECT_EQ(Snd().GetSQTable()->Dispatch(7, 5, nullptr), 1);  // any create code makes a sequence
    EXPECT_TRUE(Snd().SQExists(7));
    // Id 7 is taken, so the search from 7 to 9 answers 8. A negative lower bound is turned down
    // with -1.
    EXPECT_EQ(Snd().FindFreeSQ(7, 9), 8);
    EXPECT_EQ(Snd().FindFreeSQ(-1, 9), -1);
    // Id 9 is empty, so the swap amounts to a move.
    Snd().SwapSQ(7, 9);
    EXPECT_TRUE(Snd().SQExists(9));
    int32_t low = 0, high = 0;
    Snd().GetSQRange(9, &low, &high);
    EXPECT_EQ(low, -1);
    EXPECT_EQ(high, -1);
    Snd().GetSQRange(100, &low, &high);  // no sequence
    EXPECT_EQ(low, -1);
    Snd().SetSQFileName(32, "x");
    EXPECT_EQ(CqSQ::GetFileName(32), nullptr);
    // Filled with other values beforehand, so that the zeros below can only come from the call for
    // a missing sequence.
    SQStep s{1, 2, 3, 4};
    Snd().GetSQStep(100, &s);
    EXPECT_EQ(s.command, 0u);
    EXPECT_EQ(s.delay, 0u);
}

TEST_F(SqTest, DeleteWithSoundsDeletesTheRangeFirst) {
    // One sound on each side of the range 10 to 12 shows that both bounds are included and nothing
    // beyond them is touched.
    for (int id = 9; id <= 13; ++id) ASSERT_TRUE(Snd().OpenStatic(id, "snd.arc", 0, CATEGORY_SER));
    ASSERT_EQ(Snd().CreateSQ(0, 4), 1);
    Snd().SetSQRange(0, 10, 12);
    Snd().DeleteSQ(0, 1);
    EXPECT_FALSE(Snd().SQExists(0));
    EXPECT_EQ(std::vector<bool>({Snd().Exists(9), Snd().Exists(10), Snd().Exists(11), Snd().Exists(12),
                                 Snd().Exists(13)}),
              std::vector<bool>({true, false, false, false, true}));
    ASSERT_EQ(Snd().CreateSQ(0, 4), 1);  // an unset range deletes nothing
    Snd().DeleteSQ(0, 1);
    EXPECT_TRUE(Snd().Exists(9));
}

TEST_F(SqTest, CapacityBelowOneGivesASequenceThatIdles) {
    EXPECT_EQ(Snd().CreateSQ(0, 0), 1);
    EXPECT_EQ(Reports(), (std::vector<std::string>{"memory allocate size error (in CqSQ::CqSQ)"}));
    // An end step would delete the sequence at its first tick, so its survival shows that the
    // insertion found no room.
    Bytes b = Steps({{0, SQ_OP_END, 0, 0}});
    Snd().InsertSQSteps(0, b.data(), 1);
    Snd().UpdateSQs();
    EXPECT_TRUE(Snd().SQExists(0));
}

// ---- system calls

int32_t Call(int32_t row, std::vector<int32_t> args, CqTsk* task = nullptr) {
    // Arguments a test leaves out are 0. A list may hold at most SYSCALL_ARGS values, as the copy
    // does not check its length.
    int32_t a[SYSCALL_ARGS] = {};
    std::copy(args.begin(), args.end(), a);
    // Starts at 0, so a handler that writes no result reads as 0.
    int32_t result = 0;
    SyscallHandler h = SyscallGet(row);
    EXPECT_NE(h, nullptr) << row;
    if (!h) return 0;
    EXPECT_EQ(h(task, a, &result), PCODE_GO) << row;
    return result;
}

TEST_F(SqTest, RowsWithoutAFacadeLeaveZeroOrMinusOne) {
    SndSyscallInstall();
    // The facade is only set aside: it must be put back for TearDown to delete it, and Snd() must
    // not be used until then.
    CqSnd* snd = qgapp.pSnd;
    qgapp.pSnd = nullptr;
    // Rows 226 and 243 look for a free id, where 0 would be a valid answer, so they report failure
    // with -1.
    for (int32_t row = 224; row <= 250; ++row) {
        EXPECT_EQ(Call(row, {1, 0, 0, CATEGORY_BGM}), (row == 226 || row == 243) ? -1 : 0) << row;
    }
    qgapp.pSnd = snd;
}

TEST_F(SqTest, RowsPassTheirArgumentsToTheFacade) {
    SndSyscallInstall();
    ASSERT_TRUE(Snd().OpenStatic(4, "snd.arc", 0, CATEGORY_SER | SF_SND_VOLUME));
    EXPECT_EQ(Call(225, {4}), 1);
    EXPECT_EQ(Call(226, {4, 10}), 5);
    // Asked before the sound plays, while its flags are still just those it was opened with.
    EXPECT_EQ(Call(229, {4}), static_cast<int32_t>(CATEGORY_SER | SF_SND_VOLUME));
    ASSERT_TRUE(Snd().Play(4, nullptr, 0, CATEGORY_SER | SF_SND_LOOP));
    Call(235, {4, 0, 700, 1, 0});
    Snd().Tick();
    EXPECT_EQ(Call(234, {4}), 700);
    // Sound 4 goes to id 6, where row 225 finds it and row 224 deletes it.
    Call(227, {4, 6});
    EXPECT_EQ(Call(225, {6}), 1);
    Call(224, {6});
    EXPECT_EQ(Call(225, {6}), 0);
    Call(245, {3, 8});
    EXPECT_EQ(Call(242, {3}), 1);
    // Sequence 3 was made two rows earlier, so the first free id from 3 to 5 is 4.
    EXPECT_EQ(Call(243, {3, 5}), 4);
    Call(247, {3, 20, 22});
    int32_t low = 0, high = 0;
    Snd().GetSQRange(3, &low, &high);
    EXPECT_EQ(high, 22);
    Call(241, {3});
    EXPECT_EQ(Call(242, {3}), 0);
}

TEST_F(SqTest, ScriptRowsTakeTheirNamesInEitherFormAndStepsInPlace) {
    SndSyscallInstall();
    CqTsk::StoreReset();
    CqTskTable tasks;
    tasks.Initialize(TASK_COUNT);
    PcodeBuilder b;
    Label shifted = b.Shifted("snd.arc"), plain = b.String("snd.arc");
    // One step in script memory: delay, command, a, b.
    Label steps = b.Words({0, static_cast<int32_t>(CATEGORY_SER | SQ_OP_WAIT_PLAY), 7, 8});
    b.BeginMain(4);
    b.SysToWork(232, {3, shifted, 0, static_cast<int32_t>(CATEGORY_BGM)}, 0);
    b.SysToWork(228, {3, plain, 0}, 1);
    b.SysToWork(231, {4, shifted, 0, static_cast<int32_t>(CATEGORY_SER)}, 2);
    b.SysToWork(250, {5, plain, 0, static_cast<int32_t>(CATEGORY_SER)}, 3);
    b.Sys(246, {2, shifted});
    b.Sys(245, {6, 8});
    b.Sys(248, {6, steps, 1});
    b.Sys(249, {6, 0x7ffffff0, 1});  // outside script memory: nothing is read
    // The script circles here instead of running off its end.
    Label loop = b.Here();
    b.Sys(204, {-1, 1});
    b.Drop();
    b.Jmp(loop);
    dir_.Write("data/task1.bin", b.Build());
    ASSERT_TRUE(tasks.Start(1, "data\\task1.bin", 0, TSK_ACTIVE));
    // One update is enough to run the rows above the loop, whose results are in work values 0 to
    // 3.
    tasks.UpdateAll();
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 1);
    EXPECT_EQ(CqTsk::WorkGet(2), 1);
    EXPECT_EQ(CqTsk::WorkGet(3), 1);
    EXPECT_TRUE(Snd().GetFlags(3) & SF_SND_PLAYING);
    EXPECT_STREQ(CqSQ::GetFileName(2), "snd.arc");
    SQStep st = Seq(6)->GetStepAt(0);
    EXPECT_EQ(st.command, CATEGORY_SER | SQ_OP_WAIT_PLAY);
    EXPECT_EQ(st.b, 8);
    // Still empty: row 248 was given a count of 1, and row 249 added nothing from its bad address.
    EXPECT_EQ(Seq(6)->GetStepAt(1).command, 0u);
    tasks.Release();
}

}  // namespace
}  // namespace pavo::test
