// The scoring table: hands, conditions -> yaku, han, fu and payments.
#include <algorithm>

#include "tests/mahjong/mjfixture.h"

namespace {

// How the discards before the win are staged: ordinary play, a win within a turn of riichi, riichi
// on the first discard, or a win before the winner has discarded at all. Play turns each into real
// discards, because the yaku depend on them.
enum Timing { NORMAL, IPPATSU, DOUBLE_RIICHI, FIRST_TURN };

// One row of the table: the situation first, then the expected score. The defaults describe a ron
// by seat 1 against dealer seat 0 with nothing special, so a row names just what differs.
struct WinCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    const char* hand;   // concealed tiles, the winning tile among them
    // In the notation of SetHand, separated by blanks: "P555z K2222m" is a pon and a closed kan.
    const char* melds;
    // Must be a kind that occurs in the concealed tiles, since the winning tile is looked up
    // there.
    const char* win;
    bool tsumo = false;
    // With the dealer at seat 0, a row with seat 0 is a dealer win, with dealer payments and the
    // east seat wind.
    int seat = 1;
    int dealer = 0;
    // Places the 1000 deposit, and in NORMAL timing also makes the riichi discard. Rows with
    // IPPATSU or DOUBLE_RIICHI have to set it as well, because those timings make the discard but
    // not the deposit.
    bool riichi = false;
    Timing timing = NORMAL;
    MjTile flags = 0;         // extra bits of the winning tile word
    const char* dora = "";    // revealed indicators
    // In points, not in counters: 800 is eight honba.
    int honba = 0;
    // Rule bits cleared from the fixture's standard rules.
    uint32_t ruleBitsOff = 0;
    // For the local yaku, bit b of word w stands for yaku 32 * w + b + 1. Bit 15 of word 2
    // (0x8000) is yaku 80, and bit 0 of word 3 is yaku 97.
    uint32_t localYaku[4] = {};  // extra enable bits of rules words 8 to 11
    // The ids in any order; the test sorts both lists. An empty list means the hand does not win.
    std::vector<int> yaku;
    // The sum over the yaku, where a yakuman counts 256 and a double one 512.
    int han;
    // -1 leaves fu unchecked, for rows where it is not of interest.
    int fu;
    // For a ron the whole payment; for a tsumo the dealer's share, which is 0 when the dealer
    // wins.
    int payA;
    // For a tsumo, what each seat other than the dealer pays; 0 for a ron.
    int payB = 0;
};

