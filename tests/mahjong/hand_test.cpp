// Decomposition, waits, offers and their refusals.
#include <vector>

#include "tests/mahjong/mjfixture.h"

namespace {

// Turns a text such as "11m" into a zero-filled hand of MJ_HAND_SLOTS words: 1, 1, 0, 0 and so on.
// The zeros are empty slots, which is why callers can pass 16 as the length for a hand of 14
// tiles.
std::vector<MjTile> Tiles(const char* text) {
    std::vector<MjTile> out(MJ_HAND_SLOTS, 0);
    int i = 0;
    for (int k : MjKinds(text)) out[i++] = MjTile(k);
    return out;
}

TEST(MjDecompose, EveryReadingOfTwoOfEachOneToSeven) {
    std::vector<MjWinRecord> r(MJ_MAX_DECOMPOSITIONS);
    int32_t count = 0;
    EXPECT_EQ(CqMjPlayer::Decompose(Tiles("11223344556677m").data(), 16, r.data(), &count, false), 4);
    EXPECT_EQ(count, 4);
    // Taking out a pair leaves four runs in three ways: 11 with 234 234 567 567, 44 with 123 123
    // 567 567, and 77 with 123 123 456 456. The records come in rising order of the pair, which
    // sits in sets[0], and the seven-pairs reading is last.
    const int pairs[3] = {1, 4, 7};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(r[i].form, MJ_FORM_SETS);
        EXPECT_EQ(r[i].setCount, 5);
        EXPECT_EQ(r[i].sets[0][0], MJ_SET_PAIR);
        EXPECT_EQ(r[i].sets[0][1], pairs[i]);
        for (int s = 1; s < 5; s++) EXPECT_EQ(r[i].sets[s][0], MJ_SET_RUN);
    }
    EXPECT_EQ(r[3].form, MJ_FORM_SEVEN_PAIRS);
    EXPECT_EQ(r[3].setCount, 7);
}

// 111m as a set leaves one 1m over, so no reading in sets exists. Seven pairs need seven different
// kinds, and 1m 2p 3p 5p 6p 7s are only six.
TEST(MjDecompose, FourOfAKindIsNotTwoPairs) {
    std::vector<MjWinRecord> r(MJ_MAX_DECOMPOSITIONS);
    int32_t count = 0;
    CqMjPlayer::Decompose(Tiles("1111m22335566p77s").data(), 16, r.data(), &count, false);
    EXPECT_EQ(count, 0);
}

TEST(MjDecompose, RunsBeforeTripletsOnTheLowestTile) {
    std::vector<MjWinRecord> r(MJ_MAX_DECOMPOSITIONS);
    int32_t count = 0;
    CqMjPlayer::Decompose(Tiles("111222333m456p77s").data(), 16, r.data(), &count, false);
    ASSERT_EQ(count, 2);
    // sets[0] is the pair 77s, so sets[1] is the first set taken: 123m in the first record, 111m
    // in the second. Changing the search order would swap the records while the count stayed 2.
    EXPECT_EQ(r[0].sets[1][0], MJ_SET_RUN);
    EXPECT_EQ(r[1].sets[1][0], MJ_SET_TRIPLET);
}

TEST(MjDecompose, ThirteenFormWithASimpleOnlyInTheRelaxedSearch) {
    std::vector<MjWinRecord> r(MJ_MAX_DECOMPOSITIONS);
    int32_t count = 0;
    CqMjPlayer::Decompose(Tiles("147m258p369s11234z").data(), 16, r.data(), &count, true);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(r[0].form, MJ_FORM_THIRTEEN);
    // One pair and twelve singles: 11z, the other three honours and nine suit tiles that lie three
    // apart within their suit.
    EXPECT_EQ(r[0].setCount, 13);
    EXPECT_EQ(r[0].sets[0][0], MJ_SET_PAIR);
    EXPECT_EQ(r[0].sets[1][0], MJ_SET_SINGLE);
    // count still holds 1 from the call before, so the 0 also shows that Decompose writes it when
    // it finds nothing.
    CqMjPlayer::Decompose(Tiles("147m258p369s11234z").data(), 16, r.data(), &count, false);
    EXPECT_EQ(count, 0);
    CqMjPlayer::Decompose(Tiles("19m19p19s11234567z").data(), 16, r.data(), &count, false);
    EXPECT_EQ(count, 1);
    CqMjPlayer::Decompose(Tiles("135m258p369s11234z").data(), 16, r.data(), &count, true);
    EXPECT_EQ(count, 0);  // 1m and 3m are too close
}

