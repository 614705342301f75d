/*
 * Makes the decisions of a CPU player. PickStrategy sizes up the concealed hand and draws a form
 * and an element, kept as two bytes in the player's settings; CpuPickAction and CpuDiscard read
 * them to choose among the offered actions and to pick the tile to throw. Both work on the shared
 * g_mjTurn, which must describe the deciding player beforehand. CpuDiscard also gathers threat
 * tables through MjAddThreat and ordered suggestions from MjDiscardCandidates. An action ends up
 * in action_ and param_, a discard as a slot number in param_.
 */
#include "mahjong/mjcpu.h"

#include <algorithm>
#include <cstring>

#include "core/helpers.h"
#include "mahjong/CqMjGame.h"
#include "mahjong/CqMjPlayer.h"
#include "platform/win32/crt.h"

// Settings bytes are numbered 4 to 40 and lie in param[0] to param[36], so byte 10 is param[6].
// Other numbers read as 0.
uint8_t MjSettingsByte(const MjPlayerSettings& s, int b) {
    return b >= 4 && b <= 40 ? s.param[b - 4] : 0;
}

void MjSetSettingsByte(MjPlayerSettings* s, int b, uint8_t v) {
    if (s && b >= 4 && b <= 40) s->param[b - 4] = v;
}

namespace {

const MjTurnContext& Tc() { return g_mjTurn; }

bool IsValueHonour(int32_t k) {
    return MjIsDragon(k) || (MjIsHonour(k) && (k == Tc().roundWind || k == Tc().seatWind));
}

// Kinds out of range count as 0, so callers may ask for any neighbour of a kind.
int32_t Count(int32_t k) { return k >= 0 && k < MJ_KINDS ? Tc().ownCounts[k] : 0; }

// Counts a hand's shape from the 16 concealed slots.
struct Shape {
    uint8_t counts[MJ_KINDS] = {};
    int32_t connected = 0, pairsTriplets = 0, pairs = 0, triplets = 0, runGroups = 0;
    int32_t thKinds = 0, thTiles = 0, simpleTiles = 0, honourTiles = 0, suitTiles[3] = {};

