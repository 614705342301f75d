/*
 * Holds one seat's side of a mahjong hand: it works out which actions the seat may take, which
 * kinds complete its hand and what a finished hand pays. SetTurnContext first fills the shared
 * g_mjTurn for the seat, and BuildOffers, the wait search and the scoring then read that global,
 * so it must describe this player when they run. Scoring is a chain: Decompose splits the tiles
 * into readings, FillMelds adds the called sets, Evaluate finds the yaku, CalcFu and CalcPoints
 * price them, and Best keeps the dearest reading. The waits kept by UpdateWaits feed the furiten
 * test, the kan test after riichi and the exhaustive draw. GetPlayerBlock and SetPlayerBlock carry
 * the whole state as a flat row of words.
 */
#include "mahjong/CqMjPlayer.h"

#include <algorithm>
#include <cstring>

#include "mahjong/CqMjGame.h"

// One context is shared by the players of the program. SetTurnContext overwrites it for one seat,
// so results computed for another seat need a fresh call first.
MjTurnContext g_mjTurn;

namespace {

constexpr uint32_t DORA_ENABLE = 0x20000;  // rules word 8

// The list ends at its first zero or after n entries, whichever comes first, so a completely full
// list needs no terminator.
bool InList(const int32_t* list, int n, int32_t v) {
    for (int i = 0; i < n && list[i]; i++)
        if (list[i] == v) return true;
    return false;
}

// Unlike InList this runs over all n slots and skips zeros, because a hand may have gaps. MjKind
// strips the flags and the copy number, so the different copies of one tile count together.
int32_t CountIn(const MjTile* list, int n, int kind) {
    int32_t c = 0;
    for (int i = 0; i < n; i++)
        if (list[i] && MjKind(list[i]) == kind) c++;
    return c;
}

bool MeldUsed(const MjTile* meld) { return meld[0] != 0; }
// A meld whose first tile is face down does not count as open, which lets a hand with such a meld
// still declare riichi.
bool MeldOpen(const MjTile* meld) { return meld[0] && !(meld[0] & MJ_TILE_FACE_DOWN); }

// The clamp keeps the scan inside the yaku array even when yakuCount came from a record set from
// outside.
bool HasYaku(const MjWinRecord& r, int32_t id) {
    int n = std::clamp(r.yakuCount, 0, MJ_MAX_YAKU);
    for (int i = 0; i < n; i++)
        if (r.yaku[i][0] == id) return true;
    return false;
}

}  // namespace

CqMjPlayer::CqMjPlayer(MjContext* context) : context_(context) { Init(); }

CqMjPlayer::~CqMjPlayer() = default;

void CqMjPlayer::Init() {
    // Entry 1 doubles as the mark that the shared table is filled, so later players skip the loop.
    // FindWaits, FindClosedKans and the unseen counts treat a kind with a zero entry as not
    // existing.
    if (!g_mjTurn.kindTable[1])
        for (int k = 0; k < MJ_KINDS; k++) g_mjTurn.kindTable[k] = MjIsKind(k) ? 1 : 0;
    std::memset(&settings_, 0, sizeof settings_);
    scriptWord_ = 0;
    ResetHand();
}

// Clears what belongs to one hand and leaves settings_ and scriptWord_ alone; Init clears those
// two itself before calling this.
void CqMjPlayer::ResetHand() {
    std::memset(riichiCandidates_, 0, sizeof riichiCandidates_);
    std::memset(kanOptions_, 0, sizeof kanOptions_);
    std::memset(chiOptions_, 0, sizeof chiOptions_);
    std::memset(waits_, 0, sizeof waits_);
    action_ = 0;
    param_ = 0;
    std::memset(&win_, 0, sizeof win_);
}

// The returned pointer is the live member, so writing through it changes the player; the optional
// destination receives a separate copy.
MjPlayerSettings* CqMjPlayer::GetSettings(MjPlayerSettings* destination) {
    if (destination) *destination = settings_;
    return &settings_;
}

void CqMjPlayer::SetSettings(const MjPlayerSettings* source) {
    if (source)
        settings_ = *source;
    else
        std::memset(&settings_, 0, sizeof settings_);
}

// These three accessors give null until both the context and its game are set. The methods that
// use them test for null and fall back to a neutral answer.
CqMjTable* CqMjPlayer::Table() const { return context_ && context_->game ? context_->game->Table() : nullptr; }
CqMjScore* CqMjPlayer::Score() const { return context_ && context_->game ? context_->game->Score() : nullptr; }
CqMjRound* CqMjPlayer::Round() const { return context_ && context_->game ? context_->game->Round() : nullptr; }

// The seat is looked up by pointer each time and not stored, so a change in playersBySeat takes
// effect at once. A player missing from the array gets -1.
int32_t CqMjPlayer::GetSeat() const {
    if (!context_) return -1;
    for (int32_t s = 0; s < 4; s++)
        if (context_->playersBySeat[s] == this) return s;
    return -1;
}

// The rest of the class reads a nonzero deposit as "this seat has declared riichi". An unseated
// player or a missing score gives 0, which means not declared.
int32_t CqMjPlayer::Deposit() const {
    int32_t seat = GetSeat();
    CqMjScore* score = Score();
    return (seat >= 0 && score) ? score->GetDeposit(seat) : 0;
}

void CqMjPlayer::SetTurnContext(int32_t source, int32_t tile) {
    MjTurnContext& tc = g_mjTurn;
    // A negative source or tile keeps the value of the previous call, so the context can be
    // refreshed after a table change without naming the tile again.
    if (source >= 0) tc.sourceSeat = source & 3;
    if (tile >= 0) tc.tile = MjTile(tile);
    CqMjTable* table = Table();
    CqMjRound* round = Round();
    int32_t seat = GetSeat();
    int32_t players = context_ ? MjPlayers(context_->rules) : 4;
    tc.dealer = round ? round->GetDealer() : 0;
    tc.ownSeat = seat;
    tc.roundWind = round ? round->RoundWindKind() : MJ_EAST;
    // Counts seats from the dealer round the table. With four players, dealer 3 and seat 1 give (1
    // - 3) & 3 = 2, so MJ_EAST + 2. With two players the distance is halved, so the opponent two
    // places away gets MJ_EAST + 1.
    tc.seatWind = MJ_EAST + ((seat - tc.dealer) & 3) / (4 / players);
    tc.tilesLeft = table ? table->TilesLeft() : 0;

    auto see = [&](MjTile t) {
        int k = MjKind(t);
        // The test for a nonzero count keeps the unsigned entry from wrapping below zero. The test
        // on t lets callers pass empty slots.
        if (t && tc.unseen[k]) tc.unseen[k]--;
    };
    // Starts from four copies of each existing kind; visible tiles are then taken off one by one.
    for (int k = 0; k < MJ_KINDS; k++) tc.unseen[k] = uint8_t(4 * tc.kindTable[k]);
    std::memset(tc.ownKinds, 0, sizeof tc.ownKinds);
    std::memset(tc.ownCounts, 0, sizeof tc.ownCounts);
    std::memset(tc.ownMelds, 0, sizeof tc.ownMelds);
    tc.ownCount = 0;
    tc.mainSuit = 0;
    if (table) {
        const MjTile* wall = table->GetWall(nullptr);
        for (int i = 0; i < MJ_TILES; i++)
            if (wall[i] && !(wall[i] & MJ_TILE_FACE_DOWN)) see(wall[i]);
        for (int s = 0; s < 4; s++) {
            const MjTile* row = table->GetDiscards(s, nullptr);
            // A claimed discard is skipped here because the melds are counted just below, and the
            // same tile would otherwise be taken off twice.
            for (int i = 0; i < MJ_DISCARD_ROW; i++)
                if (!(row[i] & MJ_TILE_CLAIMED)) see(row[i]);
            for (const auto& m : table->HandBlock(s)->melds)
                for (MjTile t : m) see(t);
        }
    }
    // Up to here both tables hold what the whole table can see. From here unseenLessOwn also loses
    // the seat's concealed tiles, while its melds were already taken off above.
    std::memcpy(tc.unseenLessOwn, tc.unseen, sizeof tc.unseen);
    // Without a table or seat the own-hand arrays stay cleared, so the offer tests find an empty
    // hand and not the tiles of the previous seat.
    if (!table || seat < 0) return;
    const MjHandBlock* hand = table->HandBlock(seat);
    int32_t suitTiles[3] = {};
    for (MjTile t : hand->concealed) {
        if (!t) continue;
        int k = MjKind(t);
        tc.ownKinds[tc.ownCount++] = MjTile(k);
        tc.ownCounts[k]++;
        if (tc.unseenLessOwn[k]) tc.unseenLessOwn[k]--;
        if (MjIsNumberKind(k)) suitTiles[MjSuit(k)]++;
    }
    // The kinds are packed from the front and sorted, with zeros behind them. CanRon relies on
    // this when it puts the claimed tile in the last slot.
    std::sort(tc.ownKinds, tc.ownKinds + tc.ownCount);
    std::memcpy(tc.ownMelds, hand->melds, sizeof tc.ownMelds);
    for (MjTile t : tc.ownMelds)
        if (t && MjIsNumberKind(MjKind(t))) suitTiles[MjSuit(MjKind(t))]++;
    // The strict comparison makes a tie go to the lower suit. The result is stored as the kind
    // offset of the suit: suit 1 gives 16, and its tile v is then kind 16 + v.
    int best = 0;
    for (int s = 1; s < 3; s++)
        if (suitTiles[s] > suitTiles[best]) best = s;
    tc.mainSuit = best << 4;
}

// With a null list it works in place on the seat's live concealed slots and ignores n. Tiles keep
// their order: {5, 0, 7, 0} becomes {5, 7, 0, 0} and the answer is 2. The write index m cannot
// pass the read index, so no unread tile is lost.
int32_t CqMjPlayer::CompactHand(MjTile* list, int32_t n) {
    if (!list) {
        CqMjTable* table = Table();
        int32_t seat = GetSeat();
        if (!table || seat < 0) return 0;
        list = table->HandBlock(seat)->concealed;
        n = MJ_HAND_SLOTS;
    }
    int32_t m = 0;
    for (int32_t i = 0; i < n; i++)
        if (list[i]) list[m++] = list[i];
    for (int32_t i = m; i < n; i++) list[i] = 0;
    return m;
}

// Sorts the stretch before the first empty slot, so tiles behind a gap stay where they are unless
// compactFirst is set. Whole tile words move, and the stable sort leaves copies of one kind in
// their earlier order. The answer is the length of the sorted stretch.
int32_t CqMjPlayer::SortHand(MjTile* list, int32_t n, bool compactFirst) {
    if (!list) {
        CqMjTable* table = Table();
        int32_t seat = GetSeat();
        if (!table || seat < 0) return 0;
        list = table->HandBlock(seat)->concealed;
        n = MJ_HAND_SLOTS;
    }
    if (compactFirst) CompactHand(list, n);
    int32_t m = 0;
    while (m < n && list[m]) m++;
    std::stable_sort(list, list + m, [](MjTile a, MjTile b) { return MjKind(a) < MjKind(b); });
    return m;
}

// ---- offers ------------------------------------------------------------------------------------

uint32_t CqMjPlayer::BuildOffers(int32_t situation) {
    action_ = 0;
    param_ = 0;
    switch (situation) {
    case MJ_SIT_DISCARD_ONLY:
        action_ = MJ_ACT_DISCARD;
        if (IsCpu()) CpuDiscard();
        return action_;
    case MJ_SIT_OWN_DRAW:
    // A replacement tile opens the same offers as a normal draw except the nine-terminals abort.
    case MJ_SIT_REPLACEMENT:
        if (CanTsumo()) action_ |= MJ_ACT_TSUMO;
        // FindRiichiDiscards appends behind existing entries, so the array has to be emptied
        // first.
        std::memset(riichiCandidates_, 0, sizeof riichiCandidates_);
        if (FindRiichiDiscards()) action_ |= MJ_ACT_RIICHI;
        // Closed and added kans share these four slots. The array is cleared once before both
        // searches, so the added kans land behind the closed ones.
        std::memset(kanOptions_, 0, sizeof kanOptions_);
        if (FindClosedKans()) action_ |= MJ_ACT_CLOSED_KAN;
        if (FindAddedKans()) action_ |= MJ_ACT_ADDED_KAN;
        if (situation == MJ_SIT_OWN_DRAW && CanNineTerminals()) action_ |= MJ_ACT_NINE_TERMINALS;
        break;
    case MJ_SIT_DISCARD:
        if (CanRon()) action_ |= MJ_ACT_RON;
        // Claims depend on CanCall but ron does not, so a seat in riichi can still win on a
        // discard. When CanCall fails, chiOptions_ is not refreshed; MJ_ACT_CHI tells whether its
        // contents belong to this offer.
        if (CanCall()) {
            if (CanOpenKan()) action_ |= MJ_ACT_OPEN_KAN;
            if (CanPon()) action_ |= MJ_ACT_PON;
            std::memset(chiOptions_, 0, sizeof chiOptions_);
            if (FindChis()) action_ |= MJ_ACT_CHI;
        }
        break;
    case MJ_SIT_ADDED_KAN:
        if (CanRon()) action_ |= MJ_ACT_RON;
        break;
    default:
        break;
    }
    // The CPU chooses after the full set of offers is known, and is not asked when nothing was
    // offered.
    if (IsCpu() && action_) CpuPickAction(situation);
    return action_;
}