TEST(MjDecompose, StaysInsideItsRecordArray) {
    // A hand with many readings, and words that are no tiles.
    std::vector<MjWinRecord> r(MJ_MAX_DECOMPOSITIONS);
    int32_t count = 0;
    // These tiles read as 111 222 333 444 55, as 123 123 123 444 55 and as 111 234 234 234 55,
    // among others, so the search has several records to write.
    CqMjPlayer::Decompose(Tiles("11122233344455m").data(), 16, r.data(), &count, true);
    EXPECT_GT(count, 1);
    EXPECT_LE(count, MJ_MAX_DECOMPOSITIONS);
    std::vector<MjTile> junk = Tiles("11m");
    junk[2] = 0x0a;  // kind 10 is a gap
    junk[3] = 0x0a;
    CqMjPlayer::Decompose(junk.data(), 16, r.data(), &count, true);
    EXPECT_EQ(count, 0);
    // The length is far more than a hand holds, so Decompose has to limit it by itself. No result
    // is checked here; the call only has to come back.
    CqMjPlayer::Decompose(junk.data(), 1000, r.data(), &count, true);
}

class WaitTest : public MjTableTest {};

TEST_F(WaitTest, NineGatesWaitsOnAllNine) {
    SetHand(1, "1112345678999m");
    players[1]->SetTurnContext(0, 0);
    int32_t waits[16];
    EXPECT_TRUE(players[1]->FindWaits(nullptr, 0, waits));
    // Waits are listed in rising order and a 0 ends the list. With 5m, for example, the hand reads
    // 111 234 55 678 999.
    for (int v = 1; v <= 9; v++) EXPECT_EQ(waits[v - 1], v);
    EXPECT_EQ(waits[9], 0);
}

TEST_F(WaitTest, NoWaitOnAKindHeldFourTimes) {
    // Only a fifth 1m would complete the hand.
    SetHand(1, "1111m234p567s999s");
    players[1]->SetTurnContext(0, 0);
    int32_t waits[16];
    // With 111m as a set, the last 1m is alone and would need another 1m as its pair. All four are
    // in the hand, so the answer is false and the list is empty.
    EXPECT_FALSE(players[1]->FindWaits(nullptr, 0, waits));
    EXPECT_EQ(waits[0], 0);
}

// ---- offers ------------------------------------------------------------------------------------

class OfferTest : public MjTableTest {
protected:
    // Seat 0 deals, so seat 1 is paid as a non-dealer in these tests. The wall holds a single
    // kind, which keeps the dora indicators the same in every run; a test that wants a certain
    // dora writes its own indicator.
    void SetUp() override {
        Round()->SetDealer(0);
        Round()->SetFirstDealer(0);
        MjTile wall[MJ_TILES];
        for (int i = 0; i < MJ_TILES; i++) wall[i] = MJ_TILE_FACE_DOWN | MjTile(MjK("9s"));
        Table()->SetWall(wall);
        Table()->SetBreak(0);
    }
    // Seat 1 holds the hand and updates its waits, as after its own discard.
    void Hold(const char* hand, const char* melds = "") {
        // The order matters: UpdateWaits works on the hand just set and on a turn context with no
        // tile in it.
        SetHand(1, hand, melds);
        players[1]->SetTurnContext(1, 0);
        players[1]->UpdateWaits(nullptr);
    }
    // Seat `from` discards the kind; seat 1 is asked.
    uint32_t Offer(int from, const char* kind) {
        // The discard really goes into the row and stays there, so a second Offer in the same test
        // sees the first one as a tile that seat 1 let pass.
        DiscardBy(from, MjK(kind));
        Round()->SetTurn(from);
        const MjTile* row = Table()->GetDiscards(from, nullptr);
        // The tile is read back from the row so that seat 1 is asked about the very copy lying on
        // the table. The mask keeps the tile's low byte and drops the flag bits above it.
        MjTile t = row[Table()->GetDiscardCount(from) - 1] & 0xff;
        players[1]->SetTurnContext(from, int32_t(t));
        return players[1]->BuildOffers(MJ_SIT_DISCARD);
    }
    uint32_t Draw(const char* kind, MjTile flags = 0) {
        MjTile t = NewTile(MjK(kind));
        Table()->AddToHand(1, t);
        // The tile joins the hand before the offers are built, and MJ_TILE_SELF marks it as drawn
        // by the seat itself and not discarded by another.
        players[1]->SetTurnContext(1, int32_t(t | MJ_TILE_SELF | flags));
        return players[1]->BuildOffers(MJ_SIT_OWN_DRAW);
    }
};