    explicit Shape(const MjTile* concealed) {
        for (int i = 0; i < MJ_HAND_SLOTS; ++i)
            if (concealed[i]) ++counts[MjKind(concealed[i])];
        for (int k = 1; k < MJ_KINDS; ++k) {
            int c = counts[k];
            // Each suit starts on a multiple of 16, so the numbers between suits are no kinds and
            // are passed over.
            if (!c || !MjIsKind(k)) continue;
            if (c == 2) ++pairs;
            // Four of a kind counts as one triplet, not as two pairs.
            if (c >= 3) ++triplets;
            if (MjIsTerminalOrHonour(k)) ++thKinds, thTiles += c;
            if (MjIsSimple(k)) simpleTiles += c;
            if (MjIsHonour(k)) honourTiles += c;
            else suitTiles[MjSuit(k)] += c;
            // The bounds on the number keep the look at the neighbours inside the suit. Holding 2,
            // 3 and 5 gives connected = 2, as 5 has no direct neighbour.
            if (MjIsNumberKind(k) && ((MjNumber(k) > 1 && counts[k - 1]) || (MjNumber(k) < 9 && counts[k + 1])))
                ++connected;
        }
        pairsTriplets = pairs + triplets;
        // Disjoint groups of two kinds one or two apart, lowest first.
        for (int s = 0; s < 3; ++s)
            for (int n = 1; n <= 9; ++n) {
                int k = s * 16 + n;
                if (counts[k] && ((n <= 8 && counts[k + 1]) || (n <= 7 && counts[k + 2]))) {
                    ++runGroups;
                    // With the loop's own step this moves on three numbers: 1, 2, 3, 4, 5 gives
                    // groups at 1 and 4, while 1, 3, 4 gives only the one at 1.
                    n += 2;
                }
            }
    }
};

// Tells whether the hand leans towards a form. A hand that fits form 2 also fits form 4, which
// asks for one pair or triplet less. Choose also tries 5, which never fits.
bool FormFits(const Shape& s, int form) {
    switch (form) {
    case 0: return true;
    case 1: return s.thKinds >= 9;
    case 2: return s.pairsTriplets >= 4;
    case 3: return s.connected >= 6 || s.runGroups >= 3;
    case 4: return s.pairsTriplets >= 3;
    default: return false;
    }
}

bool ElementFits(const Shape& s, int element) {
    switch (element) {
    case 0: return true;
    case 1: return s.simpleTiles >= 9;
    case 2: return s.thTiles >= 8;
    case 3:
        // Honours are added to each suit in turn: four tiles of one suit and five honours reach
        // the nine.
        for (int i = 0; i < 3; ++i)
            if (s.suitTiles[i] + s.honourTiles >= 9) return true;
        return false;
    case 4: return s.honourTiles >= 6;
    default: return false;
    }
}

// The weighted draw, then (unless the keep chance holds) the choice the shape suggests.
template <class Fits>
int32_t Choose(const MjPlayerSettings& st, int weights, int keep, Fits fits) {
    // Walks the running sum of the six weights until it passes r. Weights 30, 50 and 20 with r =
    // 45 give sums 30 and 80, so index 1 is drawn. If the weights add up to too little, pick stays
    // 6, which is no index of a weight.
    int32_t r = crt::rand() % 100, sum = 0, pick = 6;
    for (int i = 0; i < 6; ++i) {
        sum += MjSettingsByte(st, weights + i);
        if (sum > r) {
            pick = i;
            break;
        }
    }
    int32_t r2 = crt::rand() % 100;
    if (r2 >= MjSettingsByte(st, keep)) {
        // Goes from the highest weight down, so the fitting index with the largest weight wins,
        // and the lower index on a tie. Weight 0 is not considered. If nothing fits, the drawn
        // pick stands.
        for (int v = 100; v >= 1; --v)
            for (int i = 0; i < 6; ++i)
                if (MjSettingsByte(st, weights + i) == v && fits(i)) return i;
    }
    return pick;
}

// ---- discard candidates ------------------------------------------------------------------------

enum Test {
    T_HONOUR1, T_ISOLATED, T_UNLINKED1, T_TH, T_ISOLATED_SIMPLE, T_HONOUR_OR_UNLINKED1, T_SIMPLE_456,
    T_ISOLATED_OUTER, T_EDGE, T_OFFSUIT, T_ISOLATED_MAIN, T_LINKED_PAIR, T_SIMPLE, T_TH3, T_TH2, T_C3, T_C1,
    T_TH1, T_SIMPLE1, T_SIMPLE2, T_OFFSUIT1, T_OFFSUIT2, T_MAIN1, T_HONOUR2, T_HONOUR_OR_UNLINKED3,
    T_HONOUR1_PLAIN, T_ISOLATED_2378, T_ISOLATED_TERMINAL, T_SIMPLE24, T_TH24, T_HONOUR24, T_MAIN24,
    T_NUMBER1, T_NUMBER24, T_HONOUR, T_END = -1
};

// True for a single copy with nothing held one or two numbers away: a lone 5 needs 3, 4, 6 and 7
// to be absent, a lone 1 only 2 and 3.
bool Isolated(int k) {
    if (!MjIsNumberKind(k) || Count(k) != 1) return false;
    int n = MjNumber(k);
    for (int d = 1; d <= 2; ++d) {
        if (n - d >= 1 && Count(k - d)) return false;
        if (n + d <= 9 && Count(k + d)) return false;
    }
    return true;
}

// Ignores links that lead to or from a terminal, so 1 and 9 pass in any case and a 2 is linked
// only by a 3. Holding just 1 and 2, both count as unlinked.
bool Unlinked(int k) {
    if (!MjIsNumberKind(k)) return false;
    int n = MjNumber(k);
    bool below = (n < 3 || n > 8) || !Count(k - 1);
    bool above = (n < 2 || n > 7) || !Count(k + 1);
    return below && above;
}

// Compares a 2 or 3 with the 1 of its suit, and a 7 or 8 with the 9: two 2s beside one 1 pass, one
// 2 beside one 1 does not.
bool Edge(int k) {
    if (!MjIsNumberKind(k)) return false;
    int n = MjNumber(k), base = k - n;
    if (n == 2 || n == 3) return Count(k) > Count(base + 1);
    if (n == 7 || n == 8) return Count(k) > Count(base + 9);
    return false;
}

// True for a pair with a neighbour to build on but no finished run: 4, 4, 5 passes, while 4, 4, 5,
// 6 fails because 4-5-6 is already there. As in Unlinked, a neighbouring 1 or 9 alone is no link.
bool LinkedPair(int k) {
    if (!MjIsNumberKind(k) || Count(k) != 2) return false;
    int n = MjNumber(k);
    bool below = n >= 3 && n <= 8 && Count(k - 1);
    bool above = n >= 2 && n <= 7 && Count(k + 1);
    if (!below && !above) return false;
    if (n >= 3 && Count(k - 1) && Count(k - 2)) return false;
    if (n <= 7 && Count(k + 1) && Count(k + 2)) return false;
    if (n >= 2 && n <= 8 && Count(k - 1) && Count(k + 1)) return false;
    return true;
}

bool Passes(int test, int k) {
    int c = Count(k);
    int n = MjNumber(k);
    bool num = MjIsNumberKind(k), hon = MjIsHonour(k), th = MjIsTerminalOrHonour(k);
    // The suit is compared as bits 4 and 5 of the kind, so mainSuit matches as 0, 0x10 or 0x20,
    // not as 0, 1 or 2. Honours are neither main nor off.
    bool main = num && (k & 0x30) == Tc().mainSuit;
    bool off = num && !main;
    switch (test) {
    case T_HONOUR: return hon;
    case T_HONOUR1: return hon && c == 1;
    case T_HONOUR2: return hon && c == 2;
    case T_HONOUR24: return hon && (c == 2 || c == 4);
    case T_HONOUR1_PLAIN: return hon && c == 1 && !IsValueHonour(k);
    case T_ISOLATED: return Isolated(k);
    case T_ISOLATED_SIMPLE: return Isolated(k) && MjIsSimple(k);
    case T_ISOLATED_OUTER: return Isolated(k) && (n <= 3 || n >= 7);
    case T_ISOLATED_2378: return Isolated(k) && (n == 2 || n == 3 || n == 7 || n == 8);
    case T_ISOLATED_TERMINAL: return Isolated(k) && MjIsTerminal(k);
    case T_ISOLATED_MAIN: return Isolated(k) && main;
    case T_UNLINKED1: return Unlinked(k) && c == 1;
    case T_HONOUR_OR_UNLINKED1: return (hon || Unlinked(k)) && c == 1;
    case T_HONOUR_OR_UNLINKED3: return (hon || Unlinked(k)) && c >= 3;
    case T_TH: return th;
    case T_TH1: return th && c == 1;
    case T_TH2: return th && c == 2;
    case T_TH3: return th && c >= 3;
    case T_TH24: return th && (c == 2 || c == 4);
    case T_SIMPLE: return MjIsSimple(k);
    case T_SIMPLE1: return MjIsSimple(k) && c == 1;
    case T_SIMPLE2: return MjIsSimple(k) && c == 2;
    case T_SIMPLE24: return MjIsSimple(k) && (c == 2 || c == 4);
    case T_SIMPLE_456: return num && n >= 4 && n <= 6;
    case T_EDGE: return Edge(k);
    case T_OFFSUIT: return off;
    case T_OFFSUIT1: return off && c == 1;
    case T_OFFSUIT2: return off && c == 2;
    case T_MAIN1: return main && c == 1;
    case T_MAIN24: return main && (c == 2 || c == 4);
    case T_LINKED_PAIR: return LinkedPair(k);
    case T_C3: return c >= 3;
    case T_C1: return c == 1;
    case T_NUMBER1: return num && c == 1;
    case T_NUMBER24: return num && (c == 2 || c == 4);
    default: return false;
    }
}

// The tiers of a form and element, in order; T_END ends the list.
const int* Tiers(int form, int element) {
    static const int kNone[] = {T_END};
    // Rows are elements, entries the tests from first to last choice of discard. Shorter rows are
    // filled up with 0, which is T_HONOUR1, so each row has to carry its own T_END.
    static const int f0[5][7] = {
        {T_HONOUR1, T_ISOLATED, T_UNLINKED1, T_END},
        {T_TH, T_ISOLATED_SIMPLE, T_HONOUR_OR_UNLINKED1, T_END},
        {T_SIMPLE_456, T_HONOUR1, T_ISOLATED_OUTER, T_EDGE, T_END},
        {T_OFFSUIT, T_HONOUR1, T_ISOLATED_MAIN, T_END},
        {T_ISOLATED, T_HONOUR1, T_UNLINKED1, T_LINKED_PAIR, T_END},
    };
    static const int f1[] = {T_SIMPLE, T_TH3, T_TH2, T_END};
    static const int f2[5][8] = {
        {T_C3, T_C1, T_END},
        {T_C3, T_TH1, T_TH2, T_SIMPLE1, T_END},
        {T_C3, T_SIMPLE1, T_SIMPLE2, T_TH1, T_END},
        {T_C3, T_OFFSUIT1, T_OFFSUIT2, T_HONOUR1, T_MAIN1, T_HONOUR2, T_END},
        {T_C3, T_C1, T_END},
    };
    static const int f3[5][8] = {
        {T_HONOUR, T_ISOLATED, T_HONOUR_OR_UNLINKED3, T_HONOUR_OR_UNLINKED1, T_LINKED_PAIR, T_END},
        {T_TH, T_ISOLATED, T_HONOUR_OR_UNLINKED3, T_HONOUR_OR_UNLINKED1, T_LINKED_PAIR, T_END},
        {T_SIMPLE_456, T_HONOUR1_PLAIN, T_ISOLATED_2378, T_EDGE, T_ISOLATED_TERMINAL, T_END},
        {T_OFFSUIT, T_HONOUR1_PLAIN, T_ISOLATED_MAIN, T_HONOUR_OR_UNLINKED3, T_HONOUR_OR_UNLINKED1,
         T_LINKED_PAIR, T_END},
        {T_ISOLATED, T_HONOUR1, T_ISOLATED, T_HONOUR_OR_UNLINKED3, T_HONOUR_OR_UNLINKED1, T_LINKED_PAIR,
         T_END},
    };
    static const int f4[5][7] = {
        {T_C1, T_END},
        {T_TH, T_SIMPLE1, T_SIMPLE24, T_END},
        {T_SIMPLE, T_TH1, T_TH24, T_END},
        {T_OFFSUIT, T_HONOUR1, T_MAIN1, T_HONOUR24, T_MAIN24, T_END},
        {T_NUMBER1, T_HONOUR1, T_NUMBER24, T_HONOUR24, T_END},
    };
    // Choose can leave an element of 5 or 6. Form 1 has one list for every element and still
    // works; other forms then get an empty list and so no candidates.
    if (element < 0 || element > 4) return form == 1 ? f1 : kNone;
    switch (form) {
    case 0: return f0[element];
    case 1: return f1;
    case 2: return f2[element];
    case 3: return f3[element];
    case 4: return f4[element];
    default: return kNone;
    }
}

// ---- the deciding player's view ----------------------------------------------------------------

// Distinct concealed kinds in ascending order.
int32_t OwnKinds(int32_t* out) {
    int32_t n = 0;
    for (int i = 0; i < Tc().ownCount && i < MJ_HAND_SLOTS; ++i) {
        int32_t k = MjKind(Tc().ownKinds[i]);
        // Only the last kind written is compared, so duplicates vanish only while ownKinds is
        // sorted: 3, 3, 7 gives 3, 7.
        if (k && (n == 0 || out[n - 1] != k)) out[n++] = k;
    }
    return n;
}

// The own concealed kinds with one tile of kind k taken out; returns the number left.
int32_t KindsWithout(int32_t k, MjTile* out) {
    int32_t n = 0;
    bool taken = false;
    for (int i = 0; i < MJ_HAND_SLOTS; ++i) out[i] = 0;
    for (int i = 0; i < Tc().ownCount && i < MJ_HAND_SLOTS; ++i) {
        MjTile t = Tc().ownKinds[i];
        // Only the first match is dropped, so a pair of k leaves one behind. If k is not held, the
        // list comes back whole.
        if (!taken && MjKind(t) == k) {
            taken = true;
            continue;
        }
        out[n++] = t;
    }
    return n;
}

bool InThreat(const MjThreat& t, int32_t k) {
    if (k < 0 || k >= MJ_KINDS) return false;
    // Table 0 counts the discards of the seats read, and a kind in it cancels the marks in tables
    // 2 and 3. Table 1 plays no part.
    return !t.table[0][k] && (t.table[2][k] || t.table[3][k]);
}

bool HoldsThreeValueHonour() {
    for (int k = MJ_EAST; k <= MJ_RED; ++k)
        if (IsValueHonour(k) && Count(k) >= 3) return true;
    return false;
}

// Kan options: a closed kan packs four identities, an added kan is 0x1000 | one identity.
bool IsAddedKanOption(uint32_t o) { return o && (o >> 16) == 0 && (o & MJ_TILE_ADDED_KAN); }
bool IsClosedKanOption(uint32_t o) { return o && (o >> 24) != 0; }

bool MeldIsValueHonour(const MjTile* meld) { return meld[0] && IsValueHonour(MjKind(meld[0])); }

bool AnyMeldValueHonour() {
    for (int m = 0; m < MJ_MELDS; ++m)
        if (MeldIsValueHonour(Tc().ownMelds + 4 * m)) return true;
    return false;
}

}  // namespace

