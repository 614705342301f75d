/*
 * Steers the tiles of a seat's starting hand towards a pattern drawn from that player's settings.
 * PickPattern turns form, element and class into four ids, BuildPatternHand turns the ids into a
 * list of up to fourteen tile kinds, and StackHand swaps the dealt tiles for those kinds out of
 * the wall. During building, a Builder carries the tiles still left of each kind, so a hand cannot
 * ask for a fifth copy. Random choices draw on the shared crt::rand sequence, so adding, dropping
 * or reordering a draw changes the hands that follow from the same seed.
 */
#include "mahjong/mjstack.h"

#include <algorithm>
#include <cstring>

#include "core/helpers.h"
#include "mahjong/CqMjGame.h"
#include "mahjong/CqMjPlayer.h"
#include "mahjong/mjcpu.h"
#include "platform/win32/crt.h"

namespace {

// ---- pattern tables ----------------------------------------------------------------------------

constexpr int kRows = 12;
// The fullest rows in kPatternEntries hold three patterns. A fourth entry with the same f, e and
// row would be written past ids, as the table constructor does not check.
constexpr int kRowPatterns = 3;

// f is the row index that PickPattern derives from the form, not the form itself. ids[0] selects
// the kind of hand and the other ids are aims within it, with 0 for an unused place.
struct PatternEntry {
    uint8_t f, e, row;
    uint8_t ids[MJ_PATTERN_WORDS];
};

// (form index, element, row, pattern); row 0 of f 0, e 0 is the empty pattern.
constexpr PatternEntry kPatternEntries[] = {
    {0, 0, 0, {0, 0, 0, 0}},
    {0, 0, 1, {0, 0, 3, 0}},
    {0, 0, 2, {0, 0, 33, 0}},
    {0, 0, 2, {0, 0, 34, 0}},
    {0, 0, 2, {0, 0, 40, 0}},
    {0, 0, 4, {0, 0, 42, 0}},
    {0, 1, 1, {0, 2, 0, 0}},
    {0, 1, 2, {0, 2, 3, 0}},
    {0, 1, 3, {0, 2, 33, 0}},
    {0, 1, 3, {0, 2, 40, 0}},
    {0, 2, 2, {0, 37, 0, 0}},
    {0, 2, 3, {0, 37, 3, 0}},
    {0, 2, 3, {0, 45, 0, 0}},
    {0, 2, 4, {0, 37, 33, 0}},
    {0, 2, 4, {0, 37, 40, 0}},
    {0, 2, 4, {0, 45, 3, 0}},
    {0, 2, 5, {0, 45, 33, 0}},
    {0, 2, 5, {0, 45, 40, 0}},
    {0, 2, 6, {0, 37, 42, 0}},
    {0, 3, 3, {0, 46, 0, 0}},
    {0, 3, 4, {0, 46, 3, 0}},
    {0, 3, 5, {0, 46, 34, 0}},
    {0, 3, 6, {0, 48, 0, 0}},
    {0, 3, 7, {0, 46, 42, 0}},
    {0, 3, 7, {0, 48, 3, 0}},
    {0, 3, 8, {0, 48, 34, 0}},
    {0, 4, 1, {0, 6, 0, 0}},
    {0, 4, 2, {0, 6, 3, 0}},
    {0, 4, 3, {0, 6, 33, 0}},
    {0, 4, 3, {0, 6, 34, 0}},
    {1, 0, 2, {36, 0, 0, 0}},
    {1, 1, 3, {36, 2, 0, 0}},
    {1, 2, 4, {36, 38, 0, 0}},
    {1, 3, 5, {36, 46, 0, 0}},
    {1, 3, 8, {36, 48, 0, 0}},
    {1, 4, 2, {36, 0, 0, 0}},
    {2, 0, 1, {1, 0, 0, 0}},
    {2, 0, 2, {1, 0, 3, 0}},
    {2, 0, 3, {1, 0, 33, 0}},
    {2, 0, 3, {1, 0, 34, 0}},
    {2, 0, 4, {1, 0, 3, 33}},
    {2, 0, 4, {1, 0, 3, 34}},
    {2, 0, 4, {1, 0, 47, 0}},
    {2, 1, 2, {1, 2, 0, 0}},
    {2, 1, 3, {1, 2, 3, 0}},
    {2, 1, 4, {1, 2, 33, 0}},
    {2, 1, 5, {1, 2, 3, 33}},
    {2, 1, 5, {1, 2, 47, 0}},
    {2, 2, 4, {1, 45, 0, 0}},
    {2, 2, 5, {1, 45, 3, 0}},
    {2, 2, 6, {1, 45, 33, 0}},
    {2, 2, 7, {1, 45, 3, 33}},
    {2, 2, 7, {1, 45, 47, 0}},
    {2, 3, 7, {1, 48, 0, 0}},
    {2, 3, 8, {1, 48, 3, 0}},
    {2, 3, 9, {1, 48, 34, 0}},
    {2, 3, 10, {1, 48, 3, 34}},
    {2, 3, 10, {1, 48, 47, 0}},
    {2, 4, 1, {1, 0, 0, 0}},
    {2, 4, 2, {1, 0, 3, 0}},
    {2, 4, 3, {1, 0, 33, 0}},
    {2, 4, 3, {1, 0, 34, 0}},
    {2, 4, 4, {1, 0, 3, 33}},
    {2, 4, 4, {1, 0, 3, 34}},
    {2, 4, 4, {1, 0, 47, 0}},
    {3, 0, 2, {35, 0, 0, 0}},
    {3, 0, 4, {35, 0, 40, 0}},
    {3, 0, 6, {35, 0, 42, 0}},
    {3, 1, 3, {35, 2, 0, 0}},
    {3, 1, 5, {35, 2, 40, 0}},
    {3, 2, 4, {35, 38, 0, 0}},
    {3, 2, 6, {35, 38, 40, 0}},
    {3, 2, 8, {35, 38, 42, 0}},
    {3, 3, 5, {35, 46, 0, 0}},
    {3, 3, 8, {35, 48, 0, 0}},
    {3, 3, 9, {35, 46, 42, 0}},
    {3, 4, 3, {35, 6, 0, 0}},
    {3, 4, 5, {35, 6, 40, 0}},
};

// Only the first count entries of ids are filled; a count of 0 marks an empty row, which
// PickPattern has to step around.
struct PatternRow {
    int32_t count;
    uint8_t ids[kRowPatterns][MJ_PATTERN_WORDS];
};

// Groups the flat entry list by form index, element and row, so that a draw can index it directly.
// The zero initialiser matters, because count is the write position while the rows are filled.
struct PatternTables {
    PatternRow rows[4][5][kRows] = {};
    PatternTables() {
        for (const PatternEntry& p : kPatternEntries) {
            PatternRow& r = rows[p.f][p.e][p.row];
            std::memcpy(r.ids[r.count++], p.ids, MJ_PATTERN_WORDS);
        }
    }
};

// The tables are built on the first call and stay unchanged afterwards, so row pointers taken from
// them remain valid.
const PatternTables& Tables() {
    static const PatternTables tables;
    return tables;
}

// Direct lists of single yaku ids (pattern class 8 and above), by form and element.
struct DirectList {
    int32_t count;
    uint8_t ids[7];
};
// A count of 0 sends PickPattern on to the row tables instead of giving a single id.
constexpr DirectList kNone = {0, {}};
constexpr DirectList kDirect[5][5] = {
    {{7, {65, 67, 71, 74, 75, 76, 77}}, kNone, {5, {71, 74, 75, 76, 77}}, {6, {65, 67, 74, 75, 76, 77}},
     {5, {67, 74, 75, 76, 77}}},
    {{1, {72}}, {1, {72}}, {1, {72}}, {1, {72}}, {1, {72}}},
    {{2, {96, 107}}, {1, {101}}, {1, {96}}, {1, {96}}, kNone},
    {kNone, kNone, kNone, kNone, kNone},
    {{6, {67, 71, 74, 75, 76, 77}}, kNone, {5, {71, 74, 75, 76, 77}}, {5, {67, 74, 75, 76, 77}},
     {5, {67, 74, 75, 76, 77}}},
};

// Gives the highest row a class may draw from, so a higher class reaches further rows: class 3
// draws from rows 1 to 5, class 5 from rows 1 to 10. The largest result, 11, must stay below
// kRows.
int32_t RowsForClass(int32_t c) {
    if (c < 3) return 3;
    if (c == 3) return 5;
    if (c == 4) return 7;
    if (c == 5) return 10;
    return 11;
}

// ---- hand building -----------------------------------------------------------------------------

int32_t GroupSize(int32_t type) {
    switch (type) {
    case MJ_GROUP_SINGLE: return 1;
    case MJ_GROUP_PAIR: return 2;
    default: return 3;
    }
}

// A range of 0 or less gives 0 without using up a random number.
int32_t Rand(int32_t n) { return n > 0 ? crt::rand() % n : 0; }

// A run is named by its lowest kind. Refusing numbers above 7 keeps kind + 1 and kind + 2 inside
// the same suit, and so the reads inside counts.
bool CountsAllow(const uint8_t* counts, int32_t type, int32_t kind) {
    if (!MjIsKind(kind)) return false;
    if (type == MJ_GROUP_RUN) {
        if (!MjIsNumberKind(kind) || MjNumber(kind) > 7) return false;
        return counts[kind] && counts[kind + 1] && counts[kind + 2];
    }
    return counts[kind] >= GroupSize(type);
}

// Call it only after CountsAllow has agreed: the counts are unsigned bytes and would wrap round
// from 0 to 255.
void TakeCounts(uint8_t* counts, int32_t type, int32_t kind) {
    if (type == MJ_GROUP_RUN) {
        --counts[kind], --counts[kind + 1], --counts[kind + 2];
    } else {
        counts[kind] = uint8_t(counts[kind] - GroupSize(type));
    }
}

// The groups of one hand under construction: at most 16 groups and 14 tiles.
struct Builder {
    uint8_t counts[MJ_KINDS];
    int32_t groups[16][2];
    int32_t n = 0;
    int32_t tiles = 0;