TEST_F(OfferTest, RonOnATwoSidedWait) {
    Hold("23m456p789s234s55s");
    // 1m makes 123m. All sets are runs, the pair is plain and the wait is two-sided, so pinfu is
    // the yaku, and it would be on 4m as well.
    EXPECT_TRUE(Offer(0, "1m") & MJ_ACT_RON);
}

TEST_F(OfferTest, FuritenOnAnOwnDiscardRefusesEveryWait) {
    Hold("23m456p678s234s55s");
    // 23m waits on 1m and 4m. The discarded 4m is one of them, so the waits are updated again and
    // even the 1m, which was never discarded, is refused.
    DiscardBy(1, MjK("4m"));
    players[1]->SetTurnContext(1, 0);
    players[1]->UpdateWaits(nullptr);
    EXPECT_FALSE(Offer(2, "1m") & MJ_ACT_RON);
}

TEST_F(OfferTest, APassedWaitRefusesTheNextRonEvenOnAnotherWait) {
    Hold("23m456p678s234s55s");
    DiscardBy(1, MjK("9p"));
    EXPECT_TRUE(Offer(2, "4m") & MJ_ACT_RON);  // not taken
    EXPECT_FALSE(Offer(3, "1m") & MJ_ACT_RON);
    DiscardBy(0, MjK("9p"));
    // The seat's own next discard ends the refusal. 9p is not one of its waits, so the discard
    // does not bring in a furiten of its own.
    DiscardBy(1, MjK("9p"));
    EXPECT_TRUE(Offer(2, "4m") & MJ_ACT_RON);
}

TEST_F(OfferTest, AfterRiichiAPassedWaitStaysFuriten) {
    Hold("23m456p678s234s55s");
    Score()->SetDeposit(1, 1000);
    DiscardBy(1, MjK("9p"), true);
    DiscardBy(2, MjK("1m"));
    // Without riichi this discard would clear the passed 1m, as in the test above. With the
    // deposit placed it does not, and the 4m stays refused.
    DiscardBy(1, MjK("9p"));
    EXPECT_FALSE(Offer(2, "4m") & MJ_ACT_RON);
}

TEST_F(OfferTest, WinOnTheOnlyWaitWithAYakuIsRefusedAsOneSided) {
    // 78s waits on 6s (all simples) and 9s (no yaku).
    Hold("234m555p234s66m78s");
    EXPECT_FALSE(Offer(0, "6s") & MJ_ACT_RON);
    // The 6s just offered was not taken. Left in the row it would count as a passed wait and
    // refuse the second offer whatever the rule bit says.
    Table()->ClearDiscards();
    ctx.rules.ruleBits |= MJ_RULE_ONE_SIDED_OK;
    EXPECT_TRUE(Offer(2, "6s") & MJ_ACT_RON);
}

TEST_F(OfferTest, RiichiMakesEveryWaitAWin) {
    Hold("234m567p234s66m78s");
    Score()->SetDeposit(1, 1000);
    EXPECT_TRUE(Offer(0, "9s") & MJ_ACT_RON);
}

TEST_F(OfferTest, AnOpenDragonPonFixesTheYaku) {
    Hold("234m567p78s66s", "P555z");
    // The pon of 5z is a yaku whether 6s or 9s completes the hand, so no wait is without one.
    EXPECT_TRUE(Offer(0, "9s") & MJ_ACT_RON);
}

TEST_F(OfferTest, OpenHandWhoseYakuDependsOnTheWaitIsRefused) {
    // Open all simples: 9s would break it, so the 6s win is refused.
    Hold("567p66m78s", "C234m");
    EXPECT_FALSE(Offer(0, "6s") & MJ_ACT_RON);
}

TEST_F(OfferTest, TwoHanMinimumWithFiveHonbaSticksIgnoresDora) {
    ctx.rules.ruleBits |= MJ_RULE_TWO_HAN_AT_500;
    Score()->SetHonba(500);
    // GetWall(nullptr) gives the table's own wall, so the write below changes the indicator in
    // place.
    MjTile* wall = Table()->GetWall(nullptr);
    wall[Table()->IndicatorSlot(0)] = MjTile(MjK("1m"));  // 2m is dora: three of them
    Score()->SetDeposit(1, 1000);
    Hold("222m456p567s99s78s");
    // Riichi is the only yaku: 222m rules out pinfu and 99s rules out all simples. The three dora
    // would bring the hand to four han, but they do not count towards the minimum of two.
    EXPECT_FALSE(Offer(0, "6s") & MJ_ACT_RON);
    Table()->ClearDiscards();
    // 400 is four sticks, one below the limit, so the one han of riichi is enough again.
    Score()->SetHonba(400);
    EXPECT_TRUE(Offer(2, "6s") & MJ_ACT_RON);
}

