/*
 * Drives a match as a state machine held in phase_ and step_. Step runs the handler of the current
 * phase until one returns a negative value, which sets the paused flag; the flag must be cleared,
 * by SetRunFlags or Start, before the next call does any work. Between calls the players' actions
 * are filled in, and the following step reads them. Control goes from game start to hand start,
 * play and hand end, then back to hand start or on to game end. Game parts and players share ctx_,
 * which holds the rules, seating and mode.
 */
#include "mahjong/CqMjMatch.h"

#include <cstring>
#include <new>

#include "mahjong/mjcpu.h"
#include "mahjong/mjstack.h"

CqMjMatch* g_pMjMatch = nullptr;

namespace {

// Cleared from a tile before it is discarded, so marks from its time in the hand do not go along;
// the discard marks are added afterwards.
constexpr MjTile kDiscardClear = 0x0f00ff00;  // bits 8-15 and 24-27

// The % operator keeps the sign of its left side, so -6 gives -2 first and 2 after the correction.
int32_t Mod4(int64_t v) { return int32_t(((v % 4) + 4) % 4); }

}  // namespace

CqCriticalSection& CqMjMatch::Lock() {
    // A function-local static is built on first use, so the lock exists even for callers that run
    // before any match does.
    static CqCriticalSection lock;
    return lock;
}

CqMjMatch::CqMjMatch(int32_t mode) : game_(nullptr), players_{}, run_(0), phase_(0), step_(0), running_(0), seatWord_(0) {
    // Must come before the lines below: it zeroes the whole context, including the mode and game
    // pointer they set. The players and game parts keep the address of ctx_, so the match must
    // outlive them.
    Clear();
    game_ = new (std::nothrow) CqMjGame();
    ctx_.game = game_;
    for (auto& p : players_) p = new (std::nothrow) CqMjPlayer(&ctx_);
    run_ = 0;
    ctx_.mode = mode == 1 ? (MJ_MODE_NETWORK | MJ_MODE_HOST) : mode == 2 ? MJ_MODE_NETWORK : 0;
    if (game_) game_->Create(&ctx_);
}

CqMjMatch::~CqMjMatch() {
    // The game's parts go before the players. The later delete runs Release again, which does
    // nothing because the pointers are null by then.
    if (game_) game_->Release();
    for (auto& p : players_) {
        delete p;
        p = nullptr;
    }
    delete game_;
    game_ = nullptr;
}

void CqMjMatch::Clear() {
    std::memset(&ctx_, 0, sizeof ctx_);
    for (int i = 0; i < 4; ++i) {
        // Zero is a valid player and seat number, so the memset alone would not mark a seat as
        // empty.
        ctx_.playerToSeat[i] = -1;
        ctx_.seatToPlayer[i] = -1;
        ctx_.playersBySeat[i] = nullptr;
    }
    ctx_.game = nullptr;
}

MjRules* CqMjMatch::GetRules(MjRules* destination) {
    if (destination) *destination = ctx_.rules;
    return &ctx_.rules;
}

void CqMjMatch::SetRules(const MjRules* source) {
    if (source) ctx_.rules = *source;
}

void CqMjMatch::SetSeating(const int32_t* words) {
    // A network client keeps its present seating where the words are negative; the host and a
    // local match start from empty seats.
    bool client = (ctx_.mode & (MJ_MODE_NETWORK | MJ_MODE_HOST)) == MJ_MODE_NETWORK;
    if (!client)
        for (int i = 0; i < 4; ++i) ctx_.seatToPlayer[i] = ctx_.playerToSeat[i] = -1;
    if (words) {
        // Player numbers outside 0 to 3 leave the seat empty.
        for (int s = 0; s < 4; ++s)
            if (words[s] >= 0) ctx_.seatToPlayer[s] = int8_t(words[s] <= 3 ? words[s] : -1);
    } else {
        // With a seat step of 2, players 0 and 1 land on seats 0 and 2.
        for (int n = 0; n < Players(); ++n) ctx_.seatToPlayer[(n * SeatStep()) & 3] = int8_t(n);
    }
    // Rebuilds the reverse map from seatToPlayer. If a player is named for two seats, both seats
    // keep the player but playerToSeat holds the higher one.
    for (int s = 0; s < 4; ++s) {
        int32_t p = ctx_.seatToPlayer[s];
        if (p >= 0 && p <= 3) ctx_.playerToSeat[p] = int8_t(s);
        else ctx_.seatToPlayer[s] = -1;
    }
    for (int s = 0; s < 4; ++s) {
        int32_t p = ctx_.seatToPlayer[s];
        ctx_.playersBySeat[s] = p >= 0 ? players_[p] : nullptr;
    }
}