    Builder() {
        // The kind numbering has gaps between the suits (9 is followed by 17), and these stay at 0
        // so that nothing can be taken from them.
        for (int k = 0; k < MJ_KINDS; ++k) counts[k] = MjIsKind(k) ? 4 : 0;
    }
    // With 12 tiles placed a pair still fits, while a run or triplet would make 15 and is refused.
    bool Room(int32_t type) const { return n < 16 && tiles + GroupSize(type) <= MJ_PATTERN_HAND; }
    // Takes exactly this group when the counts and the room allow.
    bool Put(int32_t type, int32_t kind) {
        if (!Room(type) || !CountsAllow(counts, type, kind)) return false;
        TakeCounts(counts, type, kind);
        groups[n][0] = type;
        groups[n][1] = kind;
        ++n;
        tiles += GroupSize(type);
        return true;
    }
    // Like Put, but TakeGroup chooses the kind. TakeGroup also lowers the counts itself, so they
    // must not be lowered again here, and the room has to be checked before it is called.
    bool Take(int32_t type, int32_t cls, int32_t suit, int32_t number) {
        if (!Room(type)) return false;
        int32_t g[2];
        if (!TakeGroup(counts, g, type, cls, suit, number)) return false;
        groups[n][0] = g[0];
        groups[n][1] = g[1];
        ++n;
        tiles += GroupSize(type);
        return true;
    }
    // Relies on runs and triplets having the highest group type values, above single and pair.
    int32_t Sets() const {
        int32_t s = 0;
        for (int i = 0; i < n; ++i) s += groups[i][0] >= MJ_GROUP_RUN;
        return s;
    }
    bool HasPair() const {
        for (int i = 0; i < n; ++i)
            if (groups[i][0] == MJ_GROUP_PAIR) return true;
        return false;
    }
    // Writes the tiles in the order the groups were added, which StackHand depends on for its
    // positions. The output is zeroed first, so a hand that came out short ends in zeros.
    int32_t Write(int32_t* out) const {
        int32_t w = 0;
        for (int i = 0; i < MJ_PATTERN_OUT; ++i) out[i] = 0;
        for (int i = 0; i < n; ++i) {
            int32_t type = groups[i][0], kind = groups[i][1];
            for (int j = 0; j < GroupSize(type) && w < MJ_PATTERN_HAND; ++j)
                out[w++] = type == MJ_GROUP_RUN ? kind + j : kind;
        }
        return w;
    }
};

// The aims of a four-sets hand, read from the pattern's second to fourth ids.
struct Aims {
    // cls limits each group by its tiles, while suit limits it by colour; Allowed and TakeFitting
    // demand both.
    int32_t cls = MJ_CLASS_ANY;
    int32_t suit = -1;       // one-suit hands: the suit
    bool honours = true;     // honours allowed beside the suit
    bool has[128] = {};
};

// Suit 3 stands for the honours. With suit 1 set, a run at 19 passes, a run at 3 fails, and a
// triplet of 49 passes only while honours is true.
bool Allowed(const Aims& a, int32_t type, int32_t kind) {
    if (!MjGroupFits(type, kind, a.cls)) return false;
    if (a.suit >= 0) {
        int32_t s = MjSuit(kind);
        if (s == 3 ? !a.honours : s != a.suit) return false;
    }
    return true;
}

// Puts a list of groups whose kinds all fit, trying the base kinds in a random order.
// make(base, types, kinds) fills up to 4 groups for a base; false when the base is no use.
template <class Make>
bool PutStructure(Builder& b, const Aims& a, int32_t bases, Make make) {
    // Each base is tried once, starting at a random one and wrapping round, so a structure is
    // missed only if no base works.
    int32_t start = Rand(bases);
    for (int32_t i = 0; i < bases; ++i) {
        int32_t types[4], kinds[4];
        int32_t m = make((start + i) % bases, types, kinds);
        if (m <= 0) continue;
        // The groups go into a copy, because a later group can fail after earlier ones have
        // already taken tiles. Only a complete structure is copied back, so a failed base leaves b
        // unchanged.
        Builder trial = b;
        bool ok = true;
        for (int j = 0; j < m && ok; ++j) ok = Allowed(a, types[j], kinds[j]) && trial.Put(types[j], kinds[j]);
        if (ok) {
            b = trial;
            return true;
        }
    }
    return false;
}

int32_t NumberSuit(const Aims& a) { return a.suit >= 0 ? a.suit : Rand(3); }

// An aim that finds no place is dropped without notice, and BuildSets fills the space with other
// sets. Ids without a case here, such as 2 or 37, act through the class or suit in Aims instead.
void PutAim(Builder& b, const Aims& a, int32_t id) {
    switch (id) {
    case 3:  // two equal runs
    case 47:  // two times two equal runs
        // For id 47 the second round may hit the same run again, as two equal runs leave two
        // copies of each tile.
        for (int rep = 0; rep < (id == 47 ? 2 : 1); ++rep)
            PutStructure(b, a, 21, [&](int32_t base, int32_t* t, int32_t* k) {
                // The 21 bases are 7 starting numbers in each of 3 suits. Base 9 gives 1 * 16 + 2
                // + 1 = 19, the run 19, 20, 21.
                int32_t kind = (base / 7) * 16 + base % 7 + 1;
                t[0] = t[1] = MJ_GROUP_RUN;
                k[0] = k[1] = kind;
                return 2;
            });
        break;
    case 33:  // runs of one number in the three suits
        // Base 2 gives the runs at 3, 19 and 35. With a suit fixed no base passes Allowed, since
        // three suits are needed.
        PutStructure(b, a, 7, [&](int32_t base, int32_t* t, int32_t* k) {
            for (int s = 0; s < 3; ++s) t[s] = MJ_GROUP_RUN, k[s] = s * 16 + base + 1;
            return 3;
        });
        break;
    case 34: {  // 1-2-3, 4-5-6, 7-8-9 of one suit
        int32_t first = NumberSuit(a);
        PutStructure(b, a, 3, [&](int32_t base, int32_t* t, int32_t* k) {
            // With a fixed suit, the bases that lead to another suit fail in Allowed and the
            // rotation carries on until the fixed one comes up.
            int32_t s = (first + base) % 3;
            for (int j = 0; j < 3; ++j) t[j] = MJ_GROUP_RUN, k[j] = s * 16 + 1 + 3 * j;
            return 3;
        });
        break;
    }
    case 40:  // triplets of one number in the three suits
        PutStructure(b, a, 9, [&](int32_t base, int32_t* t, int32_t* k) {
            for (int s = 0; s < 3; ++s) t[s] = MJ_GROUP_TRIPLET, k[s] = s * 16 + base + 1;
            return 3;
        });
        break;
    // The pair placed here is the hand's only pair: BuildSets finds it through HasPair and then
    // adds just two more sets, 8 + 6 = 14 tiles.
    case 42:  // two dragon triplets and a dragon pair
        PutStructure(b, a, 3, [&](int32_t base, int32_t* t, int32_t* k) {
            for (int j = 0; j < 3; ++j) {
                t[j] = j < 2 ? MJ_GROUP_TRIPLET : MJ_GROUP_PAIR;
                k[j] = MJ_WHITE + (base + j) % 3;
            }
            return 3;
        });
        break;
    case 6:  // a triplet of East
        PutStructure(b, a, 1, [&](int32_t, int32_t* t, int32_t* k) {
            t[0] = MJ_GROUP_TRIPLET, k[0] = MJ_EAST;
            return 1;
        });
        break;
    default:
        break;
    }
}

// Takes one group of the type that fits the aims; a one-suit hand may fall back to honours.
bool TakeFitting(Builder& b, const Aims& a, int32_t type) {
    if (a.cls == MJ_CLASS_HONOUR || a.cls == MJ_CLASS_TERMINALS_HONOURS) {
        // No run fits these two classes, so the search is skipped and the caller can turn to a
        // triplet.
        if (type == MJ_GROUP_RUN) return false;
        if (a.suit < 0) return b.Take(type, a.cls, -1, 0) || b.Take(type, a.cls, 3, 0);
    }
    if (a.suit >= 0) {
        if (b.Take(type, a.cls, a.suit, 0)) return true;
        return a.honours && type != MJ_GROUP_RUN && b.Take(type, a.cls, 3, 0);
    }
    if (b.Take(type, a.cls, -1, 0)) return true;
    return type != MJ_GROUP_RUN && a.cls != MJ_CLASS_SIMPLE && a.cls != MJ_CLASS_TERMINAL &&
           a.cls != MJ_CLASS_NUMBER && b.Take(type, a.cls, 3, 0);
}

// Builds four sets and a pair in three steps: the named aims, then free sets, then the pair. The
// order matters, because free groups placed first could use up the tiles or the room an aim needs.
void BuildSets(Builder& b, const int32_t* pattern) {
    Aims a;
    for (int i = 1; i < MJ_PATTERN_WORDS; ++i)
        if (pattern[i] > 0 && pattern[i] < 128) a.has[pattern[i]] = true;
    // Later lines override earlier ones, so if a pattern names several classes the last match
    // decides.
    if (a.has[2]) a.cls = MJ_CLASS_SIMPLE;
    if (a.has[37]) a.cls = MJ_CLASS_OUTSIDE;
    if (a.has[45]) a.cls = MJ_CLASS_TERMINAL;
    if (a.has[38]) a.cls = MJ_CLASS_TERMINALS_HONOURS;
    // Both ids fix one random suit, but 48 also bars the honours.
    if (a.has[46] || a.has[48]) a.suit = Rand(3), a.honours = !a.has[48];
    int32_t form = pattern[0];
    for (int i = 1; i < MJ_PATTERN_WORDS; ++i) PutAim(b, a, pattern[i]);

    // The rest: runs for a runs hand, triplets for a triplets hand, either for no form.
    int32_t guard = 0;
    // The guard ends the loop when no further set fits the aims. The hand then stays short instead
    // of looping for ever.
    while (b.Sets() < 4 && guard++ < 16) {
        int32_t type = form == 1 ? MJ_GROUP_RUN
                       : form == 35 ? MJ_GROUP_TRIPLET
                       : (Rand(2) ? MJ_GROUP_RUN : MJ_GROUP_TRIPLET);
        // A run can never fit these classes, so the random choice is replaced before it is tried.
        if (a.cls == MJ_CLASS_TERMINALS_HONOURS || a.cls == MJ_CLASS_HONOUR) type = MJ_GROUP_TRIPLET;
        if (!TakeFitting(b, a, type)) TakeFitting(b, a, type == MJ_GROUP_RUN ? MJ_GROUP_TRIPLET : MJ_GROUP_RUN);
    }
    if (!b.HasPair()) {
        // A runs hand keeps a pair that gives no fu: a number pair.
        Aims pa = a;
        // Only an unrestricted class is narrowed to numbers; a class set by an aim stays, as the
        // pair must serve that aim too.
        if (form == 1 && pa.cls == MJ_CLASS_ANY) pa.cls = MJ_CLASS_NUMBER;
        if (form == 1) pa.honours = false;
        // If the stricter pair cannot be had, the aims of the sets are used again, so the hand
        // still gets a pair where one exists.
        if (!TakeFitting(b, pa, MJ_GROUP_PAIR)) TakeFitting(b, a, MJ_GROUP_PAIR);
    }
}

// With id 38 the six terminal kinds go first, as TakeFitting prefers number suits, and the seventh
// pair is then an honour.
void BuildSevenPairs(Builder& b, const int32_t* pattern) {
    Aims a;
    for (int i = 1; i < MJ_PATTERN_WORDS; ++i)
        if (pattern[i] > 0 && pattern[i] < 128) a.has[pattern[i]] = true;
    if (a.has[2]) a.cls = MJ_CLASS_SIMPLE;
    if (a.has[38]) a.cls = MJ_CLASS_TERMINALS_HONOURS;
    if (a.has[46] || a.has[48]) a.suit = Rand(3), a.honours = !a.has[48];
    // Seven different kinds: a kind once paired is used up for pairs.
    for (int i = 0; i < 7; ++i) {
        if (!TakeFitting(b, a, MJ_GROUP_PAIR)) break;
        int32_t k = b.groups[b.n - 1][1];
        // Taking a pair leaves two copies, which would allow the same pair again. Clearing the
        // count rules that out.
        b.counts[k] = 0;
    }
}

void PutList(Builder& b, const int32_t (*list)[2], int32_t n) {
    for (int i = 0; i < n; ++i) b.Put(list[i][0], list[i][1]);
}

// Each recipe adds up to 14 tiles. The results of Put and Take are not passed on, so a changed
// recipe that asks for a fifth copy or a fifteenth tile just yields a shorter hand.
void BuildYakuman(Builder& b, int32_t id) {
    const int32_t T = MJ_GROUP_TRIPLET, P = MJ_GROUP_PAIR, R = MJ_GROUP_RUN, S = MJ_GROUP_SINGLE;
    switch (id) {
    case 65: {  // 1112345678999 of suit 0 and one more
        const int32_t g[][2] = {{T, 1}, {R, 2}, {R, 5}, {S, 8}, {T, 9}};
        PutList(b, g, 5);
        // The 13 tiles before it use at most three copies of a kind, so any of the nine numbers
        // still fits.
        b.Put(S, 1 + Rand(9));
        break;
    }
    case 67: {  // 2, 3, 4, 6, 8 of suit 2 and dragon 54
        const int32_t g[][2] = {{R, 34}, {T, 38}, {T, 40}, {T, MJ_GREEN}, {P, 36}};
        PutList(b, g, 5);
        break;
    }
    case 71: {  // terminal triplets and a terminal pair
        const int32_t kinds[6] = {1, 9, 17, 25, 33, 41};
        int32_t start = Rand(6);
        // Rotating the list picks which kind is left out and which is the pair: start 4 gives
        // triplets of 33, 41, 1 and 9 and a pair of 17.
        for (int i = 0; i < 5; ++i) b.Put(i < 4 ? T : P, kinds[(start + i) % 6]);
        break;
    }
    case 72: {  // thirteen terminals and honours with one pair
        const int32_t kinds[13] = {1, 9, 17, 25, 33, 41, 49, 50, 51, 52, 53, 54, 55};
        int32_t pair = Rand(13);
        // The chosen kind goes in as a pair instead of a single, which makes 12 + 2 = 14 tiles.
        for (int i = 0; i < 13; ++i) b.Put(i == pair ? P : S, kinds[i]);
        break;
    }
    case 74:  // three dragon triplets
        b.Put(T, MJ_WHITE), b.Put(T, MJ_GREEN), b.Put(T, MJ_RED);
        // Drawing from the number class keeps the fourth set and the pair clear of the honours. A
        // run that cannot be placed is replaced by a triplet.
        if (!b.Take(Rand(2) ? R : T, MJ_CLASS_NUMBER, -1, 0)) b.Take(T, MJ_CLASS_NUMBER, -1, 0);
        b.Take(P, MJ_CLASS_NUMBER, -1, 0);
        break;
    case 75:  // three wind triplets and a wind pair
    case 76: {  // four wind triplets
        int32_t start = Rand(4);
        // For id 75, start 2 gives triplets of 51, 52 and 49 and a pair of 50, 11 tiles, leaving
        // room for one set. Id 76 fills 12 and leaves room for the pair.
        for (int i = 0; i < 4; ++i) b.Put(id == 75 && i == 3 ? P : T, MJ_EAST + (start + i) % 4);
        if (id == 75) {
            if (!b.Take(Rand(2) ? R : T, MJ_CLASS_NUMBER, -1, 0)) b.Take(T, MJ_CLASS_NUMBER, -1, 0);
        } else {
            b.Take(P, MJ_CLASS_NUMBER, -1, 0);
        }
        break;
    }
    case 77: {  // honours only
        int32_t start = Rand(7);
        for (int i = 0; i < 5; ++i) b.Put(i < 4 ? T : P, MJ_EAST + (start + i) % 7);
        break;
    }
    case 96:  // seven pairs of the seven honours
        for (int k = MJ_EAST; k <= MJ_RED; ++k) b.Put(P, k);
        break;
    case 100:
    case 102: {  // four consecutive triplets (102: 9, 8, 7, 6 and a pair of 5 of suit 0)
        // The random base has a number from 1 to 6, so base + 3 is at most 9 and stays in the
        // suit.
        int32_t base = id == 102 ? 6 : Rand(3) * 16 + 1 + Rand(6);
        for (int i = 0; i < 4; ++i) b.Put(T, base + i);
        if (id == 102) b.Put(P, 5);
        else b.Take(P, MJ_CLASS_ANY, -1, 0);
        break;
    }
    case 101:  // seven pairs of 2 to 8 of suit 1
        for (int k = 18; k <= 24; ++k) b.Put(P, k);
        break;
    case 103: {  // 1, 5, 7, 9 of suit 2 and dragon 55
        const int32_t kinds[4] = {33, 37, 39, 41};
        int32_t pair = Rand(4);
        b.Put(T, MJ_RED);
        for (int i = 0; i < 4; ++i)
            if (i != pair) b.Put(T, kinds[i]);
        b.Put(P, kinds[pair]);
        break;
    }
    case 104: {  // four equal runs
        // Four equal runs use up all four copies of three kinds, so the pair necessarily comes
        // from another kind.
        int32_t kind = Rand(3) * 16 + 1 + Rand(7);
        for (int i = 0; i < 4; ++i) b.Put(R, kind);
        b.Take(P, MJ_CLASS_ANY, -1, 0);
        break;
    }
    case 107:  // seven pairs of suit 1: 3 to 7 and 8, 9 or 1, 2
        for (int k = 19; k <= 23; ++k) b.Put(P, k);
        if (Rand(2)) b.Put(P, 24), b.Put(P, 25);
        else b.Put(P, 17), b.Put(P, 18);
        break;
    default:
        break;
    }
}

}  // namespace