// The drawn tile is already among the concealed tiles that SetTurnContext copied, so nothing is
// added to the list.
bool CqMjPlayer::CanTsumo() {
    MjTile list[MJ_HAND_SLOTS];
    std::memcpy(list, g_mjTurn.ownKinds, sizeof list);
    return CanWin(list, false);
}

bool CqMjPlayer::CanRon() {
    MjTile list[MJ_HAND_SLOTS];
    std::memcpy(list, g_mjTurn.ownKinds, sizeof list);
    // A waiting hand leaves the last slot free, and the claimed tile goes there. Its position does
    // not matter, since Decompose sorts its own copy.
    list[MJ_HAND_SLOTS - 1] = MjTile(MjKind(g_mjTurn.tile));
    return CanWin(list, true);
}

// Every refusal is decided on the reading the scoring would pay.
bool CqMjPlayer::CanWin(const MjTile* list, bool ron) {
    if (!context_ || GetSeat() < 0) return false;
    const MjRules& rules = context_->rules;
    MjWinRecord best;
    if (!Best(list, g_mjTurn.ownMelds, &best, rules)) return false;
    // Furiten blocks a win on another seat's tile but leaves a self-drawn win open.
    if (ron && IsFuriten()) return false;
    if (!(rules.ruleBits & MJ_RULE_ONE_SIDED_OK) && IsOneSidedWin(ron)) return false;
    CqMjScore* score = Score();
    // At this honba a win needs two han without counting entries 22 and 23, the dora and red-five
    // bonuses. One ordinary han with three dora gives han = 1 here and is refused.
    if ((rules.ruleBits & MJ_RULE_TWO_HAN_AT_500) && score && score->GetHonba() >= 500) {
        int32_t han = 0;
        for (int i = 0; i < std::clamp(best.yakuCount, 0, MJ_MAX_YAKU); i++)
            if (best.yaku[i][0] != 22 && best.yaku[i][0] != 23) han += best.yaku[i][1];
        if (han < 2) return false;
    }
    return true;
}

// A discard of another seat, or an added-kan tile, of a waiting kind with a sequence number
// strictly between the two.
bool CqMjPlayer::PassedWait(int32_t after, int32_t before) const {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    if (!table || seat < 0) return false;
    auto passed = [&](MjTile t) {
        // Both bounds are strict. The row is not filtered by the claimed flag, so a waiting tile
        // that another seat called still counts as passed.
        int32_t q = MjSeqOf(t);
        return t && q > after && q < before && InList(waits_, 16, MjKind(t));
    };
    for (int32_t s = 0; s < 4; s++) {
        if (s == seat) continue;
        const MjTile* row = table->GetDiscards(s, nullptr);
        for (int i = 0; i < MJ_DISCARD_ROW; i++)
            if (passed(row[i])) return true;
        // Index 3 holds the tile that turned a pon into a kan; it could have been won on, so it is
        // treated like a discard.
        for (const auto& m : table->HandBlock(s)->melds)
            if ((m[3] & MJ_TILE_ADDED_KAN) && passed(m[3])) return true;
    }
    return false;
}

// A ron is blocked in three cases: a kind in waits_ lies in the seat's own row, one was passed
// since the riichi discard, or one was passed since the seat's last discard. An empty waits_
// blocks nothing, so UpdateWaits must have run for the present hand.
bool CqMjPlayer::IsFuriten() const {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    if (!table || seat < 0) return false;
    const MjTile* row = table->GetDiscards(seat, nullptr);
    for (int i = 0; i < MJ_DISCARD_ROW; i++)
        if (row[i] && InList(waits_, 16, MjKind(row[i]))) return true;
    // PassedWait takes sequence numbers strictly below this bound. With GetSequence() at 20 the
    // bound is 19, so tiles up to 18 count as passed and the newest tile, number 19, does not.
    int32_t current = table->GetSequence() - 1;
    if (Deposit() != 0) {
        for (int i = 0; i < MJ_DISCARD_ROW; i++) {
            // The first sideways tile in the row marks the declaration. Any waiting tile passed
            // after it blocks ron for the rest of the hand, which is why the later own discards do
            // not matter here.
            if (row[i] && (row[i] & MJ_TILE_SIDEWAYS)) {
                if (PassedWait(MjSeqOf(row[i]), current)) return true;
                break;
            }
        }
    }
    int32_t count = std::clamp(table->GetDiscardCount(seat), 0, MJ_DISCARD_ROW);
    // With no discard yet this stays -1, and the window reaches back to sequence number 0.
    int32_t last = -1;
    for (int i = count - 1; i >= 0 && last < 0; i--)
        if (row[i]) last = MjSeqOf(row[i]);
    return PassedWait(last, current);
}

// ---- the one-sided-wait test -------------------------------------------------------------------

namespace {

// Sets of the record that make a yaku whose tiles may depend on the wait; false when the yaku
// is not one of them.
bool NeededSets(const MjWinRecord& r, int32_t id, bool* need) {
    int n = std::clamp(r.setCount, 0, MJ_MAX_SETS);
    for (int i = 0; i < MJ_MAX_SETS; i++) need[i] = false;
    auto base = [&](int i) { return MjSetBase(r.sets[i][0]) & 0xff; };
    auto kind = [&](int i) { return r.sets[i][1]; };
    auto isRun = [&](int i) { return base(i) == 3; };
    auto isTrip = [&](int i) { return base(i) == 4 || base(i) == 5; };
    // Marks one run (or triplet) of each kind in the list.
    auto mark = [&](const int* kinds, int count, bool runs) {
        // One set is marked for each listed kind, so a second equal run stays unmarked and does
        // not have to be fixed by an open meld.
        for (int j = 0; j < count; j++)
            for (int i = 0; i < n; i++)
                if (!need[i] && kind(i) == kinds[j] && (runs ? isRun(i) : isTrip(i))) {
                    need[i] = true;
                    break;
                }
    };
    int32_t rs[MJ_KINDS] = {}, tf[MJ_KINDS] = {};
    for (int i = 0; i < n; i++) {
        int k = kind(i) & 63;
        if (isRun(i)) rs[k]++;
        if (isTrip(i)) tf[k]++;
    }
    switch (id) {
    // The same run in all three number suits, whose kinds lie 16 apart. In this and the similar
    // cases the fall-through answers true with no set marked, and KeepFixedYaku then keeps the
    // yaku.
    case 33:
        for (int v = 1; v <= 7; v++)
            if (rs[v] && rs[16 + v] && rs[32 + v]) {
                int ks[3] = {v, 16 + v, 32 + v};
                mark(ks, 3, true);
                return true;
            }
        return true;
    case 34:
        for (int b = 0; b < 48; b += 16)
            if (rs[b + 1] && rs[b + 4] && rs[b + 7]) {
                int ks[3] = {b + 1, b + 4, b + 7};
                mark(ks, 3, true);
                return true;
            }
        return true;
    // Runs starting at 1, 4 and 7 with each in a different suit; the three loops try the suit
    // orders.
    case 98:
        for (int a = 0; a < 3; a++)
            for (int b = 0; b < 3; b++)
                for (int c = 0; c < 3; c++)
                    if (a != b && b != c && a != c && rs[16 * a + 1] && rs[16 * b + 4] && rs[16 * c + 7]) {
                        int ks[3] = {16 * a + 1, 16 * b + 4, 16 * c + 7};
                        mark(ks, 3, true);
                        return true;
                    }
        return true;
    case 97:
    case 104:
        // Marks the whole group of equal runs and not just one of them, because losing a single
        // run would break the yaku.
        for (int k = 0; k < MJ_KINDS; k++)
            if (rs[k] >= (id == 97 ? 3 : 4))
                for (int i = 0; i < n; i++)
                    if (isRun(i) && kind(i) == k) need[i] = true;
        return true;
    case 40:
        for (int v = 1; v <= 9; v++)
            if (tf[v] && tf[16 + v] && tf[32 + v]) {
                int ks[3] = {v, 16 + v, 32 + v};
                mark(ks, 3, false);
                return true;
            }
        return true;
    case 99:
        // The number limit of 7 keeps k + 2 inside the suit of k.
        for (int k = 1; k < 48; k++)
            if (MjIsNumberKind(k) && MjNumber(k) <= 7 && tf[k] && tf[k + 1] && tf[k + 2]) {
                int ks[3] = {k, k + 1, k + 2};
                mark(ks, 3, false);
                return true;
            }
        return true;
    // Both depend on the sets of dragons, and the pair is marked along with the triplets.
    case 42:
    case 74:
        for (int i = 0; i < n; i++)
            if (MjIsDragon(kind(i))) need[i] = true;
        return true;
    case 75:
        for (int i = 0; i < n; i++)
            if (MjIsWind(kind(i))) need[i] = true;
        return true;
    case 67:
        for (int i = 0; i < n; i++) need[i] = true;
        return true;
    default:
        return false;
    }
}

// Removes from the record the yaku that another waiting tile of the hand might not give: those
// whose sets are not all fixed by open melds (a chi claimed at an end of its run does not fix a
// run), honour yaku not made by an open meld, and the simple and outside-hand yaku when an open
// run was claimed where the other end would break them. True when a yaku is left.
bool KeepFixedYaku(MjWinRecord* r) {
    int n = std::clamp(r->setCount, 0, MJ_MAX_SETS);
    // An open run claimed at one end could have been completed at the other end too, so it does
    // not fix which run the hand has.
    auto openEndRun = [&](int i) {
        int32_t t = r->sets[i][0];
        return (t & 0xff) == 3 && (t & MJ_SET_OPEN) && (t & (MJ_CHI_LOW_END | MJ_CHI_HIGH_END));
    };
    int kept = 0, left = 0;
    int count = std::clamp(r->yakuCount, 0, MJ_MAX_YAKU);
    for (int y = 0; y < count; y++) {
        int32_t id = r->yaku[y][0];
        bool keep = true;
        bool need[MJ_MAX_SETS];
        // Ids 6 to 9 and 13 to 16 map to the four winds and 10 to 12 to the dragons: 8 gives
        // MJ_EAST + 2, 11 gives MJ_WHITE + 1 and 14 gives MJ_EAST + 1. The yaku stays if an open
        // triplet or kan of that kind exists.
        if (id >= 6 && id <= 16) {
            int kind = id <= 9 ? MJ_EAST + id - 6 : id <= 12 ? MJ_WHITE + id - 10 : MJ_EAST + id - 13;
            keep = false;
            for (int i = 0; i < n; i++) {
                int b = r->sets[i][0] & 0xff;
                if ((b == 4 || b == 5) && r->sets[i][1] == kind && (r->sets[i][0] & MJ_SET_OPEN)) keep = true;
            }
        } else if (id == 2) {
            // A 2-3-4 run claimed with its 4 could have taken a 1, and a 6-7-8 run claimed with
            // its 6 could have taken a 9. Either would end the all-simples hand, so the yaku is
            // dropped for these two shapes.
            for (int i = 0; i < n; i++) {
                int32_t t = r->sets[i][0], k = r->sets[i][1];
                if ((t & 0x1ff) != MJ_SET_CHI) continue;
                if (MjNumber(k) == 2 && (t & MJ_CHI_HIGH_END)) keep = false;
                if (MjNumber(k) == 6 && (t & MJ_CHI_LOW_END)) keep = false;
            }
        } else if (id == 37 || id == 45) {
            // A 1-2-3 run claimed with its 1 could have become 2-3-4. One run of this sort is
            // enough to drop the outside-hand yaku.
            for (int i = 0; i < n; i++)
                if (openEndRun(i)) keep = false;
        } else if (NeededSets(*r, id, need)) {
            for (int i = 0; i < n; i++)
                if (need[i] && (!(r->sets[i][0] & MJ_SET_OPEN) || openEndRun(i))) keep = false;
        }
        if (!keep) continue;
        // Kept entries move forward in place. kept is never larger than y, so no entry is
        // overwritten before it is read.
        r->yaku[kept][0] = r->yaku[y][0];
        r->yaku[kept][1] = r->yaku[y][1];
        kept++;
        // Dora and red fives stay in the record but do not count as a yaku that is left.
        if (id != 22 && id != 23) left++;
    }
    for (int y = kept; y < count; y++) r->yaku[y][0] = r->yaku[y][1] = 0;
    r->yakuCount = kept;
    return left > 0;
}

}  // namespace

