/*
 * Checks the choices of the computer player: its strategy, which offer it keeps, which tile it
 * throws and how it reads the other seats. The fixture fixes the table and puts the player under
 * test in seat 1; each test then lays a hand, adjusts the settings, sets the turn context and asks
 * for a decision, reading the result back as an action and a parameter. Order matters, since new
 * settings replace the form and element, and a new hand replaces the old one. Where chance is
 * involved, tests seed the generator or accept a set of answers.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <vector>

#include "mahjong/mjcpu.h"
#include "tests/mahjong/match_fixture.h"

namespace pavo::test {
namespace {

// Kinds: 1-9 suit 0, 17-25 suit 1, 33-41 suit 2, 49-55 honours.
constexpr int M(int n) { return n; }
// The suits lie 16 apart, so P(3) is 19, S(8) is 40 and Z(5) is 53.
constexpr int P(int n) { return 16 + n; }
constexpr int S(int n) { return 32 + n; }
constexpr int Z(int n) { return 48 + n; }

class CpuTest : public MatchTest {
protected:
    // Starts every test from the same table, with equal points for all seats. p_ is looked up once
    // the seating is set and stays on seat 1 for the whole test.
    CpuTest() {
        m_.SetSeating(nullptr);
        m_.Game()->Table()->SetWall(nullptr);
        m_.Game()->Table()->SetBreak(0);
        for (int s = 0; s < 4; ++s) m_.Game()->Score()->SetPoints(s, 25000);
        p_ = m_.PlayerAtSeat(1);
        MjPlayerSettings s = CpuSettings(100);
        p_->SetSettings(&s);
    }
    // Puts the kinds into seat 1's hand (copies 0, 1, 2 ... of each kind) and takes them out of the
    // wall; answers the tile words.
    std::vector<MjTile> Hand(std::initializer_list<int> kinds, int seat = 1) {
        // Zeroed, so the words after the last tile given are empty.
        MjTile block[MJ_HAND_WORDS] = {};
        int copies[MJ_KINDS] = {};
        std::vector<MjTile> out;
        int i = 0;
        MjTile* wall = m_.Game()->Table()->GetWall(nullptr);
        for (int k : kinds) {
            // The kind takes the low six bits and the copy number the two above: the second M(1)
            // in seat 1 is 1 + 64 = 65, the third Z(5) is 53 + 128 = 181. The remainder keeps the
            // copy within 0 to 3 when a seat starts from a higher one.
            MjTile t = MjTile(k | (copies[k]++ + base_[seat]) % 4 << 6);
            for (int w = 0; w < MJ_TILES; ++w)
                if (MjIdentity(wall[w]) == MjIdentity(t)) wall[w] = 0;
            block[i++] = t;
            out.push_back(t);
        }
        m_.Game()->Table()->SetHand(seat, block);
        return out;
    }
    // Three discards of seat 1 (honours) so that riichi may be taken.
    void ThreeDiscards(int seat = 1) {
        // These three become the seat's hand before they are thrown, so call this before laying
        // the hand a test is about.
        auto t = Hand({Z(5), Z(6), Z(7)}, seat);
        for (MjTile x : t) m_.Game()->Table()->Discard(seat, x);
    }
    // Writes into the player's own settings, so it has to follow SetSettings, which would put
    // other values in their place.
    void Form(int form, int element) {
        MjPlayerSettings* s = p_->GetSettings(nullptr);
        MjSetSettingsByte(s, MJ_CPU_FORM, uint8_t(form));
        MjSetSettingsByte(s, MJ_CPU_ELEMENT, uint8_t(element));
    }
    // Reads the whole player block, changes the option words and writes it back, so the rest of
    // the player stays as it was. Kan options start at word 27 and chi options at 31, which leaves
    // room for four of the former.
    void SetOptions(std::initializer_list<uint32_t> kan, std::initializer_list<uint32_t> chi) {
        uint32_t block[MJ_PLAYER_BLOCK_WORDS];
        p_->GetPlayerBlock(block);
        int i = 0;
        for (uint32_t o : kan) block[11 + 16 + i++] = o;
        i = 0;
        for (uint32_t o : chi) block[11 + 16 + 4 + i++] = o;
        p_->SetPlayerBlock(block);
    }
    // A discard decision answers with a slot of the concealed hand; this turns it into the kind
    // held there by seat 1.
    int SlotKind(int slot) { return MjKind(m_.Game()->Table()->HandBlock(1)->concealed[slot]); }

    CqMjPlayer* p_;
    // The first copy number each seat uses. Seat 3 starts at 2, so its P(6) is a different tile
    // from the P(6) of seat 1, which starts at 0.
    int base_[4] = {0, 0, 1, 2};
};

TEST_F(CpuTest, StrategyDrawsFourNumbersForComputersAndNoneForHumans) {
    Hand({M(1), M(1), M(2), M(2), P(3), P(3), S(4), S(4), Z(1), Z(1), Z(2), Z(3), Z(4)});
    MjPlayerSettings* s = p_->GetSettings(nullptr);
    const uint8_t forms[6] = {0, 0, 60, 40, 0, 0};
    for (int i = 0; i < 6; ++i) MjSetSettingsByte(s, MJ_CPU_FORM_WEIGHTS + i, forms[i]);
    MjSetSettingsByte(s, MJ_CPU_FORM_KEEP, 0);  // always the form the shape suggests
    // Counts the random numbers PickStrategy uses. With four expected, ref holds the first five
    // numbers after the seed; the generator is reseeded, the strategy picked, and the next number
    // must be ref[4]. One draw more or less would give another place in the sequence.
    auto drawsAfter = [&](int expected) {
        crt::srand(99);
        std::vector<int> ref;
        for (int i = 0; i < expected + 1; ++i) ref.push_back(crt::rand());
        crt::srand(99);
        PickStrategy(p_);
        return crt::rand() == ref[expected];
    };
    EXPECT_TRUE(drawsAfter(4));
    EXPECT_EQ(MjSettingsByte(*s, MJ_CPU_FORM), 2);  // five pairs suggest seven pairs

    MjSetSettingsByte(s, MJ_CPU_FORM_KEEP, 100);  // the weighted draw stands
    // All the weight is on form 4, so whatever number is drawn the result is known.
    for (int i = 0; i < 6; ++i) MjSetSettingsByte(s, MJ_CPU_FORM_WEIGHTS + i, i == 4 ? 100 : 0);
    PickStrategy(p_);
    EXPECT_EQ(MjSettingsByte(*s, MJ_CPU_FORM), 4);
    // With no weight anywhere no form from 0 to 5 can be drawn, and the answer is 6.
    for (int i = 0; i < 6; ++i) MjSetSettingsByte(s, MJ_CPU_FORM_WEIGHTS + i, 0);
    PickStrategy(p_);
    EXPECT_EQ(MjSettingsByte(*s, MJ_CPU_FORM), 6);

    // Without the computer flag the player counts as human: no number is drawn and the form set on
    // the next line must survive.
    s->flags = 0;
    MjSetSettingsByte(s, MJ_CPU_FORM, 3);
    EXPECT_TRUE(drawsAfter(0));
    EXPECT_EQ(MjSettingsByte(*s, MJ_CPU_FORM), 3);
}

// One row is a set of offers with the settings and rules that decide among them. An action of 0
// means that every offer was turned down; param is the index of the option taken, for the calls
// that have options.
struct PickCase {
    const char* name;
    uint32_t offered;
    uint8_t chance;
    int form, element;
    int tileKind;
    uint32_t ruleBits;
    uint32_t action;
    int32_t param;
};

class PickAction : public CpuTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(PickAction, KeepsOneOffer) {
    const PickCase& c = GetParam();
    MjRules r = UsualRules();
    r.ruleBits = c.ruleBits;
    m_.SetRules(&r);
    // Comes before the hand below, which replaces the honours laid for the discards.
    ThreeDiscards();
    Hand({M(2), M(3), M(5), M(6), P(7), P(8), S(1), S(1), Z(5), Z(5), Z(5), Z(6), Z(6)});
    MjPlayerSettings s = CpuSettings(c.chance);
    p_->SetSettings(&s);
    Form(c.form, c.element);
    // The first kan option packs the four copies of Z(5), one per byte from 0x35 to 0xf5. The
    // second is the one the added kan case expects, hence its param of 1. The chi options are
    // pairs of kinds, 1-2 and 2-3; avoiding terminals therefore means taking option 1.
    SetOptions({0xf5b57535u, 0x1000u | M(9)}, {M(1) | M(2) << 8, M(2) | M(3) << 8});
    p_->SetTurnContext(0, c.tileKind);
    p_->SetAction(c.offered);
    p_->CpuPickAction(2);
    EXPECT_EQ(p_->GetAction(), c.action) << c.name;
    EXPECT_EQ(p_->GetParam(), c.param) << c.name;
}

// Several offers at once, to show that the win comes first and that a chance of 0 refuses them
// all.
constexpr uint32_t ALL_OWN = MJ_ACT_TSUMO | MJ_ACT_RIICHI | MJ_ACT_CLOSED_KAN | MJ_ACT_ADDED_KAN | MJ_ACT_NINE_TERMINALS;
constexpr uint32_t LOOSE = MJ_RULE_ONE_SIDED_OK | MJ_RULE_OPEN_TANYAO;

// Many rows differ from a neighbour in one setting, so a failure points at the rule concerned:
// nine terminals is refused with element 0 and kept with element 1, and the simples pon falls away
// when the open tanyao bit is missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickAction,
    ::testing::Values(
        PickCase{"nothing at chance 0", ALL_OWN, 0, 0, 0, M(4), LOOSE, 0, 0},
        PickCase{"tsumo first", ALL_OWN, 100, 0, 0, M(4), LOOSE, MJ_ACT_TSUMO, 0},
        PickCase{"ron before pon", MJ_ACT_RON | MJ_ACT_PON, 100, 0, 0, Z(6), LOOSE, MJ_ACT_RON, 0},
        PickCase{"nine terminals needs simples", MJ_ACT_NINE_TERMINALS, 100, 0, 0, M(4), LOOSE, 0, 0},
        PickCase{"nine terminals", MJ_ACT_NINE_TERMINALS, 100, 0, 1, M(4), LOOSE, MJ_ACT_NINE_TERMINALS, 0},
        PickCase{"closed kan of the honour", MJ_ACT_CLOSED_KAN, 100, 3, 2, M(4), LOOSE, MJ_ACT_CLOSED_KAN, 0},
        PickCase{"no closed kan for seven pairs", MJ_ACT_CLOSED_KAN, 100, 2, 0, M(4), LOOSE, 0, 0},
        PickCase{"added kan takes its own option", MJ_ACT_CLOSED_KAN | MJ_ACT_ADDED_KAN, 100, 2, 0, M(4), LOOSE,
                 MJ_ACT_ADDED_KAN, 1},
        PickCase{"open kan before pon", MJ_ACT_OPEN_KAN | MJ_ACT_PON, 100, 3, 2, Z(5), LOOSE, MJ_ACT_OPEN_KAN, 0},
        PickCase{"pon of an honour for a runs hand", MJ_ACT_PON, 100, 3, 2, Z(6), LOOSE, MJ_ACT_PON, 0},
        PickCase{"no pon of a simple for a runs hand", MJ_ACT_PON, 100, 3, 2, M(5), LOOSE, 0, 0},
        PickCase{"no pon for seven pairs", MJ_ACT_PON, 100, 2, 0, Z(6), LOOSE, 0, 0},
        PickCase{"no plain pon without the loose rule", MJ_ACT_PON, 100, 0, 0, M(5), 0, 0, 0},
        PickCase{"simples pon with the loose rule", MJ_ACT_PON, 100, 0, 1, M(5), LOOSE, MJ_ACT_PON, 0},
        PickCase{"no simples pon without open tanyao", MJ_ACT_PON, 100, 0, 1, M(5), MJ_RULE_ONE_SIDED_OK, 0, 0},
        PickCase{"chi in the main suit", MJ_ACT_CHI, 100, 0, 3, M(4), LOOSE, MJ_ACT_CHI, 0},
        PickCase{"chi refused for triplets", MJ_ACT_CHI, 100, 4, 3, M(4), LOOSE, 0, 0},
        PickCase{"chi of a held kind refused", MJ_ACT_CHI, 100, 0, 3, M(3), LOOSE, 0, 0},
        PickCase{"simples chi avoids terminals", MJ_ACT_CHI, 100, 0, 1, M(4), LOOSE, MJ_ACT_CHI, 1}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so spaces are replaced; two
        // rows must still differ after that.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(CpuTest, RiichiPicksTheCandidateWorthMost) {
    ThreeDiscards();
    // Throwing 8s keeps all simples with a two-sided wait; every other candidate keeps the triplet.
    Hand({M(2), M(3), M(4), M(5), M(6), M(7), P(3), P(4), P(5), P(6), P(7), S(8), S(8), S(8)});
    p_->SetTurnContext(1, -1);
    ASSERT_TRUE(p_->FindRiichiDiscards());
    const MjTile* cands = p_->GetRiichiCandidates(nullptr);
    // The best candidate must not be first in the list, or a player that simply answers index 0
    // would pass.
    ASSERT_NE(MjKind(cands[0]), S(8));
    p_->SetAction(MJ_ACT_RIICHI);
    // Weighing the candidates must leave the shared turn state as it was; the tile and the source
    // seat are compared afterwards.
    MjTile tile = g_mjTurn.tile;
    p_->CpuPickAction(0);
    EXPECT_EQ(p_->GetAction(), MJ_ACT_RIICHI);
    EXPECT_EQ(MjKind(cands[p_->GetParam()]), S(8));
    EXPECT_EQ(g_mjTurn.tile, tile);
    EXPECT_EQ(g_mjTurn.sourceSeat, 1);

    // Fewer than three own discards: no riichi.
    m_.Game()->Table()->ClearDiscards();
    p_->SetAction(MJ_ACT_RIICHI);
    p_->CpuPickAction(0);
    EXPECT_EQ(p_->GetAction(), 0u);
}

TEST_F(CpuTest, RiichiSeatDiscardsTheDrawnTile) {
    auto t = Hand({M(1), M(2), M(3), P(4), P(5), P(6), S(7), S(8), S(9), Z(1), Z(1), Z(2), Z(2), M(9)});
    // The deposit is what marks the seat as having declared riichi.
    m_.Game()->Score()->SetDeposit(1, 1000);
    // The drawn tile is t[4], P(5), in the middle of a finished run. A free choice would hardly
    // throw it, so slot 4 as the answer shows that the riichi seat has none.
    p_->SetTurnContext(1, int32_t(t[4] | MJ_TILE_SELF));
    p_->BuildOffers(MJ_SIT_DISCARD_ONLY);
    EXPECT_EQ(p_->GetAction(), MJ_ACT_DISCARD);
    EXPECT_EQ(p_->GetParam(), 4);
}

TEST_F(CpuTest, TenpaiDiscardWhenAttacking) {
    Hand({M(2), M(3), M(4), M(5), M(6), M(7), P(3), P(4), P(5), P(6), P(7), S(8), S(8), Z(1)});
    Form(0, 0);
    p_->SetTurnContext(1, -1);
    p_->BuildOffers(MJ_SIT_DISCARD_ONLY);
    // Throwing the lone East leaves 2-7 and 3-7 in two suits with a pair of 8s, one tile from a
    // win.
    EXPECT_EQ(SlotKind(p_->GetParam()), Z(1));
    // The attitude bytes go by seat; the one at offset 1 is this player's own, and 100 means
    // attack.
    EXPECT_EQ(MjSettingsByte(*p_->GetSettings(nullptr), MJ_CPU_ATTITUDE + 1), 100);
}

TEST_F(CpuTest, DefendsAgainstARiichiWithItsDiscards) {
    // Seat 3 declared riichi and threw 6p earlier.
    Hand({P(6)}, 3);
    // The tile is now among seat 3's discards, and under the furiten rule that seat cannot win on
    // 6p from another player. Seat 1 holds one too, which makes it the tile to throw in defence.
    m_.Game()->Table()->Discard(3, m_.Game()->Table()->HandBlock(3)->concealed[0]);
    m_.Game()->Score()->SetDeposit(3, 1000);
    Hand({M(1), M(4), M(8), P(2), P(6), P(9), S(1), S(3), S(5), S(9), Z(1), Z(3), Z(5), Z(7)});
    Form(0, 0);
    for (uint8_t attitude : {uint8_t(0), uint8_t(100)}) {
        // What seat 1 holds about seat 3 decides its own stance: 0 makes it defend and throw 6p,
        // 100 lets it attack and shed honours as usual.
        MjSetSettingsByte(p_->GetSettings(nullptr), MJ_CPU_ATTITUDE + 3, attitude);
        p_->SetTurnContext(1, -1);
        p_->BuildOffers(MJ_SIT_DISCARD_ONLY);
        uint8_t own = MjSettingsByte(*p_->GetSettings(nullptr), MJ_CPU_ATTITUDE + 1);
        if (attitude == 0) {
            EXPECT_EQ(own, 0);
            EXPECT_EQ(SlotKind(p_->GetParam()), P(6));
        } else {
            EXPECT_EQ(own, 100);
            EXPECT_TRUE(MjIsHonour(SlotKind(p_->GetParam())));  // the first tier: single honours
        }
    }
}

TEST_F(CpuTest, TwoExchangeSearchWhenNothingElseDecides) {
    // Two tiles away from four sets and a pair: the loose 5s, East and South.
    Hand({M(1), M(2), M(3), M(4), M(5), M(6), M(7), M(8), M(9), P(2), P(2), S(5), Z(1), Z(2)});
    Form(5, 0);  // no candidate list
    MjPlayerSettings* s = p_->GetSettings(nullptr);
    for (uint32_t flags : {uint32_t(0), MJ_CPU_EXCHANGE}) {
        // The whole word is rewritten, so the bit that records a search starts clear in both
        // passes.
        s->flags = MJ_SETTINGS_CPU | flags;
        p_->SetTurnContext(1, -1);
        p_->BuildOffers(MJ_SIT_DISCARD_ONLY);
        if (!flags) {
            EXPECT_EQ(SlotKind(p_->GetParam()), M(1));  // the first concealed kind
            EXPECT_FALSE(s->flags & MJ_CPU_EXCHANGE_RAN);
        } else {
            int k = SlotKind(p_->GetParam());
            // The three loose tiles are equally useless to the hand, so any of them is accepted.
            EXPECT_TRUE(k == S(5) || k == Z(1) || k == Z(2)) << k;
            EXPECT_TRUE(s->flags & MJ_CPU_EXCHANGE_RAN);
        }
    }
}

// The first tier of each form and element, shuffled in front of the others.
TEST_F(CpuTest, CandidateTiers) {
    // Seat 1 of dealer 0: East is the round wind, South the seat wind; suit 0 is the main suit.
    Hand({M(1), M(4), M(5), M(9), P(3), P(3), P(7), S(2), S(6), S(6), S(6), Z(1), Z(6), Z(7)});
    p_->SetTurnContext(1, -1);
    // The main suit is worked out from the hand, and the expected sets below hold for suit 0 only.
    ASSERT_EQ(g_mjTurn.mainSuit, 0);
    // The sets follow from the hand above. Form 4 leaves out P(3) and S(6), which are held twice
    // and three times; form 2 names only S(6), the kind with a tile beyond a pair; element 3 keeps
    // the numbers outside suit 0. Forms 5 and 6 have no candidates.
    struct Case {
        int form, element;
        std::set<int32_t> first;
    } cases[] = {
        {0, 0, {Z(1), Z(6), Z(7)}},
        {0, 1, {M(1), M(9), Z(1), Z(6), Z(7)}},
        {0, 2, {M(4), M(5), S(6)}},
        {0, 3, {P(3), P(7), S(2), S(6)}},
        {1, 4, {M(4), M(5), P(3), P(7), S(2), S(6)}},
        {2, 0, {S(6)}},
        {3, 3, {P(3), P(7), S(2), S(6)}},
        {4, 0, {M(1), M(4), M(5), M(9), P(7), S(2), Z(1), Z(6), Z(7)}},
        {4, 4, {M(1), M(4), M(5), M(9), P(7), S(2)}},
        {5, 0, {}},
        {6, 3, {}},
    };
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            crt::srand(seed);
            int32_t out[64];
            int32_t n = MjDiscardCandidates(c.form, c.element, out, 64);
            // Has to stop the test on failure, because the next line reads that many entries of
            // out.
            ASSERT_GE(n, int32_t(c.first.size()));
            // The order inside a tier changes with the seed, so the entries are compared as a set;
            // a repeated kind would make the set too small and fail as well.
            EXPECT_EQ(std::set<int32_t>(out, out + c.first.size()), c.first) << c.form << "/" << c.element;
            if (c.first.empty()) {
                EXPECT_EQ(n, 0);
            }
        }
}

TEST_F(CpuTest, ThreatTablesFollowTheReadingFlags) {
    Hand({M(4), P(8), Z(2)}, 2);
    // Loops over a copy of the three tiles, since Discard works on the hand they come from.
    for (MjTile t : std::vector<MjTile>(m_.Game()->Table()->HandBlock(2)->concealed,
                                        m_.Game()->Table()->HandBlock(2)->concealed + 3))
        m_.Game()->Table()->Discard(2, t);
    // Seat 2 threw M(4), P(8) and Z(2). Table 0 holds those kinds themselves. Table 1 holds kinds
    // three away, 1 and 7 for the 4 and 5 for the 8, and table 2 holds 5 and 8 for the 4, 7 and 4
    // for the 8; both need their flag, as the row with M(1) and no flags shows.
    struct Case {
        uint32_t flags;
        int table, kind, count;
    } cases[] = {
        {0, 0, M(4), 1},          {0, 0, Z(2), 1},          {0, 1, M(1), 0},
        {MJ_CPU_READ_SUJI, 1, M(1), 1}, {MJ_CPU_READ_SUJI, 1, M(7), 1}, {MJ_CPU_READ_SUJI, 1, P(5), 1},
        {MJ_CPU_READ_EARLY, 2, M(5), 1}, {MJ_CPU_READ_EARLY, 2, M(8), 1}, {MJ_CPU_READ_EARLY, 2, P(7), 1},
        {MJ_CPU_READ_EARLY, 2, P(4), 1}, {MJ_CPU_READ_EARLY, 2, M(3), 0},
    };
    for (const Case& c : cases) {
        p_->GetSettings(nullptr)->flags = MJ_SETTINGS_CPU | c.flags;
        p_->SetTurnContext(1, -1);
        // A fresh, zeroed table for each row keeps counts from one row out of the next.
        MjThreat t = {};
        MjAddThreat(p_, 2, &t);
        EXPECT_EQ(t.table[c.table][c.kind], c.count) << "flags " << c.flags << " table " << c.table << " kind " << c.kind;
    }
}

}  // namespace
}  // namespace pavo::test