// For a run, kind is its lowest tile and the class is judged on all three. A simple run may start
// at 2 to 6, since 7 would include the 9; an outside or terminal run has to be 1-2-3 or 7-8-9.
bool MjGroupFits(int32_t type, int32_t kind, int32_t cls) {
    if (!MjIsKind(kind)) return false;
    if (type == MJ_GROUP_RUN && (!MjIsNumberKind(kind) || MjNumber(kind) > 7)) return false;
    int32_t n = MjNumber(kind);
    bool run = type == MJ_GROUP_RUN;
    bool honour = MjIsHonour(kind);
    switch (cls) {
    case MJ_CLASS_SIMPLE: return run ? n >= 2 && n <= 6 : MjIsSimple(kind);
    case MJ_CLASS_OUTSIDE: return run ? n == 1 || n == 7 : MjIsTerminalOrHonour(kind);
    case MJ_CLASS_TERMINAL: return run ? n == 1 || n == 7 : MjIsTerminal(kind);
    case MJ_CLASS_HONOUR: return !run && honour;
    case MJ_CLASS_TERMINALS_HONOURS: return !run && MjIsTerminalOrHonour(kind);
    case MJ_CLASS_NUMBER: return !honour;
    default: return true;
    }
}

// Finds a group that fits the class and is still available, and takes its tiles from counts. A
// suit outside 0 to 3 means the three number suits in rotated random order, never the honours; a
// number of 0 or less means any number. On failure counts and group are left untouched.
bool TakeGroup(uint8_t counts[MJ_KINDS], int32_t group[2], int32_t type, int32_t cls, int32_t suit,
               int32_t number) {
    if (!counts || !group || type < MJ_GROUP_SINGLE || type > MJ_GROUP_TRIPLET) return false;
    int32_t suits[4], ns = 0;
    if (suit >= 0 && suit <= 3) {
        suits[ns++] = suit;
    } else {
        int32_t s0 = Rand(3);
        for (int i = 0; i < 3; ++i) suits[ns++] = (s0 + i) % 3;
    }
    for (int i = 0; i < ns; ++i) {
        int32_t s = suits[i];
        // The honour suit has only seven kinds, so a number of 8 or 9 is refused there.
        int32_t top = s == 3 ? 7 : 9;
        if (number > 0) {
            int32_t kind = s * 16 + number;
            if (number <= top && MjGroupFits(type, kind, cls) && CountsAllow(counts, type, kind)) {
                TakeCounts(counts, type, kind);
                group[0] = type, group[1] = kind;
                return true;
            }
            continue;
        }
        int32_t start = Rand(top);
        for (int j = 0; j < top; ++j) {
            // Walks the whole suit once from a random start. In suit 1 with start 7, step 3 gives
            // 16 + 10 % 9 + 1 = 18.
            int32_t kind = s * 16 + (start + j) % top + 1;
            if (MjGroupFits(type, kind, cls) && CountsAllow(counts, type, kind)) {
                TakeCounts(counts, type, kind);
                group[0] = type, group[1] = kind;
                return true;
            }
        }
    }
    return false;
}