// Works on a copy of the rules with dora off; the turn context's tile and source come back.
bool CqMjPlayer::IsOneSidedWin(bool ron) {
    if (!context_) return false;
    MjRules rules = context_->rules;
    // With dora off, Best chooses between the readings by yaku and fu alone, and the record handed
    // to KeepFixedYaku carries no dora entry.
    rules.yakuMask[0] &= ~DORA_ENABLE;
    MjTurnContext& tc = g_mjTurn;
    // Best reads the winning tile from the shared context, so the trials below have to replace it
    // there and put it back afterwards.
    const MjTile savedTile = tc.tile;
    const int32_t savedSource = tc.sourceSeat;
    const int32_t wk = MjKind(savedTile);

    MjTile rest[MJ_HAND_SLOTS];
    std::memcpy(rest, tc.ownKinds, sizeof rest);
    // After a self-draw the winning tile is part of the own hand; one copy is taken out to get
    // back the waiting hand. On a ron it was never in the list.
    if (!ron) {
        for (MjTile& t : rest)
            if (t && MjKind(t) == wk) {
                t = 0;
                break;
            }
    }
    int32_t m = CompactHand(rest, MJ_HAND_SLOTS);
    int32_t waits[16] = {};
    FindWaits(rest, MJ_HAND_SLOTS, waits);
    int nw = 0;
    while (nw < 16 && waits[nw]) nw++;

    auto withTile = [&](int32_t kind, MjTile* out) {
        std::memcpy(out, rest, sizeof rest);
        if (m < MJ_HAND_SLOTS) out[m] = MjTile(kind);
    };
    bool refused = false;
    MjTile full[MJ_HAND_SLOTS];
    MjWinRecord rec;
    // With two or more waits, each of them must complete a hand that has a yaku of its own. The
    // first one that does not refuses the win and ends the loop.
    if (nw >= 2) {
        for (int i = 0; i < nw && !refused; i++) {
            withTile(waits[i], full);
            // The low byte, which holds the tile, is replaced and the flags above it stay. Each
            // trial is therefore judged under the same circumstances, such as self-draw or last
            // tile, as the real win.
            tc.tile = (savedTile & ~0xffu) | MjTile(waits[i]);
            if (!Best(full, tc.ownMelds, &rec, rules)) refused = true;
        }
        tc.tile = savedTile;
    }
    bool melds = false;
    for (int i = 0; i < MJ_MELDS; i++)
        if (MeldUsed(tc.ownMelds + 4 * i)) melds = true;
    if (!refused && melds) {
        withTile(wk, full);
        MjWinRecord concealed, win;
        // Scores the concealed part without melds to see which yaku it carries alone. The return
        // value can be ignored because Best fills the record even when it finds no win.
        Best(full, nullptr, &concealed, rules);
        Best(full, tc.ownMelds, &win, rules);
        // Ids looked for in the concealed part alone; one hit accepts the win without looking at
        // the melds.
        static const int32_t concealedFixed[] = {6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 33,
                                                 34, 39, 40, 41, 42, 74, 75, 97, 98, 99};
        // Ids looked for in the complete hand with its melds, where one hit is also enough.
        static const int32_t tileFree[] = {35, 38, 46, 48, 71, 77, 102, 103};
        // A win on the round wind, the seat wind or a dragon is accepted before the yaku lists are
        // consulted.
        bool accept = wk == tc.roundWind || wk == tc.seatWind || MjIsDragon(wk);
        for (int32_t id : concealedFixed) accept = accept || HasYaku(concealed, id);
        for (int32_t id : tileFree) accept = accept || HasYaku(win, id);
        // The last resort is a yaku that the open melds have settled. The record is a local one,
        // so trimming it does not touch the stored win.
        if (!accept) refused = !KeepFixedYaku(&win);
    }
    tc.tile = savedTile;
    tc.sourceSeat = savedSource;
    return refused;
}

// ---- riichi, kans, calls -----------------------------------------------------------------------

bool CqMjPlayer::FindRiichiDiscards() {
    // Lists the discards that leave a waiting hand. The hand must be closed, not yet in riichi,
    // with enough wall tiles and points; a meld that is face down does not stand in the way.
    CqMjTable* table = Table();
    CqMjScore* score = Score();
    int32_t seat = GetSeat();
    if (!table || !score || seat < 0 || !context_) return false;
    const MjHandBlock* hand = table->HandBlock(seat);
    for (const auto& meld : hand->melds)
        if (MeldOpen(meld)) return false;
    // There must be at least one wall tile left for each player.
    if (g_mjTurn.tilesLeft < MjPlayers(context_->rules)) return false;
    if (score->GetDeposit(seat) != 0) return false;
    if (score->GetPoints(seat) < 1000 && !(context_->rules.ruleBits & MJ_RULE_RIICHI_UNDER_1000)) return false;
    MjTile sorted[MJ_HAND_SLOTS];
    // Sorting happens on a copy, so the player's own tile order on the table stays as it is.
    std::memcpy(sorted, hand->concealed, sizeof sorted);
    SortHand(sorted, MJ_HAND_SLOTS, true);
    int n = 0;
    while (n < 16 && riichiCandidates_[n]) n++;
    bool any = false;
    int lastKind = -1;
    for (int i = 0; i < MJ_HAND_SLOTS && sorted[i] && n < 16; i++) {
        int k = MjKind(sorted[i]);
        // Equal kinds are neighbours after sorting and lead to the same remaining hand, so one
        // copy of each is tried.
        if (k == lastKind) continue;
        lastKind = k;
        MjTile rest[MJ_HAND_SLOTS];
        std::memcpy(rest, sorted, sizeof rest);
        rest[i] = 0;
        // The gap left by the removed tile does no harm, as FindWaits packs its copy. Without an
        // output array the search stops at the first wait.
        if (FindWaits(rest, MJ_HAND_SLOTS, nullptr)) {
            riichiCandidates_[n++] = MjTile(MjIdentity(sorted[i]));
            any = true;
        }
    }
    return any;
}

// Before riichi a kan is free to change the hand. After it, the kan must use the drawn tile, leave
// the stored waits exactly as they were, and the three held copies must form a triplet in each
// reading of each wait.
bool CqMjPlayer::KanKeepsWaits(int32_t kind) {
    if (Deposit() == 0) return true;
    if (kind != MjKind(g_mjTurn.tile)) return false;
    MjTile rest[MJ_HAND_SLOTS];
    std::memcpy(rest, g_mjTurn.ownKinds, sizeof rest);
    for (MjTile& t : rest)
        if (MjKind(t) == kind) t = 0;
    int32_t m = CompactHand(rest, MJ_HAND_SLOTS);
    int32_t waits[16] = {};
    FindWaits(rest, MJ_HAND_SLOTS, waits);
    // Comparing the whole arrays works because FindWaits writes waits in rising order and zeroes
    // the rest. waits_ must therefore hold the waits from before the draw.
    if (std::memcmp(waits, waits_, sizeof waits) != 0) return false;
    for (int w = 0; w < 16 && waits[w]; w++) {
        MjTile trial[MJ_HAND_SLOTS];
        std::memcpy(trial, rest, sizeof trial);
        int32_t j = m;
        // Rebuilds the hand without the drawn copy: the remaining tiles, three copies of the kan
        // kind and then the wait under test.
        for (int c = 0; c < 3 && j < MJ_HAND_SLOTS; c++) trial[j++] = MjTile(kind);
        if (j < MJ_HAND_SLOTS) trial[j] = MjTile(waits[w]);
        MjWinRecord records[MJ_MAX_DECOMPOSITIONS];
        int32_t count = 0;
        Decompose(trial, MJ_HAND_SLOTS, records, &count, false);
        for (int r = 0; r < count; r++) {
            for (int s = 0; s < records[r].setCount; s++) {
                int32_t type = records[r].sets[s][0], k = records[r].sets[s][1];
                // A reading that uses the kind as its pair or inside a run shows that the triplet
                // is not fixed. For a run starting at 4, the kinds 4, 5 and 6 fail.
                if (type == MJ_SET_PAIR && k == kind) return false;
                if (type == MJ_SET_RUN && kind >= k && kind <= k + 2) return false;
            }
        }
    }
    return true;
}

bool CqMjPlayer::FindClosedKans() {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    if (!table || seat < 0) return false;
    // No kan is offered once five dora indicators are out, when the option array is full or when
    // no tile is left to draw as a replacement.
    if (table->GetDoraIndicators(nullptr) >= 5 || kanOptions_[3] || g_mjTurn.tilesLeft <= 0) return false;
    const MjTile* slots = table->HandBlock(seat)->concealed;
    bool any = false;
    for (int k = 1; k < MJ_KINDS; k++) {
        if (!g_mjTurn.kindTable[k] || CountIn(slots, MJ_HAND_SLOTS, k) < 4 || !KanKeepsWaits(k)) continue;
        int free = 0;
        while (free < 4 && kanOptions_[free]) free++;
        if (free == 4) break;
        // The four copies share one word, eight bits each, with the first slot found in the lowest
        // byte.
        uint32_t packed = 0;
        int got = 0;
        for (int i = 0; i < MJ_HAND_SLOTS && got < 4; i++)
            if (slots[i] && MjKind(slots[i]) == k) packed |= uint32_t(MjIdentity(slots[i])) << (8 * got++);
        kanOptions_[free] = packed;
        any = true;
    }
    return any;
}

bool CqMjPlayer::FindAddedKans() {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    if (!table || seat < 0) return false;
    if (table->GetDoraIndicators(nullptr) >= 5 || kanOptions_[3] || g_mjTurn.tilesLeft <= 0) return false;
    const MjHandBlock* hand = table->HandBlock(seat);
    bool any = false;
    for (const auto& meld : hand->melds) {
        // Passes over unused melds, melds that already have a fourth tile, and runs, which show in
        // the first two tiles being of different kinds.
        if (!meld[0] || meld[3] || MjKind(meld[0]) != MjKind(meld[1])) continue;
        int k = MjKind(meld[0]);
        for (MjTile t : hand->concealed) {
            if (!t || MjKind(t) != k) continue;
            int free = 0;
            while (free < 4 && kanOptions_[free]) free++;
            if (free == 4) return any;
            // The flag tells an added kan from a closed one, since both sit in kanOptions_. A
            // closed kan's word carries four packed tiles, this one a single tile.
            kanOptions_[free] = MJ_TILE_ADDED_KAN | MjTile(MjIdentity(t));
            any = true;
            break;
        }
    }
    return any;
}

bool CqMjPlayer::CanNineTerminals() const {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    if (!table || seat < 0 || !context_ || !(context_->rules.abortRules & MJ_ABORT_NINE_TERMINALS)) return false;
    // The abort belongs to the seat's first turn, so one own discard ends the chance.
    if (table->GetDiscardCount(seat) != 0) return false;
    for (int s = 0; s < 4; s++) {
        MjTile first = table->GetDiscards(s, nullptr)[0];
        // A claim or kan shown on a seat's first discard also ends it. An empty row reads as zero
        // and passes, which covers the seats that have not discarded yet.
        if (first & (MJ_TILE_CLAIMED | MJ_TILE_AFTER_KAN)) return false;
    }
    // Counts different kinds and not tiles: three copies of one wind add just one.
    int kinds = 0;
    for (int k = 1; k < MJ_KINDS; k++)
        if (MjIsTerminalOrHonour(k) && g_mjTurn.ownCounts[k]) kinds++;
    return kinds >= 9;
}

bool CqMjPlayer::CanCall() const {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    if (!table || seat < 0) return false;
    // Enough wall tiles must remain for the distance from the discarder to this seat. Seat 3
    // claiming from seat 1 needs two.
    if (g_mjTurn.tilesLeft < ((seat - g_mjTurn.sourceSeat) & 3)) return false;
    int melds = 0;
    for (const auto& meld : table->HandBlock(seat)->melds)
        if (MeldUsed(meld)) melds++;
    return melds < MJ_MELDS && Deposit() == 0;
}