TEST_F(OfferTest, TwoHanMinimumIsJudgedOnTheBestReading) {
    // Read as runs the hand has one han (iipeikou); read as triplets, two (three concealed).
    ctx.rules.ruleBits |= MJ_RULE_TWO_HAN_AT_500;
    Score()->SetHonba(500);
    Hold("111222333m46p77s");
    EXPECT_TRUE(Offer(0, "5p") & MJ_ACT_RON);
}

TEST_F(OfferTest, RiichiSeatIsOfferedNoCalls) {
    Hold("55m123p456s789s1z2z");
    // The pon comes from 55m. A chi would need 34m, 46m or 67m, and the hand has none of them, so
    // the expected value is the pon bit alone.
    EXPECT_EQ(Offer(0, "5m") & (MJ_ACT_PON | MJ_ACT_CHI), MJ_ACT_PON | MJ_ACT_CHI * 0);
    Score()->SetDeposit(1, 1000);
    EXPECT_EQ(Offer(0, "5m") & (MJ_ACT_PON | MJ_ACT_CHI | MJ_ACT_OPEN_KAN), 0u);
}

TEST_F(OfferTest, ChiOptionsStayInsideTheSuit) {
    Hold("1223m45m99p123s5z");
    uint32_t a = Offer(0, "3m");
    EXPECT_TRUE(a & MJ_ACT_CHI);
    uint32_t opts[4];
    players[1]->GetChiOptions(opts);
    // Each option packs the two hand tiles that go with the discard, the lower one in the low byte
    // and the higher one above it. For 3m these are 1m 2m, 2m 4m and 4m 5m, and a 0 ends the list.
    EXPECT_EQ(MjKind(opts[0] & 0xff), MjK("1m"));
    EXPECT_EQ(MjKind(opts[0] >> 8), MjK("2m"));
    EXPECT_EQ(MjKind(opts[1] & 0xff), MjK("2m"));
    EXPECT_EQ(MjKind(opts[1] >> 8), MjK("4m"));
    EXPECT_EQ(MjKind(opts[2] & 0xff), MjK("4m"));
    EXPECT_EQ(MjKind(opts[2] >> 8), MjK("5m"));
    EXPECT_EQ(opts[3], 0u);
    Hold("23m99p123s5z7z");
    EXPECT_FALSE(Offer(2, "1m") & MJ_ACT_CHI);  // only the seat after the discarder
    EXPECT_TRUE(Offer(0, "1m") & MJ_ACT_CHI);
    // As the top of its suit, 9p fits only 7p and 8p, and the hand holds neither.
    EXPECT_FALSE(Offer(0, "9p") & MJ_ACT_CHI);
    // An index outside the list, negative or too large, answers 0, the same value as an empty
    // option.
    EXPECT_EQ(players[1]->ChiOptionAt(-1), 0u);
    EXPECT_EQ(players[1]->KanOptionAt(4), 0u);
    EXPECT_EQ(players[1]->RiichiCandidateAt(99), 0u);
}

TEST_F(OfferTest, RiichiCandidatesAndClosedKanAfterRiichi) {
    Hold("5555m234p678s99s1z");
    Score()->SetPoints(1, 25000);
    uint32_t a = Draw("1z");
    EXPECT_TRUE(a & MJ_ACT_RIICHI);
    EXPECT_TRUE(a & MJ_ACT_CLOSED_KAN);
    MjTile cands[16];
    players[1]->GetRiichiCandidates(cands);
    EXPECT_NE(cands[0], 0u);
    // In riichi, waiting on 1z/9s, a kan of 5m is no longer offered: the tile drawn was 1z.
    Hold("5555m234p678s99s1z");
    Score()->SetDeposit(1, 1000);
    EXPECT_FALSE(Draw("2z") & MJ_ACT_CLOSED_KAN);
    // A drawn fourth tile that leaves the waits alone may be made a kan.
    Hold("555m234p678s99s11z");
    // The kan takes 555m and the drawn 5m out of the hand, and the rest still waits on 9s and 1z
    // as before.
    EXPECT_TRUE(Draw("5m") & MJ_ACT_CLOSED_KAN);
    // 5m in 345m would change the reading: refused.
    Hold("555m34m678s234p11z");
    // 34m waits on 2m and 5m, and with 345m as a run and 55m as the pair the hand also waits on
    // 1z. A kan would use up every 5m and lose the 1z wait.
    EXPECT_FALSE(Draw("5m") & MJ_ACT_CLOSED_KAN);
}