// ---- the hand plan -----------------------------------------------------------------------------

void PickStrategy(CqMjPlayer* player) {
    if (!player || !player->IsCpu()) return;
    MjContext* ctx = player->Context();
    int32_t seat = player->GetSeat();
    if (!ctx || !ctx->game || !ctx->game->Table() || seat < 0) return;
    Shape shape(ctx->game->Table()->HandBlock(seat)->concealed);
    // The two bytes are written through this pointer into the player's settings, where the later
    // decisions read them.
    MjPlayerSettings* st = player->GetSettings(nullptr);
    int32_t form = Choose(*st, MJ_CPU_FORM_WEIGHTS, MJ_CPU_FORM_KEEP, [&](int f) { return FormFits(shape, f); });
    MjSetSettingsByte(st, MJ_CPU_FORM, uint8_t(form));
    int32_t element =
        Choose(*st, MJ_CPU_ELEMENT_WEIGHTS, MJ_CPU_ELEMENT_KEEP, [&](int e) { return ElementFits(shape, e); });
    MjSetSettingsByte(st, MJ_CPU_ELEMENT, uint8_t(element));
}

// ---- threat tables -----------------------------------------------------------------------------

void MjAddThreat(CqMjPlayer* player, int32_t seat, MjThreat* threat) {
    // Adds one seat's readings without clearing the tables, so the caller zeroes the struct once
    // and can call this for several seats. Which readings are made depends on the flags of the
    // deciding player, not of the seat that is read.
    if (!player || !threat) return;
    MjContext* ctx = player->Context();
    if (!ctx || !ctx->game || !ctx->game->Table()) return;
    seat &= 3;
    uint32_t flags = player->GetSettings(nullptr)->flags;
    const MjTile* row = ctx->game->Table()->GetDiscards(seat, nullptr);
    auto mark = [&](int t, int k) {
        // Drops honours and offsets that fall off the suit, which lets the rules below mark
        // freely. Counts stop at 255 instead of wrapping to 0.
        if (k >= 1 && k < MJ_EAST && MjIsKind(k) && threat->table[t][k] < 255) ++threat->table[t][k];
    };
    for (int i = 0; i < MJ_DISCARD_ROW; ++i) {
        if (!row[i]) continue;
        int k = MjKind(row[i]);
        if (MjIsKind(k) && threat->table[0][k] < 255) ++threat->table[0][k];
        if (!MjIsNumberKind(k)) continue;
        int n = MjNumber(k);
        // A two-sided wait covers numbers three apart, and a player who has thrown one of them
        // cannot win on the other by ron. A discarded 5 therefore marks 2 and 8 in table 1, a
        // discarded 1 only 4.
        if (flags & MJ_CPU_READ_SUJI) {
            if (n >= 4) mark(1, k - 3);
            if (n < 7) mark(1, k + 3);
        }
        // Slots 0 to 7 of the row count as early. A discarded 5 marks 4, 1, 6 and 9, a discarded 2
        // marks 3 and 6.
        if ((flags & MJ_CPU_READ_EARLY) && i < 8) {
            if (n >= 5) mark(2, k - 1), mark(2, k - 4);
            if (n <= 5) mark(2, k + 1), mark(2, k + 4);
        }
        // Slots from 9 on count as late, so slot 8 belongs to neither reading. A discarded 5 marks
        // 3, 6, 4 and 7, a discarded 2 only 1 and 4.
        if ((flags & MJ_CPU_READ_LATE) && i >= 9) {
            if (n >= 3 && n <= 8) mark(2, k - 2), mark(2, k + 1);
            if (n >= 2 && n <= 7) mark(2, k - 1), mark(2, k + 2);
        }
    }
    int wallPasses = ((flags & MJ_CPU_READ_WALL) ? 1 : 0) + ((flags & MJ_CPU_READ_WALL2) ? 1 : 0);
    for (int p = 0; p < wallPasses; ++p)
        for (int k = 1; k <= 41; ++k) {
            if (!MjIsNumberKind(k) || Tc().unseenLessOwn[k] != 4) continue;
            int n = MjNumber(k);
            if (n <= 4) {
                if (n >= 2) mark(1, k - 1);
                if (n >= 3) mark(1, k - 2);
            } else if (n == 5) {
                mark(1, k - 2), mark(1, k + 2);
            } else {
                if (n < 9) mark(1, k + 1);
                if (n < 8) mark(1, k + 2);
            }
        }
    if (flags & MJ_CPU_READ_WAITS) {
        CqMjPlayer* other = ctx->playersBySeat[seat];
        if (other) {
            const int32_t* waits = other->GetWaits(nullptr);
            for (int i = 0; i < 16 && waits[i]; ++i) mark(3, waits[i] & 63);
        }
    }
}