void CqMjMatch::SetPlayerSettings(int32_t player, const MjPlayerSettings* settings) {
    if (player < 0) return;
    // The mask wraps the number into the array, so 5 addresses player 1.
    if (CqMjPlayer* p = players_[player & 3]) p->SetSettings(settings);
}

void CqMjMatch::ResetGame(int32_t) {
    // Only the game parts are rebuilt; rules, seating and players in the context remain, as does
    // the phase.
    if (game_) game_->Create(&ctx_);
}

void CqMjMatch::Start() {
    // Plain assignment also drops the paused, last-won and game-over flags of an earlier run.
    run_ = MJ_RUN_RUNNING;
    phase_ = step_ = running_ = seatWord_ = 0;
}

int32_t* CqMjMatch::GetState(int32_t* destination) {
    // One buffer per thread, overwritten by the next call there. It is a copy, so changes to it
    // reach the match only through SetState.
    static thread_local int32_t state[MJ_STATE_WORDS];
    state[0] = phase_, state[1] = step_, state[2] = running_, state[3] = seatWord_;
    if (destination) std::memcpy(destination, state, sizeof state);
    return state;
}

void CqMjMatch::SetState(const int32_t* source) {
    if (!source) return;
    // Values are taken unchecked; an unknown phase or step makes the next Step pause without doing
    // anything.
    phase_ = source[0], step_ = source[1], running_ = source[2], seatWord_ = source[3];
}

bool CqMjMatch::Ready() const {
    return game_ && game_->Table() && game_->Score() && game_->Dice() && game_->Round();
}

int32_t CqMjMatch::Step() {
    CqLock lock(Lock());
    if (!(run_ & MJ_RUN_RUNNING)) return 0;
    if (run_ & MJ_RUN_PAUSED) return 1;
    int32_t r;
    do {
        // Tested before each handler because the handlers use Table, Score, Dice and Round without
        // null checks, and a failed allocation leaves them null.
        if (!Ready()) {
            r = -1;
            break;
        }
        switch (phase_) {
        case MJ_PHASE_START_GAME: r = Phase0(); break;
        case MJ_PHASE_START_HAND: r = Phase1(); break;
        case MJ_PHASE_PLAY: r = Phase2(); break;
        case MJ_PHASE_END_HAND: r = Phase3(); break;
        case MJ_PHASE_END_GAME: r = Phase4(); break;
        default: r = -1; break;  // a phase nobody runs: pause
        }
    } while (r > 0);
    // A paused match still counts as running, so the result here is 1 except after the last phase
    // has cleared the running flag.
    if (r < 0) run_ |= MJ_RUN_PAUSED;
    return int32_t(run_ & MJ_RUN_RUNNING);
}

// ---- dealing helpers ---------------------------------------------------------------------------

void CqMjMatch::Compact(int32_t seat) {
    if (CqMjPlayer* p = ctx_.playersBySeat[seat & 3]) p->CompactHand(nullptr, 0);
}

void CqMjMatch::MaybeCompact(int32_t seat) {
    // This bit causes no pause: it decides whether a tile drawn during play is merged into the
    // hand at once.
    if (ctx_.pauseMask & MJ_PAUSE_COMPACT) Compact(seat);
}

