/*
 * Tests how a CPU player's starting hand is stacked, from the choice of a pattern to the tiles
 * that end up in the hand. PickPattern turns form, element and class into four pattern ids,
 * BuildPatternHand turns those ids into fourteen tile kinds, and StackHand exchanges tiles of the
 * dealt hand to get near them. These steps share the random stream of crt::rand, so the tests seed
 * it first and depend on the number and order of draws. Predict replays that order to learn what
 * StackHand will aim at.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "core/helpers.h"
#include "mahjong/mjstack.h"
#include "tests/mahjong/match_fixture.h"

namespace pavo::test {
namespace {

using Pattern = std::vector<int32_t>;

struct PickCase {
    int form, element, cls;
    bool ok;
    Pattern out;
};

TEST(PickPattern, TablesAndFallbacks) {
    const PickCase cases[] = {
        {0, 3, 0, true, {0, 46, 0, 0}},   // rows 1 and 2 empty: the only pattern of rows 0 to 3
        {3, 3, 0, false, {1, 0, 0, 0}},   // rows 0 to 3 all empty: the runs form
        {2, 0, 2, true, {36, 0, 0, 0}},
        {1, 2, 9, true, {72, 0, 0, 0}},   // every element of form 1 aims at 72
        {1, 4, 8, true, {72, 0, 0, 0}},
        {2, 4, 9, true, {36, 0, 0, 0}},   // no direct list: the eleven rows
        {5, 0, 0, false, {0, 0, 0, 0}},
        {0, 5, 0, false, {0, 0, 0, 0}},
        {9, 0, 9, false, {0, 0, 0, 0}},
    };
    for (const PickCase& c : cases)
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            crt::srand(seed);
            // Filled with 7 so that a word PickPattern leaves alone shows up. A false return still
            // has to write all four words: {1, 0, 0, 0} for form 3, zeros for the last three
            // cases.
            int32_t out[4] = {7, 7, 7, 7};
            EXPECT_EQ(PickPattern(c.form, c.element, c.cls, out), c.ok) << c.form << "/" << c.element << "/" << c.cls;
            EXPECT_EQ(Pattern(out, out + 4), c.out) << c.form << "/" << c.element << "/" << c.cls;
        }
}

TEST(PickPattern, ClassWidensTheRows) {
    // Form 3 (runs), element 3: rows 7 to 10 only, so class 5 (ten rows) reaches them all.
    std::set<Pattern> seen;
    // Comparing whole sets works both ways: each of the five patterns has to turn up within 400
    // seeds, and no other may.
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        crt::srand(seed);
        int32_t out[4];
        ASSERT_TRUE(PickPattern(3, 3, 5, out));
        seen.insert(Pattern(out, out + 4));
    }
    std::set<Pattern> want = {{1, 48, 0, 0}, {1, 48, 3, 0}, {1, 48, 34, 0}, {1, 48, 3, 34}, {1, 48, 47, 0}};
    EXPECT_EQ(seen, want);
}

// Every pattern the tables can give, and every direct id.
std::set<Pattern> AllPatterns() {
    std::set<Pattern> all;
    for (int form = 0; form <= 4; ++form)
        for (int element = 0; element <= 4; ++element)
            for (int cls = 0; cls <= 8; cls += 8)
                for (uint32_t seed = 1; seed <= 300; ++seed) {
                    crt::srand(seed);
                    int32_t out[4];
                    // The loop gives cls the values 0 and 8, and 0 is replaced by 7, so classes 7
                    // and 8 are sampled. The result is ignored, so the words of a failed pick join
                    // the set as well.
                    PickPattern(form, element, cls == 0 ? 7 : cls, out);
                    all.insert(Pattern(out, out + 4));
                }
    return all;
}

// The yaku a pattern id asks for, and those that stand for it in a record.
bool Meets(const MjWinRecord& r, int32_t id) {
    // The key is the id in the pattern, the list holds the yaku accepted for it. Id 3 is met by
    // yaku 3, 47 or 97, while 96 is met by 77 and not by 96 itself. An id without an entry has to
    // appear as itself.
    static const std::map<int32_t, std::vector<int32_t>> alike = {
        {3, {3, 47, 97}}, {37, {37, 45}}, {46, {46, 48}}, {65, {65, 66}}, {72, {72, 73}},
        {75, {75, 76}},   {96, {77}},     {35, {35}},     {36, {36}},     {2, {2}},
    };
    std::vector<int32_t> ids = alike.count(id) ? alike.at(id) : std::vector<int32_t>{id};
    for (int i = 0; i < r.yakuCount && i < MJ_MAX_YAKU; ++i)
        if (std::find(ids.begin(), ids.end(), r.yaku[i][0]) != ids.end()) return true;
    return false;
}

class PatternHand : public MatchTest {};

TEST_F(PatternHand, EveryPatternBuildsAWinningHandForItsYaku) {
    m_.SetSeating(nullptr);
    CqMjPlayer* p = m_.PlayerAtSeat(1);
    auto all = AllPatterns();
    // An id in word 0 with zeros behind it is a pattern of its own. The set drops those that the
    // tables already gave.
    for (int32_t id : {65, 67, 71, 72, 74, 75, 76, 77, 96, 100, 101, 102, 103, 104, 107}) all.insert({id, 0, 0, 0});
    ASSERT_GE(all.size(), 60u);
    for (const Pattern& pat : all)
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            crt::srand(seed);
            int32_t out[MJ_PATTERN_OUT];
            // Filled with -1 so that the zeros expected in words 14 and 15 must have been written
            // by BuildPatternHand.
            std::fill(out, out + MJ_PATTERN_OUT, -1);
            int32_t n = BuildPatternHand(pat.data(), out);
            std::string name = ::testing::PrintToString(pat) + " seed " + std::to_string(seed);
            ASSERT_EQ(n, 14) << name;
            EXPECT_EQ(out[14], 0);
            EXPECT_EQ(out[15], 0);
            int counts[MJ_KINDS] = {};
            MjTile hand[MJ_HAND_WORDS] = {};
            for (int i = 0; i < n; ++i) {
                // Has to come before the next line, which uses the kind as an index into counts.
                ASSERT_TRUE(MjIsKind(out[i])) << name;
                // The kind sits in the low six bits and the copy number above it: the third tile
                // of kind 5 becomes 5 | 2 << 6 = 133. A fifth copy would no longer fit the low
                // byte.
                hand[i] = MjTile(out[i] | (counts[out[i]]++ << 6));
                ASSERT_LE(counts[out[i]], 4) << name;
            }
            // Won by ron on the first tile from the opposite seat.
            m_.Game()->Table()->SetHand(1, hand);
            p->SetTurnContext(3, int32_t(hand[0] & 0xff));
            MjWinRecord rec;
            ASSERT_TRUE(p->BestDecomposition(hand, g_mjTurn.ownMelds, &rec)) << name;
            for (int i = 0; i < 4; ++i) {
                int32_t id = pat[i];
                // Ids 0 and 1 are not looked up, so {1, 48, 3, 34} leaves 48, 3 and 34 to be
                // found. An id 35 or 36 in word 0 is also let off when the hand came out as a
                // yakuman.
                if (id == 0 || id == 1 || (i == 0 && (id == 35 || id == 36) && rec.result >= MJ_LEVEL_YAKUMAN))
                    continue;
                if (rec.result >= MJ_LEVEL_YAKUMAN && i > 0) continue;  // a yakuman leaves no ordinary yaku
                EXPECT_TRUE(Meets(rec, id)) << name << " lacks " << id;
            }
        }
}

TEST(BuildPatternHand, HostilePatternsStayInTheirWords) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        crt::srand(seed);
        int32_t pat[4];
        // Mixes draws into words far outside the id range. Every third seed then gets a first word
        // from 0 to 109, so that plausible ids meet garbage in the other three.
        for (int32_t& w : pat) w = (crt::rand() << 17) ^ crt::rand() ^ (crt::rand() % 2 ? 0 : crt::rand() % 130);
        if (seed % 3 == 0) pat[0] = crt::rand() % 110;
        int32_t out[MJ_PATTERN_OUT + 2];
        // Two guard words behind the buffer reveal a write past MJ_PATTERN_OUT.
        out[MJ_PATTERN_OUT] = out[MJ_PATTERN_OUT + 1] = 0x5a5a;
        int32_t n = BuildPatternHand(pat, out);
        EXPECT_LE(n, 14);
        EXPECT_EQ(out[MJ_PATTERN_OUT], 0x5a5a);
        for (int i = n; i < MJ_PATTERN_OUT; ++i) EXPECT_EQ(out[i], 0);
    }
    EXPECT_EQ(BuildPatternHand(nullptr, nullptr), 0);
}

class StackTest : public MatchTest {
protected:
    // Seat 0 gets CPU settings once here; each test then overwrites the stacking bytes through
    // Settings.
    StackTest() {
        m_.SetSeating(nullptr);
        p_ = m_.PlayerAtSeat(0);
        MjPlayerSettings s = CpuSettings();
        p_->SetSettings(&s);
    }
    void Settings(int chance, int form, int element, int cls, int free) {
        // GetSettings(nullptr) gives the player's own block, so the bytes written here are the
        // ones StackHand reads.
        MjPlayerSettings* s = p_->GetSettings(nullptr);
        MjSetSettingsByte(s, MJ_STACK_CHANCE, uint8_t(chance));
        MjSetSettingsByte(s, MJ_CPU_FORM, uint8_t(form));
        MjSetSettingsByte(s, MJ_CPU_ELEMENT, uint8_t(element));
        MjSetSettingsByte(s, MJ_STACK_CLASS, uint8_t(cls));
        MjSetSettingsByte(s, MJ_STACK_FREE, uint8_t(free));
    }
    // A new wall and 13 tiles for seat 0 only, or for all four seats.
    void Deal(bool everyone) {
        // The order matters: the wall must be built and broken before the draws. With one seat
        // dealt, 123 tiles stay in the wall, against 84 with four, so the aimed kinds are easier
        // to find.
        CqMjTable* t = m_.Game()->Table();
        t->Reset();
        t->SetWall(nullptr);
        t->SetBreak(0);
        for (int s = 0; s < (everyone ? 4 : 1); ++s)
            for (int i = 0; i < 13; ++i) t->AddToHand(s, t->Draw(-1));
        t->RevealDora(-1);
    }
    std::multiset<int> HandKinds(int n = 13) {
        std::multiset<int> k;
        const MjTile* c = m_.Game()->Table()->HandBlock(0)->concealed;
        for (int i = 0; i < n; ++i)
            if (c[i]) k.insert(MjKind(c[i]));
        return k;
    }
    // What StackHand aims the slots at and the shuffled hand it starts from, drawn as it draws.
    std::vector<int32_t> Predict(uint32_t seed, int form, int element, int cls, std::vector<MjTile>* shuffled) {
        // Must run between Deal and StackHand, because it copies the hand as dealt.
        MjTile hand[MJ_HAND_SLOTS];
        std::copy_n(m_.Game()->Table()->HandBlock(0)->concealed, MJ_HAND_SLOTS, hand);
        crt::srand(seed);
        // Stands for the draw that StackHand spends on its chance. Without it every later draw
        // would be off by one.
        crt::rand();
        int32_t pat[4], out[MJ_PATTERN_OUT];
        PickPattern(form, element, cls, pat);
        BuildPatternHand(pat, out);
        // The hand has slots 0 to 12, so the pattern's tile 13 would be lost. It moves to slot 11,
        // and tile 12 is repeated in slot 8.
        out[8] = out[12];
        out[11] = out[13];
        uint32_t copy[MJ_HAND_SLOTS] = {};
        int n = 0;
        // Closes the gaps first, since the shuffle covers only the n tiles at the front.
        for (MjTile t : hand)
            if (t) copy[n++] = t;
        SuffleBuffer(copy, n);
        shuffled->assign(copy, copy + MJ_HAND_SLOTS);
        return std::vector<int32_t>(out, out + 14);
    }
    CqMjPlayer* p_;
};

TEST_F(StackTest, NoChanceDrawsOnceAndChangesNothing) {
    Deal(true);
    Settings(0, 3, 1, 5, 0);
    MjTile before[MJ_HAND_WORDS];
    m_.Game()->Table()->GetHand(0, before);
    // Notes the second number after seed 31. If StackHand draws exactly once, the next draw after
    // it gives the same number.
    crt::srand(31);
    crt::rand();
    int32_t second = crt::rand();
    crt::srand(31);
    StackHand(p_);
    EXPECT_EQ(crt::rand(), second);
    MjTile after[MJ_HAND_WORDS];
    m_.Game()->Table()->GetHand(0, after);
    EXPECT_TRUE(std::equal(before, before + MJ_HAND_WORDS, after));
}

// Slots below 14 - byte 35 take the pattern's kinds where the wall has them; the others keep the
// shuffled tiles, unless the hand came out tenpai: then slots 11 and 12 go back to chance.
TEST_F(StackTest, SwapsTheAimedSlotsAndSpoilsATenpaiHand) {
    struct Case {
        int form, element, cls, free;
    } cases[] = {{1, 0, 9, 0}, {3, 3, 5, 1}, {2, 1, 4, 0}, {3, 0, 6, 5}, {4, 2, 3, 10}, {3, 2, 7, 2}, {0, 0, 2, 3}};
    int spoiled = 0, kept = 0;
    for (const Case& c : cases)
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            Deal(false);
            Settings(100, c.form, c.element, c.cls, c.free);
            std::vector<MjTile> orig;
            std::vector<int32_t> target = Predict(seed, c.form, c.element, c.cls, &orig);
            crt::srand(seed);
            StackHand(p_);
            const MjTile* hand = m_.Game()->Table()->HandBlock(0)->concealed;
            // A free count of 0 or 1 gives 13 aimed slots, 5 gives 9 and 10 gives 4.
            int k = std::min(14 - c.free, 13);
            std::string name = std::to_string(c.form) + "/" + std::to_string(c.element) + "/" +
                               std::to_string(c.cls) + " seed " + std::to_string(seed);
            for (int i = 0; i < std::min(k, 11); ++i)
                EXPECT_TRUE(MjKind(hand[i]) == target[i] || hand[i] == orig[i]) << name << " slot " << i;
            for (int i = k; i < 11; ++i) EXPECT_EQ(hand[i], orig[i]) << name << " slot " << i;
            if (c.free < 2) {
                for (int i = 11; i < 13; ++i)
                    EXPECT_TRUE(MjKind(hand[i]) == target[i] || hand[i] == orig[i]) << name << " slot " << i;
                continue;
            }
            // Rebuilds the hand as it stood before the tenpai check: slots 0 to 10 from the
            // result, 11 and 12 from the prediction. With free = 2, k is 12, so slot 11 is the
            // target and slot 12 the shuffled tile.
            MjTile before[MJ_HAND_SLOTS] = {};
            std::copy_n(hand, 11, before);
            for (int i = 11; i < 13; ++i) before[i] = i < k ? MjTile(target[i]) : orig[i];
            bool tenpai = p_->FindWaits(before, 13, nullptr);
            for (int i = 11; i < 13; ++i) {
                if (tenpai) {
                    // A spoiled slot is compared by identity only where the earlier tile is known
                    // exactly. An aimed slot is predicted by kind alone.
                    if (i >= k) {
                        EXPECT_NE(MjIdentity(hand[i]), MjIdentity(before[i])) << name;
                    }
                } else if (i < k) {
                    EXPECT_EQ(MjKind(hand[i]), target[i]) << name;
                } else {
                    EXPECT_EQ(hand[i], before[i]) << name;
                }
            }
            (tenpai ? spoiled : kept)++;
        }
    // Both outcomes must have occurred, or one of the branches above would have tested nothing.
    EXPECT_GT(spoiled, 0);
    EXPECT_GT(kept, 0);
}

TEST_F(StackTest, TheTileSetStaysWhole) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        Deal(true);
        Settings(100, seed % 5, seed % 5, seed % 10, seed % 4);
        crt::srand(seed);
        StackHand(p_);
        std::multiset<int> ids;
        for (MjTile t : std::vector<MjTile>(m_.Game()->Table()->GetWall(nullptr), m_.Game()->Table()->GetWall(nullptr) + 136))
            if (t) ids.insert(MjIdentity(t));
        for (int s = 0; s < 4; ++s)
            for (MjTile t : m_.Game()->Table()->HandBlock(s)->concealed)
                if (t) ids.insert(MjIdentity(t));
        // The size shows that no tile was lost, the set that none was doubled: 136 tiles with 135
        // identities would mean one replaced another.
        ASSERT_EQ(ids.size(), 136u) << seed;
        EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 136u) << seed;
        // The shown indicator was never exchanged.
        int32_t slot = m_.Game()->Table()->IndicatorSlot(0);
        EXPECT_TRUE(m_.Game()->Table()->GetWall(nullptr)[slot] & MJ_TILE_DORA_SHOWN);
    }
}

}  // namespace
}  // namespace pavo::test