// Fills out with kinds, preferred discards first, and returns how many were written. A kind is
// listed once for each test it passes: under form 0 and element 0 a lone 5 with nothing near it
// passes both T_ISOLATED and T_UNLINKED1.
int32_t MjDiscardCandidates(int32_t form, int32_t element, int32_t* out, int32_t max) {
    if (!out || max <= 0) return 0;
    int32_t kinds[MJ_HAND_SLOTS];
    int32_t nk = OwnKinds(kinds);
    int32_t n = 0;
    for (const int* t = Tiers(form, element); *t != T_END; ++t) {
        uint32_t tier[MJ_HAND_SLOTS];
        int32_t m = 0;
        for (int i = 0; i < nk; ++i)
            if (Passes(*t, kinds[i])) tier[m++] = uint32_t(kinds[i]);
        // Kinds of the same tier rank equally, so their order is random; the order between tiers
        // stays fixed.
        if (m > 1) SuffleBuffer(tier, m);
        for (int i = 0; i < m && n < max; ++i) out[n++] = int32_t(tier[i]);
    }
    return n;
}

// ---- decisions ---------------------------------------------------------------------------------

void CqMjPlayer::CpuPickAction(int32_t situation) {
    const MjTurnContext& tc = g_mjTurn;
    int32_t form = MjSettingsByte(settings_, MJ_CPU_FORM);
    int32_t element = MjSettingsByte(settings_, MJ_CPU_ELEMENT);
    uint32_t ruleBits = context_ ? context_->rules.ruleBits : 0;
    bool loose = ruleBits & MJ_RULE_ONE_SIDED_OK;
    bool openTanyao = ruleBits & MJ_RULE_OPEN_TANYAO;
    int32_t tileKind = MjKind(tc.tile);
    bool firstMeldValue = MeldIsValueHonour(tc.ownMelds);
    bool valueCond = loose || IsValueHonour(tileKind) || firstMeldValue;

    // Decides on an open kan or a pon. Forms 1 and 2 refuse, element 1 needs the open rule bit,
    // and form 3 takes only honours, with elements 2 to 5.
    auto callTest = [&]() {
        if (form == 1 || form == 2) return false;
        if (element == 1 && !openTanyao) return false;
        if (form == 3) return MjIsHonour(tileKind) && element >= 2 && element <= 5;
        switch (element) {
        case 1: return MjIsSimple(tileKind) && loose;
        case 2: return MjIsTerminalOrHonour(tileKind) && valueCond;
        case 3: return MjIsHonour(tileKind) || (MjIsNumberKind(tileKind) && (tileKind & 0x30) == tc.mainSuit);
        case 4: return valueCond && (MjIsHonour(tileKind) || AnyMeldValueHonour() || HoldsThreeValueHonour());
        default: return loose;
        }
    };
    // Gives the index of the first acceptable chi option. Unlike callTest it also refuses form 4
    // and a kind the concealed hand already holds.
    auto chiTest = [&](int32_t* option) {
        if (form == 1 || form == 2 || form == 4) return false;
        if (element == 1 && !openTanyao) return false;
        if (Count(tileKind)) return false;
        for (int i = 0; i < 4; ++i) {
            uint32_t o = chiOptions_[i];
            if (!o) continue;
            // An option packs two hand tiles into its low bytes, with the kind in six bits of
            // each: 0x0504 means kinds 4 and 5. With a tile of kind 3 the run goes from lo = 3 to
            // hi = 5.
            int32_t a = int32_t(o & 0x3f), b = int32_t((o >> 8) & 0x3f);
            int32_t lo = std::min({tileKind, a, b}), hi = std::max({tileKind, a, b});
            bool take = false;
            switch (element) {
            case 1: take = loose && !MjIsTerminal(lo) && !MjIsTerminal(hi); break;
            // A run that starts at 1 or 7 is 1-2-3 or 7-8-9 and so holds a terminal.
            case 2: take = (loose || firstMeldValue) && (MjNumber(lo) == 1 || MjNumber(lo) == 7); break;
            case 3: take = (tileKind & 0x30) == tc.mainSuit; break;
            case 4: take = i == 0 && valueCond && (AnyMeldValueHonour() || HoldsThreeValueHonour()); break;
            default: take = i == 0 && loose; break;
            }
            if (take) {
                *option = i;
                return true;
            }
        }
        return false;
    };
    auto closedKanTest = [&](int32_t* option) {
        if (form == 1 || form == 2) return false;
        for (int i = 0; i < 4; ++i) {
            uint32_t o = kanOptions_[i];
            if (!IsClosedKanOption(o)) continue;
            int32_t k = int32_t(o & 0x3f);
            bool take;
            if (form == 3) take = MjIsHonour(k) && element != 0 && element != 1;
            else if (element == 1) take = MjIsSimple(k);
            else if (element == 2) take = MjIsTerminalOrHonour(k);
            else if (element == 3) take = MjIsHonour(k) || (MjIsNumberKind(k) && (k & 0x30) == tc.mainSuit);
            else take = true;
            if (take) {
                *option = i;
                return true;
            }
        }
        return false;
    };
    // Returns the index in riichiCandidates_ of the discard whose best winning tile is worth the
    // most han. Each kind is taken out in turn, each resulting wait is added, and the finished
    // hand is scored. How many copies of a wait are left plays no part.
    auto riichiTest = [&]() -> int32_t {
        int32_t n = 0;
        while (n < 16 && riichiCandidates_[n]) ++n;
        if (n < 2) return 0;
        // The trials overwrite the shared turn context, so its tile and source seat are saved here
        // and put back before the return.
        MjTile savedTile = tc.tile;
        int32_t savedSource = tc.sourceSeat;
        int32_t best = -1, bestAt = 0;
        for (int i = 0; i < n; ++i) {
            int32_t k = MjKind(riichiCandidates_[i]);
            bool seen = false;
            for (int j = 0; j < i; ++j) seen = seen || MjKind(riichiCandidates_[j]) == k;
            if (seen) continue;
            MjTile list[MJ_HAND_SLOTS];
            int32_t m = KindsWithout(k, list);
            int32_t waits[16] = {};
            if (!FindWaits(list, m, waits)) continue;
            int32_t value = 0;
            for (int w = 0; w < 16 && waits[w]; ++w) {
                MjTile full[MJ_HAND_SLOTS];
                std::memcpy(full, list, sizeof full);
                if (m < MJ_HAND_SLOTS) full[m] = MjTile(waits[w]);
                g_mjTurn.tile = MjTile(waits[w]);
                // The winning tile is made to come from the seat across, (3 + 2) & 3 = 1 for seat
                // 3, and not from the player's own draw.
                g_mjTurn.sourceSeat = (tc.ownSeat + 2) & 3;
                MjWinRecord rec;
                std::memset(&rec, 0, sizeof rec);
                BestDecomposition(full, tc.ownMelds, &rec);
                int32_t han = 0;
                for (int y = 0; y < 8 && y < std::clamp(rec.yakuCount, 0, MJ_MAX_YAKU); ++y) han += rec.yaku[y][1];
                value = std::max(value, han);
            }
            // best starts at -1, so a candidate worth 0 han can still be chosen. The strict
            // comparison keeps the earlier one on a tie.
            if (value > best) best = value, bestAt = i;
        }
        g_mjTurn.tile = savedTile;
        g_mjTurn.sourceSeat = savedSource;
        return bestAt;
    };

    // One draw serves all the chances below. With r = 60 an action passes if its byte is 61 or
    // more; a byte of 0 never passes and 100 always does.
    int32_t r = crt::rand() % 100;
    uint32_t offered = action_;
    auto chance = [&](int b) { return r < MjSettingsByte(settings_, b); };
    auto keep = [&](uint32_t flag, int32_t param) {
        action_ = flag;
        param_ = param;
    };
    // The offers are tried in a fixed order, and the first accepted one replaces the whole offer
    // and ends the method. A refused one loses its bit, so it cannot survive into action_ at the
    // end.
    if (offered & MJ_ACT_TSUMO) {
        if (chance(MJ_CPU_CHANCE_TSUMO)) return keep(MJ_ACT_TSUMO, 0);
        offered &= ~MJ_ACT_TSUMO;
    }
    if (offered & MJ_ACT_RON) {
        if (chance(MJ_CPU_CHANCE_RON)) return keep(MJ_ACT_RON, 0);
        offered &= ~MJ_ACT_RON;
    }
    if (offered & MJ_ACT_NINE_TERMINALS) {
        if (chance(MJ_CPU_CHANCE_NINE) && element == 1) return keep(MJ_ACT_NINE_TERMINALS, 0);
        offered &= ~MJ_ACT_NINE_TERMINALS;
    }
    if (offered & MJ_ACT_RIICHI) {
        int32_t seat = GetSeat();
        int32_t own = (seat >= 0 && Table()) ? Table()->GetDiscardCount(seat) : 0;
        if (chance(MJ_CPU_CHANCE_RIICHI) && own >= 3) return keep(MJ_ACT_RIICHI, riichiTest());
        offered &= ~MJ_ACT_RIICHI;
    }
    if (offered & MJ_ACT_CLOSED_KAN) {
        int32_t option = 0;
        if (chance(MJ_CPU_CHANCE_CLOSED_KAN) && closedKanTest(&option)) return keep(MJ_ACT_CLOSED_KAN, option);
        offered &= ~MJ_ACT_CLOSED_KAN;
    }
    if (offered & MJ_ACT_ADDED_KAN) {
        // The parameter names the first added-kan option (closed-kan options come first).
        int32_t option = 0;
        while (option < 3 && !IsAddedKanOption(kanOptions_[option])) ++option;
        if (chance(MJ_CPU_CHANCE_ADDED_KAN)) return keep(MJ_ACT_ADDED_KAN, option);
        offered &= ~MJ_ACT_ADDED_KAN;
    }
    if (offered & MJ_ACT_OPEN_KAN) {
        if (chance(MJ_CPU_CHANCE_OPEN_KAN) && callTest()) return keep(MJ_ACT_OPEN_KAN, 0);
        offered &= ~MJ_ACT_OPEN_KAN;
    }
    if (offered & MJ_ACT_PON) {
        if (chance(MJ_CPU_CHANCE_PON) && callTest()) return keep(MJ_ACT_PON, 0);
        offered &= ~MJ_ACT_PON;
    }
    if (offered & MJ_ACT_CHI) {
        int32_t option = 0;
        if (chance(MJ_CPU_CHANCE_CHI) && chiTest(&option)) return keep(MJ_ACT_CHI, option);
        offered &= ~MJ_ACT_CHI;
    }
    action_ = offered;
}