void CqMjMatch::DealTile(int32_t seat, MjTile tile) {
    Table()->AddToHand(seat, tile);
    Compact(seat);
}

void CqMjMatch::DrawReplacementTo(int32_t seat, CqMjPlayer* p) {
    MjTile tile = Table()->DrawReplacement();
    // The hand receives the tile before the turn context names it. Callers turn the dora first, so
    // the indicator is up when the replacement arrives.
    Table()->AddToHand(seat, tile);
    p->SetTurnContext(seat, int32_t(tile));
    MaybeCompact(seat);
}

int32_t CqMjMatch::ActionAt(int32_t seat) const {
    CqMjPlayer* p = ctx_.playersBySeat[seat & 3];
    // An empty seat reads as no action. Callers may pass sums such as t + 3, which the mask wraps.
    return p ? int32_t(p->GetAction()) : 0;
}

// ---- phase 0: start of game --------------------------------------------------------------------

int32_t CqMjMatch::Phase0() {
    // Records the step now executing, while step_ moves on to the next. GetState then shows both,
    // and resuming after a pause does not repeat the finished step.
    running_ = step_;
    switch (step_) {
    case 0:
        SetSeating(nullptr);
        step_ = 1;
        return (ctx_.pauseMask & MJ_PAUSE_SEATING) ? -1 : 1;
    case 1:
        Round()->SetFirstDealer(0);
        Round()->SetDealer(0);
        step_ = 2;
        return (ctx_.pauseMask & MJ_PAUSE_DEALER) ? -1 : 1;
    case 2:
        for (int s = 0; s < 4; ++s) Score()->SetPoints(s, ctx_.rules.startPoints[s]);
        return Go(3);
    case 3:
        phase_ = MJ_PHASE_START_HAND;
        step_ = 0;
        return 1;
    default:
        return -1;
    }
}

// ---- phase 1: start of hand --------------------------------------------------------------------

