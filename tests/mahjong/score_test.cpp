// Payments: wins with liability, wareme and the pools, drawn hands and the end of a game.
#include "tests/mahjong/mjfixture.h"

namespace {

// Seat 0 is dealer, first dealer and wareme seat unless a test changes that. total counts the
// seats' points together with the pools and deposits, so a test that sets any of these itself
// takes it again before it pays.
class PayTest : public MjTableTest {
protected:
    void SetUp() override {
        Round()->SetDealer(0);
        Round()->SetFirstDealer(0);
        Table()->SetBreak(0);  // wareme seat 0
        total = Score()->Total();
    }
    void ExpectConserved() { EXPECT_EQ(Score()->Total(), total); }
    int64_t total = 0;
};

TEST(MjSplit, SharesOfWholeHundreds) {
    int32_t out[3];
    // 20 hundreds over 3 seats are 6 each with 2 left over, which go to the first two shares. The
    // shares add up to the amount again.
    SplitPoints100(2000, out, 3);
    EXPECT_EQ(out[0], 700);
    EXPECT_EQ(out[1], 700);
    EXPECT_EQ(out[2], 600);
    SplitPoints100(1300, out, 2);
    EXPECT_EQ(out[0], 700);
    EXPECT_EQ(out[1], 600);
    int32_t many[200];
    SplitPoints100(1000, many, 200);  // 100 / n would be 0
    EXPECT_EQ(many[0], 0);
    // A count of 0 must return without a division.
    SplitPoints100(1000, out, 0);
}

TEST_F(PayTest, RonPaysTheValueAndThreeTimesTheHonbaPool) {
    Score()->SetHonba(200);
    Score()->SetPoints(0, Score()->GetPoints(0) - 200);  // the dealer's sticks
    total = Score()->Total();
    int32_t pay[2] = {3900, 0};
    // The arguments are the winner, the seat that pays, the payment and the liable seat, or -1 for
    // none. If winner and payer are the same seat, the win is a tsumo.
    Score()->PayWin(1, 2, pay, -1, true);
    // The pool of 200 is charged three times to the one seat that dealt in.
    EXPECT_EQ(Score()->GetPoints(2), 25000 - 3900 - 600);
    EXPECT_EQ(Score()->GetPoints(1), 25000 + 3900 + 600);
    // The honba pool holds real points: it goes back to the dealer when another seat wins.
    EXPECT_EQ(Score()->GetHonba(), 0);
    EXPECT_EQ(Score()->GetPoints(0), 25000);
    ExpectConserved();
}

TEST_F(PayTest, WaremePayerPaysDouble) {
    ctx.rules.ruleBits |= MJ_RULE_WAREME;
    int32_t pay[2] = {3900, 0};
    Score()->PayWin(1, 0, pay, -1, false);
    // Seat 0 is the wareme seat and pays 2 * 3900.
    EXPECT_EQ(Score()->GetPoints(0), 25000 - 7800);
    EXPECT_EQ(Score()->GetPoints(1), 25000 + 7800);
    ExpectConserved();
}

TEST_F(PayTest, WaremeWinnerDoublesThePaymentsInPlace) {
    ctx.rules.ruleBits |= MJ_RULE_WAREME;
    int32_t pay[2] = {2000, 1000};
    // With the deal at seat 1, the winner at seat 0 collects both amounts: pay[0] from the dealer
    // and pay[1] from each of the other two, 4000 + 2000 + 2000 after doubling.
    Round()->SetDealer(1);
    Score()->PayWin(0, 0, pay, -1, false);
    // The doubled amounts are written back into the caller's array, so the same array must not be
    // passed a second time.
    EXPECT_EQ(pay[0], 4000);
    EXPECT_EQ(pay[1], 2000);
    EXPECT_EQ(Score()->GetPoints(1), 25000 - 4000);
    EXPECT_EQ(Score()->GetPoints(2), 25000 - 2000);
    EXPECT_EQ(Score()->GetPoints(0), 25000 + 8000);
    ExpectConserved();
}

TEST_F(PayTest, LiableSeatSharesARonAndPaysAWholeTsumo) {
    Score()->SetHonba(100);
    total = Score()->Total();
    int32_t ron[2] = {32000, 0};
    Score()->PayWin(1, 2, ron, 3, false);
    // The 32000 is halved, and the 300 for honba splits into whole hundreds: 200 for the seat that
    // dealt in, 100 for the liable one.
    EXPECT_EQ(Score()->GetPoints(2), 25000 - 16000 - 200);
    EXPECT_EQ(Score()->GetPoints(3), 25000 - 16000 - 100);
    EXPECT_EQ(Score()->GetPoints(1), 25000 + 32000 + 300);
    ExpectConserved();
    // Points start afresh, but the honba pool is still 100, since the win above was paid with
    // false as its last argument. The tsumo is therefore charged 300 again.
    for (int s = 0; s < 4; s++) Score()->SetPoints(s, 25000);
    total = Score()->Total();
    int32_t tsumo[2] = {16000, 8000};
    Score()->PayWin(1, 1, tsumo, 3, false);
    // The liable seat alone pays what all three owed: 16000 + 2 * 8000, and the honba.
    EXPECT_EQ(Score()->GetPoints(3), 25000 - 32000 - 300);
    EXPECT_EQ(Score()->GetPoints(0), 25000);
    EXPECT_EQ(Score()->GetPoints(1), 25000 + 32300);
    ExpectConserved();
}

TEST_F(PayTest, TsumoPaymentsAndThePools) {
    ctx.rules.ruleBits |= MJ_RULE_HONBA_STICK;
    Score()->SetHonba(100);
    Score()->SetRiichiPool(1000);
    Score()->SetDeposit(2, 1000);
    total = Score()->Total();
    // A winning dealer has no dealer to collect from, so pay[0] is 0 and each seat pays pay[1]
    // plus 100.
    int32_t dealer[2] = {0, 4000};
    Score()->PayWin(0, 0, dealer, -1, true);
    for (int s = 1; s < 4; s++) EXPECT_EQ(Score()->GetPoints(s), 25000 - 4100);
    // The dealer keeps the deal and puts 100 into the honba pool.
    EXPECT_EQ(Score()->GetPoints(0), 25000 + 12300 + 2000 - 100);
    // The dealer's new stick raises the pool from 100 to 200, and the next win charges each payer
    // 200.
    EXPECT_EQ(Score()->GetHonba(), 200);
    EXPECT_EQ(Score()->GetRiichiPool(), 0);
    EXPECT_EQ(Score()->GetDeposit(2), 0);
    ExpectConserved();
    int32_t other[2] = {2000, 1000};
    Score()->PayWin(2, 2, other, -1, false);
    EXPECT_EQ(Score()->GetPoints(0), 25000 + 12300 + 2000 - 100 - 2200);
    EXPECT_EQ(Score()->GetPoints(1), 25000 - 4100 - 1200);
    ExpectConserved();
}

TEST_F(PayTest, TwoPlayerRonOnOwnSeatIsPaidByTheOpposite) {
    ctx.rules.players = 2;
    int32_t pay[2] = {2000, 0};
    // Two players sit at seats 0 and 2, so the payer is found across the table although the call
    // names the winner's own seat.
    Score()->PayWin(2, 2, pay, -1, false);
    EXPECT_EQ(Score()->GetPoints(0), 23000);
    EXPECT_EQ(Score()->GetPoints(2), 27000);
    ExpectConserved();
}

TEST_F(PayTest, SettleDrawSplitsTheNotenPayment) {
    // The 3000 is shared among the tenpai seats and paid in equal parts by the rest; with all or
    // none tenpai nothing moves. The row of 14s shows that any nonzero entry counts as tenpai.
    const struct {
        int32_t tenpai[4];
        int32_t delta[4];
    } cases[] = {
        {{1, 0, 0, 0}, {3000, -1000, -1000, -1000}},
        {{1, 1, 0, 0}, {1500, 1500, -1500, -1500}},
        {{0, 1, 1, 1}, {-3000, 1000, 1000, 1000}},
        {{1, 1, 1, 1}, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{14, 14, 14, 14}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        for (int s = 0; s < 4; s++) Score()->SetPoints(s, 25000);
        // The riichi deposit must move into the pool however the hands turn out, and no seat gets
        // it back.
        Score()->SetDeposit(3, 1000);
        Score()->SetRiichiPool(0);
        Score()->SetHonba(0);
        int64_t before = Score()->Total();
        Score()->SettleDraw(c.tenpai);
        for (int s = 0; s < 4; s++) EXPECT_EQ(Score()->GetPoints(s), 25000 + c.delta[s]) << s;
        EXPECT_EQ(Score()->GetRiichiPool(), 1000);
        EXPECT_EQ(Score()->GetDeposit(3), 0);
        EXPECT_EQ(Score()->Total(), before);
    }
}

TEST_F(PayTest, DrawnHandMovesTheHonbaPoolByTheRules) {
    ctx.rules.ruleBits |= MJ_RULE_HONBA_STICK | MJ_RULE_HONBA_BACK;
    Score()->SetHonba(300);
    // The dealer has already paid for the three sticks in the pool.
    Score()->SetPoints(0, 24700);
    total = Score()->Total();
    const int32_t dealerNoten[4] = {0, 1, 0, 0};
    Score()->SettleDraw(dealerNoten);
    // The pool goes back to the dealer, the next dealer puts in a new stick.
    EXPECT_EQ(Score()->GetHonba(), 100);
    EXPECT_EQ(Score()->GetPoints(0), 24700 + 300 - 1000);
    EXPECT_EQ(Score()->GetPoints(1), 25000 + 3000 - 100);
    ExpectConserved();
    const int32_t dealerTenpai[4] = {1, 0, 0, 0};
    // The first call did not move the deal itself, so seat 0 is still dealer. Being tenpai it
    // keeps the deal and adds one stick, 100 + 100.
    Score()->SettleDraw(dealerTenpai);
    EXPECT_EQ(Score()->GetHonba(), 200);
    ExpectConserved();
}

TEST_F(PayTest, SettleGameGivesThePoolsToTheTopSeat) {
    const int32_t points[4] = {20000, 30000, 30000, 20000};
    for (int s = 0; s < 4; s++) Score()->SetPoints(s, points[s]);
    Score()->SetHonba(200);
    Score()->SetRiichiPool(2000);
    Score()->SetDeposit(0, 1000);
    total = Score()->Total();
    // From seat 3 the order is 3, 0, 1, 2, so seat 1 wins the tie with seat 2. It receives 200 +
    // 2000 + 1000.
    Round()->SetFirstDealer(3);
    Score()->SettleGame(false);
    // A tie goes to the seat met first from the first dealer; a game ended on a draw costs the
    // top seat 100 to the first dealer.
    EXPECT_EQ(Score()->GetPoints(1), 30000 + 3200 - 100);
    EXPECT_EQ(Score()->GetPoints(2), 30000);
    EXPECT_EQ(Score()->GetPoints(3), 20100);
    EXPECT_EQ(Score()->GetHonba(), 0);
    ExpectConserved();
}

TEST_F(PayTest, SettleGameWithNobodyAboveZeroPaysSeatZero) {
    for (int s = 0; s < 4; s++) Score()->SetPoints(s, -100 * s);
    Score()->SetRiichiPool(1000);
    // The search starts at seat 1, so seat 0 does not get the pool merely for being first.
    Round()->SetFirstDealer(1);
    Score()->SettleGame(true);
    EXPECT_EQ(Score()->GetPoints(0), 1000);
}

TEST_F(PayTest, BustAndFourRiichi) {
    ctx.rules.ruleBits |= MJ_RULE_BUST_BELOW_1;
    Score()->SetPoints(3, 0);
    EXPECT_TRUE(Score()->IsBust());
    // An empty seat is left out of the test although its points are still 0.
    ctx.seatToPlayer[3] = -1;
    EXPECT_FALSE(Score()->IsBust());
    ctx.rules.abortRules = MJ_ABORT_FOUR_RIICHI;
    for (int s = 0; s < 3; s++) Score()->SetDeposit(s, 1000);
    EXPECT_FALSE(Score()->IsFourRiichiAbort());
    // All four deposits are needed. The deposit alone decides, as seat 3 is still marked empty.
    Score()->SetDeposit(3, 1000);
    EXPECT_TRUE(Score()->IsFourRiichiAbort());
}

}  // namespace