// Stores the slot to throw in param_. Riichi settles it at once; otherwise the tenpai discards,
// the threats and the candidates are gathered first, and the attitude in own decides how they are
// weighed. Without a seat or table param_ stays as it was.
void CqMjPlayer::CpuDiscard() {
    const MjTurnContext& tc = g_mjTurn;
    int32_t seat = GetSeat();
    CqMjTable* table = Table();
    if (seat < 0 || !table) return;
    const MjTile* concealed = table->HandBlock(seat)->concealed;
    auto slotOf = [&](int32_t kind) {
        for (int i = 0; i < MJ_HAND_SLOTS; ++i)
            if (concealed[i] && MjKind(concealed[i]) == kind) return i;
        return -1;
    };
    auto choose = [&](int32_t kind) {
        int32_t slot = slotOf(kind);
        if (slot >= 0) param_ = slot;
    };
    // The first occupied slot is the default, so that the returns further down, and a kind that
    // choose cannot find, still leave a held tile selected.
    param_ = 0;
    for (int i = 0; i < MJ_HAND_SLOTS; ++i)
        if (concealed[i]) {
            param_ = i;
            break;
        }

    // 1. In riichi: the tile just drawn.
    if (Deposit() != 0) {
        // After riichi the hand is fixed and only the drawn tile may go. It is looked up by
        // identity, since a match by kind could hit another copy; the just-drawn mark is the
        // second way to find it.
        for (int i = 0; i < MJ_HAND_SLOTS; ++i)
            if (concealed[i] && MjIdentity(concealed[i]) == MjIdentity(tc.tile)) {
                param_ = i;
                return;
            }
        for (int i = 0; i < MJ_HAND_SLOTS; ++i)
            if (concealed[i] & MJ_TILE_JUST_DRAWN) {
                param_ = i;
                return;
            }
        return;
    }

    int32_t form = MjSettingsByte(settings_, MJ_CPU_FORM);
    int32_t element = MjSettingsByte(settings_, MJ_CPU_ELEMENT);
    int32_t kinds[MJ_HAND_SLOTS];
    int32_t nk = OwnKinds(kinds);
    if (!nk) return;

    // 2. The discards that keep the hand tenpai.
    int32_t tenpai[MJ_HAND_SLOTS], nt = 0;
    for (int i = 0; i < nk; ++i) {
        MjTile list[MJ_HAND_SLOTS];
        int32_t m = KindsWithout(kinds[i], list);
        if (FindWaits(list, m, nullptr)) tenpai[nt++] = kinds[i];
    }
    int32_t tenpaiKind = 0;
    if (nt == 1) {
        tenpaiKind = tenpai[0];
    } else if (nt > 1) {
        switch (element) {
        case 0:
        case 4: {
            int32_t best = -1;
            for (int i = 0; i < nt; ++i)
                if (tc.unseenLessOwn[tenpai[i]] > best) best = tc.unseenLessOwn[tenpai[i]], tenpaiKind = tenpai[i];
            break;
        }
        case 1:
        case 2:
        case 3:
            tenpaiKind = tenpai[0];
            // Prefers a kind outside the plan: element 1 throws a terminal or honour, element 2 a
            // simple tile, element 3 anything but the main suit. If none qualifies, the first
            // tenpai discard stays.
            for (int i = 0; i < nt; ++i) {
                int32_t k = tenpai[i];
                bool fit = element == 1   ? MjIsTerminalOrHonour(k)
                           : element == 2 ? MjIsSimple(k)
                                          : !(MjIsNumberKind(k) && (k & 0x30) == tc.mainSuit);
                if (fit) {
                    tenpaiKind = k;
                    break;
                }
            }
            break;
        // With several tenpai discards, elements 5 and 6 leave tenpaiKind at 0, so the steps below
        // treat the hand as not tenpai.
        default:
            break;
        }
    }

    // 3. Threats from seats in riichi (or every seat near the end of the wall).
    MjThreat threat;
    std::memset(&threat, 0, sizeof threat);
    int32_t ownByte = MJ_CPU_ATTITUDE + seat;
    // The attitude for this discard: 100 follows the hand, 50 steers round threats, 0 only
    // defends. The loop can lower it but not raise it.
    uint8_t own = 100;
    CqMjScore* score = Score();
    for (int s = 0; s < 4; ++s) {
        if (s == seat || !context_->playersBySeat[s]) continue;
        uint8_t att = MjSettingsByte(settings_, MJ_CPU_ATTITUDE + s);
        bool danger = (score && score->GetDeposit(s) != 0) || tc.tilesLeft < 5;
        if (!danger || att == 100) continue;
        // Attitude 0 towards a dangerous seat gives up even a tenpai hand. Other values react only
        // without a tenpai discard, and they cannot lift a 0 set by an earlier seat back to 50.
        if (att == 0) {
            MjAddThreat(this, s, &threat);
            own = 0;
        } else if (!tenpaiKind) {
            MjAddThreat(this, s, &threat);
            if (own != 0) own = 50;
        }
    }
    MjSetSettingsByte(&settings_, ownByte, own);

    // 4. Candidates.
    int32_t cand[64];
    int32_t nc = MjDiscardCandidates(form, element, cand, 64);

    // Looks for the tile the hand can best spare. It replaces two tiles at a time with two number
    // kinds and scores a hit for both whenever the result splits into sets; the tile with the most
    // hits is returned. The answer is 0 when the flag is off or nothing hits.
    auto exchange = [&]() -> int32_t {
        if (!(settings_.flags & MJ_CPU_EXCHANGE)) return 0;
        settings_.flags |= MJ_CPU_EXCHANGE_RAN;
        MjTile hand[MJ_HAND_SLOTS];
        int32_t n = 0;
        for (int i = 0; i < tc.ownCount && i < MJ_HAND_SLOTS; ++i) hand[n++] = tc.ownKinds[i];
        int32_t hits[MJ_HAND_SLOTS] = {};
        MjWinRecord records[MJ_MAX_DECOMPOSITIONS + 1];
        // This is heavy: 14 tiles make 91 pairs and 27 number kinds make 378 replacements, so up
        // to 34,398 calls of Decompose.
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                if (MjKind(hand[i]) == MjKind(hand[j])) continue;
                for (int a = 1; a <= 41; ++a) {
                    if (!MjIsKind(a) || !tc.unseenLessOwn[a]) continue;
                    for (int b = a; b <= 41; ++b) {
                        if (!MjIsKind(b) || !tc.unseenLessOwn[b]) continue;
                        MjTile trial[MJ_HAND_SLOTS];
                        std::memcpy(trial, hand, sizeof(MjTile) * n);
                        trial[i] = MjTile(a);
                        trial[j] = MjTile(b);
                        int32_t count = 0;
                        Decompose(trial, n, records, &count, false);
                        if (count > 0 && records[0].form == MJ_FORM_SETS) ++hits[i], ++hits[j];
                    }
                }
            }
        int32_t best = 0, at = -1;
        for (int i = 0; i < n; ++i)
            if (hits[i] > best) best = hits[i], at = i;
        return at >= 0 ? MjKind(hand[at]) : 0;
    };

    // The exchange search runs only when there is neither a tenpai discard nor a candidate, which
    // spares its cost in other cases. The lowest kind is the last resort.
    if (own == 100) {
        if (tenpaiKind) return choose(tenpaiKind);
        if (nc) return choose(cand[0]);
        if (int32_t k = exchange()) return choose(k);
        return choose(kinds[0]);
    }
    if (own == 50) {
        if (tenpaiKind && !InThreat(threat, tenpaiKind)) return choose(tenpaiKind);
        // Keeps the order of the plan and passes over only the candidates that InThreat reports.
        for (int i = 0; i < nc; ++i)
            if (!InThreat(threat, cand[i])) return choose(cand[i]);
        if (int32_t k = exchange(); k && !InThreat(threat, k)) return choose(k);
        return choose(kinds[0]);
    }
    // Defence goes by the tables instead of the plan: first a kind the dangerous seats have
    // discarded, then one marked in table 1. Within a table the lowest held kind wins, whatever
    // its count.
    for (int t = 0; t < 2; ++t)
        for (int i = 0; i < nk; ++i)
            if (threat.table[t][kinds[i]]) return choose(kinds[i]);
    // Next comes the lowest kind without a mark in tables 2 and 3; if each held kind has one, the
    // lowest of all is thrown.
    for (int i = 0; i < nk; ++i)
        if (!threat.table[2][kinds[i]] && !threat.table[3][kinds[i]]) return choose(kinds[i]);
    choose(kinds[0]);
}