int32_t CqMjMatch::Phase1() {
    running_ = step_;
    CqMjTable* table = Table();
    CqMjRound* round = Round();
    int32_t dealer = round->GetDealer();
    switch (step_) {
    case 0:
        table->SetWall(nullptr);
        step_ = 1;
        return (ctx_.pauseMask & MJ_PAUSE_WALL) ? -1 : 1;
    case 1:
        game_->Dice()->Roll(nullptr);
        step_ = 2;
        return (ctx_.pauseMask & MJ_PAUSE_DICE) ? -1 : 1;
    case 2: {
        const int32_t* dice = game_->Dice()->Get(nullptr);
        // Only d mod 68 matters below; reducing first keeps script-written dice from overflowing.
        int32_t d = int32_t((((int64_t(dice[0]) + dice[1]) % 68) + 68) % 68);
        // With dice 3 and 4 and dealer 0, d is 7 and side is Mod4(-6) = 2, so the break is at 2 *
        // (7 + 34) = 82. With dealer 1, side is 1 and the break is at 48.
        int32_t side = Mod4(int64_t(1) - d - dealer);
        table->SetBreak((2 * (d + 17 * side)) % MJ_TILES);
        table->RevealDora(-1);
        step_ = 3;
        return (ctx_.pauseMask & MJ_PAUSE_BREAK) ? -1 : 1;
    }
    case 3:
        round->SetTurn(dealer);
        // Without batch pauses the whole deal runs here: three rounds of four tiles, then one each
        // and one more for the dealer, who ends with 14 against 13. That extra turn moves past the
        // dealer, hence the second SetTurn.
        if (!(ctx_.pauseMask & MJ_PAUSE_DEAL_BATCHES)) {
            for (int pass = 0; pass < 3; ++pass)
                for (int n = 0; n < Players(); ++n) {
                    for (int i = 0; i < 4; ++i) DealOne(round->GetTurn());
                    round->NextTurn();
                }
            for (int n = 0; n < Players() + 1; ++n) {
                DealOne(round->GetTurn());
                round->NextTurn();
            }
            round->SetTurn(dealer);
            step_ = 5;
            return 1;
        }
        seatWord_ = 0;
        return Go(4);
    case 4: {
        int32_t turn = round->GetTurn();
        // seatWord_ counts the dealing rounds, one seat being served per call. Rounds 0 to 2 give
        // four tiles and round 3 gives one; the count rises when NextTurn reports a completed
        // round.
        if (seatWord_ >= 0 && seatWord_ <= 2) {
            for (int i = 0; i < 4; ++i) DealOne(turn);
        } else if (seatWord_ == 3) {
            DealOne(turn);
            // The dealer's 14th tile is taken ahead of the others' singles. With four players,
            // three tiles at the draw position are still owed to them, so it lies 3 further on;
            // with two, 1 further.
            if (turn == dealer) DealTile(turn, table->Draw(table->GetDrawPos() + (Players() == 4 ? 3 : 1)));
        }
        if (seatWord_ >= 0 && seatWord_ <= 3 && round->NextTurn()) ++seatWord_;
        if (seatWord_ < 0 || seatWord_ >= 4) {
            // Steps over the tile the dealer took early, so it is not drawn a second time.
            table->SetDrawPos(table->GetDrawPos() + 1);
            round->SetTurn(dealer);
            return Go(5);
        }
        return -1;
    }
    case 5: {
        // Read before the sort below, which may put another tile in slot 0.
        if (CqMjPlayer* p = ctx_.playersBySeat[dealer])
            p->SetTurnContext(dealer, int32_t(table->HandBlock(dealer)->concealed[0]));
        for (int n = 0; n < Players(); ++n) {
            CqMjPlayer* p = players_[n];
            if (!p) continue;
            p->SortHand(nullptr, 0, true);
            PickStrategy(p);
            StackHand(p);
        }
        return Go(6);
    }
    case 6:
        phase_ = MJ_PHASE_PLAY;
        // Play starts at the offers for an own draw, not at the draw of step 0, because the dealer
        // already holds the 14th tile.
        step_ = 7;
        running_ = seatWord_ = 0;
        return 1;
    default:
        return -1;
    }
}

// ---- phase 2: play -----------------------------------------------------------------------------

int32_t CqMjMatch::ResolveRons(int32_t t) {
    int32_t rons[3], n = 0;
    for (int i = 1; i <= 3; ++i)
        if (uint32_t(ActionAt(t + i)) == MJ_ACT_RON) rons[n++] = (t + i) & 3;
    if (!n) return -1;
    bool onlyFirst = false;
    if (n == 2) onlyFirst = !(ctx_.rules.ruleBits & MJ_RULE_DOUBLE_RON);
    if (n == 3) {
        if (ctx_.rules.abortRules & MJ_ABORT_TRIPLE_RON) {
            ctx_.playersBySeat[t & 3]->SetResultKindAll(MJ_ABORT_KIND_TRIPLE_RON);
            return 20;
        }
        onlyFirst = !(ctx_.rules.ruleBits & MJ_RULE_TRIPLE_RON);
    }
    Round()->SetTurn(rons[0]);
    if (onlyFirst)
        for (int i = 1; i <= 3; ++i)
            if (CqMjPlayer* p = ctx_.playersBySeat[(rons[0] + i) & 3]) p->SetAction(0);
    return 18;
}