// True means a listed pattern was drawn. False means either arguments out of range, with out all
// zero, or no pattern within the class's rows, with only the plain form in out. StackHand answers
// both by clearing the stored element.
bool PickPattern(int32_t form, int32_t element, int32_t patternClass, int32_t out[MJ_PATTERN_WORDS]) {
    if (!out) return false;
    for (int i = 0; i < MJ_PATTERN_WORDS; ++i) out[i] = 0;
    int32_t n = RowsForClass(patternClass);
    if (patternClass >= 8) {
        if (form < 0 || form > 4 || element < 0 || element > 4) return false;
        const DirectList& d = kDirect[form][element];
        if (d.count) {
            out[0] = d.ids[crt::rand() % d.count];
            return true;
        }
        n = 11;
    }
    // Forms 0 and 1 share index 0, and forms 2 to 4 become 1 to 3. The direct lists above use the
    // form unchanged, so the two must not be mixed up.
    int32_t f = form < 2 ? 0 : form - 1;
    if (f < 0 || f > 3 || element < 0 || element > 4) return false;
    const PatternRow* rows = Tables().rows[f][element];
    // Row 0 is never drawn here; its empty pattern can only come from the draw over all rows
    // below.
    int32_t r = crt::rand() % n + 1;
    if (rows[r].count) {
        const uint8_t* p = rows[r].ids[crt::rand() % rows[r].count];
        for (int i = 0; i < MJ_PATTERN_WORDS; ++i) out[i] = p[i];
        return true;
    }
    int32_t total = 0;
    // When the drawn row is empty, all patterns in rows 0 to n become equally likely. Form 0,
    // element 0 and class 0 have five of them, so drawing the empty row 3 gives each a chance of
    // one in five.
    for (int i = 0; i <= n; ++i) total += rows[i].count;
    if (total) {
        int32_t idx = crt::rand() % total;
        for (int i = 0; i <= n; ++i) {
            // idx counts through the rows in order. In that example idx 3 drops to 2 after row 0
            // and 1 after row 1, and selects the second pattern of row 2.
            if (idx < rows[i].count) {
                for (int j = 0; j < MJ_PATTERN_WORDS; ++j) out[j] = rows[i].ids[idx][j];
                return true;
            }
            idx -= rows[i].count;
        }
    }
    // Reached, for example, with form 2, element 3 and class 0: the patterns there begin at row 5,
    // but the class ends at row 3, so plain seven pairs, id 36, is returned.
    static constexpr int32_t kFallback[4] = {0, 36, 1, 35};
    out[0] = kFallback[f];
    return false;
}

