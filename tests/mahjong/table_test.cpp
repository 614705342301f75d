// Wall geometry, dora indicators, calls and the block layouts.
#include <set>

#include "tests/mahjong/mjfixture.h"

namespace {

class WallTest : public MjTableTest {
protected:
    // SetWall(nullptr) builds a full new wall. GetWall(nullptr) points at the live slots, so the
    // tests see later draws and flag changes through the same pointer.
    void NewWall(int breakAt) {
        Table()->ClearWall();
        Table()->SetWall(nullptr);
        Table()->SetBreak(breakAt);
    }
};

TEST_F(WallTest, NewWallHoldsEveryTileOnceFaceDown) {
    NewWall(0);
    const MjTile* wall = Table()->GetWall(nullptr);
    std::set<int> ids;
    for (int i = 0; i < MJ_TILES; i++) {
        EXPECT_TRUE(MjIsKind(MjKind(wall[i]))) << i;
        EXPECT_TRUE(wall[i] & MJ_TILE_FACE_DOWN);
        ids.insert(MjIdentity(wall[i]));
    }
    EXPECT_EQ(ids.size(), 136u);
}

// With a dead wall of 14, 136 - 14 = 122 tiles can be drawn. The draw empties its slot, and the
// tile keeps only MJ_TILE_SELF among the bits of 0xff00.
TEST_F(WallTest, DrawsFromTheBreakAndCountsTheDeadWall) {
    NewWall(0);
    MjTile first = Table()->GetWall(nullptr)[0];
    EXPECT_EQ(Table()->TilesLeft(), 122);
    MjTile t = Table()->Draw(-1);
    EXPECT_EQ(MjIdentity(t), MjIdentity(first));
    EXPECT_EQ(t & 0xff00, MJ_TILE_SELF);
    EXPECT_EQ(Table()->GetWall(nullptr)[0], 0u);
    EXPECT_EQ(Table()->TilesLeft(), 121);
}

TEST_F(WallTest, ReplacementDrawsShortenTheLiveWallInTheirOrder) {
    NewWall(40);
    const MjTile* wall = Table()->GetWall(nullptr);
    // Replacement tiles lie just before the break at 40. The pair nearest to it goes first, and
    // within a pair the lower slot: 38, 39, then 36, 37.
    const int order[4] = {38, 39, 36, 37};
    for (int i = 0; i < 4; i++) {
        int before = Table()->TilesLeft();
        // Copied before the draw, because wall shows the live slots.
        MjTile expected = wall[order[i]];
        MjTile t = Table()->DrawReplacement();
        EXPECT_EQ(MjIdentity(t), MjIdentity(expected));
        EXPECT_EQ(t & 0xff00, MJ_TILE_SELF | MJ_TILE_REPLACEMENT);
        EXPECT_EQ(Table()->TilesLeft(), before - 1);
        // The draw position stays at the break although the live wall gets shorter, so the tile is
        // lost at the far end of the live wall.
        EXPECT_EQ(Table()->GetDrawPos(), 40);
    }
    // There are four replacement tiles; a fifth request gives 0.
    EXPECT_EQ(Table()->DrawReplacement(), 0u);
}

TEST_F(WallTest, LastLiveTileIsMarked) {
    NewWall(0);
    while (Table()->TilesLeft() > 1) Table()->Draw(-1);
    // The loop leaves one live tile, so this draw takes the last. The count then reads 0 although
    // the dead wall still stands.
    EXPECT_EQ(Table()->Draw(-1) & 0xff00, MJ_TILE_SELF | MJ_TILE_LAST_LIVE);
    EXPECT_EQ(Table()->TilesLeft(), 0);
}

TEST_F(WallTest, DoraIndicatorsAndTheTilesUnderThem) {
    NewWall(20);
    const MjTile* wall = Table()->GetWall(nullptr);
    // The first indicator lies six slots before the break, 20 - 6 = 14, and each further one two
    // slots lower, so the fifth is at 14 - 8 = 6. The tile under an indicator is in the next slot
    // up.
    EXPECT_EQ(Table()->IndicatorSlot(0), 14);
    EXPECT_EQ(Table()->IndicatorSlot(4), 6);
    EXPECT_EQ(Table()->GetDoraIndicators(nullptr), 0);
    Table()->RevealDora(-1);
    Table()->RevealDora(-1);
    EXPECT_EQ(wall[14] & (MJ_TILE_FACE_DOWN | MJ_TILE_DORA_SHOWN), MJ_TILE_DORA_SHOWN);
    // The first indicator and the tile under it fill words 0 and 1. The second pair is split: its
    // indicator is in word 2, the tile under it in word 6. Word 3 stays 0 while only two are
    // shown.
    int32_t block[10];
    EXPECT_EQ(Table()->GetDoraIndicators(block), 2);
    EXPECT_EQ(block[0], MjIdentity(wall[14]));
    EXPECT_EQ(block[1], MjIdentity(wall[15]));
    EXPECT_EQ(block[2], MjIdentity(wall[12]));
    EXPECT_EQ(block[6], MjIdentity(wall[13]));
    EXPECT_EQ(block[3], 0);
    // Ura dora turn over only for a riichi seat under the rule.
    Table()->RevealUraDora(1);
    EXPECT_TRUE(wall[15] & MJ_TILE_FACE_DOWN);
    // The deposit is what marks seat 1 as a riichi seat; the same call changed nothing before it.
    // Only tiles under shown indicators turn, so slot 11 stays face down.
    Score()->SetDeposit(1, 1000);
    Table()->RevealUraDora(1);
    EXPECT_FALSE(wall[15] & MJ_TILE_FACE_DOWN);
    EXPECT_FALSE(wall[13] & MJ_TILE_FACE_DOWN);
    EXPECT_TRUE(wall[11] & MJ_TILE_FACE_DOWN);
}

TEST_F(WallTest, AnOddBreakWrapsTheTileUnderAnIndicator) {
    NewWall(5);
    // 5 - 6 = -1 wraps to slot 135, and the tile under it, at 136, wraps to slot 0.
    EXPECT_EQ(Table()->IndicatorSlot(0), 135);
    EXPECT_EQ(Table()->UnderIndicatorSlot(0), 0);
    Table()->RevealDora(0);
    int32_t block[10];
    EXPECT_EQ(Table()->GetDoraIndicators(block), 1);
    EXPECT_EQ(block[1], MjIdentity(Table()->GetWall(nullptr)[0]));
}

TEST_F(WallTest, DoraFromIndicator) {
    const struct {
        int indicator, dora;
    } cases[] = {{MjK("9m"), MjK("1m")}, {MjK("9p"), MjK("1p")}, {MjK("9s"), MjK("1s")}, {MjK("4z"), MjK("1z")},
                 {MjK("1z"), MjK("2z")}, {MjK("7z"), MjK("5z")}, {MjK("5z"), MjK("6z")}, {MjK("3p"), MjK("4p")},
                 {0, 0}};
    // Numbers wrap within their suit, winds from 4z to 1z and dragons from 7z to 5z. The added
    // 0x40 is a copy number, which must not affect the result, and kind 0 gives 0.
    for (const auto& c : cases) EXPECT_EQ(CqMjTable::DoraFromIndicator(MjTile(c.indicator) | 0x40), c.dora);
}

TEST_F(WallTest, PositionsAreNormalised) {
    // Setting the break also moves the draw position. Positions wrap around the 136 slots in both
    // directions: -1 becomes 135 and 3 * 136 + 7 becomes 7.
    Table()->SetBreak(-1);
    EXPECT_EQ(Table()->GetBreak(), 135);
    EXPECT_EQ(Table()->GetDrawPos(), 135);
    Table()->SetDrawPos(136 * 3 + 7);
    EXPECT_EQ(Table()->GetDrawPos(), 7);
    // INT32_MIN has no positive counterpart in 32 bits, so a wrap that negates its input would
    // fail here. Only the range is checked.
    Table()->SetBreak(INT32_MIN);
    EXPECT_GE(Table()->GetBreak(), 0);
    EXPECT_LT(Table()->GetBreak(), 136);
}

TEST_F(WallTest, TilesLeftEndsOnAnyDeadWallSize) {
    NewWall(0);
    // Written straight into the rules, without MjNormalizeRules, so TilesLeft itself has to cope
    // with 0 and with more than 136.
    ctx.rules.deadWall = 0;
    EXPECT_EQ(Table()->TilesLeft(), 0);  // the wall is empty behind the draw position
    ctx.rules.deadWall = 1000;
    EXPECT_EQ(Table()->TilesLeft(), 0);
    Table()->ClearWall();
    ctx.rules.deadWall = 14;
    EXPECT_EQ(Table()->TilesLeft(), 0);
    EXPECT_EQ(Table()->Draw(-1), 0u);
    EXPECT_EQ(Table()->Draw(7), 0u);
    EXPECT_EQ(Table()->DrawReplacement(), 0u);
}

// ---- hands and calls ---------------------------------------------------------------------------

TEST_F(MjTableTest, AddToHandFillsFromTheTopAndMarksTheDraw) {
    Table()->SetHand(0, nullptr);
    Table()->AddToHand(0, MjTile(MjK("5m")) | MJ_TILE_FACE_DOWN | MJ_TILE_SELF);
    const MjTile* slots = Table()->HandBlock(0)->concealed;
    EXPECT_EQ(slots[15], MjTile(MjK("5m")) | MJ_TILE_SELF | MJ_TILE_JUST_DRAWN);
    Table()->AddToHand(0, 0);  // no tile, no change
    EXPECT_EQ(slots[14], 0u);
}

TEST_F(MjTableTest, DiscardRowStopsAt64AndTheSequenceIsStampedInEightBits) {
    for (int i = 0; i < 70; i++) DiscardBy(0, MjK("1m"));
    EXPECT_EQ(Table()->GetDiscardCount(0), 64);
    const MjTile* row = Table()->GetDiscards(0, nullptr);
    EXPECT_EQ(MjSeqOf(row[5]), 5);
    EXPECT_EQ(row[63] & MJ_TILE_FACE_DOWN, 0u);
    // Seats 1 to 3 take turns for 100 discards each, which fills their rows too. Whatever the
    // sequence has reached, the top byte of a stored tile must stay zero.
    for (int i = 0; i < 300; i++) DiscardBy(1 + i % 3, MjK("2m"));
    for (int s = 1; s < 4; s++)
        for (int i = 0; i < Table()->GetDiscardCount(s); i++)
            EXPECT_EQ(Table()->GetDiscards(s, nullptr)[i] & 0xff000000u, 0u);
}

TEST_F(MjTableTest, PonTakesTheLastDiscardAndShowsItsSource) {
    const struct {
        // The place of the sideways tile tells who discarded it: word 0 for the seat before the
        // caller, 1 for the opposite seat, 2 for the seat after.
        int caller, sidewaysWord;
    } cases[] = {{1, 0}, {2, 1}, {3, 2}};
    for (const auto& c : cases) {
        Table()->ClearDiscards();
        SetHand(c.caller, "55m123p");
        DiscardBy(0, MjK("5m"));
        Table()->Pon(c.caller, 0, MjTile(MjK("5m")));
        const MjHandBlock* h = Table()->HandBlock(c.caller);
        EXPECT_EQ(MjKind(h->melds[0][2]), MjK("5m"));
        // An empty fourth word marks the meld as a pon and leaves room for an added kan.
        EXPECT_EQ(h->melds[0][3], 0u);
        for (int w = 0; w < 3; w++) EXPECT_EQ((h->melds[0][w] & MJ_TILE_SIDEWAYS) != 0, w == c.sidewaysWord);
        // A claimed discard stays in its row and is only flagged.
        EXPECT_TRUE(Table()->GetDiscards(0, nullptr)[0] & MJ_TILE_CLAIMED);
        int left = 0;
        for (MjTile t : h->concealed) left += t != 0;
        EXPECT_EQ(left, 3);
    }
}

TEST_F(MjTableTest, CallsWithoutTheirTilesChangeNothing) {
    SetHand(1, "5m123p");
    // A copy, since HandBlock gives a pointer to the live block. Each call below lacks something:
    // a discard, enough equal tiles, or a pon to extend.
    MjHandBlock before = *Table()->HandBlock(1);
    Table()->Pon(1, 0, MjTile(MjK("5m")));  // seat 0 has not discarded
    DiscardBy(0, MjK("5m"));
    Table()->Pon(1, 0, MjTile(MjK("5m")));  // one 5m only
    Table()->OpenKan(1, 0, MjTile(MjK("5m")));
    Table()->ClosedKan(1, MjTile(MjK("1p")));
    Table()->AddedKan(1, MjTile(MjK("1p")));
    Table()->Chi(1, 0, MjTile(MjK("5m")), 0x1111);
    EXPECT_EQ(std::memcmp(&before, Table()->HandBlock(1), sizeof before), 0);
    EXPECT_FALSE(Table()->GetDiscards(0, nullptr)[0] & MJ_TILE_CLAIMED);
    EXPECT_FALSE(Table()->TakeKanFlag());
}

TEST_F(MjTableTest, ChiAndKanMelds) {
    SetHand(1, "46m1111p");
    DiscardBy(0, MjK("5m"));
    // Chi takes the two hand tiles packed into one word, one per byte, with the first in the low
    // byte.
    uint32_t pair = HandTile(1, MjK("4m")) | HandTile(1, MjK("6m")) << 8;
    Table()->Chi(1, 0, MjTile(MjK("5m")), pair);
    Table()->ClosedKan(1, MjTile(MjK("1p")));
    EXPECT_TRUE(Table()->TakeKanFlag());
    // Taking the flag clears it, so one kan is reported once.
    EXPECT_FALSE(Table()->TakeKanFlag());
    const MjHandBlock* h = Table()->HandBlock(1);
    // The claimed tile comes first and sideways, followed by the two hand tiles in the order of
    // pair.
    EXPECT_EQ(MjKind(h->melds[0][0]), MjK("5m"));
    EXPECT_TRUE(h->melds[0][0] & MJ_TILE_SIDEWAYS);
    EXPECT_EQ(MjKind(h->melds[0][1]), MjK("4m"));
    EXPECT_EQ(MjKind(h->melds[0][2]), MjK("6m"));
    // A closed kan has its outer tiles face down and the second one face up.
    EXPECT_TRUE(h->melds[1][0] & MJ_TILE_FACE_DOWN);
    EXPECT_FALSE(h->melds[1][1] & MJ_TILE_FACE_DOWN);
    EXPECT_TRUE(h->melds[1][3] & MJ_TILE_FACE_DOWN);
    MjWinRecord r = {};
    EXPECT_EQ(CqMjPlayer::FillMelds(&h->melds[0][0], &r), 2);
    // 5m is the middle of 4-5-6. The record names the run by its lowest tile, 4m, although the
    // meld itself starts with 5m.
    EXPECT_EQ(r.sets[0][0], MJ_SET_CHI | MJ_CHI_MIDDLE);
    EXPECT_EQ(r.sets[0][1], MjK("4m"));
    EXPECT_EQ(r.sets[1][0], MJ_SET_CLOSED_KAN);
}

TEST_F(MjTableTest, AddedKanGoesOnThePonNotOnAChi) {
    // The chi also contains a 5m and comes first, so a search that looked only for the kind would
    // pick the wrong meld.
    SetHand(1, "5m", "C567m P555m");
    Table()->AddedKan(1, MjTile(MjK("5m")));
    const MjHandBlock* h = Table()->HandBlock(1);
    EXPECT_EQ(h->melds[0][3], 0u);
    EXPECT_EQ(h->melds[1][3] & (MJ_TILE_ADDED_KAN | MJ_TILE_SIDEWAYS), MJ_TILE_ADDED_KAN | MJ_TILE_SIDEWAYS);
}

TEST_F(MjTableTest, TakeRonTileMovesTheDiscardIntoTheWinnersHand) {
    SetHand(2, "123m");
    DiscardBy(0, MjK("7p"));
    MjTile t = Table()->GetDiscards(0, nullptr)[0];
    Table()->TakeRonTile(2, 0, t);
    EXPECT_EQ(Table()->GetDiscards(0, nullptr)[0], 0u);
    // The slot is emptied but the row isn't shortened, so the positions of other discards would
    // hold. The winner gets the bare identity plus MJ_TILE_JUST_DRAWN.
    EXPECT_EQ(Table()->GetDiscardCount(0), 1);
    EXPECT_EQ(Table()->HandBlock(2)->concealed[15], MjTile(MjIdentity(t)) | MJ_TILE_JUST_DRAWN);
    Table()->TakeRonTile(2, 3, t);  // seat 3 has no discard: only the hand changes
}

TEST_F(MjTableTest, AbortTests) {
    ctx.rules.abortRules = MJ_ABORT_FOUR_WINDS | MJ_ABORT_FOUR_KANS;
    for (int s = 0; s < 4; s++) DiscardBy(s, MjK("2z"));
    EXPECT_TRUE(Table()->IsFourWindsAbort());
    // The abort holds only while the four first discards are the whole table; a fifth one ends it.
    DiscardBy(0, MjK("2z"));
    EXPECT_FALSE(Table()->IsFourWindsAbort());
    // The hands below show just two kans, so the result can't come from counting four melds. With
    // all five indicators turned, it is true when two seats hold a kan and false when one does.
    for (int i = 0; i < 5; i++) Table()->RevealDora(-1);
    SetHand(0, "", "K1111m");
    SetHand(1, "", "O2222m");
    EXPECT_TRUE(Table()->IsFourKansAbort());
    SetHand(1, "", "P222m");
    EXPECT_FALSE(Table()->IsFourKansAbort());
}

// ---- rules and blocks --------------------------------------------------------------------------

TEST(MjRules, ScriptLayoutRoundTripsWithSignExtendedRedFives) {
    int32_t in[MJ_RULES_SCRIPT_WORDS];
    for (int i = 0; i < MJ_RULES_SCRIPT_WORDS; i++) in[i] = 1000 + i;
    // Words 14 to 16 each give one byte of redFives, lowest first: 0x01, 0xff and 0x02 make
    // 0x02ff01. On the way back each byte is sign-extended, so 0xff returns as -1 and 0x101 as 1.
    in[14] = 0x101;  // low byte only
    in[15] = 0xff;
    in[16] = 2;
    MjRules r;
    MjRulesFromScript(in, &r);
    EXPECT_EQ(r.redFives, 0x02ff01u);
    EXPECT_EQ(r.abortRules, 1012u);
    EXPECT_EQ(r.ruleBits, 1017u);
    for (uint32_t w : r.unused) EXPECT_EQ(w, 0u);
    int32_t out[MJ_RULES_SCRIPT_WORDS];
    MjRulesToScript(r, out);
    for (int i = 0; i < 14; i++) EXPECT_EQ(out[i], in[i]);
    EXPECT_EQ(out[14], 1);
    EXPECT_EQ(out[15], -1);
    EXPECT_EQ(out[16], 2);
    EXPECT_EQ(out[17], in[17]);
    uint32_t words[MJ_RULES_WORDS];
    MjRulesToWords(r, words);
    MjRules back;
    MjRulesFromWords(words, &back);
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

// Wind rounds are limited to 1 to 4. A dead wall of 0 becomes 14, and one of 500 is cut to the 136
// tiles there are. Three players become four.
TEST(MjRules, NormaliseKeepsPlayersRoundsAndDeadWallUsable) {
    MjRules r = MjStandardRules();
    r.players = 3;
    r.windRounds = 0;
    r.deadWall = 0;
    MjNormalizeRules(&r);
    EXPECT_EQ(r.players, 4u);
    EXPECT_EQ(r.windRounds, 1u);
    EXPECT_EQ(r.deadWall, 14u);
    r.windRounds = 99;
    r.deadWall = 500;
    MjNormalizeRules(&r);
    EXPECT_EQ(r.windRounds, 4u);
    EXPECT_EQ(r.deadWall, 136u);
}

TEST_F(MjTableTest, ScoreAndDealersBlocksMapFieldByField) {
    // Words 0 to 3 are points and 4 to 7 deposits, by seat, followed by honba and the riichi pool.
    const int32_t block[10] = {100, 200, 300, 400, 1000, 0, 1000, 0, 300, 2000};
    Score()->SetScoreBlock(block);
    EXPECT_EQ(Score()->GetPoints(3), 400);
    EXPECT_EQ(Score()->GetDeposit(2), 1000);
    EXPECT_EQ(Score()->GetHonba(), 300);
    EXPECT_EQ(Score()->GetRiichiPool(), 2000);
    int32_t out[10];
    Score()->GetScoreBlock(out);
    EXPECT_EQ(std::memcmp(out, block, sizeof out), 0);
    // Values beyond 3 wrap by four: 5, 6 and 7 are stored and returned as 1, 2 and 3.
    const int32_t dealers[3] = {5, 6, 7};
    Round()->SetDealersBlock(dealers);
    EXPECT_EQ(Round()->GetFirstDealer(), 1);
    EXPECT_EQ(Round()->GetWindRound(), 2);
    EXPECT_EQ(Round()->GetDealer(), 3);
    int32_t back[3];
    Round()->GetDealersBlock(back);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
    EXPECT_EQ(back[2], 3);
}

TEST_F(MjTableTest, PlayerBlockRoundTrips158Words) {
    uint32_t in[MJ_PLAYER_BLOCK_WORDS];
    // Gives each word a different value, so a swapped or shifted field would show. The unsigned
    // product may wrap.
    for (int i = 0; i < MJ_PLAYER_BLOCK_WORDS; i++) in[i] = 0x01020304u * (i + 1);
    players[0]->SetPlayerBlock(in);
    uint32_t out[MJ_PLAYER_BLOCK_WORDS];
    players[0]->GetPlayerBlock(out);
    EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
    EXPECT_EQ(players[0]->GetAction(), in[11 + 16 + 4 + 4 + 16]);
    EXPECT_EQ(uint32_t(players[0]->GetScriptWord()), in[157]);
    // Word 1 is 2 * 0x01020304 = 0x02040608, so its low byte, 8, is expected here.
    EXPECT_EQ(players[0]->GetSettings(nullptr)->param[0], in[1] & 0xff);  // settings byte 4
}

// ---- dice and round ----------------------------------------------------------------------------

TEST_F(MjTableTest, DiceRollOnlyWhatIsOutOfRange) {
    // 3 is a valid die and is kept, 9 is rolled anew. A null pointer rolls without given values.
    const int32_t given[2] = {3, 9};
    game.Dice()->Roll(given);
    int32_t d[2];
    game.Dice()->Get(d);
    EXPECT_EQ(d[0], 3);
    EXPECT_GE(d[1], 1);
    EXPECT_LE(d[1], 6);
    game.Dice()->Roll(nullptr);
    game.Dice()->Get(d);
    EXPECT_GE(d[0], 1);
    EXPECT_LE(d[0], 6);
}

TEST_F(MjTableTest, NextDealerEndsTheGameAfterTheLastWindRound) {
    ctx.rules.windRounds = 2;
    Round()->Reset();
    int results[8];
    for (int& r : results) r = Round()->NextDealer();
    // 0 means the dealer moved on, 1 that a new wind round began and -1 that the game is over.
    // With four dealers per round and two rounds, these fall on calls 4 and 8.
    const int expected[8] = {0, 0, 0, 1, 0, 0, 0, -1};
    for (int i = 0; i < 8; i++) EXPECT_EQ(results[i], expected[i]) << i;
    // The round wind advances even on the call that ends the game: east, south, then west.
    EXPECT_EQ(Round()->RoundWindKind(), MJ_WEST);
    // With two players the seats lie opposite each other, so a step is two seats: from 0 to 2, and
    // from 3 to 5, which wraps to 1.
    ctx.rules.players = 2;
    Round()->Reset();
    EXPECT_EQ(Round()->NextDealer(), 0);
    EXPECT_EQ(Round()->GetDealer(), 2);
    EXPECT_EQ(Round()->SeatAfter(3), 1);
    ctx.rules.windRounds = 1000;  // the round wind stays a wind
    Round()->SetWindRound(50);
    EXPECT_TRUE(MjIsWind(Round()->RoundWindKind()));
}

}  // namespace