// Each row gets a freshly built table, so Play may change rules, wall and hands without undoing
// it.
class ScoringTable : public MjTableTest, public ::testing::WithParamInterface<WinCase> {
protected:
    // Builds the situation of a row on the table and lets the real player object score it. The
    // order is rules and round, discards, indicators, hand, then the winning tile, which is taken
    // from that hand.
    MjWinRecord Play(const WinCase& c) {
        for (int w = 0; w < 4; w++) ctx.rules.yakuMask[w] |= c.localYaku[w];
        ctx.rules.ruleBits &= ~c.ruleBitsOff;
        Round()->SetDealer(c.dealer);
        Round()->SetFirstDealer(c.dealer);
        Round()->SetTurn(c.seat);
        Score()->SetHonba(c.honba);
        if (c.riichi) Score()->SetDeposit(c.seat, 1000);
        // One kind for all discards, the same as the fixture's face-down wall tiles.
        int filler = MjK("9s");
        // One turn around the table from the dealer on, each seat discarding once. The winner's
        // discard can declare riichi, or be left out when the win comes before it.
        auto pass = [&](bool winnerRiichi, bool winnerDiscards) {
            for (int i = 0; i < 4; i++) {
                int s = (c.dealer + i) & 3;
                if (s == c.seat && !winnerDiscards) continue;
                DiscardBy(s, filler, s == c.seat && winnerRiichi);
            }
        };
        switch (c.timing) {
        // Riichi falls in the second round, too late for double riichi. The winner discards again
        // in the third, which ends the chance of ippatsu.
        case NORMAL:
            pass(false, true);
            pass(c.riichi, true);
            pass(false, true);
            break;
        // After the riichi discard the other three seats discard once more and the winner does
        // not, so the win falls inside the ippatsu turn.
        case IPPATSU:
            pass(false, true);
            pass(true, true);
            pass(false, false);
            break;
        // The winner's very first discard is the riichi. The second full round then rules out
        // ippatsu, so the row expects yaku 43 alone.
        case DOUBLE_RIICHI:
            pass(true, true);
            pass(false, true);
            break;
        // Only the seats between the dealer and the winner discard. For a dealer win the loop does
        // not run at all, and the table is untouched as heaven's blessing needs.
        case FIRST_TURN:
            for (int s = c.dealer; s != c.seat; s = (s + 1) & 3) DiscardBy(s, filler);
            break;
        }
        MjTile* wall = Table()->GetWall(nullptr);
        std::vector<int> dora = MjKinds(c.dora);
        // The tile is written without the face-down bit, and that is what makes the indicator
        // revealed; the fixture's wall has none. The notation names the indicator and not the
        // dora: "1p" makes 2p count.
        for (size_t i = 0; i < dora.size(); i++) wall[Table()->IndicatorSlot(int(i))] = MjTile(dora[i]);
        // Comes before the lookup below, which searches the concealed tiles for the winning one.
        SetHand(c.seat, c.hand, c.melds);
        // Uses the identity of the very tile in the hand, not a new copy, and adds the bits that
        // tell how it was won. MJ_TILE_SELF marks a tsumo.
        MjTile tile = HandTile(c.seat, MjK(c.win)) | c.flags | (c.tsumo ? MJ_TILE_SELF : 0);
        CqMjPlayer* p = players[c.seat];
        // A ron is taken from the opposite seat, so seat 1 wins from seat 3; a tsumo names the
        // winner's own seat.
        p->SetTurnContext(c.tsumo ? c.seat : (c.seat + 2) & 3, int32_t(tile));
        p->FinalizeWin();
        // Returned by value, so the result does not depend on the player object afterwards.
        return *p->GetWinRecord(nullptr);
    }
};