// A fifth kan is never offered.
bool CqMjPlayer::CanOpenKan() const {
    CqMjTable* table = Table();
    if (!table || table->GetDoraIndicators(nullptr) >= 5) return false;
    // The counts hold concealed tiles alone, so three here means a complete concealed triplet to
    // join the discard.
    return g_mjTurn.ownCounts[MjKind(g_mjTurn.tile)] >= 3;
}

bool CqMjPlayer::CanPon() const { return g_mjTurn.ownCounts[MjKind(g_mjTurn.tile)] >= 2; }

bool CqMjPlayer::FindChis() {
    CqMjTable* table = Table();
    CqMjRound* round = Round();
    int32_t seat = GetSeat();
    // Just the seat that the round names as next may claim a run.
    if (!table || !round || seat < 0 || round->SeatAfter(-1) != seat) return false;
    int32_t k = MjKind(g_mjTurn.tile);
    if (!MjIsNumberKind(k)) return false;
    int32_t n = MjNumber(k);
    const MjTile* slots = table->HandBlock(seat)->concealed;
    // Finds the first concealed copy of a kind, or -1. Other copies of the same kind are not
    // listed as separate options.
    auto first = [&](int32_t kind) -> int32_t {
        for (int i = 0; i < MJ_HAND_SLOTS; i++)
            if (slots[i] && MjKind(slots[i]) == kind) return MjIdentity(slots[i]);
        return -1;
    };
    // The two hand kinds stay inside the suit of the claimed tile.
    const int32_t lows[3] = {n >= 3 ? k - 2 : 0, (n >= 2 && n <= 8) ? k - 1 : 0, n <= 7 ? k + 1 : 0};
    // Row by row the claimed tile becomes the high, middle or low end. A claimed 3 gives the hand
    // pairs 1-2, 2-4 and 4-5. A claimed 8 gives 6-7 and 7-9, and its third entry in lows is 0,
    // which skips the row.
    const int32_t highs[3] = {k - 1, k + 1, k + 2};
    int free = 0;
    while (free < 4 && chiOptions_[free]) free++;
    bool any = false;
    for (int i = 0; i < 3 && free < 4; i++) {
        if (!lows[i]) continue;
        int32_t a = first(lows[i]), b = first(highs[i]);
        if (a < 0 || b < 0) continue;
        // The lower tile goes in the low byte and the higher one in the next byte.
        chiOptions_[free++] = uint32_t(a) | uint32_t(b) << 8;
        any = true;
    }
    return any;
}

// Copies a whole option array to the caller (when asked) and answers the player's own.
template <class T, size_t N>
static T* CopyOut(T (&field)[N], T* destination) {
    // The size comes from the member array, so the destination must have room for the full array
    // and not just for the entries in use.
    if (destination) std::memcpy(destination, field, sizeof field);
    return field;
}

MjTile* CqMjPlayer::GetRiichiCandidates(MjTile* destination) {
    return CopyOut(riichiCandidates_, destination);
}

uint32_t* CqMjPlayer::GetKanOptions(uint32_t* destination) {
    return CopyOut(kanOptions_, destination);
}

uint32_t* CqMjPlayer::GetChiOptions(uint32_t* destination) {
    return CopyOut(chiOptions_, destination);
}

int32_t* CqMjPlayer::GetWaits(int32_t* destination) {
    return CopyOut(waits_, destination);
}

// With a destination the result goes there and waits_ stays untouched; without one waits_ is
// refreshed. The hand must be in its waiting state with the last slot free, because FindWaits puts
// each trial tile there.
bool CqMjPlayer::UpdateWaits(int32_t* destination) {
    int32_t* out = destination ? destination : waits_;
    std::memset(out, 0, 16 * sizeof(int32_t));
    return FindWaits(nullptr, 0, out);
}

// An index out of range gives 0, the same value as an unused slot, so callers can step through the
// options until they meet a zero.
uint32_t CqMjPlayer::KanOptionAt(int32_t i) const { return (i >= 0 && i < 4) ? kanOptions_[i] : 0; }
uint32_t CqMjPlayer::ChiOptionAt(int32_t i) const { return (i >= 0 && i < 4) ? chiOptions_[i] : 0; }
MjTile CqMjPlayer::RiichiCandidateAt(int32_t i) const { return (i >= 0 && i < 16) ? riichiCandidates_[i] : 0; }

// ---- decomposition and waits -------------------------------------------------------------------

namespace {

// The record array belongs to the caller and must hold MJ_MAX_DECOMPOSITIONS entries; Emit stops
// adding there.
struct Search {
    MjWinRecord* records;
    int32_t count;
};

bool Empty(const int32_t* k, int n) {
    for (int i = 0; i < n; i++)
        if (k[i]) return false;
    return true;
}

int FirstIndex(const int32_t* k, int n, int from) {
    for (int i = from; i < n; i++)
        if (k[i]) return i;
    return -1;
}

// Takes the tile at i and a second of its kind after it.
bool TakePair(int32_t* k, int n, int from) {
    int i = FirstIndex(k, n, from);
    if (i < 0) return false;
    // Used tiles are zeroed and not removed, so the positions of the other tiles stay valid and
    // the sorted order is kept.
    for (int j = i + 1; j < n; j++)
        if (k[j] == k[i]) {
            k[i] = k[j] = 0;
            return true;
        }
    return false;
}

// Works from the lowest tile left. That tile has to belong to some set, and in a sorted list it
// can only start a run or be part of a triplet, so trying these two misses no reading.
bool TakeRun(int32_t* k, int n, int32_t* low) {
    int i = FirstIndex(k, n, 0);
    if (i < 0) return false;
    int32_t v = k[i];
    // The low tile can be at most 7: from 7 the next number is 8 and passes, from 8 it is 9 and
    // fails. The first test keeps honour kinds out of runs.
    if (v + 1 >= 49 || MjNumber(v + 1) > 8) return false;
    int a = -1, b = -1;
    for (int j = i + 1; j < n && a < 0; j++)
        if (k[j] == v + 1) a = j;
    for (int j = i + 1; j < n && b < 0; j++)
        if (k[j] == v + 2) b = j;
    if (a < 0 || b < 0) return false;
    k[i] = k[a] = k[b] = 0;
    *low = v;
    return true;
}

// Needs two further copies of the lowest tile left, and changes the list only when it finds both.
bool TakeTriplet(int32_t* k, int n, int32_t* kind) {
    int i = FirstIndex(k, n, 0);
    if (i < 0) return false;
    int got[2], g = 0;
    for (int j = i + 1; j < n && g < 2; j++)
        if (k[j] == k[i]) got[g++] = j;
    if (g < 2) return false;
    *kind = k[i];
    k[i] = k[got[0]] = k[got[1]] = 0;
    return true;
}

void Emit(Search* s, const MjWinRecord& r) {
    if (s->count >= MJ_MAX_DECOMPOSITIONS) return;  // further readings are dropped
    s->records[s->count++] = r;
}

// Sets beyond MJ_MAX_SETS are dropped without a sign, so the array cannot be overrun.
void Append(MjWinRecord* r, int32_t type, int32_t kind) {
    if (r->setCount >= MJ_MAX_SETS) return;
    r->sets[r->setCount][0] = type;
    r->sets[r->setCount][1] = kind;
    r->setCount++;
}

// Follows both choices for the lowest tile and starts the second from a fresh copy of rest. From
// 111222333 the run branch yields 123 three times and the triplet branch yields 111, 222, 333,
// which makes two readings. When a run empties the list the triplet need not be tried, as three
// tiles cannot be both.
void TakeSets(Search* s, const int32_t* rest, int n, const MjWinRecord& record) {
    int32_t k[MJ_HAND_SLOTS];
    int32_t v;
    std::memcpy(k, rest, sizeof(int32_t) * n);
    if (TakeRun(k, n, &v)) {
        MjWinRecord r = record;
        Append(&r, MJ_SET_RUN, v);
        if (Empty(k, n)) {
            r.form = MJ_FORM_SETS;
            Emit(s, r);
            return;
        }
        TakeSets(s, k, n, r);
    }
    std::memcpy(k, rest, sizeof(int32_t) * n);
    if (TakeTriplet(k, n, &v)) {
        MjWinRecord r = record;
        Append(&r, MJ_SET_TRIPLET, v);
        if (Empty(k, n)) {
            r.form = MJ_FORM_SETS;
            Emit(s, r);
            return;
        }
        TakeSets(s, k, n, r);
    }
}

}  // namespace

// Returns the complete readings of the tiles: first those built on a pair and sets, by rising pair
// kind, then seven pairs, then the thirteen-singles form. The input may have gaps and is not
// changed. relaxed keeps thirteen-singles hands that contain simple tiles, which Evaluate judges
// on its own.
int32_t CqMjPlayer::Decompose(const MjTile* list, int32_t n, MjWinRecord* records, int32_t* countOut, bool relaxed) {
    Search s{records, 0};
    int32_t k[MJ_HAND_SLOTS];
    int m = 0;
    bool valid = true;
    n = std::clamp(n, 0, MJ_HAND_SLOTS);
    for (int i = 0; i < n; i++) {
        int kind = list ? MjKind(list[i]) : 0;
        if (!kind) continue;
        if (!MjIsKind(kind)) valid = false;  // a word that is no tile never completes a hand
        k[m++] = kind;
    }
    std::sort(k, k + m);
    if (valid && m >= 2) {
        // Remembers the last pair kind, so a kind held three or four times is tried as the pair
        // once and gives no repeated readings.
        int32_t tried = -1;
        for (int i = 0; i < m - 1; i++) {
            if (k[i] == tried) continue;
            tried = k[i];
            int32_t rest[MJ_HAND_SLOTS];
            std::memcpy(rest, k, sizeof(int32_t) * m);
            if (!TakePair(rest, m, i)) continue;
            MjWinRecord r;
            std::memset(&r, 0, sizeof r);
            Append(&r, MJ_SET_PAIR, k[i]);
            // A hand with four melds has two concealed tiles, so the pair alone completes it.
            if (Empty(rest, m)) {
                r.form = MJ_FORM_SETS;
                Emit(&s, r);
                continue;
            }
            TakeSets(&s, rest, m, r);
        }
        // The two special forms need all fourteen tiles concealed, so a hand with melds cannot
        // reach them.
        if (m == 14) {
            bool pairs = true;
            // Each pair must differ from the one before, so four equal tiles do not pass as two
            // pairs.
            for (int i = 0; i < 14 && pairs; i += 2)
                pairs = k[i] == k[i + 1] && (i == 0 || k[i] != k[i - 1]);
            if (pairs) {
                MjWinRecord r;
                std::memset(&r, 0, sizeof r);
                for (int i = 0; i < 14; i += 2) Append(&r, MJ_SET_PAIR, k[i]);
                r.form = MJ_FORM_SEVEN_PAIRS;
                Emit(&s, r);
            }
            int distinct = 1, doubles = 0, pairKind = 0;
            bool apart = true;
            int32_t prevNumber = -100;
            for (int i = 0; i < 14; i++) {
                if (i > 0 && k[i] == k[i - 1]) {
                    doubles++;
                    pairKind = k[i];
                    // A third copy pushes the counter far above the single double that the form
                    // allows, which rules the hand out.
                    if (i > 1 && k[i] == k[i - 2]) doubles = 99;
                    continue;
                }
                if (i > 0) distinct++;
                if (MjIsNumberKind(k[i])) {
                    // Number tiles of one suit must lie at least three apart: 1, 4, 7 passes and
                    // 1, 3 fails. Suits are 16 apart in kind, so a step from one suit to the next,
                    // such as 9 to 17, passes.
                    if (k[i] - prevNumber < 3) apart = false;
                    prevNumber = k[i];
                }
            }
            if (distinct == 13 && doubles == 1 && apart) {
                MjWinRecord r;
                std::memset(&r, 0, sizeof r);
                Append(&r, MJ_SET_PAIR, pairKind);
                for (int i = 0; i < 14; i++)
                    if (k[i] != pairKind) Append(&r, MJ_SET_SINGLE, k[i]);
                r.form = MJ_FORM_THIRTEEN;
                Emit(&s, r);
            }
        }
        // In strict mode one simple tile discards the thirteen-singles reading, so FindWaits does
        // not report waits for it.
        if (!relaxed && s.count > 0 && records[0].form == MJ_FORM_THIRTEEN) {
            for (int i = 0; i < records[0].setCount; i++)
                if (!MjIsTerminalOrHonour(records[0].sets[i][1])) s.count = 0;
        }
    }
    // When there is room, a zeroed record closes the list for readers that do not use the count.
    if (s.count < MJ_MAX_DECOMPOSITIONS) std::memset(&records[s.count], 0, sizeof(MjWinRecord));
    if (countOut) *countOut = s.count;
    return s.count;
}