TEST_F(OfferTest, TheFifthKanIsNeverOffered) {
    // One indicator is turned at the deal and one for each kan, so five of them mean that four
    // kans have been made.
    for (int i = 0; i < 5; i++) Table()->RevealDora(-1);
    ASSERT_EQ(Table()->GetDoraIndicators(nullptr), 5);
    Hold("555m234p678s9s1z2z3z");
    EXPECT_FALSE(Offer(0, "5m") & MJ_ACT_OPEN_KAN);
    EXPECT_FALSE(Draw("5m") & MJ_ACT_CLOSED_KAN);
}

TEST_F(OfferTest, NineTerminalsOnTheFirstDraw) {
    ctx.rules.abortRules = MJ_ABORT_NINE_TERMINALS;
    // 1m 9m 1p 9p 1s and 1z to 4z are nine kinds already, and 5z makes ten. The later refusal
    // therefore comes from the discard that ended the first turn, not from the count.
    Hold("19m19p1s1234z2358m");
    EXPECT_TRUE(Draw("5z") & MJ_ACT_NINE_TERMINALS);
    DiscardBy(1, MjK("2m"));
    EXPECT_FALSE(Draw("6z") & MJ_ACT_NINE_TERMINALS);
}

TEST_F(OfferTest, TsumoOfferedAndNagashiAtTheDraw) {
    Hold("23m456p678s234s55s");
    EXPECT_TRUE(Draw("4m") & MJ_ACT_TSUMO);
    // Exhaustive draw: every discard a terminal or honour and none claimed.
    Hold("23m456p678s234s55s");
    DiscardBy(1, MjK("1z"));
    DiscardBy(1, MjK("9m"));
    players[1]->SetTurnContext(1, 0);
    EXPECT_TRUE(players[1]->CheckExhaustiveDraw());
    MjWinRecord r = *players[1]->GetWinRecord(nullptr);
    EXPECT_EQ(r.yaku[0][0], 49);
    EXPECT_EQ(r.result, MJ_LEVEL_MANGAN);
    // A mangan for a non-dealer: 4000 from the dealer and 2000 from each of the other two, 8000 in
    // all.
    EXPECT_EQ(r.payA, 4000);
    EXPECT_EQ(r.payB, 2000);
    // One simple in the row is enough to spoil it. The hand still waits on 1m and 4m, so the
    // result falls back to tenpai.
    DiscardBy(1, MjK("5m"));
    players[1]->SetTurnContext(1, 0);
    EXPECT_FALSE(players[1]->CheckExhaustiveDraw());
    EXPECT_EQ(players[1]->GetWinRecord(nullptr)->result, MJ_RESULT_TENPAI);
}

TEST_F(OfferTest, PureNineGatesNeedsItsSecondBit) {
    ctx.rules.yakuMask[2] &= ~0x2u;
    SetHand(1, "11123455678999m");
    // Without the winning 5m the hand is 1112345678999m, which waits on all nine kinds. Only the
    // mask bit cleared above keeps the pure form from being recorded.
    players[1]->SetTurnContext(0, int32_t(HandTile(1, MjK("5m"))));
    players[1]->FinalizeWin();
    EXPECT_EQ(players[1]->GetWinRecord(nullptr)->yaku[0][0], 65);
}

// ---- liability ---------------------------------------------------------------------------------

TEST_F(OfferTest, LiabilityForBigThreeDragonsAndFourKans) {
    ctx.rules.liabilityRules = MJ_LIABLE_BIG_DRAGONS | MJ_LIABLE_FOUR_KANS;
    // The last dragon pon came from the seat opposite (seat 3 for seat 1).
    SetHand(1, "234m55p", "P555z1 P666z1 P777z2");
    players[1]->SetTurnContext(0, int32_t(HandTile(1, MjK("5p"))));
    players[1]->FinalizeWin();
    EXPECT_EQ(players[1]->GetWinRecord(nullptr)->liable, 3);
    SetHand(1, "55p", "K1111m O2222p3 O3333s1 O4444s3");
    players[1]->SetTurnContext(0, int32_t(HandTile(1, MjK("5p"))));
    players[1]->FinalizeWin();
    // The fourth kan is an open one, so the seat that gave its tile is liable for the win.
    EXPECT_EQ(players[1]->GetWinRecord(nullptr)->liable, 2);
    // The same melds with the fourth kan marked A in place of O: now no seat is liable, which the
    // record shows as -1.
    SetHand(1, "55p", "K1111m O2222p3 O3333s1 A4444s3");
    players[1]->SetTurnContext(0, int32_t(HandTile(1, MjK("5p"))));
    players[1]->FinalizeWin();
    EXPECT_EQ(players[1]->GetWinRecord(nullptr)->liable, -1);
}

}  // namespace