int32_t CqMjMatch::Phase2() {
    running_ = step_;
    CqMjTable* table = Table();
    CqMjRound* round = Round();
    // Fixed for this call: a SetTurn or NextTurn below takes effect in the next step, which reads
    // the turn anew.
    const int32_t t = round->GetTurn();
    seatWord_ = t;
    CqMjPlayer* p = ctx_.playersBySeat[t];
    if (!p) return -1;
    switch (step_) {
    case 0: {
        MjTile tile = table->Draw(-1);
        table->AddToHand(t, tile);
        p->SetTurnContext(t, int32_t(tile));
        MaybeCompact(t);
        return Go(7);
    }
    case 1:
        table->ClosedKan(t, p->KanOptionAt(p->GetParam()));
        Compact(t);
        // A closed kan turns its dora at once, while an added kan waits until step 5, after the
        // others have had their chance to ron.
        table->RevealDora(-1);
        DrawReplacementTo(t, p);
        return Go(8);
    case 2: {
        MjTile tile = p->KanOptionAt(p->GetParam());
        table->AddedKan(t, tile);
        Compact(t);
        p->SetTurnContext(t, int32_t(tile));
        return Go(3);
    }
    case 3:
        p->SortHand(nullptr, 0, true);
        for (int i = 1; i <= 3; ++i)
            if (CqMjPlayer* o = ctx_.playersBySeat[(t + i) & 3]) {
                o->SetTurnContext(-1, -1);
                // The other seats answer during the pause that follows, and step 4 reads their
                // actions.
                o->BuildOffers(MJ_SIT_ADDED_KAN);
            }
        return Go(4);
    case 4: {
        int32_t next = ResolveRons(t);
        return Go(next >= 0 ? next : 5);
    }
    case 5:
        table->RevealDora(-1);
        DrawReplacementTo(t, p);
        return Go(8);
    case 6:
        table->OpenKan(t, g_mjTurn.sourceSeat, g_mjTurn.tile);
        Compact(t);
        table->RevealDora(-1);
        DrawReplacementTo(t, p);
        return Go(8);
    case 7:
    case 8:
        p->SetTurnContext(-1, -1);
        p->BuildOffers(step_ == 7 ? MJ_SIT_OWN_DRAW : MJ_SIT_REPLACEMENT);
        return Go(9);
    case 9:
        switch (p->GetAction()) {
        case MJ_ACT_TSUMO: return Go(17);
        case MJ_ACT_CLOSED_KAN: return Go(1);
        case MJ_ACT_ADDED_KAN: return Go(2);
        case MJ_ACT_RIICHI: return Go(14);
        case MJ_ACT_NINE_TERMINALS:
            p->SetResultKindAll(MJ_ABORT_KIND_NINE_TERMINALS);
            return Go(20);
        // No action, or one not listed, leads to an ordinary discard.
        default: return Go(12);
        }
    case 10:
        table->Pon(t, g_mjTurn.sourceSeat, g_mjTurn.tile);
        Compact(t);
        return Go(12);
    case 11:
        table->Chi(t, g_mjTurn.sourceSeat, g_mjTurn.tile, p->ChiOptionAt(p->GetParam()));
        Compact(t);
        return Go(12);
    case 12:
        p->SetTurnContext(-1, -1);
        p->BuildOffers(MJ_SIT_DISCARD_ONLY);
        return Go(13);
    case 13:
    case 14: {
        MjTile tile;
        if (step_ == 13) {
            int32_t slot = p->GetParam();
            // A slot outside the hand yields tile 0 instead of reading past the array.
            tile = slot >= 0 && slot < MJ_HAND_SLOTS ? table->HandBlock(t)->concealed[slot] : 0;
            tile &= ~kDiscardClear;
            if (table->TilesLeft() == 0) tile |= MJ_TILE_LAST_DISCARD;
        } else {
            // The riichi stake moves from points to deposit before the discard: 25000 becomes
            // 24000 with 1000 deposited.
            Score()->SetPoints(t, Score()->GetPoints(t) - 1000);
            Score()->SetDeposit(t, 1000);
            tile = p->RiichiCandidateAt(p->GetParam()) & ~kDiscardClear;
        }
        if (table->TakeKanFlag()) tile |= MJ_TILE_AFTER_KAN;
        if (step_ == 13) table->Discard(t, tile);
        else table->DiscardRiichi(t, tile);
        Compact(t);
        p->SetTurnContext(t, int32_t(tile));
        // The waits are worked out only after the discard has left the hand and the hand has been
        // compacted.
        p->UpdateWaits(nullptr);
        return Go(15);
    }
    case 15:
        p->SortHand(nullptr, 0, true);
        for (int i = 1; i <= 3; ++i)
            if (CqMjPlayer* o = ctx_.playersBySeat[(t + i) & 3]) {
                o->SetTurnContext(-1, -1);
                o->BuildOffers(MJ_SIT_DISCARD);
            }
        return Go(16);
    case 16: {
        // Calls are settled by priority: ron, then abortive draws, then kan or pon, then chi. Only
        // when none applies does the next seat draw.
        int32_t next = ResolveRons(t);
        if (next >= 0) return Go(next);
        int32_t abort = 0;
        // Later tests overwrite earlier ones, so four riichi wins over four kans, and four kans
        // over four winds.
        if (table->IsFourWindsAbort()) abort = MJ_ABORT_KIND_FOUR_WINDS;
        if (table->IsFourKansAbort()) abort = MJ_ABORT_KIND_FOUR_KANS;
        if (Score()->IsFourRiichiAbort()) abort = MJ_ABORT_KIND_FOUR_RIICHI;
        if (abort) {
            p->SetResultKindAll(abort);
            return Go(20);
        }
        // A full pass for kan and pon precedes the chi pass, so with t at 0 a pon from seat 2
        // beats a chi from seat 1.
        for (int i = 1; i <= 3; ++i) {
            uint32_t a = uint32_t(ActionAt(t + i));
            if (a == MJ_ACT_OPEN_KAN || a == MJ_ACT_PON) {
                round->SetTurn((t + i) & 3);
                return Go(a == MJ_ACT_OPEN_KAN ? 6 : 10);
            }
        }
        for (int i = 1; i <= 3; ++i)
            if (uint32_t(ActionAt(t + i)) == MJ_ACT_CHI) {
                round->SetTurn((t + i) & 3);
                return Go(11);
            }
        if (table->TilesLeft() > 0) {
            round->NextTurn();
            return Go(0);
        }
        // The wall is empty. The search starts at the discarder and stops at the first seat that
        // qualifies, so at most one player is paid this way.
        for (int i = 0; i < 4; ++i) {
            int32_t s = (t + i) & 3;
            CqMjPlayer* o = ctx_.playersBySeat[s];
            if (!o) continue;
            o->SetTurnContext(-1, -1);
            if (o->CheckExhaustiveDraw()) {
                // The all-terminals discard row is paid as the self-drawn win its record holds.
                o->SetAction(MJ_ACT_TSUMO);
                round->SetTurn(s);
                return Go(19);
            }
        }
        return Go(20);
    }
    case 17:
        p->SetTurnContext(-1, -1);
        p->FinalizeWin();
        return Go(19);
    case 18: {
        // Copied before the loop so that each winner gets the same tile and source, whatever the
        // calls inside do to g_mjTurn.
        MjTile tile = g_mjTurn.tile;
        int32_t source = g_mjTurn.sourceSeat;
        // ResolveRons has already moved the turn to the first winner, so three seats from t reach
        // the remaining callers too.
        for (int i = 0; i <= 2; ++i) {
            int32_t s = (t + i) & 3;
            CqMjPlayer* o = ctx_.playersBySeat[s];
            if (!o || o->GetAction() != MJ_ACT_RON) continue;
            table->TakeRonTile(s, source, tile);
            Compact(s);
            o->SetTurnContext(-1, -1);
            o->FinalizeWin();
        }
        return Go(19);
    }
    case 19:
    case 20:
        phase_ = MJ_PHASE_END_HAND;
        // Step 1 of the next phase pays wins and step 0 settles draws.
        return Go(step_ == 19 ? 1 : 0);
    default:
        return -1;
    }
}