// Melds are appended behind the concealed sets, so the pair of a four-sets reading stays at index
// 0 and the last meld comes last. FindLiableSeat depends on that order.
int32_t CqMjPlayer::FillMelds(const MjTile* melds, MjWinRecord* record) {
    if (!melds) return 0;
    int32_t added = 0;
    for (int i = 0; i < MJ_MELDS; i++) {
        const MjTile* w = melds + 4 * i;
        // The first empty meld ends the scan, so melds must be stored without gaps.
        if (!w[0] || record->setCount >= MJ_MAX_SETS) break;
        int32_t kind = MjKind(w[0]);
        int32_t type;
        if (w[3] & MJ_TILE_FACE_DOWN) {
            type = MJ_SET_CLOSED_KAN;
        } else if (w[3]) {
            type = MJ_SET_OPEN_KAN;
        } else if (MjKind(w[0]) != MjKind(w[1])) {
            int32_t claimed = MjKind(w[0]), h1 = MjKind(w[1]), h2 = MjKind(w[2]);
            // Slot 0 holds the claimed tile and slots 1 and 2 the two from the hand. With the hand
            // tiles in rising order, the smaller of the first two is the start of the run.
            kind = std::min(claimed, h1);
            type = MJ_SET_CHI;
            // Hand tiles two apart mean the middle was claimed. Holding 1-2 or 8-9 leaves one
            // possible tile, an edge. In the remaining shapes the claimed tile sat at the low or
            // high end, and KeepFixedYaku relies on these marks.
            if (h2 - h1 == 2 || h1 - h2 == 2)
                type |= MJ_CHI_MIDDLE;
            else if (MjNumber(h1) == 1 || MjNumber(h1) == 8)
                type |= MJ_CHI_EDGE;
            else if (claimed < h1)
                type |= MJ_CHI_LOW_END;
            else
                type |= MJ_CHI_HIGH_END;
        } else {
            type = MJ_SET_PON;
        }
        Append(record, type, kind);
        added++;
    }
    return added;
}

// Tries every existing kind as the missing tile and keeps those that complete the hand. Waits come
// out in rising order, with zeros behind them. A null list or a count of zero means the seat's own
// concealed hand.
bool CqMjPlayer::FindWaits(const MjTile* list, int32_t n, int32_t* waits) {
    MjTile copy[MJ_HAND_SLOTS] = {};
    if (!list || n <= 0) {
        CqMjTable* table = Table();
        int32_t seat = GetSeat();
        if (!table || seat < 0) return false;
        list = table->HandBlock(seat)->concealed;
        n = MJ_HAND_SLOTS;
    }
    n = std::min(n, MJ_HAND_SLOTS);
    int m = 0;
    for (int i = 0; i < n; i++)
        if (list[i]) copy[m++] = list[i];
    if (waits) std::memset(waits, 0, 16 * sizeof(int32_t));
    int found = 0;
    MjWinRecord records[MJ_MAX_DECOMPOSITIONS];
    for (int k = 1; k < MJ_KINDS; k++) {
        // A kind whose four copies are already in the own hand or in the list cannot be waited on.
        // ownCounts comes from the shared context, which must therefore belong to this seat.
        if (!g_mjTurn.kindTable[k] || g_mjTurn.ownCounts[k] >= 4 || CountIn(copy, MJ_HAND_SLOTS - 1, k) >= 4) continue;
        MjTile trial[MJ_HAND_SLOTS];
        std::memcpy(trial, copy, sizeof trial);
        // The list must leave the last slot free, or the trial tile would replace a real one.
        trial[MJ_HAND_SLOTS - 1] = MjTile(k);
        int32_t count = 0;
        Decompose(trial, MJ_HAND_SLOTS, records, &count, false);
        if (!count) continue;
        if (!waits) return true;
        if (found < 16) waits[found++] = k;
    }
    return found > 0;
}

// ---- yaku --------------------------------------------------------------------------------------

void CqMjPlayer::SummarizeSets(const MjWinRecord& r, MjSetSummary* s) const {
    std::memset(s, 0, sizeof *s);
    auto add = [&](int k, int c) {
        if (k >= 0 && k < MJ_KINDS) s->counts[k] += c;
    };
    // Bits 0 to 2 stand for the number suits and 0x8 for honours. Evaluate tests these bits for
    // its flush and three-suit checks.
    auto suit = [&](int k) { s->handFlags |= MjIsHonour(k) ? 0x8u : (1u << MjSuit(k)); };
    int n = std::clamp(r.setCount, 0, MJ_MAX_SETS);
    for (int i = 0; i < n; i++) {
        int32_t type = r.sets[i][0];
        int32_t k = r.sets[i][1] & 63;
        bool open = type & MJ_SET_OPEN;
        if (open) s->openSets++;
        switch (type & 0xff) {
        case MJ_SET_SINGLE:
        case MJ_SET_PAIR:
        case MJ_SET_TRIPLET:
        case MJ_SET_CLOSED_KAN: {
            int base = type & 0xff;
            add(k, base == MJ_SET_SINGLE ? 1 : base == MJ_SET_PAIR ? 2 : base == MJ_SET_TRIPLET ? 3 : 4);
            if (base == MJ_SET_PAIR) s->pairs++;
            if (base == MJ_SET_TRIPLET) {
                s->triplets++;
                // The flag values double as fu weights: 1 for an open triplet, 2 for a concealed
                // one, 4 for an open kan and 8 for a closed kan. CalcFu multiplies by them, so
                // they cannot be renumbered freely.
                s->tripletFlags[k] |= open ? 0x1 : 0x2;
            }
            if (base == MJ_SET_CLOSED_KAN) {
                s->kans++;
                s->tripletFlags[k] |= open ? 0x4 : 0x8;
            }
            suit(k);
            s->handFlags |= MjIsTerminalOrHonour(k) ? MJ_HAND_HAS_OUTSIDE_SET : MJ_HAND_HAS_SIMPLE_SET;
            break;
        }
        case MJ_SET_RUN:
            for (int j = 0; j < 3; j++) add(k + j, 1);
            s->runStarts[k]++;
            s->runs++;
            suit(k);
            // A run starting at 1 or 7 contains a terminal and counts as an outside set; other
            // runs count as simple.
            s->handFlags |= (MjNumber(k) == 1 || MjNumber(k) == 7) ? MJ_HAND_HAS_OUTSIDE_SET : MJ_HAND_HAS_SIMPLE_SET;
            break;
        default:
            break;
        }
    }
    const MjTurnContext& tc = g_mjTurn;
    // Copies the circumstances of the win from the shared context, so that they travel with the
    // set counts.
    s->dealer = tc.dealer;
    s->ownSeat = tc.ownSeat;
    s->roundWind = tc.roundWind;
    s->seatWind = tc.seatWind;
    s->tile = tc.tile;
    s->sourceSeat = tc.sourceSeat;
}

namespace {

// Enable bit of each yaku: rules word (8 to 11) and mask; 23 has none.
struct YakuBit {
    int32_t id;
    int word;
    uint32_t mask;
};
// Some ids share a switch: 13 to 16 use the bits of 6 to 9, 69 that of 68 and 73 that of 72. Id 66
// needs both bits of its mask, so turning 65 off turns 66 off too.
constexpr YakuBit kYakuBits[] = {
    {1, 8, 0x1},       {2, 8, 0x2},       {3, 8, 0x4},        {4, 8, 0x8},        {5, 8, 0x10},      {6, 8, 0x20},
    {7, 8, 0x40},      {8, 8, 0x80},      {9, 8, 0x100},      {10, 8, 0x200},     {11, 8, 0x400},    {12, 8, 0x800},
    {13, 8, 0x20},     {14, 8, 0x40},     {15, 8, 0x80},      {16, 8, 0x100},     {17, 8, 0x1000},   {18, 8, 0x2000},
    {19, 8, 0x4000},   {20, 8, 0x8000},   {21, 8, 0x10000},   {22, 8, 0x20000},   {33, 9, 0x1},      {34, 9, 0x2},
    {35, 9, 0x4},      {36, 9, 0x8},      {37, 9, 0x10},      {38, 9, 0x20},      {39, 9, 0x40},     {40, 9, 0x80},
    {41, 9, 0x100},    {42, 9, 0x200},    {43, 9, 0x400},     {44, 9, 0x800},     {45, 9, 0x1000},   {46, 9, 0x2000},
    {47, 9, 0x4000},   {48, 9, 0x8000},   {49, 9, 0x10000},   {65, 10, 0x1},      {66, 10, 0x3},     {67, 10, 0x4},
    {68, 10, 0x8},     {69, 10, 0x8},     {70, 10, 0x20},     {71, 10, 0x40},     {72, 10, 0x80},    {73, 10, 0x80},
    {74, 10, 0x200},   {75, 10, 0x400},   {76, 10, 0x800},    {77, 10, 0x1000},   {78, 10, 0x2000},  {79, 10, 0x4000},
    {80, 10, 0x8000},  {81, 10, 0x10000}, {97, 11, 0x1},      {98, 11, 0x2},      {99, 11, 0x4},     {100, 11, 0x8},
    {101, 11, 0x10},   {102, 11, 0x20},   {103, 11, 0x40},    {104, 11, 0x80},    {105, 11, 0x100},  {106, 11, 0x200},
    {107, 11, 0x400},
};

// All bits of the mask must be set, and an id without an entry counts as disabled. Id 23 is on as
// soon as the rules have a red five in some suit.
bool YakuEnabled(const MjRules& rules, int32_t id) {
    if (id == 23) return (rules.redFives & 0xffffff) != 0;
    for (const YakuBit& b : kYakuBits)
        if (b.id == id) return (rules.yakuMask[b.word - 8] & b.mask) == b.mask;
    return false;
}

// Counts the number suits in use; the honour bit is left out, so a half flush also gives 1.
int Popcount3(uint32_t v) { return int(v & 1) + int((v >> 1) & 1) + int((v >> 2) & 1); }

}  // namespace

// First discard of any seat, below `below` and above `above` in sequence, that was claimed or
// made after a kan interrupts.
bool CqMjPlayer::NoInterruption(int32_t below, int32_t above) const {
    CqMjTable* table = Table();
    // With no table to look at, nothing is held to have interrupted.
    if (!table) return true;
    for (int32_t s = 0; s < 4; s++) {
        const MjTile* row = table->GetDiscards(s, nullptr);
        for (int i = 0; i < MJ_DISCARD_ROW; i++) {
            MjTile t = row[i];
            int32_t q = MjSeqOf(t);
            if (t && q < below && q > above && (t & (MJ_TILE_CLAIMED | MJ_TILE_AFTER_KAN))) return false;
        }
    }
    return true;
}

bool CqMjPlayer::EvaluateYaku(MjWinRecord* record) {
    if (!context_) return false;
    return Evaluate(record, context_->rules);
}