TEST_P(ScoringTable, ScoresTheHand) {
    const WinCase& c = GetParam();
    MjWinRecord r = Play(c);
    std::vector<int> ids;
    int han = 0;
    // The han are added up from the yaku pairs themselves, so a wrong value for one yaku shows
    // even if the payment happens to be right.
    for (int i = 0; i < r.yakuCount; i++) {
        ids.push_back(r.yaku[i][0]);
        han += r.yaku[i][1];
    }
    std::vector<int> want = c.yaku;
    // The order in which yaku are found is not part of the expectation.
    std::sort(ids.begin(), ids.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(ids, want);
    EXPECT_EQ(han, c.han);
    // payA and payB are still checked for rows that skip fu.
    if (c.fu >= 0) {
        EXPECT_EQ(r.fu, c.fu);
    }
    EXPECT_EQ(r.payA, c.payA);
    EXPECT_EQ(r.payB, c.payB);
}

// Below mangan a ron pays fu * 2^(han + 2) * 4, or * 6 for the dealer, rounded up to whole
// hundreds: 30 fu and 2 han give 480 * 4 = 1920, so 2000, and 4 han give 7680, so 7700. In a tsumo
// the dealer owes twice that base and the others once, rounded for each seat: 20 fu and 2 han give
// 640 and 320, so 700 and 400. Each 256 han of yakuman is worth 32000 to a non-dealer, so 768 pays
// 96000.
const WinCase kCases[] = {
    // Ordinary yaku and the fu rules.
    {.name = "PinfuRonIs30Fu", .hand = "234m567m234567p88s", .melds = "", .win = "7p", .yaku = {1, 2}, .han = 2, .fu = 30, .payA = 2000},
    {.name = "PinfuTsumoIs20Fu", .hand = "123m567m234567p99s", .melds = "", .win = "7p", .tsumo = true, .yaku = {1, 5}, .han = 2, .fu = 20, .payA = 700, .payB = 400},
    {.name = "OpenHandWithoutFuIs30", .hand = "567p345s66s678m", .melds = "C234m", .win = "6m", .yaku = {2}, .han = 1, .fu = 30, .payA = 1000},
    {.name = "OpenTanyaoNeedsItsRuleBit", .hand = "567p345s66s678m", .melds = "C234m", .win = "6m", .ruleBitsOff = MJ_RULE_OPEN_TANYAO, .yaku = {}, .han = 0, .fu = -1, .payA = 0},
    {.name = "SevenPairsPaysOneHanLessAt50Fu", .hand = "11m55m22p99p33s77s66z", .melds = "", .win = "6z", .yaku = {36}, .han = 2, .fu = 50, .payA = 1600},
    {.name = "SevenPairsOfTerminalsAndHonours", .hand = "11m99m11z22z33z55z77z", .melds = "", .win = "7z", .yaku = {36, 38, 46}, .han = 7, .fu = 50, .payA = 12000},
    {.name = "Iipeikou", .hand = "223344m567p34588s", .melds = "", .win = "5s", .yaku = {1, 2, 3}, .han = 3, .fu = 30, .payA = 3900},
    {.name = "RiichiMenzenTsumoKanchan", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .tsumo = true, .riichi = true, .yaku = {4, 5}, .han = 2, .fu = 30, .payA = 1000, .payB = 500},
    {.name = "Ippatsu", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .tsumo = true, .riichi = true, .timing = IPPATSU, .yaku = {4, 5, 21}, .han = 3, .fu = 30, .payA = 2000, .payB = 1000},
    {.name = "DoubleRiichiReplacesRiichi", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .riichi = true, .timing = DOUBLE_RIICHI, .yaku = {43}, .han = 2, .fu = 40, .payA = 2600},
    {.name = "RoundWindTriplet", .hand = "111z234m567p678s99s", .melds = "", .win = "6s", .yaku = {6}, .han = 1, .fu = 40, .payA = 1300},
    {.name = "DoubleWindTripletForTheDealer", .hand = "111z234m567p678s99s", .melds = "", .win = "6s", .seat = 0, .yaku = {13}, .han = 2, .fu = 40, .payA = 3900},
    {.name = "DragonTriplets", .hand = "666z234m567p99s", .melds = "P555z", .win = "7p", .yaku = {10, 11}, .han = 2, .fu = 40, .payA = 2600},
    {.name = "LittleThreeDragonsFourHan40FuIsMangan", .hand = "666z77z234m567p", .melds = "P555z", .win = "4m", .yaku = {10, 11, 42}, .han = 4, .fu = 40, .payA = 8000},
    {.name = "FourHan30FuIsTableValue7700", .hand = "223344m567p34588s", .melds = "", .win = "5s", .riichi = true, .yaku = {1, 2, 3, 4}, .han = 4, .fu = 30, .payA = 7700},
    {.name = "Dora", .hand = "234m567m234567p88s", .melds = "", .win = "7p", .dora = "1p", .yaku = {1, 2, 22}, .han = 3, .fu = 30, .payA = 3900},
    {.name = "LastLiveTile", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .tsumo = true, .flags = MJ_TILE_LAST_LIVE, .yaku = {5, 17}, .han = 2, .fu = 30, .payA = 1000, .payB = 500},
    {.name = "LastDiscard", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .flags = MJ_TILE_LAST_DISCARD, .yaku = {18}, .han = 1, .fu = 40, .payA = 1300},
    {.name = "ReplacementTile", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .tsumo = true, .flags = MJ_TILE_REPLACEMENT, .yaku = {5, 19}, .han = 2, .fu = 30, .payA = 1000, .payB = 500},
    {.name = "RobbedKan", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .flags = MJ_TILE_ADDED_KAN, .yaku = {20}, .han = 1, .fu = 40, .payA = 1300},
    {.name = "MixedTripleRuns", .hand = "234m234p234s567m88p", .melds = "", .win = "4s", .yaku = {1, 2, 33}, .han = 4, .fu = 30, .payA = 7700},
    {.name = "Straight", .hand = "123456789m234p55s", .melds = "", .win = "9m", .yaku = {1, 34}, .han = 3, .fu = 30, .payA = 3900},
    {.name = "AllTripletsShanponRonCountsOpen", .hand = "555m88s", .melds = "P222m P333p P444s", .win = "5m", .yaku = {2, 35}, .han = 3, .fu = 30, .payA = 3900},
    {.name = "OutsideHand", .hand = "123m789p789s999m11z", .melds = "", .win = "1m", .yaku = {37}, .han = 2, .fu = 40, .payA = 2600},
    {.name = "AllTerminalsAndHonoursIsHaneman", .hand = "99s222z", .melds = "P111m P999p P111z", .win = "2z", .yaku = {6, 7, 35, 38}, .han = 6, .fu = -1, .payA = 12000},
    {.name = "ThreeConcealedTripletsTsumo", .hand = "222m444p666s789m55p", .melds = "", .win = "9m", .tsumo = true, .yaku = {5, 39}, .han = 3, .fu = 40, .payA = 2600, .payB = 1300},
    {.name = "ThreeConcealedTripletsRonOnTheRun", .hand = "222m444p666s789m55p", .melds = "", .win = "9m", .yaku = {39}, .han = 2, .fu = 50, .payA = 3200},
    {.name = "ThreeConcealedTripletsShanponRonIsOnlyTwo", .hand = "222m444p666s789m55p", .melds = "", .win = "6s", .riichi = true, .yaku = {4}, .han = 1, .fu = 40, .payA = 1300},
    {.name = "TripleTripletsIsMangan", .hand = "222m222p222s345m88p", .melds = "", .win = "5m", .yaku = {2, 39, 40}, .han = 5, .fu = -1, .payA = 8000},
    {.name = "ThreeKans", .hand = "567m88p", .melds = "K2222m O3333p A4444s", .win = "7m", .yaku = {2, 41}, .han = 3, .fu = 60, .payA = 7700},
    {.name = "TerminalsInEverySet", .hand = "123m789m123p789s99p", .melds = "", .win = "3p", .yaku = {45}, .han = 3, .fu = 40, .payA = 5200},
    {.name = "HalfFlushOpen", .hand = "12345678911m", .melds = "P777z", .win = "1m", .yaku = {12, 34, 46}, .han = 4, .fu = 30, .payA = 7700},
    {.name = "TwoDoubleRunsBeatSevenPairs", .hand = "223344m556677p88s", .melds = "", .win = "7p", .yaku = {1, 2, 47}, .han = 5, .fu = 30, .payA = 8000},
    {.name = "FullFlush", .hand = "123m345m567m789m99m", .melds = "", .win = "6m", .yaku = {48}, .han = 6, .fu = -1, .payA = 12000},
    // The level table: 8 and 9 han baiman, 10 to 12 sanbaiman, 13 and more a counted yakuman.
    {.name = "NineHanIsBaiman", .hand = "123m456m789m234m99m", .melds = "", .win = "1m", .yaku = {1, 34, 48}, .han = 9, .fu = 30, .payA = 16000},
    {.name = "TenHanIsSanbaiman", .hand = "123m456m789m234m99m", .melds = "", .win = "1m", .riichi = true, .yaku = {1, 4, 34, 48}, .han = 10, .fu = 30, .payA = 24000},
    {.name = "ThirteenHanIsCountedYakuman", .hand = "123m456m789m234m99m", .melds = "", .win = "1m", .tsumo = true, .riichi = true, .dora = "8m", .yaku = {1, 4, 5, 22, 34, 48}, .han = 14, .fu = 20, .payA = 16000, .payB = 8000},
    {.name = "DealerHanemanRon", .hand = "123m345m567m789m99m", .melds = "", .win = "6m", .seat = 0, .yaku = {48}, .han = 6, .fu = -1, .payA = 18000},
    {.name = "DealerManganTsumoPaysEach4000", .hand = "666z77z234m567p", .melds = "P555z", .win = "4m", .tsumo = true, .seat = 0, .yaku = {10, 11, 42}, .han = 4, .fu = 40, .payA = 0, .payB = 4000},
    {.name = "NonDealerManganTsumo", .hand = "666z77z234m567p", .melds = "P555z", .win = "4m", .tsumo = true, .yaku = {10, 11, 42}, .han = 4, .fu = 40, .payA = 4000, .payB = 2000},
    {.name = "DoubleWindPairAddsFour", .hand = "555z234m567p234s11z", .melds = "", .win = "4s", .seat = 0, .yaku = {10}, .han = 1, .fu = 50, .payA = 2400},
    {.name = "WaitFuCountsEveryRunHoldingTheTile", .hand = "234m234m111z678s99s", .melds = "", .win = "3m", .yaku = {3, 6}, .han = 2, .fu = 50, .payA = 3200},
    // Yakuman.
    {.name = "PureNineGatesIsDouble", .hand = "11123455678999m", .melds = "", .win = "5m", .yaku = {66}, .han = 512, .fu = -1, .payA = 64000},
    {.name = "NineGates", .hand = "11122345678999m", .melds = "", .win = "3m", .yaku = {65}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "AllGreen", .hand = "223344666888s66z", .melds = "", .win = "8s", .yaku = {67}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "FourConcealedTripletsTsumo", .hand = "222m444p666s888s55z", .melds = "", .win = "8s", .tsumo = true, .yaku = {68}, .han = 256, .fu = -1, .payA = 16000, .payB = 8000},
    {.name = "FourConcealedTripletsPairWaitIsDouble", .hand = "222m444p666s888s55z", .melds = "", .win = "5z", .yaku = {69}, .han = 512, .fu = -1, .payA = 64000},
    {.name = "FourConcealedTripletsShanponRonIsNot", .hand = "222m444p666s888s55z", .melds = "", .win = "8s", .yaku = {35, 39}, .han = 4, .fu = -1, .payA = 8000},
    {.name = "FourKans", .hand = "55z", .melds = "K1111m O2222p O3333s A4444s", .win = "5z", .yaku = {70}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "AllTerminals", .hand = "999p11s", .melds = "P111m P999m P111p", .win = "9p", .yaku = {71}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "ThirteenOrphans", .hand = "119m19p19s1234567z", .melds = "", .win = "9m", .yaku = {72}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "ThirteenOrphansOnThePairIsDouble", .hand = "119m19p19s1234567z", .melds = "", .win = "1m", .yaku = {73}, .han = 512, .fu = -1, .payA = 64000},
    {.name = "BigThreeDragons", .hand = "777z234m55p", .melds = "P555z P666z", .win = "4m", .yaku = {74}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "LittleFourWinds", .hand = "44z234m", .melds = "P111z P222z P333z", .win = "4m", .yaku = {75}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "BigFourWindsAndAllHonoursIsLevel10", .hand = "444z55z", .melds = "P111z P222z P333z", .win = "4z", .yaku = {76, 77}, .han = 768, .fu = -1, .payA = 96000},
    {.name = "AllHonoursTakesNoOrdinaryYakuNorDora", .hand = "222z666z77z", .melds = "P111z P555z", .win = "6z", .dora = "1z", .yaku = {77}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "BlessingOfHeaven", .hand = "123m456p789s234s55p", .melds = "", .win = "5p", .tsumo = true, .seat = 0, .timing = FIRST_TURN, .yaku = {78}, .han = 256, .fu = -1, .payA = 0, .payB = 16000},
    {.name = "BlessingOfEarth", .hand = "123m456p789s234s55p", .melds = "", .win = "5p", .tsumo = true, .timing = FIRST_TURN, .yaku = {79}, .han = 256, .fu = -1, .payA = 16000, .payB = 8000},
    {.name = "BlessingOfManIsYakuman", .hand = "123m456p789s234s55p", .melds = "", .win = "5p", .timing = FIRST_TURN, .localYaku = {0, 0, 0x8000, 0}, .yaku = {80}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "ThirteenUnrelatedOnTheFirstDraw", .hand = "147m258p369s11234z", .melds = "", .win = "4z", .tsumo = true, .timing = FIRST_TURN, .localYaku = {0, 0, 0x10000, 0}, .yaku = {81}, .han = 256, .fu = -1, .payA = 16000, .payB = 8000},
    {.name = "ThirteenUnrelatedLaterIsNoWin", .hand = "147m258p369s11234z", .melds = "", .win = "4z", .tsumo = true, .localYaku = {0, 0, 0x10000, 0}, .yaku = {}, .han = 0, .fu = -1, .payA = 0},
    // Local yaku behind their enable bits.
    {.name = "ThreeEqualRunsNotIipeikou", .hand = "222333444m567p88s", .melds = "", .win = "4m", .localYaku = {0, 0, 0, 0x1}, .yaku = {1, 2, 97}, .han = 4, .fu = 30, .payA = 7700},
    {.name = "ThreeSuitStraight", .hand = "123m456p789s345m55s", .melds = "", .win = "7s", .localYaku = {0, 0, 0, 0x2}, .yaku = {98}, .han = 2, .fu = 40, .payA = 2600},
    {.name = "ThreeConsecutiveTriplets", .hand = "333444555m678p22s", .melds = "", .win = "8p", .localYaku = {0, 0, 0, 0x5}, .yaku = {2, 39, 99}, .han = 5, .fu = -1, .payA = 8000},
    {.name = "FourConsecutiveTriplets", .hand = "444555666m22s", .melds = "P333m", .win = "2s", .localYaku = {0, 0, 0, 0x8}, .yaku = {100}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "BigWheel", .hand = "22334455667788p", .melds = "", .win = "8p", .localYaku = {0, 0, 0, 0x10}, .yaku = {101}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "MillionStones", .hand = "777888999789m66m", .melds = "", .win = "6m", .localYaku = {0, 0, 0, 0x20}, .yaku = {102}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "RedPeacock", .hand = "555s777s99s777z", .melds = "P111s", .win = "9s", .localYaku = {0, 0, 0, 0x40}, .yaku = {103}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "FourEqualRuns", .hand = "22223333444455p", .melds = "", .win = "4p", .localYaku = {0, 0, 0, 0x80}, .yaku = {104}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "ReplacementFivePin", .hand = "123m456m789s345p11z", .melds = "", .win = "5p", .tsumo = true, .flags = MJ_TILE_REPLACEMENT, .localYaku = {0, 0, 0, 0x100}, .yaku = {105}, .han = 256, .fu = -1, .payA = 16000, .payB = 8000},
    {.name = "EightHonbaIsYakuman", .hand = "234m567m234567p88s", .melds = "", .win = "7p", .honba = 800, .localYaku = {0, 0, 0, 0x200}, .yaku = {106}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "SevenPairsOfLowPins", .hand = "11223344556677p", .melds = "", .win = "7p", .localYaku = {0, 0, 0, 0x400}, .yaku = {107}, .han = 256, .fu = -1, .payA = 32000},
    {.name = "RiichiWithoutDrawnFirstSlot", .hand = "123m456m789p234s55p", .melds = "", .win = "3s", .riichi = true, .localYaku = {0, 0x800, 0, 0}, .yaku = {44}, .han = 2, .fu = 40, .payA = 2600},
};

// Makes a failing row appear under its own name instead of its index in the table.
std::string CaseName(const ::testing::TestParamInfo<WinCase>& info) { return info.param.name; }

// Creates one test for each row, so a new row in the table needs no further code.
INSTANTIATE_TEST_SUITE_P(Hands, ScoringTable, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