// ---- phase 3: end of hand ----------------------------------------------------------------------

int32_t CqMjMatch::Phase3() {
    running_ = step_;
    CqMjTable* table = Table();
    CqMjRound* round = Round();
    CqMjScore* score = Score();
    const int32_t t = round->GetTurn();
    seatWord_ = t;
    int32_t dealer = round->GetDealer();
    auto isWin = [](CqMjPlayer* o) {
        return o && (o->GetAction() == MJ_ACT_RON || o->GetAction() == MJ_ACT_TSUMO);
    };
    switch (step_) {
    case 0: {
        int32_t tenpai[4] = {};
        for (int i = 0; i < 4; ++i) {
            int32_t s = (dealer + i) & 3;
            CqMjPlayer* o = ctx_.playersBySeat[s];
            if (!o) continue;
            table->ClearDrawnMarks(s);
            // Holds any result code, not just tenpai; an abort kind set on the players shows up
            // here too. Empty seats stay 0.
            tenpai[s] = o->GetWinRecord(nullptr)->result;
        }
        score->SettleDraw(tenpai);
        uint32_t bits = ctx_.rules.ruleBits;
        int32_t next;
        // Step 2 keeps the dealer and step 3 passes the deal. A tenpai dealer is judged first,
        // then an ordinary draw, then an abort, which is told by a code of at least
        // MJ_ABORT_KIND_FOUR_WINDS.
        if (tenpai[dealer] == MJ_RESULT_TENPAI) next = (bits & MJ_RULE_DRAW_DEAL_PASSES) ? 3 : 2;
        else if (tenpai[t] < MJ_ABORT_KIND_FOUR_WINDS) next = (bits & MJ_RULE_DRAW_DEALER_KEEPS) ? 2 : 3;
        else next = (bits & MJ_RULE_ABORT_DEALER_KEEPS) ? 2 : 3;
        run_ &= ~MJ_RUN_LAST_WON;
        return Go(next);
    }
    case 1: {
        table->RevealUraDora(t);
        int32_t source = g_mjTurn.sourceSeat;
        // Runs from the seat after t round to t itself, so with several rons the first winner is
        // paid last and is the one for whom s == t holds.
        for (int i = 1; i <= 4; ++i) {
            int32_t s = (t + i) & 3;
            CqMjPlayer* o = ctx_.playersBySeat[s];
            if (!isWin(o)) continue;
            table->ClearDrawnMarks(s);
            MjWinRecord* rec = o->GetWinRecord(nullptr);
            score->PayWin(s, source, &rec->payA, rec->liable, s == t);
        }
        run_ |= MJ_RUN_LAST_WON;
        return Go(isWin(ctx_.playersBySeat[dealer]) ? 2 : 3);
    }
    case 2:
    case 3:
        // The win records have been used by now, so the hands may be wiped. The wall is set again
        // at the start of the next hand.
        table->Reset();
        for (CqMjPlayer* o : ctx_.playersBySeat)
            if (o) o->ResetHand();
        // Only a passing deal can run out of dealers; a kept deal goes on until it passes or
        // someone is bust.
        if (step_ == 3 && round->NextDealer() == -1) run_ |= MJ_RUN_GAME_OVER;
        return Go(4);
    case 4:
        if (!(run_ & MJ_RUN_GAME_OVER) && !score->IsBust()) {
            phase_ = MJ_PHASE_START_HAND;
        } else {
            phase_ = MJ_PHASE_END_GAME;
        }
        return Go(0);
    default:
        return -1;
    }
}

// ---- phase 4: end of game ----------------------------------------------------------------------

int32_t CqMjMatch::Phase4() {
    running_ = step_;
    switch (step_) {
    case 0:
        // Relies on the flag left by the last hand, which hand end sets for a win and clears for a
        // draw.
        Score()->SettleGame(run_ & MJ_RUN_LAST_WON);
        return Go(1);
    case 1:
        // With the flag gone, this Step returns 0, and so do later ones until Start or SetRunFlags
        // sets it again.
        run_ &= ~MJ_RUN_RUNNING;
        return Go(2);
    default:
        return -1;
    }
}