// Rebuilds the yaku list of one reading and leaves its sets and form alone. The rules are a
// parameter so that IsOneSidedWin can pass a changed copy. The answer says whether the hand may
// win; dora and red fives are added after that is settled and cannot make a win alone.
bool CqMjPlayer::Evaluate(MjWinRecord* r, const MjRules& rules) {
    std::memset(r->yaku, 0, sizeof r->yaku);
    r->yakuCount = 0;
    r->fu = r->payA = r->payB = r->result = 0;
    r->liable = -1;
    MjSetSummary s;
    SummarizeSets(*r, &s);

    CqMjTable* table = Table();
    CqMjScore* score = Score();
    int32_t seat = GetSeat();
    static const MjTile kNoRow[MJ_DISCARD_ROW] = {};
    static const MjHandBlock kNoHand = {};
    const MjTile* row = (table && seat >= 0) ? table->GetDiscards(seat, nullptr) : kNoRow;
    const MjHandBlock* hand = (table && seat >= 0) ? table->HandBlock(seat) : &kNoHand;
    int32_t discards = (table && seat >= 0) ? std::clamp(table->GetDiscardCount(seat), 0, MJ_DISCARD_ROW) : 0;
    int32_t sequence = table ? table->GetSequence() : 0;
    int32_t honba = score ? score->GetHonba() : 0;
    bool riichi = Deposit() != 0;

    const int32_t wk = MjKind(s.tile);
    const bool self = s.tile & MJ_TILE_SELF;
    const bool ron = !self;
    // A closed kan does not set the open bit, so a hand with one still counts as closed here.
    const bool closed = s.openSets == 0;
    const bool dealer = s.dealer == s.ownSeat;
    const uint32_t hf = s.handFlags;
    const int nsuits = Popcount3(hf);
    bool noMelds = true;
    for (const auto& m : hand->melds)
        if (MeldUsed(m)) noMelds = false;
    int n = std::clamp(r->setCount, 0, MJ_MAX_SETS);
    int32_t pairKind = 0;
    for (int i = 0; i < n && !pairKind; i++)
        if ((r->sets[i][0] & 0xff) == MJ_SET_PAIR) pairKind = r->sets[i][1];
    auto trip = [&](int k) { return k >= 0 && k < MJ_KINDS && s.tripletFlags[k] != 0; };
    auto rs = [&](int k) { return (k >= 0 && k < MJ_KINDS) ? s.runStarts[k] : 0; };
    auto cnt = [&](int k) { return (k >= 0 && k < MJ_KINDS) ? s.counts[k] : 0; };

    // Answers false when the yaku is switched off or the list is full. Several tests use that
    // answer to fall back to a lesser yaku.
    auto add = [&](int32_t id, int32_t han) {
        if (!YakuEnabled(rules, id) || r->yakuCount >= MJ_MAX_YAKU) return false;
        r->yaku[r->yakuCount][0] = id;
        r->yaku[r->yakuCount][1] = han;
        r->yakuCount++;
        return true;
    };
    auto oc = [&](int32_t closedHan, int32_t openHan) { return closed ? closedHan : openHan; };

    // Conditions shared by several tests.
    auto firstDiscardTurn = [&]() { return discards == 0; };
    auto allSetsOf = [&](auto allowed) {
        for (int i = 0; i < n; i++) {
            int32_t b = r->sets[i][0] & 0xff, k = r->sets[i][1];
            if (b == MJ_SET_RUN) {
                if (!allowed(k, true)) return false;
            } else if (!allowed(k, false)) {
                return false;
            }
        }
        return true;
    };

    // Yakuman of the four-sets form.
    auto nineGates = [&]() {
        if (!closed || (hf & 0xf) != 0x1 || cnt(1) < 3 || cnt(9) < 3) return false;
        for (int v = 2; v <= 8; v++)
            if (cnt(v) < 1) return false;
        // Taking the winning tile away must leave 1112345678999. Winning on a 5 then means two
        // fives, and winning on a 1 or 9 means four of it. If id 66 is switched off, the hand
        // falls back to 65.
        bool pure = (MjNumber(wk) == 1 || MjNumber(wk) == 9) ? cnt(wk) == 4 : cnt(wk) == 2;
        if (pure && add(66, 512)) return true;
        return add(65, 256);
    };
    auto allGreen = [&]() {
        if ((hf & 0x3) || cnt(MJ_GREEN) < 1) return false;
        auto green = [](int32_t k, bool run) {
            // For a run k is its first tile, and the one run accepted is the one starting at 34.
            if (run) return k == 34;
            return k == 34 || k == 35 || k == 36 || k == 38 || k == 40 || k == MJ_GREEN;
        };
        return allSetsOf(green) && add(67, 256);
    };
    auto fourConcealed = [&]() {
        if (!closed || s.runs != 0 || (s.triplets + s.kans) != 4) return false;
        // On a ron the claimed tile would complete a triplet that is then no longer concealed, so
        // such a win has to be on the pair.
        if (ron) return wk == pairKind && add(69, 512);
        return wk == pairKind ? add(69, 512) : add(68, 256);
    };
    auto bigWinds = [&]() {
        for (int k = MJ_EAST; k <= MJ_NORTH; k++)
            if (cnt(k) < 1) return false;
        // All four winds are present at this point, each as the pair or a triplet, so the kind of
        // the pair tells the small form from the big one.
        return MjIsWind(pairKind) ? add(75, 256) : add(76, 512);
    };
    auto blessing = [&]() {
        bool any = false;
        if (dealer && self && firstDiscardTurn() && noMelds) any |= add(78, 256);
        // The bounds cover the whole discard history: one claim or kan shown on some seat's
        // discard is enough to lose it. The dealer's own case above needs no such check.
        if (!dealer && self && firstDiscardTurn() && noMelds && NoInterruption(sequence, -1)) any |= add(79, 256);
        if (!dealer && ron && firstDiscardTurn() && NoInterruption(sequence, -1)) any |= add(80, 256);
        return any;
    };
    auto consecutiveTriplets = [&](int len) {
        for (int k = 1; k < 49; k++) {
            // The last of the len triplets must not go past number 9.
            if (!MjIsNumberKind(k) || MjNumber(k) + len - 1 > 9) continue;
            bool all = true;
            for (int j = 0; j < len; j++) all = all && trip(k + j);
            if (all) return true;
        }
        return false;
    };
    auto millionStones = [&]() {
        if ((hf & 0xf) != 0x1) return false;
        int32_t sum = 0;
        for (int v = 1; v <= 9; v++) sum += v * cnt(v);
        // Four triplets of 9, 8, 7 and 6 with a pair of 5 give 27 + 24 + 21 + 18 + 10 = 100, which
        // just passes.
        return sum >= 100 && add(102, 256);
    };
    auto redPeacock = [&]() {
        if (s.runs != 0 || (hf & 0x3) || cnt(MJ_RED) < 1) return false;
        auto red = [](int32_t k, bool run) { return !run && (k == 33 || k == 37 || k == 39 || k == 41 || k == MJ_RED); };
        return allSetsOf(red) && add(103, 256);
    };
    auto fourEqualRuns = [&]() {
        for (int k = 0; k < MJ_KINDS; k++)
            if (s.runStarts[k] >= 4) return add(104, 256);
        return false;
    };
    auto replacementFivePin = [&]() { return (s.tile & MJ_TILE_REPLACEMENT) && wk == 21 && add(105, 256); };
    auto honbaEight = [&]() { return honba >= 800 && add(106, 256); };

    // Ordinary yaku shared by two forms.
    auto flush = [&]() {
        // When the full flush is switched off, the hand still earns the half flush in the next
        // line.
        if (nsuits == 1 && !(hf & 0x8) && add(48, oc(6, 5))) return;
        if (nsuits <= 1) add(46, oc(3, 2));
    };
    auto riichiYaku = [&]() {
        bool held = false;
        // The first own discard must be the sideways one, with no claim or kan before it. Ids 43
        // and 44 replace the plain riichi of id 4, which is added when neither was granted.
        if (riichi && (row[0] & MJ_TILE_SIDEWAYS) && NoInterruption(MjSeqOf(row[0]), -1)) held |= add(43, 2);
        if (riichi && !(hand->concealed[0] & MJ_TILE_JUST_DRAWN)) held |= add(44, 2);
        if (!held && riichi) add(4, 1);
    };
    auto allSimples = [&]() {
        if (!(hf & MJ_HAND_HAS_OUTSIDE_SET) && (closed || (rules.ruleBits & MJ_RULE_OPEN_TANYAO))) add(2, 1);
    };
    auto menzenTsumo = [&]() {
        if (closed && self) add(5, 1);
    };
    auto allTerminalsHonours = [&]() {
        if (s.runs == 0 && !(hf & MJ_HAND_HAS_SIMPLE_SET)) add(38, 2);
    };

    if (r->form == MJ_FORM_SETS) {
        // The tests are joined with |= so that a hit does not stop the later ones and several of
        // these yaku add up. A hand that gets one returns at once, without ordinary yaku or dora.
        bool yakuman = false;
        yakuman |= nineGates();
        yakuman |= allGreen();
        yakuman |= fourConcealed();
        yakuman |= s.kans == 4 && add(70, 256);
        yakuman |= s.runs == 0 && !(hf & MJ_HAND_HAS_SIMPLE_SET) && !(hf & 0x8) && add(71, 256);
        yakuman |= cnt(MJ_WHITE) >= 3 && cnt(MJ_GREEN) >= 3 && cnt(MJ_RED) >= 3 && add(74, 256);
        yakuman |= bigWinds();
        yakuman |= (hf & 0xf) == 0x8 && add(77, 256);
        yakuman |= blessing();
        yakuman |= s.runs == 0 && consecutiveTriplets(4) && add(100, 256);
        yakuman |= millionStones();
        yakuman |= redPeacock();
        yakuman |= fourEqualRuns();
        yakuman |= replacementFivePin();
        yakuman |= honbaEight();
        if (yakuman) return true;

        flush();
        // The stricter form without honours is tried first. If honours are present or id 45 is
        // off, id 37 is tried in its place.
        if (!(s.runs >= 1 && !(hf & MJ_HAND_HAS_SIMPLE_SET) && !(hf & 0x8) && add(45, oc(3, 2))))
            if (s.runs >= 1 && !(hf & MJ_HAND_HAS_SIMPLE_SET)) add(37, oc(2, 1));
        int equalPairs = 0, maxEqual = 0;
        for (int k = 0; k < MJ_KINDS; k++) {
            // Two equal runs give one pair and four equal runs give two, so four of a kind also
            // count as two double runs.
            equalPairs += s.runStarts[k] / 2;
            maxEqual = std::max(maxEqual, s.runStarts[k]);
        }
        bool twoDouble = closed && s.runs == 4 && equalPairs == 2 && add(47, 3);
        bool tripleRun = s.runs >= 3 && maxEqual >= 3 && add(97, oc(2, 1));
        if (!twoDouble && !tripleRun && closed && s.runs >= 2 && maxEqual >= 2) add(3, 1);
        if ((hf & 0x7) == 0x7 && s.runs >= 3)
            for (int v = 1; v <= 7; v++)
                if (rs(v) && rs(16 + v) && rs(32 + v)) {
                    add(33, oc(2, 1));
                    break;
                }
        if (s.runs >= 3)
            for (int b = 0; b < 48; b += 16)
                if (rs(b + 1) && rs(b + 4) && rs(b + 7)) {
                    add(34, oc(2, 1));
                    break;
                }
        if (s.runs == 0) add(35, 2);
        allTerminalsHonours();
        {
            int concealedTriplets = 0;
            int firstRun = -1;
            for (int i = 0; i < n; i++) {
                int32_t t = r->sets[i][0];
                if (t == MJ_SET_TRIPLET || t == MJ_SET_CLOSED_KAN) concealedTriplets++;
                if ((t & 0xff) == MJ_SET_RUN && firstRun < 0) firstRun = r->sets[i][1];
            }
            if (s.runs < 2 && concealedTriplets >= 3) {
                bool ok = true;
                // With exactly three triplets, a ron tile that completed one of them would leave
                // just two concealed. The yaku then holds if the tile fits the hand's one run:
                // with a run from 4, the kinds 4, 5 and 6 pass. With four triplets, three are left
                // in either case.
                if (concealedTriplets == 3 && ron && wk != pairKind)
                    ok = closed && firstRun >= 0 && wk >= firstRun && wk <= firstRun + 2;
                if (ok) add(39, 2);
            }
        }
        if ((hf & 0x7) == 0x7 && s.runs < 2)
            for (int v = 1; v <= 9; v++)
                if (trip(v) && trip(16 + v) && trip(32 + v)) {
                    add(40, 2);
                    break;
                }
        if (s.kans >= 3) add(41, 2);
        if (cnt(MJ_WHITE) && cnt(MJ_GREEN) && cnt(MJ_RED) && MjIsDragon(pairKind)) add(42, 2);
        riichiYaku();
        if (s.runs >= 3) {
            bool found = false;
            for (int a = 0; a < 3 && !found; a++)
                for (int b = 0; b < 3 && !found; b++)
                    for (int c = 0; c < 3 && !found; c++)
                        found = a != b && b != c && a != c && rs(16 * a + 1) && rs(16 * b + 4) && rs(16 * c + 7);
            if (found) add(98, oc(2, 1));
        }
        if (s.runs < 2 && consecutiveTriplets(3)) add(99, 2);
        if (closed && s.runs == 4 && !MjIsDragon(pairKind) && pairKind != s.roundWind && pairKind != s.seatWind) {
            bool twoSided = false;
            for (int k = 1; k < 48; k++) {
                if (!s.runStarts[k]) continue;
                // The winning tile must complete a run from a two-sided shape. A 7 completing
                // 7-8-9 or a 3 completing 1-2-3 is an edge wait and does not count.
                if (wk == k && MjNumber(k) != 7) twoSided = true;
                if (wk == k + 2 && MjNumber(k) != 1) twoSided = true;
            }
            if (twoSided) add(1, 1);
        }
        allSimples();
        menzenTsumo();
        for (int i = 0; i < 4; i++) {
            int k = MJ_EAST + i;
            if (!trip(k)) continue;
            bool isRound = k == s.roundWind, isSeat = k == s.seatWind;
            // A wind that is the round wind or the seat wind, but not both, earns one han here.
            // One that is both is left to ids 13 to 16 below, so it is not paid twice.
            if (isRound != isSeat) add(6 + i, 1);
        }
        for (int i = 0; i < 3; i++)
            if (trip(MJ_WHITE + i)) add(10 + i, 1);
        for (int i = 0; i < 4; i++) {
            int k = MJ_EAST + i;
            if (trip(k) && k == s.roundWind && k == s.seatWind) add(13 + i, 2);
        }
    } else if (r->form == MJ_FORM_SEVEN_PAIRS) {
        bool yakuman = false;
        yakuman |= allGreen();
        yakuman |= (hf & 0xf) == 0x8 && add(77, 256);
        yakuman |= blessing();
        {
            bool wheel = true;
            for (int v = 2; v <= 8; v++) wheel = wheel && cnt(16 + v) == 2;
            yakuman |= wheel && add(101, 256);
        }
        {
            bool low = true, high = true;
            for (int v = 1; v <= 7; v++) low = low && cnt(16 + v) == 2;
            for (int v = 3; v <= 9; v++) high = high && cnt(16 + v) == 2;
            yakuman |= (low || high) && add(107, 256);
        }
        yakuman |= replacementFivePin();
        yakuman |= honbaEight();
        if (yakuman) return true;
        flush();
        add(36, 2);
        allTerminalsHonours();
        riichiYaku();
        allSimples();
        menzenTsumo();
    } else if (r->form == MJ_FORM_THIRTEEN) {
        bool simple = false;
        for (int i = 0; i < n; i++) simple = simple || MjIsSimple(r->sets[i][1]);
        // A reading with simple tiles comes from the relaxed decomposition and counts only as an
        // uninterrupted first draw.
        if (simple) return self && firstDiscardTurn() && NoInterruption(sequence, -1) && add(81, 256);
        // The form with the winning tile as the pair is tried first. If neither id is switched on,
        // the hand is not a win.
        if (!(wk == pairKind && add(73, 512)) && !add(72, 256)) return false;
        blessing();
        honbaEight();
        return true;
    } else {
        // A record without a form comes from the exhaustive draw. The own row is then checked for
        // holding nothing but terminals and honours that nobody claimed.
        bool nagashi = true;
        for (int i = 0; i < discards; i++)
            if (row[i] && (!MjIsTerminalOrHonour(MjKind(row[i])) || (row[i] & MJ_TILE_CLAIMED))) nagashi = false;
        return nagashi && add(49, 5);
    }

    if (s.tile & MJ_TILE_LAST_LIVE) add(17, 1);
    if (s.tile & MJ_TILE_LAST_DISCARD) add(18, 1);
    if (s.tile & MJ_TILE_REPLACEMENT) add(19, 1);
    if (s.tile & MJ_TILE_ADDED_KAN) add(20, 1);
    // The riichi tile must still be the seat's last discard and unclaimed, and no claim or kan may
    // appear on a later discard of any seat. That limits the bonus to the first go-round.
    if (riichi && discards > 0) {
        MjTile last = row[discards - 1];
        if ((last & MJ_TILE_SIDEWAYS) && !(last & MJ_TILE_CLAIMED)) {
            int32_t q = MjSeqOf(last);
            bool broken = false;
            for (int32_t st = 0; st < 4 && table; st++) {
                const MjTile* other = table->GetDiscards(st, nullptr);
                for (int i = 0; i < MJ_DISCARD_ROW; i++)
                    if (other[i] && MjSeqOf(other[i]) > q && (other[i] & (MJ_TILE_CLAIMED | MJ_TILE_AFTER_KAN)))
                        broken = true;
            }
            if (!broken) add(21, 1);
        }
    }
    // Fixed before dora and red fives are added, because these raise the value but do not allow a
    // win.
    bool winnable = r->yakuCount > 0;

    if (table) {
        int32_t ind[10];
        int32_t revealed = table->GetDoraIndicators(ind);
        int32_t dora[10];
        for (int i = 0; i < 10; i++) dora[i] = CqMjTable::DoraFromIndicator(MjTile(ind[i]));
        bool ura = riichi && (rules.ruleBits & MJ_RULE_URA_DORA);
        bool kan = rules.ruleBits & MJ_RULE_KAN_DORA;
        // Index 0 is the first dora and 1 its ura. From 2 on come the kan dora and from 6 on their
        // ura, one for each indicator beyond the first, so three revealed indicators add two of
        // each.
        int32_t kanCount = std::clamp(revealed - 1, 0, 4);
        int32_t total = 0;
        for (int k = 1; k < MJ_KINDS; k++) {
            int32_t c = s.counts[k];
            if (!c) continue;
            // Each matching indicator adds the full count of the kind, so three tiles named by two
            // indicators give six.
            if (k == dora[0]) total += c;
            if (ura && k == dora[1]) total += c;
            for (int i = 0; i < kanCount; i++) {
                if (kan && k == dora[2 + i]) total += c;
                if (kan && ura && k == dora[6 + i]) total += c;
            }
        }
        if (total > 0) add(22, total);
    }
    {
        int32_t red = 0;
        auto count = [&](MjTile t) {
            int k = MjKind(t);
            // Bits 6 and 7 tell the copies of a tile apart, and the copies numbered below the
            // rule's amount are the red ones. With two red fives in a suit, copies 0 and 1 count.
            // The sets hold kinds alone, so the tile words of the hand are read here.
            if (t && MjIsNumberKind(k) && MjNumber(k) == 5 && int32_t((t >> 6) & 3) < MjRedFives(rules, MjSuit(k))) red++;
        };
        for (MjTile t : hand->concealed) count(t);
        for (const auto& m : hand->melds)
            for (MjTile t : m) count(t);
        if (red > 0) add(23, red);
    }
    return winnable;
}

