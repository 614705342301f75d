/*
 * Drives CqMjMatch one Step at a time and checks which phase and step are pending afterwards,
 * together with the table, scores and player actions that the step left behind. Tests either play
 * on from Start or jump to a step with Goto after setting up wall, turn and hands themselves. A
 * pause holds the machine until its flag is cleared, so nearly every advance goes through Next.
 * Later tests play whole computer games from a fixed seed and compare two runs, or write odd
 * values into the live state between steps.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

#include "tests/mahjong/match_fixture.h"

namespace pavo::test {
namespace {

TEST_F(MatchTest, StartPausesAfterPointsThenDealsToTheDealer) {
    m_.Start();
    EXPECT_EQ(m_.Step(), 1);
    // Word 0 is the phase, word 1 the step that runs next and word 2 the step that ran last, so 3
    // and 2 mean that step 2 is done and step 3 is waiting.
    const int32_t* s = m_.GetState(nullptr);
    EXPECT_EQ(s[0], MJ_PHASE_START_GAME);
    EXPECT_EQ(s[1], 3);
    EXPECT_EQ(s[2], 2);
    EXPECT_EQ(m_.Game()->Score()->GetPoints(2), 25000);
    EXPECT_TRUE(m_.GetRunFlags() & MJ_RUN_PAUSED);

    // Paused: nothing runs.
    EXPECT_EQ(m_.Step(), 1);
    EXPECT_EQ(StepNo(), 3);

    EXPECT_EQ(Next(), 1);
    EXPECT_EQ(Phase(), MJ_PHASE_START_HAND);
    EXPECT_EQ(StepNo(), 6);
    EXPECT_EQ(m_.GetState(nullptr)[2], 5);
    EXPECT_EQ(Concealed(0), 14);
    for (int s2 = 1; s2 < 4; ++s2) EXPECT_EQ(Concealed(s2), 13);
    // The dealer's 14 tiles and three hands of 13 make 53. With the dead wall of 14 also taken
    // off, 69 tiles are left to draw.
    EXPECT_EQ(m_.Game()->Table()->TilesLeft(), 136 - 14 - 53);

    EXPECT_EQ(Next(), 1);
    EXPECT_EQ(Phase(), MJ_PHASE_PLAY);
    EXPECT_EQ(StepNo(), 9);  // offers of the dealer's own draw built
}

TEST_F(MatchTest, PauseBitsStopAtTheirSteps) {
    m_.SetPauseMask(MJ_PAUSE_SEATING | MJ_PAUSE_DEALER | MJ_PAUSE_WALL | MJ_PAUSE_DICE | MJ_PAUSE_BREAK);
    m_.Start();
    std::vector<std::pair<int, int>> seen;
    for (int i = 0; i < 7; ++i) {
        m_.Step();
        seen.push_back({Phase(), StepNo()});
        Resume();
    }
    // Five of the seven stops come from the mask. The stops before step 3 of phase 0 and before
    // step 6 of phase 1 happen without any mask bit, as the test above shows.
    std::vector<std::pair<int, int>> want = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}, {1, 6}};
    EXPECT_EQ(seen, want);
}

// Four batches are expected for each seated player: 4 * 4 = 16 and 2 * 4 = 8.
struct BatchCase {
    int players;
    int batches;
};

class BatchDeal : public ::testing::TestWithParam<BatchCase> {};

// Dealing in batches gives every seat the tiles the deal at once gives.
TEST_P(BatchDeal, SameTilesAsAtOnce) {
    const BatchCase c = GetParam();
    auto deal = [&](bool batches, int* pauses) {
        // Each deal has its own match and the same seed, so both start from the same dice and wall
        // and only the pause mask differs.
        CqMjMatch m(0);
        MjRules r = UsualRules(c.players);
        m.SetRules(&r);
        m.SetPauseMask(batches ? MJ_PAUSE_DEAL_BATCHES : 0);
        crt::srand(777);
        m.Start();
        *pauses = 0;
        for (int i = 0; i < 100; ++i) {
            m.SetRunFlags(m.GetRunFlags() & ~MJ_RUN_PAUSED);
            m.Step();
            // Step 4 of phase 1 hands out one batch and then pauses, so seeing it as the last step
            // run counts one batch.
            if (m.GetState(nullptr)[0] == 1 && m.GetState(nullptr)[2] == 4) ++*pauses;
            if (m.GetState(nullptr)[0] == 1 && m.GetState(nullptr)[1] == 6) break;
        }
        // Multisets leave the order within a hand out of the comparison, and MjIdentity compares
        // the tiles without their flags.
        std::vector<std::multiset<int>> hands(4);
        for (int s = 0; s < 4; ++s)
            for (MjTile t : m.Game()->Table()->HandBlock(s)->concealed)
                if (t) hands[s].insert(MjIdentity(t));
        // The draw position goes in as a fifth set, so the two deals must also have used up the
        // same stretch of wall.
        hands.push_back({m.Game()->Table()->GetDrawPos()});
        return hands;
    };
    int p1, p2;
    auto once = deal(false, &p1);
    auto batched = deal(true, &p2);
    EXPECT_EQ(once, batched);
    EXPECT_EQ(p2, c.batches);
    EXPECT_EQ(once[0].size(), 14u);
}

INSTANTIATE_TEST_SUITE_P(Players, BatchDeal, ::testing::Values(BatchCase{4, 16}, BatchCase{2, 8}));

TEST_F(MatchTest, BreakFromTheDiceAndTheDealer) {
    m_.Start();
    Goto(MJ_PHASE_START_HAND, 2);
    // This points at the match's own dice. Writing them while step 2 is pending decides the break,
    // because the step that rolls them has been skipped.
    int32_t* dice = m_.Game()->Dice()->Get(nullptr);
    dice[0] = 3, dice[1] = 4;
    m_.Game()->Round()->SetDealer(0);
    m_.Game()->Table()->SetWall(nullptr);
    m_.SetPauseMask(MJ_PAUSE_BREAK);
    m_.Step();
    // With dealer 0 and a sum of 7, (1 - 7) mod 4 is 2, and 2 * (7 + 17 * 2) = 82.
    EXPECT_EQ(m_.Game()->Table()->GetBreak(), 82);
    EXPECT_EQ(m_.Game()->Table()->GetDoraIndicators(nullptr), 1);

    // Dice a script wrote out of range give the same break as their value mod 68.
    Goto(MJ_PHASE_START_HAND, 2);
    dice[0] = INT_MAX, dice[1] = INT_MAX;
    Next();
    // The sum of the two dice does not fit in 32 bits, so it is taken in 64. 4294967294 mod 68 is
    // 50, (1 - 50) mod 4 is 3, and 2 * (50 + 51) = 202, which is 66 on a wall of 136. Adding 4
    // before the last % is needed because C++ gives a negative remainder for a negative number.
    int64_t d = (int64_t(INT_MAX) * 2) % 68;
    EXPECT_EQ(m_.Game()->Table()->GetBreak(), (2 * (d + 17 * ((((1 - d) % 4) + 4) % 4))) % 136);
}

TEST_F(MatchTest, UnknownPhaseAndStepPause) {
    m_.Start();
    // With a phase or step it does not know, the machine pauses, still answers 1 and leaves the
    // state as it was, so a script can put in a valid one and go on.
    Goto(9, 0);
    EXPECT_EQ(m_.Step(), 1);
    EXPECT_TRUE(m_.GetRunFlags() & MJ_RUN_PAUSED);
    EXPECT_EQ(Phase(), 9);
    Goto(MJ_PHASE_PLAY, 21);
    EXPECT_EQ(Next(), 1);
    EXPECT_EQ(StepNo(), 21);
    Goto(MJ_PHASE_START_GAME, -3);
    EXPECT_EQ(Next(), 1);
    EXPECT_EQ(StepNo(), -3);
}

struct RonCase {
    const char* name;
    uint32_t actions[3];  // seats T+1, T+2, T+3
    uint32_t ruleBits;
    uint32_t abortRules;
    // The step pending after step 16. For a robbed kan 0 is read as 5, because play then goes on
    // with the kan and not with the next turn.
    int32_t next;
    int32_t turn;
    uint32_t after[3];
};

class DiscardResolution : public MatchTest, public ::testing::WithParamInterface<RonCase> {};

// Step 16 and step 4 share the ron rules; step 16 also gives calls their priority.
TEST_P(DiscardResolution, RonsAndCalls) {
    const RonCase& c = GetParam();
    for (int robbed = 0; robbed < 2; ++robbed) {
        MjRules r = UsualRules();
        // Both bits are cleared first, so a case allows several rons only if it names the rule
        // itself.
        r.ruleBits = (r.ruleBits & ~(MJ_RULE_DOUBLE_RON | MJ_RULE_TRIPLE_RON)) | c.ruleBits;
        r.abortRules = c.abortRules;
        m_.SetRules(&r);
        m_.Start();
        m_.Step();  // seating
        m_.Game()->Round()->SetTurn(1);
        bool onlyRons = true;
        for (int i = 0; i < 3; ++i) {
            // Seat 1 has the turn, so the three actions go to seats 2, 3 and 0, in the order in
            // which they are asked.
            m_.PlayerAtSeat((1 + 1 + i) & 3)->SetAction(c.actions[i]);
            onlyRons = onlyRons && (c.actions[i] == MJ_ACT_RON || c.actions[i] == 0);
        }
        // A tile added to a kan can be taken by a ron but not called, so cases with calls run only
        // for the discard.
        if (robbed && !onlyRons) continue;
        Goto(MJ_PHASE_PLAY, robbed ? 4 : 16);
        // Start and one Step stop before the wall is built, so wall and break are set by hand
        // here.
        m_.Game()->Table()->SetWall(nullptr);
        m_.Game()->Table()->SetBreak(0);
        Next();
        int32_t want = c.next;
        if (robbed && want == 0) want = 5;
        EXPECT_EQ(StepNo(), want) << c.name << (robbed ? " (robbed kan)" : "");
        if (want != 0 && want != 5) {
            EXPECT_EQ(m_.Game()->Round()->GetTurn(), c.turn) << c.name;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m_.PlayerAtSeat((2 + i) & 3)->GetAction(), c.after[i]) << c.name << " seat " << i;
        if (want == 20) {
            // An abort has no single winner, so the same result goes into the record of all four
            // seats.
            for (int s = 0; s < 4; ++s) EXPECT_EQ(m_.PlayerAtSeat(s)->GetWinRecord(nullptr)->result, 18);
        }
    }
}

constexpr uint32_t R = MJ_ACT_RON, P = MJ_ACT_PON, C = MJ_ACT_CHI, K = MJ_ACT_OPEN_KAN;

// Where several rons are not allowed, the seat nearest after the discarder wins and the others are
// set back to 0. With rons from seats 2 and 0 on seat 1's discard, seat 2 wins. Three rons under
// the double rule also end with one winner, not two. The last case still has two bits set, and a
// ron counts only when it is the whole action word.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscardResolution,
    ::testing::Values(
        RonCase{"single ron", {0, R, 0}, 0, 0, 18, 3, {0, R, 0}},
        RonCase{"double ron refused", {R, 0, R}, 0, 0, 18, 2, {R, 0, 0}},
        RonCase{"double ron", {R, 0, R}, MJ_RULE_DOUBLE_RON, 0, 18, 2, {R, 0, R}},
        RonCase{"triple ron refused", {R, R, R}, MJ_RULE_DOUBLE_RON, 0, 18, 2, {R, 0, 0}},
        RonCase{"triple ron", {R, R, R}, MJ_RULE_TRIPLE_RON, 0, 18, 2, {R, R, R}},
        RonCase{"triple-ron abort", {R, R, R}, MJ_RULE_TRIPLE_RON, MJ_ABORT_TRIPLE_RON, 20, 1, {R, R, R}},
        RonCase{"pon beats chi", {C, 0, P}, 0, 0, 10, 0, {C, 0, P}},
        RonCase{"open kan first", {0, K, P}, 0, 0, 6, 3, {0, K, P}},
        RonCase{"chi", {C, 0, 0}, 0, 0, 11, 2, {C, 0, 0}},
        RonCase{"an unresolved set is no ron", {R | P, 0, 0}, 0, 0, 0, 1, {R | P, 0, 0}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so spaces and
        // hyphens are replaced. The cast is needed because isalnum must not be given a negative
        // char.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Seat hands for the kan tests: kinds at copies 0, 1, ... taken out of a fresh wall.
class KanTest : public MatchTest {
protected:
    KanTest() {
        m_.Start();
        m_.Step();  // seating, dealer 0, points
        CqMjTable* t = m_.Game()->Table();
        t->SetWall(nullptr);
        t->SetBreak(40);
        t->RevealDora(-1);
        m_.Game()->Round()->SetTurn(0);
    }
    void Put(int seat, std::initializer_list<int> kinds, std::initializer_list<int> meld = {}) {
        // Words 0 to 15 are the concealed tiles and the melds start at word 16. The block starts
        // as zeros, so each Put replaces everything the seat held before.
        MjTile block[MJ_HAND_WORDS] = {};
        int i = 0;
        for (int k : kinds) block[i++] = Take(k);
        i = 0;
        for (int k : meld) block[16 + i++] = Take(k);
        m_.Game()->Table()->SetHand(seat, block);
    }
    MjTile Take(int kind) {
        // From the break upwards, so that the dead wall below it is the last to give tiles.
        MjTile* wall = m_.Game()->Table()->GetWall(nullptr);
        for (int i = 0; i < MJ_TILES; ++i) {
            int w = (40 + i) % MJ_TILES;
            // The shown indicator is passed over because it has to stay on the wall. A slot that
            // was taken becomes 0, so no copy can be handed out twice.
            if (wall[w] && MjKind(wall[w]) == kind && !(wall[w] & MJ_TILE_DORA_SHOWN)) {
                MjTile t = wall[w] & 0xff;
                wall[w] = 0;
                return t;
            }
        }
        ADD_FAILURE() << "no " << kind << " left";
        return 0;
    }
    // Replaces the whole set of offers with one chosen action, as a player's answer does. The
    // parameter picks among its options, such as which kan to make.
    void Choose(int seat, uint32_t action, int32_t param = 0) {
        m_.PlayerAtSeat(seat)->SetAction(action);
        m_.PlayerAtSeat(seat)->SetParam(param);
    }
};

TEST_F(KanTest, ClosedKanDrawsAReplacementAndTurnsADora) {
    Put(0, {5, 5, 5, 5, 17, 18, 19, 20, 21, 22, 33, 34, 35, 49});
    Goto(MJ_PHASE_PLAY, 7);
    // Goto skips the draw, so the last of the 14 tiles is presented as the one the seat has just
    // drawn. Step 7 builds the offers for it.
    m_.PlayerAtSeat(0)->SetTurnContext(0, int32_t(m_.Game()->Table()->HandBlock(0)->concealed[13] | MJ_TILE_SELF));
    int left = m_.Game()->Table()->TilesLeft();
    Next();
    ASSERT_EQ(StepNo(), 9);
    ASSERT_TRUE(m_.PlayerAtSeat(0)->GetAction() & MJ_ACT_CLOSED_KAN);
    Choose(0, MJ_ACT_CLOSED_KAN, 0);
    Next();
    EXPECT_EQ(StepNo(), 1);
    Next();
    EXPECT_EQ(StepNo(), 8);
    const MjHandBlock* h = m_.Game()->Table()->HandBlock(0);
    EXPECT_EQ(MjKind(h->melds[0][0]), 5);
    EXPECT_TRUE(h->melds[0][0] & MJ_TILE_FACE_DOWN);
    EXPECT_TRUE(h->melds[0][3] & MJ_TILE_FACE_DOWN);
    // Four tiles go into the meld and one replacement comes in: 14 - 4 + 1 = 11.
    EXPECT_EQ(Concealed(0), 11);
    // One indicator was turned in the fixture and the kan turns the second.
    EXPECT_EQ(m_.Game()->Table()->GetDoraIndicators(nullptr), 2);
    EXPECT_EQ(m_.Game()->Table()->TilesLeft(), left - 1);
    EXPECT_EQ(g_mjTurn.tile & 0x300, 0x300u);  // the replacement tile
    Next();
    EXPECT_EQ(StepNo(), 9);
}

// An added kan robbed by a ron goes through steps 2, 3, 4 and 18 and is paid at the end of the hand.
TEST_F(KanTest, RobbedAddedKan) {
    Put(0, {5, 17, 18, 19, 20, 21, 22, 33, 34, 35, 49}, {});
    // This points into the table's own hand block, so the later checks on meld[3] see what the
    // match wrote there. The meld is filled after Put, which would have cleared it.
    MjTile* meld = m_.Game()->Table()->HandBlock(0)->melds[0];
    meld[0] = Take(5) | MJ_TILE_SIDEWAYS, meld[1] = Take(5), meld[2] = Take(5);
    Put(1, {55});  // one discard first, so that the win is no first-turn yakuman
    m_.Game()->Table()->Discard(1, m_.Game()->Table()->HandBlock(1)->concealed[0]);
    // Kinds 3 and 4 wait for the 5 that seat 0 is about to add to its pon.
    Put(1, {3, 4, 17, 18, 19, 20, 21, 22, 23, 24, 25, 33, 33});
    Goto(MJ_PHASE_PLAY, 7);
    m_.PlayerAtSeat(0)->SetTurnContext(0, int32_t(m_.Game()->Table()->HandBlock(0)->concealed[10] | MJ_TILE_SELF));
    Next();
    ASSERT_TRUE(m_.PlayerAtSeat(0)->GetAction() & MJ_ACT_ADDED_KAN);
    Choose(0, MJ_ACT_ADDED_KAN, 0);
    Next();
    EXPECT_EQ(StepNo(), 2);
    Next();  // the added kan
    EXPECT_EQ(StepNo(), 3);
    EXPECT_TRUE(meld[3] & MJ_TILE_ADDED_KAN);
    Next();  // offers to rob it
    EXPECT_EQ(StepNo(), 4);
    ASSERT_EQ(m_.PlayerAtSeat(1)->GetAction(), MJ_ACT_RON);
    Next();
    EXPECT_EQ(StepNo(), 18);
    EXPECT_EQ(m_.Game()->Round()->GetTurn(), 1);
    Next();
    EXPECT_EQ(StepNo(), 19);
    const MjWinRecord* rec = m_.PlayerAtSeat(1)->GetWinRecord(nullptr);
    bool robbed = false;
    for (int i = 0; i < rec->yakuCount; ++i) robbed = robbed || rec->yaku[i][0] == 20;
    EXPECT_TRUE(robbed);
    EXPECT_EQ(meld[3], 0u);  // the robbed tile left the meld
    Next();
    EXPECT_EQ(Phase(), MJ_PHASE_END_HAND);
    Next();  // payment
    EXPECT_GT(m_.Game()->Score()->GetPoints(1), 25000);
    EXPECT_LT(m_.Game()->Score()->GetPoints(0), 25000);
    // Points only move between the seats, so the sum stays at four times 25000.
    EXPECT_EQ(TotalPoints(), 100000);
}

TEST_F(MatchTest, LastDealerOfTheLastRoundEndsTheGame) {
    m_.Start();
    m_.Step();
    m_.Game()->Round()->SetFirstDealer(0);
    // With one wind round and seat 0 as first dealer, seat 3 is the fourth and last to deal.
    m_.Game()->Round()->SetDealer(3);
    for (int s = 0; s < 4; ++s) m_.PlayerAtSeat(s)->SetWinRecord(nullptr);
    Goto(MJ_PHASE_END_HAND, 3);
    Next();
    EXPECT_TRUE(m_.GetRunFlags() & MJ_RUN_GAME_OVER);
    Next();
    EXPECT_EQ(Phase(), MJ_PHASE_END_GAME);
    EXPECT_EQ(Next(), 1);
    EXPECT_EQ(Next(), 0);
    EXPECT_FALSE(m_.GetRunFlags() & MJ_RUN_RUNNING);
    // Once the game is over, Step keeps answering 0 even when nobody clears the pause.
    EXPECT_EQ(m_.Step(), 0);
}

TEST_F(MatchTest, TwoPlayerSeating) {
    MjRules r = UsualRules(2);
    m_.SetRules(&r);
    m_.SetSeating(nullptr);
    // By default two players sit opposite each other, at seats 0 and 2.
    EXPECT_NE(m_.PlayerAtSeat(0), nullptr);
    EXPECT_EQ(m_.PlayerAtSeat(1), nullptr);
    EXPECT_NE(m_.PlayerAtSeat(2), nullptr);
    EXPECT_EQ(m_.PlayerAtSeat(3), nullptr);
    // The index is the seat and the value is the player, with -1 for an empty seat. Player 3
    // therefore goes to seat 0 and player 0 to seat 3, and playerToSeat holds the same relation
    // the other way round.
    const int32_t words[4] = {3, -1, 9, 0};
    m_.SetSeating(words);
    EXPECT_EQ(m_.PlayerAtSeat(0), m_.Player(3));
    EXPECT_EQ(m_.PlayerAtSeat(2), nullptr);  // player 9 does not exist
    EXPECT_EQ(m_.PlayerAtSeat(3), m_.Player(0));
    EXPECT_EQ(m_.Context()->playerToSeat[3], 0);
}

struct GameCase {
    int players;
    uint8_t stack;
};

class ComputerGame : public ::testing::TestWithParam<GameCase> {};

// A whole game between computer players keeps every point and replays draw for draw.
TEST_P(ComputerGame, KeepsPointsAndReplays) {
    const GameCase c = GetParam();
    auto play = [&](uint32_t seed, int32_t* hands) {
        CqMjMatch m(0);
        MjRules r = UsualRules(c.players);
        m.SetRules(&r);
        MjPlayerSettings s = CpuSettings(80);
        MjSetSettingsByte(&s, MJ_STACK_CHANCE, c.stack);
        MjSetSettingsByte(&s, MJ_STACK_CLASS, 5);
        MjSetSettingsByte(&s, MJ_STACK_FREE, 4);
        for (int n = 0; n < 4; ++n) m.SetPlayerSettings(n, &s);
        crt::srand(seed);
        m.Start();
        *hands = 0;
        for (int i = 0; i < 100000; ++i) {
            m.SetRunFlags(m.GetRunFlags() & ~MJ_RUN_PAUSED);
            if (!m.Step()) break;
            if (m.GetState(nullptr)[0] == 3 && m.GetState(nullptr)[1] == 4) ++*hands;
        }
        // The loop also ends at its limit, so this check shows that the game itself came to an
        // end.
        EXPECT_FALSE(m.GetRunFlags() & MJ_RUN_RUNNING);
        EXPECT_EQ(m.Game()->Score()->Total(), 100000);  // empty seats keep their start points
        std::vector<int32_t> out(MJ_SCORE_WORDS);
        m.Game()->Score()->GetScoreBlock(out.data());
        // The next random number is compared too. Two runs with equal scores that had drawn a
        // different number of times would almost surely differ here.
        out.push_back(crt::rand());
        return out;
    };
    int32_t h1, h2;
    auto a = play(4242, &h1);
    auto b = play(4242, &h2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(h1, h2);
    // In one wind round each seated player deals at least once, so an unstacked game has no fewer
    // hands than players.
    EXPECT_GE(h1, c.stack ? 1 : c.players);  // stacked hands may bust a seat early
}

INSTANTIATE_TEST_SUITE_P(Games, ComputerGame,
                         ::testing::Values(GameCase{4, 0}, GameCase{4, 60}, GameCase{2, 0}, GameCase{2, 60}));

// Whatever a script or a peer writes between steps, the machine keeps to its arrays.
TEST(MatchHostile, WritesBetweenStepsStayInBounds) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        CqMjMatch m(0);
        // Seeds divisible by 3 play with two seats and those divisible by 4 without a dead wall,
        // so seed 12 covers both at once.
        MjRules r = UsualRules(seed % 3 == 0 ? 2 : 4);
        if (seed % 4 == 0) r.deadWall = 0;
        m.SetRules(&r);
        MjPlayerSettings s = CpuSettings(70);
        s.flags |= MJ_CPU_READ_WALL | MJ_CPU_READ_LATE | MJ_CPU_READ_WAITS;
        MjSetSettingsByte(&s, MJ_STACK_CHANCE, 50);
        MjSetSettingsByte(&s, MJ_STACK_CLASS, uint8_t(seed));
        MjSetSettingsByte(&s, MJ_STACK_FREE, uint8_t(seed % 16));
        for (int n = 0; n < 4; ++n) m.SetPlayerSettings(n, &s);
        crt::srand(seed);
        m.Start();
        // The odd values come from a small xorshift generator of their own, so choosing them does
        // not use up the match's random numbers. It must not start at 0, where it would stay, and
        // an odd factor times a seed from 1 to 12 is never 0 in 32 bits.
        uint32_t x = seed * 2654435761u;
        auto next = [&]() {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            return x;
        };
        // Mixes four ranges: any 32-bit value, small numbers from -8 to 31, and the three values
        // next to each end of int32_t, where adding or negating would overflow.
        auto wild = [&]() -> int32_t {
            switch (next() % 4) {
            case 0: return int32_t(next());
            case 1: return int32_t(next() % 40) - 8;
            case 2: return INT_MIN + int32_t(next() % 3);
            default: return INT_MAX - int32_t(next() % 3);
            }
        };
        for (int i = 0; i < 3000; ++i) {
            m.SetRunFlags(m.GetRunFlags() & ~MJ_RUN_PAUSED);
            int32_t v = m.Step();
            // After such writes no score or hand can be predicted, so the test asks only that Step
            // returns and answers 0 or 1.
            ASSERT_TRUE(v == 0 || v == 1);
            if (!v) break;
            // About one step in five is followed by a write, which lets the machine act on the
            // last one before the next arrives.
            if (next() % 5) continue;
            CqMjTable* t = m.Game()->Table();
            int32_t seat = int32_t(next() % 4);
            switch (next() % 9) {
            case 0:
                // With two players half of the seats are empty and PlayerAtSeat gives null, so the
                // pointer is checked before use.
                if (CqMjPlayer* p = m.PlayerAtSeat(seat)) p->SetParam(wild());
                break;
            case 1:
                if (CqMjPlayer* p = m.PlayerAtSeat(seat)) p->SetAction(uint32_t(wild()));
                break;
            // The test keeps its own indexes in range in this and the following cases; only the
            // stored values are wild.
            case 2: t->HandBlock(seat)->concealed[next() % 16] = MjTile(wild()); break;
            case 3: t->HandBlock(seat)->melds[next() % 4][next() % 4] = MjTile(wild()); break;
            case 4: t->GetWall(nullptr)[next() % 136] = MjTile(wild()); break;
            case 5: {
                int32_t* d = m.Game()->Dice()->Get(nullptr);
                d[0] = wild(), d[1] = wild();
                break;
            }
            case 6: {
                // Phases run from 0 to 5 and steps from -1 to 21, which takes in some that the
                // machine does not know. The last two words are wild.
                int32_t st[4] = {int32_t(next() % 6), int32_t(next() % 23) - 1, wild(), wild()};
                m.SetState(st);
                break;
            }
            case 7: t->GetDiscards(seat, nullptr)[next() % 64] = MjTile(wild()); break;
            // Keeps phase and step and changes the seat word alone, so a wild seat meets a step
            // that was really due.
            default: {
                int32_t st[4];
                m.GetState(st);
                st[3] = wild();
                m.SetState(st);
                break;
            }
            }
        }
    }
}

}  // namespace
}  // namespace pavo::test
