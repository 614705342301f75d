/*
 * Holds the tiles of a hand as they move from the wall to the concealed slots, the discard rows
 * and the melds. A zero word is an empty slot throughout, so taking a tile means clearing its
 * slot. SetBreak fixes where drawing starts and where the dead wall with its indicators lies;
 * AddToHand and the discard methods then pass tiles on, and the call methods work on the last
 * discard of a row. sequence_ counts discards and stamps both rows and melds, and the three kan
 * methods raise an event bit that TakeKanFlag collects.
 */
#include "mahjong/CqMjTable.h"

#include <cstring>

#include "core/helpers.h"
#include "mahjong/CqMjGame.h"

namespace {

constexpr uint32_t EVENT_KAN = 0x2000;

// The % operator keeps the sign of p, so -2 gives -2 and needs the added 136 to become slot 134.
// The 64-bit parameter lets callers subtract from a position without overflow.
int32_t Wrap136(int64_t p) {
    int64_t r = p % MJ_TILES;
    return int32_t(r < 0 ? r + MJ_TILES : r);
}

}  // namespace

CqMjTable::CqMjTable(MjContext* context) : context_(context) { Reset(); }

CqMjTable::~CqMjTable() = default;

void CqMjTable::Reset() {
    ClearWall();
    ClearDiscards();
    ClearHands();
    event_ = 0;
}

void CqMjTable::ClearWall() {
    std::memset(wall_, 0, sizeof wall_);
    break_ = 0;
    drawPos_ = 0;
}

MjTile* CqMjTable::GetWall(MjTile* destination) {
    if (destination) std::memcpy(destination, wall_, sizeof wall_);
    return wall_;
}

void CqMjTable::SetWall(const MjTile* source) {
    if (source) {
        std::memcpy(wall_, source, sizeof wall_);
        return;
    }
    int i = 0;
    for (uint32_t suit = 0; suit < 3; suit++)
        for (uint32_t number = 1; number <= 9; number++)
            for (uint32_t copy = 0; copy < 4; copy++)
                wall_[i++] = MJ_TILE_FACE_DOWN | copy << 6 | suit << 4 | number;
    for (uint32_t number = 1; number <= 7; number++)
        for (uint32_t copy = 0; copy < 4; copy++) wall_[i++] = MJ_TILE_FACE_DOWN | copy << 6 | 0x30 | number;
    SuffleBuffer(wall_, MJ_TILES);
}

MjTile CqMjTable::Draw(int32_t index) {
    // A draw by index leaves drawPos_ alone and does not test for the last live tile.
    if (index >= 0) {
        int32_t slot = index % MJ_TILES;
        MjTile t = wall_[slot];
        wall_[slot] = 0;
        return t ? (t & ~0xff00u) | MJ_TILE_SELF : 0;
    }
    MjTile t = wall_[drawPos_];
    wall_[drawPos_] = 0;
    drawPos_ = (drawPos_ + 1) % MJ_TILES;
    if (!t) return 0;
    t &= ~0xfe00u;
    // The slot is already empty and drawPos_ already advanced here, so a count of 0 means that
    // this tile was the last live one.
    return TilesLeft() == 0 ? t | MJ_TILE_SELF | MJ_TILE_LAST_LIVE : t | MJ_TILE_SELF;
}

MjTile CqMjTable::DrawReplacement() {
    // The four replacement tiles lie between the first indicator and the break, and each pair is
    // taken from its lower slot first. With the break at 20 the order is 18, 19, 16, 17; the first
    // indicator is at slot 14. After four draws the result is 0.
    static const int32_t offsets[4] = {-2, -1, -4, -3};
    for (int32_t off : offsets) {
        int32_t slot = Wrap136(int64_t(break_) + off);
        MjTile t = wall_[slot];
        if (t) {
            wall_[slot] = 0;
            return (t & ~0xff00u) | MJ_TILE_SELF | MJ_TILE_REPLACEMENT;
        }
    }
    return 0;
}

// With the break at 20 the indicators are at 14, 12, 10, 8 and 6, each with its under tile one
// slot higher.
int32_t CqMjTable::IndicatorSlot(int32_t i) const { return Wrap136(int64_t(break_) - 6 - 2 * int64_t(i)); }

// An odd break (set by a script) puts an indicator on slot 135; the slot above wraps.
int32_t CqMjTable::UnderIndicatorSlot(int32_t i) const { return (IndicatorSlot(i) + 1) % MJ_TILES; }