// ---- fu, points, payments ----------------------------------------------------------------------

namespace {

// Ron values by han 1 to 4 and fu 20 to 110.
constexpr int32_t kNonDealerTable[4][10] = {
    {0, 1000, 1300, 1600, 2000, 2300, 2600, 2900, 3200, 3600},
    {1300, 2000, 2600, 3200, 3900, 4500, 5200, 5800, 6400, 7100},
    {2600, 3900, 5200, 6400, 7700, 8000, 8000, 8000, 8000, 8000},
    {5200, 7700, 8000, 8000, 8000, 8000, 8000, 8000, 8000, 8000},
};
// Same layout as the table above: one row per han and one column per ten fu from 20 up. CalcPoints
// derives self-draw payments from these ron values.
constexpr int32_t kDealerTable[4][10] = {
    {0, 1500, 2000, 2400, 2900, 3400, 3900, 4400, 4800, 5300},
    {2000, 2900, 3900, 4800, 5800, 6800, 7700, 8700, 9600, 10600},
    {3900, 5800, 7700, 9600, 11600, 12000, 12000, 12000, 12000, 12000},
    {7700, 11600, 12000, 12000, 12000, 12000, 12000, 12000, 12000, 12000},
};
// Non-dealer ron value by result level.
constexpr int32_t kLimitTable[14] = {0,     0,     0,     8000,   12000,  16000,  24000,
                                     32000, 32000, 64000, 96000, 128000, 160000, 192000};

constexpr int32_t kDisplayOrder[] = {
    4,  43, 44, 21, 48, 46, 45, 47, 33, 34, 97, 98, 38, 42,  35,  39,  41,  40,  99,  36,  37,  2,   1,
    3,  17, 18, 19, 20, 5,  13, 14, 15, 16, 6,  7,  8,  9,   10,  11,  12,  22,  23,  49,  78,  79,  80,
    65, 66, 72, 73, 81, 101, 102, 103, 67, 71, 75, 76, 74, 77, 68, 69, 70, 100, 104, 105, 106, 107,
};
// SortYaku copies only the ids found in this list, so a new yaku must be added here and the count
// raised with it.
static_assert(sizeof kDisplayOrder / sizeof kDisplayOrder[0] == 68);

int32_t RoundUp100(int32_t x) { return x % 100 ? x - x % 100 + 100 : x; }

}  // namespace

void CqMjPlayer::CalcFu(MjWinRecord* r) {
    const MjTile t = g_mjTurn.tile;
    const bool ron = !(t & MJ_TILE_SELF);
    const int32_t wk = MjKind(t);
    if (r->form == MJ_FORM_SEVEN_PAIRS) {
        // CalcPoints takes one han off for this form to match. Two han at 50 fu are read from the
        // one-han row, which gives 1600 for a non-dealer.
        r->fu = 50;
        return;
    }
    if (r->form != MJ_FORM_SETS) {
        r->fu = 0;
        return;
    }
    MjSetSummary s;
    SummarizeSets(*r, &s);
    const bool closed = s.openSets == 0;
    // A closed ron starts ten fu higher; a self-draw earns its own two fu further down.
    int32_t fu = (closed && ron) ? 30 : 20;
    // Id 1 keeps the base value without additions, so a self-drawn one stays at 20.
    if (HasYaku(*r, 1)) {
        r->fu = fu;
        return;
    }
    for (int k = 1; k < MJ_KINDS; k++) {
        int32_t flag = s.tripletFlags[k];
        if (!flag) continue;
        // A triplet completed by another seat's tile is paid as an open one, although the record
        // lists it as concealed.
        if (flag == 0x2 && ron && k == wk) flag = 0x1;
        // The flag is the multiplier: a concealed triplet of terminals gives 4 * 2 = 8 and a
        // closed kan of simples 2 * 8 = 16.
        fu += (MjIsTerminalOrHonour(k) ? 4 : 2) * flag;
    }
    int n = std::clamp(r->setCount, 0, MJ_MAX_SETS);
    int pairAt = -1;
    for (int i = 0; i < n && pairAt < 0; i++)
        if ((r->sets[i][0] & 0xff) == MJ_SET_PAIR) pairAt = i;
    int32_t pairKind = pairAt >= 0 ? r->sets[pairAt][1] : 0;
    if (MjIsDragon(pairKind)) fu += 2;
    // The two wind tests are separate, so a pair that is both round and seat wind earns four.
    if (pairKind == s.roundWind) fu += 2;
    if (pairKind == s.seatWind) fu += 2;
    if (pairKind == wk) {
        fu += 2;
    } else {
        for (int i = pairAt + 1; i < n; i++) {
            // The exact comparison leaves out claimed runs, which cannot hold the winning tile.
            if (r->sets[i][0] != MJ_SET_RUN) continue;
            int32_t k = r->sets[i][1];
            if (wk == k + 1 || (wk == k + 2 && MjNumber(k) == 1) || (wk == k && MjNumber(k) == 7)) fu += 2;
        }
    }
    if (!ron) fu += 2;
    // An open ron with nothing added is still paid as 30.
    if (fu == 20) fu = 30;
    // Rounds up to the next ten: 32 gives 41 / 10 * 10 = 40, while 30 stays 30.
    r->fu = (fu + 9) / 10 * 10;
}