// Returns the number of tiles written, which can be below 14 when the aims left no fitting group.
// A null pattern counts as the empty one and gives a free hand of sets and a pair.
int32_t BuildPatternHand(const int32_t pattern[MJ_PATTERN_WORDS], int32_t out[MJ_PATTERN_OUT]) {
    if (!out) return 0;
    static constexpr int32_t kNoPattern[MJ_PATTERN_WORDS] = {};
    if (!pattern) pattern = kNoPattern;
    Builder b;
    switch (pattern[0]) {
    case 0:
    case 1:
    case 35:
        BuildSets(b, pattern);
        break;
    case 36:
        BuildSevenPairs(b, pattern);
        break;
    default:
        BuildYakuman(b, pattern[0]);  // an id no recipe knows gives an empty hand
        break;
    }
    return b.Write(out);
}

// ---- stacking a starting hand ------------------------------------------------------------------

namespace {

// Empty slots are no use for a swap, and a tile with the shown flag must keep its identity because
// it is already on view.
bool Exchangeable(MjTile t) { return t && !(t & MJ_TILE_DORA_SHOWN); }

// The low byte says which tile it is, and the higher bits stay with the slot: 0x0105 and 0x0221
// become 0x0121 and 0x0205. Swapping instead of overwriting keeps the set of tiles in play
// unchanged.
void SwapIdentity(MjTile* a, MjTile* b) {
    MjTile ia = *a & 0xff, ib = *b & 0xff;
    *a = (*a & ~MjTile(0xff)) | ib;
    *b = (*b & ~MjTile(0xff)) | ia;
}

}  // namespace