int32_t CqMjTable::GetDoraIndicators(int32_t* destination) const {
    if (destination) std::memset(destination, 0, 10 * sizeof(int32_t));
    int32_t count = 0;
    for (int32_t i = 0; i < 5; i++) {
        // Indicators are revealed in order, so the first one face down ends the count. An empty
        // slot carries no face-down mark and counts as revealed.
        if (wall_[IndicatorSlot(i)] & MJ_TILE_FACE_DOWN) break;
        if (destination) {
            // The under tile is reported even while it is still face down; the caller has to
            // decide whether it counts.
            int32_t up = MjIdentity(wall_[UnderIndicatorSlot(i)]);
            int32_t ind = MjIdentity(wall_[IndicatorSlot(i)]);
            if (i == 0) {
                destination[0] = ind;
                destination[1] = up;
            } else {
                destination[1 + i] = ind;
                destination[5 + i] = up;
            }
        }
        count++;
    }
    return count;
}

void CqMjTable::RevealDora(int32_t n) {
    if (n < 0 || n > 4) {
        // Outside 0 to 4 the next hidden indicator is meant, and the number already revealed is
        // its index.
        n = GetDoraIndicators(nullptr);
        if (n == 5) return;
    }
    MjTile& w = wall_[IndicatorSlot(n)];
    if (w) w = (w & ~MJ_TILE_FACE_DOWN) | MJ_TILE_DORA_SHOWN;
}

void CqMjTable::RevealUraDora(int32_t seat) {
    if (!context_ || !(context_->rules.ruleBits & MJ_RULE_URA_DORA)) return;
    CqMjScore* score = context_->game ? context_->game->Score() : nullptr;
    if (!score || score->GetDeposit(seat) == 0) return;
    for (int32_t i = 0; i < 5; i++) {
        MjTile ind = wall_[IndicatorSlot(i)];
        // Only tiles under revealed indicators are turned, so the number of ura dora follows the
        // number of dora.
        if (ind && !(ind & MJ_TILE_FACE_DOWN)) wall_[UnderIndicatorSlot(i)] &= ~MJ_TILE_FACE_DOWN;
    }
}

int32_t CqMjTable::DoraFromIndicator(MjTile tile) {
    int32_t k = MjKind(tile);
    if (k == 0) return 0;
    int32_t n = k + 1;
    // The nine of a suit wraps to its one: 0x19 + 1 = 0x1a has low digit 10 and becomes 0x11.
    // Winds and dragons are separate cycles, so north and red need their own wraps below.
    if (k < 49 && (n & 15) == 10) return (n & 0xf0) + 1;
    if (k == MJ_NORTH) return MJ_EAST;
    if (k == MJ_RED) return MJ_WHITE;
    return n;
}

// Drawing restarts at the break, so a saved draw position must be set after this call.
void CqMjTable::SetBreak(int32_t position) {
    break_ = Wrap136(position);
    drawPos_ = break_;
}

void CqMjTable::SetDrawPos(int32_t position) { drawPos_ = Wrap136(position); }

// The dead wall is the run of present tiles ending just before the break; a wall holding fewer
// present tiles than the dead-wall size has no live tiles.
int32_t CqMjTable::TilesLeft() const {
    int32_t size = context_ ? MjDeadWall(context_->rules) : 14;
    int32_t q = break_;
    int32_t count = 0;
    // Replacement draws leave holes beside the break. Skipping them pushes the start of the dead
    // wall back, so each replacement costs one live tile: with the break at 20 and a size of 14, q
    // ends at 6, and after one replacement at 5.
    for (int32_t step = 0; count < size; step++) {
        if (step == MJ_TILES) return 0;
        q = Wrap136(int64_t(q) - 1);
        if (wall_[q]) count++;
    }
    // Equality has to be tested first, or the wrap below would report 136. With q = 6 and drawPos_
    // = 20 the result is 6 - 20 + 136 = 122.
    if (q == drawPos_) return 0;
    return q > drawPos_ ? q - drawPos_ : q - drawPos_ + MJ_TILES;
}

void CqMjTable::ClearDiscards() {
    std::memset(discards_, 0, sizeof discards_);
    std::memset(discardCount_, 0, sizeof discardCount_);
    sequence_ = 0;
}