void CqMjPlayer::CalcPoints(MjWinRecord* r) {
    int32_t han = 0;
    int32_t step = 0;
    int count = std::clamp(r->yakuCount, 0, MJ_MAX_YAKU);
    for (int i = 0; i < count; i++) {
        han += std::clamp(r->yaku[i][1], 0, 0xffff);
        if (r->yaku[i][0] == 36) step = 1;
    }
    // Levels below 8 follow the han count. From 256 han, each further 256 is one level more: 256
    // gives 8 and 512 gives 9. Four han reach level 3 from 40 fu on, except with the seven-pairs
    // yaku, which is counted one row lower.
    int32_t level;
    if (han >= 256)
        level = 8 + (han - 256) / 256;
    else if (han >= 13)
        level = 7;
    else if (han >= 10)
        level = 6;
    else if (han >= 8)
        level = 5;
    else if (han >= 6)
        level = 4;
    else if (han == 5 || (han == 4 && r->fu >= 40 && !step))
        level = 3;
    else
        level = 2;
    r->result = level;
    const bool dealer = GetSeat() == g_mjTurn.dealer;
    const bool self = g_mjTurn.tile & MJ_TILE_SELF;
    int32_t A = 0, B = 0;
    if (level == 2) {
        // Three han at 40 fu read row 2, column 2. A hand with no han gets row -1 and pays
        // nothing.
        int row = han - step - 1;
        int col = std::clamp((r->fu - 20) / 10, 0, 9);
        const int32_t(*table)[10] = dealer ? kDealerTable : kNonDealerTable;
        int32_t v = row < 0 ? 0 : table[row > 3 ? 3 : row][col];
        if (dealer) {
            if (self)
                B = RoundUp100(v / 3);
            else
                A = v;
        } else if (self) {
            // A non-dealer's self-draw splits the ron value: A is the dealer's share and B that of
            // each other player. From 7700 come 3900 and 2000. For a dealer's self-draw A stays 0
            // and B is what each opponent pays.
            A = RoundUp100(v / 2);
            B = RoundUp100(A / 2);
        } else {
            A = v;
        }
    } else {
        // Limit hands use the same split without rounding. Level 3 has L = 8000: a dealer gets
        // 12000 on ron or 4000 from each player, a non-dealer 8000 or 4000 and 2000.
        int32_t L = kLimitTable[level > 13 ? 13 : level];
        if (dealer) {
            if (self)
                B = L / 2;
            else
                A = (L / 2) * 3;
        } else if (self) {
            A = L / 2;
            B = A / 2;
        } else {
            A = L;
        }
    }
    // With two players the single opponent pays every share, so 4000 and 2000 become 4000 + 2 *
    // 2000 = 8000, all in A.
    if (context_ && MjPlayers(context_->rules) == 2) {
        if (A == 0 && B != 0) {
            A = 3 * B;
            B = 0;
        } else if (A != 0 && B != 0) {
            A += 2 * B;
            B = 0;
        }
    }
    r->payA = A;
    r->payB = B;
}

// Rebuilds the list in display order. A list with fewer than two entries is left as it is.
void CqMjPlayer::SortYaku(MjWinRecord* r) {
    int count = std::clamp(r->yakuCount, 0, MJ_MAX_YAKU);
    if (count < 2) return;
    int32_t out[MJ_MAX_YAKU][2] = {};
    int m = 0;
    for (int32_t id : kDisplayOrder)
        for (int i = 0; i < count; i++)
            if (r->yaku[i][0] == id && m < MJ_MAX_YAKU) {
                out[m][0] = id;
                out[m][1] = r->yaku[i][1];
                m++;
            }
    std::memcpy(r->yaku, out, sizeof out);
    r->yakuCount = m;
}

void CqMjPlayer::FindLiableSeat(MjWinRecord* r) {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    // Leaving early keeps the -1 that Evaluate wrote, which means nobody is liable. With two
    // players there is no third seat to share the payment.
    if (!context_ || !table || seat < 0 || MjPlayers(context_->rules) == 2) return;
    const uint32_t rules = context_->rules.liabilityRules;
    const MjHandBlock* hand = table->HandBlock(seat);
    auto source = [&](const MjTile* meld) {
        int i = 0;
        while (i < 4 && !(meld[i] & MJ_TILE_SIDEWAYS)) i++;
        // The place of the sideways tile shows who supplied it: index 0 the seat before, 1 the
        // seat opposite, 2 or more the seat after. For seat 1 and index 2 this gives (1 - 2 - 1) &
        // 3 = 2.
        return (seat - (i < 2 ? i : 2) - 1) & 3;
    };
    int melds = 0;
    while (melds < MJ_MELDS && hand->melds[melds][0]) melds++;
    int n = std::clamp(r->setCount, 0, MJ_MAX_SETS);
    // In a four-sets reading index 4 is the last set. With melds appended in order, that is the
    // most recent meld whenever one exists.
    auto open = [&](int i) { return i < n && (r->sets[i][0] & MJ_SET_OPEN); };
    // Accepts a pon or a kan, as these are visible on the table. A concealed triplet does not
    // count towards liability.
    auto fixedSet = [&](int i, bool (*kindTest)(int)) {
        int32_t t = r->sets[i][0];
        return kindTest(r->sets[i][1]) && ((t & 0xff) == MJ_SET_CLOSED_KAN || t == MJ_SET_PON);
    };
    auto addedKan = [&](int m) { return (hand->melds[m][3] & MJ_TILE_ADDED_KAN) != 0; };

    if ((rules & MJ_LIABLE_BIG_DRAGONS) && HasYaku(*r, 74)) {
        int sets = 0, last = -1;
        for (int i = 0; i < n; i++) {
            if (fixedSet(i, MjIsDragon)) sets++;
            int b = r->sets[i][0] & 0xff;
            if (MjIsDragon(r->sets[i][1]) && (b == MJ_SET_TRIPLET || b == MJ_SET_CLOSED_KAN)) last = i;
        }
        int lastMeld = -1;
        for (int m = 0; m < melds; m++)
            if (MjIsDragon(MjKind(hand->melds[m][0]))) lastMeld = m;
        // The three dragon sets must all be visible and the last of them claimed; the seat that
        // fed the last dragon meld is then liable.
        if (sets >= 3 && last >= 0 && open(last) && lastMeld >= 0) {
            r->liable = source(hand->melds[lastMeld]);
            return;
        }
    }
    if ((rules & MJ_LIABLE_FOUR_KANS) && HasYaku(*r, 70) && open(4) && melds == 4) {
        // A fourth kan made by adding the player's own tile to a pon was fed by nobody at that
        // moment, so no seat is named. The search ends here in both cases.
        if (!addedKan(3)) r->liable = source(hand->melds[3]);
        return;
    }
    if ((rules & MJ_LIABLE_BIG_WINDS) && HasYaku(*r, 76) && open(4) && melds == 4) {
        int sets = 0;
        for (int i = 0; i < n; i++)
            if (fixedSet(i, MjIsWind)) sets++;
        if (sets >= 4) {
            r->liable = source(hand->melds[3]);
            return;
        }
    }
    if ((rules & MJ_LIABLE_OPEN_KAN_REPLACEMENT) && HasYaku(*r, 19) && open(4) && melds > 0) {
        if (!addedKan(melds - 1)) r->liable = source(hand->melds[melds - 1]);
    }
}

bool CqMjPlayer::BestDecomposition(const MjTile* list, const MjTile* melds, MjWinRecord* record) {
    if (!context_) return false;
    return Best(list, melds, record, context_->rules);
}

// Every reading is scored and the highest payA + payB wins, with the higher result level deciding
// a tie. On failure the record still gets the first reading, or zeros with liable set to -1, so
// callers may read it either way. A null melds pointer scores the concealed tiles alone.
bool CqMjPlayer::Best(const MjTile* list, const MjTile* melds, MjWinRecord* out, const MjRules& rules) {
    MjWinRecord records[MJ_MAX_DECOMPOSITIONS];
    int32_t count = 0;
    Decompose(list, MJ_HAND_SLOTS, records, &count, true);
    int best = -1;
    int64_t bestSum = 0;
    for (int i = 0; i < count; i++) {
        FillMelds(melds, &records[i]);
        if (!Evaluate(&records[i], rules)) continue;
        CalcFu(&records[i]);
        CalcPoints(&records[i]);
        int64_t sum = int64_t(records[i].payA) + records[i].payB;
        if (best < 0 || sum > bestSum || (sum == bestSum && records[i].result > records[best].result)) {
            best = i;
            bestSum = sum;
        }
    }
    if (best >= 0) {
        *out = records[best];
        return true;
    }
    if (count > 0) {
        *out = records[0];
    } else {
        std::memset(out, 0, sizeof *out);
        out->liable = -1;
    }
    return false;
}

// Nothing is added to the hand here, so the concealed slots must already hold the winning tile and
// g_mjTurn must describe this seat. SortYaku and FindLiableSeat run once, on the chosen reading.
void CqMjPlayer::FinalizeWin() {
    CqMjTable* table = Table();
    int32_t seat = GetSeat();
    if (!table || seat < 0) return;
    const MjHandBlock* hand = table->HandBlock(seat);
    MjWinRecord r;
    BestDecomposition(hand->concealed, &hand->melds[0][0], &r);
    SortYaku(&r);
    FindLiableSeat(&r);
    win_ = r;
}

bool CqMjPlayer::CheckExhaustiveDraw() {
    std::memset(&win_, 0, sizeof win_);
    // The cleared record has no form, so Evaluate goes to its last branch and checks the discard
    // row. Id 49 is the one yaku it can give.
    EvaluateYaku(&win_);
    if (win_.yakuCount > 0 && win_.yaku[0][0] == 49) {
        // Marks the payment as a self-draw so that CalcPoints splits it between the players. The
        // shared tile is overwritten and not put back.
        g_mjTurn.tile = MJ_TILE_SELF;
        CalcPoints(&win_);
        return true;
    }
    // Uses the stored waits, so UpdateWaits must have run on the final hand.
    if (waits_[0] != 0) win_.result = MJ_RESULT_TENPAI;
    return false;
}

// Gives every seated player an empty record with the same result, which erases wins stored before.
void CqMjPlayer::SetResultKindAll(int32_t kind) {
    if (!context_) return;
    for (CqMjPlayer* p : context_->playersBySeat) {
        if (!p) continue;
        std::memset(&p->win_, 0, sizeof p->win_);
        p->win_.result = kind;
    }
}

MjWinRecord* CqMjPlayer::GetWinRecord(MjWinRecord* destination) {
    if (destination) *destination = win_;
    return &win_;
}

void CqMjPlayer::SetWinRecord(const MjWinRecord* source) {
    if (source)
        win_ = *source;
    else
        std::memset(&win_, 0, sizeof win_);
}

// Writes the state in a fixed word order that SetPlayerBlock reads back; a change in one must be
// made in the other. The caller must provide room for all the words, as no length is passed.
void CqMjPlayer::GetPlayerBlock(uint32_t* out) const {
    uint32_t* w = out;
    *w++ = settings_.flags;
    for (int i = 0; i < 10; i++) {
        // Packs four bytes into a word with the first one lowest, whatever the byte order of the
        // machine: 1, 2, 3, 4 becomes 0x04030201.
        const uint8_t* b = settings_.param + 4 * i;
        *w++ = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    for (MjTile t : riichiCandidates_) *w++ = t;
    for (uint32_t v : kanOptions_) *w++ = v;
    for (uint32_t v : chiOptions_) *w++ = v;
    for (int32_t v : waits_) *w++ = uint32_t(v);
    *w++ = action_;
    *w++ = uint32_t(param_);
    for (int i = 0; i < MJ_MAX_SETS; i++) {
        *w++ = uint32_t(win_.sets[i][0]);
        *w++ = uint32_t(win_.sets[i][1]);
    }
    *w++ = uint32_t(win_.setCount);
    *w++ = uint32_t(win_.form);
    for (int i = 0; i < MJ_MAX_YAKU; i++) {
        *w++ = uint32_t(win_.yaku[i][0]);
        *w++ = uint32_t(win_.yaku[i][1]);
    }
    *w++ = uint32_t(win_.yakuCount);
    *w++ = uint32_t(win_.fu);
    *w++ = uint32_t(win_.payA);
    *w++ = uint32_t(win_.payB);
    *w++ = uint32_t(win_.result);
    *w++ = uint32_t(win_.liable);
    *w++ = uint32_t(scriptWord_);
}

// Restores the player from the words in the same order. The counts are stored as they come;
// HasYaku, SortYaku and CalcPoints clamp yakuCount before they use it as a loop limit.
void CqMjPlayer::SetPlayerBlock(const uint32_t* in) {
    const uint32_t* w = in;
    settings_.flags = *w++;
    for (int i = 0; i < 10; i++, w++)
        for (int j = 0; j < 4; j++) settings_.param[4 * i + j] = uint8_t(*w >> (8 * j));
    for (MjTile& t : riichiCandidates_) t = *w++;
    for (uint32_t& v : kanOptions_) v = *w++;
    for (uint32_t& v : chiOptions_) v = *w++;
    for (int32_t& v : waits_) v = int32_t(*w++);
    action_ = *w++;
    param_ = int32_t(*w++);
    for (int i = 0; i < MJ_MAX_SETS; i++) {
        win_.sets[i][0] = int32_t(*w++);
        win_.sets[i][1] = int32_t(*w++);
    }
    win_.setCount = int32_t(*w++);
    win_.form = int32_t(*w++);
    for (int i = 0; i < MJ_MAX_YAKU; i++) {
        win_.yaku[i][0] = int32_t(*w++);
        win_.yaku[i][1] = int32_t(*w++);
    }
    win_.yakuCount = int32_t(*w++);
    win_.fu = int32_t(*w++);
    win_.payA = int32_t(*w++);
    win_.payB = int32_t(*w++);
    win_.result = int32_t(*w++);
    win_.liable = int32_t(*w++);
    scriptWord_ = int32_t(*w++);
}