// Runs on a hand that has already been dealt and changes both the seat's concealed tiles and the
// wall. Without a context, game, table or seat it does nothing and draws no random number.
void StackHand(CqMjPlayer* player) {
    if (!player) return;
    MjContext* ctx = player->Context();
    int32_t seat = player->GetSeat();
    if (!ctx || !ctx->game || !ctx->game->Table() || seat < 0) return;
    MjPlayerSettings* st = player->GetSettings(nullptr);
    // A chance of 0 never stacks and 100 or more always does.
    if (crt::rand() % 100 >= MjSettingsByte(*st, MJ_STACK_CHANCE)) return;

    int32_t pattern[MJ_PATTERN_WORDS];
    if (!PickPattern(MjSettingsByte(*st, MJ_CPU_FORM), MjSettingsByte(*st, MJ_CPU_ELEMENT),
                     MjSettingsByte(*st, MJ_STACK_CLASS), pattern))
        MjSetSettingsByte(st, MJ_CPU_ELEMENT, 0);
    int32_t target[MJ_PATTERN_OUT];
    BuildPatternHand(pattern, target);
    // When the pair was built last it lies at 12 and 13. Copying it over the last tiles of the
    // third and fourth sets brings it into the first twelve targets and leaves those two sets one
    // tile short.
    target[8] = target[12];
    target[11] = target[13];

    CqMjTable* table = ctx->game->Table();
    MjTile* wall = table->GetWall(nullptr);
    MjTile* concealed = table->HandBlock(seat)->concealed;
    uint32_t copy[MJ_HAND_SLOTS] = {};
    int32_t n = 0;
    // Closes gaps, so that slot i of the copy can be matched with target i and n is the real tile
    // count.
    for (int i = 0; i < MJ_HAND_SLOTS; ++i)
        if (concealed[i]) copy[n++] = concealed[i];
    SuffleBuffer(copy, n);

    // The free tiles are taken off the full 14, not off n: with 3 free and 13 dealt, k is 11, so
    // slots 0 to 10 are aimed at and the last two stay as dealt.
    int32_t k = std::min<int32_t>(MJ_PATTERN_HAND - MjSettingsByte(*st, MJ_STACK_FREE), n);
    for (int i = 0; i < MJ_PATTERN_HAND && i < n && k >= 1; ++i, --k) {
        int32_t kind = target[i];
        // A place without a target still uses up one of the k tries, as the loop header counts it
        // down.
        if (!MjIsKind(kind)) continue;
        // The first matching wall tile is used. If the wall has none to give, the slot keeps its
        // dealt tile.
        for (int w = 0; w < MJ_TILES; ++w)
            if (Exchangeable(wall[w]) && MjKind(wall[w]) == kind) {
                SwapIdentity(&copy[i], &wall[w]);
                break;
            }
    }

    // A hand that came out tenpai gives two tiles back to chance.
    if (MjSettingsByte(*st, MJ_STACK_FREE) >= 2 && n >= 13 && player->FindWaits(copy, 13, nullptr)) {
        for (int i = 11; i <= 12; ++i) {
            // Starts at a random wall position and moves on to the first tile that may be
            // exchanged, so shown tiles and empty slots are passed over.
            int32_t start = crt::rand() % MJ_TILES;
            for (int j = 0; j < MJ_TILES; ++j) {
                MjTile* w = &wall[(start + j) % MJ_TILES];
                if (Exchangeable(*w)) {
                    SwapIdentity(&copy[i], w);
                    break;
                }
            }
        }
    }
    // Copies all the slots, so those after the n tiles become empty and the hand lies without
    // gaps.
    std::memcpy(concealed, copy, sizeof copy);
}