MjTile* CqMjTable::GetDiscards(int32_t seat, MjTile* destination) {
    MjTile* row = discards_[seat & 3];
    if (destination) std::memcpy(destination, row, sizeof discards_[0]);
    return row;
}

// Only the tiles change; discardCount_ and sequence_ keep their values.
void CqMjTable::SetDiscards(int32_t seat, const MjTile* source) {
    MjTile* row = discards_[seat & 3];
    if (source)
        std::memcpy(row, source, sizeof discards_[0]);
    else
        std::memset(row, 0, sizeof discards_[0]);
}

int32_t CqMjTable::GetDiscardCount(int32_t seat) const { return discardCount_[seat & 3]; }

void CqMjTable::ClearHands() { std::memset(hands_, 0, sizeof hands_); }

MjTile* CqMjTable::GetHand(int32_t seat, MjTile* destination) {
    MjTile* block = reinterpret_cast<MjTile*>(&hands_[seat & 3]);
    if (destination) std::memcpy(destination, block, sizeof hands_[0]);
    return block;
}

void CqMjTable::SetHand(int32_t seat, const MjTile* source) {
    MjHandBlock& h = hands_[seat & 3];
    if (source)
        std::memcpy(&h, source, sizeof h);
    else
        std::memset(&h, 0, sizeof h);
}

// Fills the highest free slot. Marks from an earlier place are dropped, and a full hand or an
// invalid kind changes nothing.
void CqMjTable::AddToHand(int32_t seat, MjTile tile) {
    if (!MjIsKind(MjKind(tile))) return;
    MjTile* slots = hands_[seat & 3].concealed;
    for (int i = MJ_HAND_SLOTS - 1; i >= 0; i--) {
        if (!slots[i]) {
            slots[i] = (tile & ~(MJ_TILE_FACE_DOWN | MJ_TILE_SIDEWAYS | MJ_TILE_CLAIMED)) | MJ_TILE_JUST_DRAWN;
            return;
        }
    }
}

// Matches by identity, so the exact copy leaves the hand and not just a tile of the same kind. If
// it is not held, neither the row nor sequence_ changes.
void CqMjTable::DiscardTile(int32_t seat, MjTile tile, MjTile extra) {
    seat &= 3;
    if (discardCount_[seat] >= MJ_DISCARD_ROW) return;  // a full row takes nothing
    MjTile* slots = hands_[seat].concealed;
    int32_t id = MjIdentity(tile);
    for (int i = 0; i < MJ_HAND_SLOTS; i++) {
        if (slots[i] && MjIdentity(slots[i]) == id && id) {
            discards_[seat][discardCount_[seat]++] = (tile & ~MJ_TILE_SEQ_MASK) | MjSeqStamp(sequence_) | extra;
            sequence_++;
            slots[i] = 0;
            return;
        }
    }
}

void CqMjTable::Discard(int32_t seat, MjTile tile) { DiscardTile(seat, tile, 0); }

void CqMjTable::DiscardRiichi(int32_t seat, MjTile tile) { DiscardTile(seat, tile, MJ_TILE_SIDEWAYS); }

// Callers test this count before TakeConcealed, which would otherwise remove a part of the tiles
// and leave the call incomplete.
int32_t CqMjTable::CountConcealed(int32_t seat, int32_t kind) const {
    int32_t n = 0;
    for (MjTile t : hands_[seat & 3].concealed)
        if (t && MjKind(t) == kind) n++;
    return n;
}

// Empties up to max concealed slots of the kind in slot order and returns their identities.
int32_t CqMjTable::TakeConcealed(int32_t seat, int32_t kind, int32_t max, int32_t* identities) {
    int32_t n = 0;
    for (MjTile& t : hands_[seat & 3].concealed) {
        if (n == max) break;
        if (t && MjKind(t) == kind) {
            identities[n++] = MjIdentity(t);
            t = 0;
        }
    }
    return n;
}

// A meld is free when its first word is 0, so every call must fill m[0]. A nonzero m[3] is what
// tells a kan from a three-tile meld.
MjTile* CqMjTable::FreeMeld(int32_t seat) {
    for (auto& m : hands_[seat & 3].melds)
        if (!m[0]) return m;
    return nullptr;
}

int32_t CqMjTable::LastDiscardSlot(int32_t seat) const {
    int32_t n = discardCount_[seat & 3];
    if (n < 1 || n > MJ_DISCARD_ROW) return -1;
    return n - 1;
}

// Kans and calls need every tile they move: a missing tile or a full set of melds leaves the
// hand as it was.
void CqMjTable::ClosedKan(int32_t seat, MjTile tile) {
    int32_t kind = MjKind(tile);
    MjTile* meld = FreeMeld(seat);
    if (!MjIsKind(kind) || !meld || CountConcealed(seat, kind) < 4) return;
    int32_t t[4];
    TakeConcealed(seat, kind, 4, t);
    MjTile s = MjSeqStamp(sequence_);
    // The two outer tiles lie face down, and no tile is sideways since none came from another
    // seat.
    meld[0] = s | MjTile(t[0]) | MJ_TILE_FACE_DOWN;
    meld[1] = s | MjTile(t[1]);
    meld[2] = s | MjTile(t[2]);
    meld[3] = s | MjTile(t[3]) | MJ_TILE_FACE_DOWN;
    event_ |= EVENT_KAN;
}

void CqMjTable::AddedKan(int32_t seat, MjTile tile) {
    int32_t kind = MjKind(tile);
    if (!MjIsKind(kind) || CountConcealed(seat, kind) < 1) return;
    for (auto& m : hands_[seat & 3].melds) {
        // Comparing two tiles is enough to tell a triplet from a run, whose tiles all differ in
        // kind.
        bool pon = m[0] && !m[3] && MjKind(m[0]) == kind && MjKind(m[1]) == kind;
        if (!pon) continue;
        int32_t id = 0;
        TakeConcealed(seat, kind, 1, &id);
        m[3] = MjSeqStamp(sequence_) | MjTile(id) | MJ_TILE_SIDEWAYS | MJ_TILE_ADDED_KAN;
        event_ |= EVENT_KAN;
        return;
    }
}

void CqMjTable::TakeRonTile(int32_t winner, int32_t payer, MjTile tile) {
    int32_t kind = MjKind(tile);
    if (!MjIsKind(kind)) return;
    payer &= 3;
    int32_t last = LastDiscardSlot(payer);
    // The discard is removed from the row but discardCount_ stays. The winner's tile is built from
    // the argument, so a second winner on the same discard still receives it.
    if (last >= 0 && MjKind(discards_[payer][last]) == kind && discards_[payer][last])
        discards_[payer][last] = 0;
    // For a win on a kan tile, clearing the fourth word turns the payer's meld back into three
    // tiles.
    for (auto& m : hands_[payer].melds)
        if (m[3] && MjKind(m[3]) == kind) m[3] = 0;
    // Slot 15 is free after a discard and a compaction; otherwise the next free slot down.
    MjTile* slots = hands_[winner & 3].concealed;
    for (int i = MJ_HAND_SLOTS - 1; i >= 0; i--) {
        if (!slots[i]) {
            slots[i] = MjTile(MjIdentity(tile)) | MJ_TILE_JUST_DRAWN;
            return;
        }
    }
}

void CqMjTable::Pon(int32_t caller, int32_t source, MjTile tile) {
    int32_t kind = MjKind(tile);
    source &= 3;
    int32_t last = LastDiscardSlot(source);
    MjTile* meld = FreeMeld(caller);
    // Every test comes before the first write, so a refused call leaves hand and row untouched.
    if (!MjIsKind(kind) || last < 0 || !meld || CountConcealed(caller, kind) < 2) return;
    MjTile& claimed = discards_[source][last];
    if (!claimed || MjKind(claimed) != kind) return;
    // The claimed tile stays in the row with a mark, and the meld gets a copy of its identity.
    // IsFourWindsAbort relies on this mark.
    claimed |= MJ_TILE_CLAIMED;
    int32_t h[2];
    TakeConcealed(caller, kind, 2, h);
    MjTile s = MjSeqStamp(sequence_);
    meld[0] = s | MjTile(h[0]);
    meld[1] = s | MjTile(h[1]);
    meld[2] = s | MjTile(MjIdentity(claimed));
    // The sideways position shows which seat discarded, not which word holds the claimed tile.
    // Caller 0 and source 3 give rel = 1 and turn the first tile; 2 turns the middle one and 3 the
    // last.
    int32_t rel = (caller - source) & 3;
    meld[rel == 1 ? 0 : rel == 2 ? 1 : 2] |= MJ_TILE_SIDEWAYS;
}

void CqMjTable::OpenKan(int32_t caller, int32_t source, MjTile tile) {
    int32_t kind = MjKind(tile);
    source &= 3;
    int32_t last = LastDiscardSlot(source);
    MjTile* meld = FreeMeld(caller);
    if (!MjIsKind(kind) || last < 0 || !meld || CountConcealed(caller, kind) < 3) return;
    MjTile& claimed = discards_[source][last];
    if (!claimed || MjKind(claimed) != kind) return;
    claimed |= MJ_TILE_CLAIMED;
    int32_t h[3];
    TakeConcealed(caller, kind, 3, h);
    MjTile s = MjSeqStamp(sequence_);
    meld[0] = s | MjTile(h[0]);
    meld[1] = s | MjTile(h[1]);
    meld[2] = s | MjTile(h[2]);
    meld[3] = s | MjTile(MjIdentity(claimed));
    int32_t rel = (caller - source) & 3;
    // As in Pon, except that rel 3 turns the fourth tile.
    meld[rel == 1 ? 0 : rel == 2 ? 1 : 3] |= MJ_TILE_SIDEWAYS;
    event_ |= EVENT_KAN;
}

void CqMjTable::Chi(int32_t caller, int32_t source, MjTile tile, uint32_t pair) {
    source &= 3;
    int32_t last = LastDiscardSlot(source);
    MjTile* meld = FreeMeld(caller);
    if (last < 0 || !meld) return;
    MjTile& claimed = discards_[source][last];
    if (!claimed || MjKind(claimed) != MjKind(tile)) return;
    MjTile* slots = hands_[caller & 3].concealed;
    // The low two bytes of pair are the identities of the two hand tiles: 0x5453 asks for 0x53 and
    // 0x54. Their fit with the claimed tile is not tested here, so the caller must pass a pair
    // that completes the run.
    int32_t id[2] = {int32_t(pair & 0xff), int32_t((pair >> 8) & 0xff)};
    int slot[2] = {-1, -1};
    for (int j = 0; j < 2; j++)
        for (int i = 0; i < MJ_HAND_SLOTS && slot[j] < 0; i++)
            if (slots[i] && i != slot[0] && MjIdentity(slots[i]) == id[j]) slot[j] = i;
    if (slot[0] < 0 || slot[1] < 0) return;
    claimed |= MJ_TILE_CLAIMED;
    MjTile s = MjSeqStamp(sequence_);
    meld[0] = s | MjTile(MjIdentity(claimed)) | MJ_TILE_SIDEWAYS;
    meld[1] = s | MjTile(id[0]);
    meld[2] = s | MjTile(id[1]);
    meld[3] = 0;
    slots[slot[0]] = 0;
    slots[slot[1]] = 0;
}

void CqMjTable::ClearDrawnMarks(int32_t seat) {
    for (MjTile& t : hands_[seat & 3].concealed) t &= ~MJ_TILE_JUST_DRAWN;
}

// Reading clears the bit, so kans made since the last call are reported once, together.
bool CqMjTable::TakeKanFlag() {
    bool kan = event_ & EVENT_KAN;
    event_ &= ~EVENT_KAN;
    return kan;
}

bool CqMjTable::IsFourWindsAbort() const {
    // Exactly four discards must have been made. With the checks of each row's first tile below,
    // that means one unclaimed discard from every seat.
    if (!context_ || !(context_->rules.abortRules & MJ_ABORT_FOUR_WINDS) || sequence_ != 4) return false;
    MjTile first = discards_[0][0];
    if (!MjIsWind(MjKind(first)) || (first & MJ_TILE_CLAIMED)) return false;
    for (int s = 1; s < 4; s++) {
        MjTile t = discards_[s][0];
        if (!t || MjKind(t) != MjKind(first) || (t & MJ_TILE_CLAIMED)) return false;
    }
    return true;
}

// Five revealed indicators are required along with kans held by at least two seats.
bool CqMjTable::IsFourKansAbort() const {
    if (!context_ || !(context_->rules.abortRules & MJ_ABORT_FOUR_KANS) || GetDoraIndicators(nullptr) != 5)
        return false;
    int seats = 0;
    for (const auto& h : hands_) {
        for (const auto& m : h.melds) {
            if (m[0] && m[3]) {
                seats++;
                // Leaving the inner loop counts a seat once however many kans it has, so four kans
                // of one seat do not abort the hand.
                break;
            }
        }
    }
    return seats >= 2;
}
