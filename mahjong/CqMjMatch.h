// The match: the game, the four players, the rules and the seating, run as a machine of phases
// and steps that pauses for the script to present what happened.
#pragma once
#include <cstdint>

#include "core/CqCriticalSection.h"
#include "mahjong/CqMjGame.h"
#include "mahjong/CqMjPlayer.h"
#include "mahjong/mjtypes.h"

// Run flags.
constexpr uint32_t MJ_RUN_RUNNING = 0x1;
constexpr uint32_t MJ_RUN_PAUSED = 0x2;
constexpr uint32_t MJ_RUN_LAST_WON = 0x4;
constexpr uint32_t MJ_RUN_GAME_OVER = 0x8;

// Phases.
constexpr int32_t MJ_PHASE_START_GAME = 0;
constexpr int32_t MJ_PHASE_START_HAND = 1;
constexpr int32_t MJ_PHASE_PLAY = 2;
constexpr int32_t MJ_PHASE_END_HAND = 3;
constexpr int32_t MJ_PHASE_END_GAME = 4;

// Pause mask bits.
constexpr uint32_t MJ_PAUSE_SEATING = 0x1;
constexpr uint32_t MJ_PAUSE_DEALER = 0x2;
constexpr uint32_t MJ_PAUSE_WALL = 0x10;
constexpr uint32_t MJ_PAUSE_DICE = 0x20;
constexpr uint32_t MJ_PAUSE_BREAK = 0x40;
constexpr uint32_t MJ_PAUSE_DEAL_BATCHES = 0x80;
constexpr uint32_t MJ_PAUSE_COMPACT = 0x10000;

// Mode bits.
constexpr uint32_t MJ_MODE_NETWORK = 0x1;
constexpr uint32_t MJ_MODE_HOST = 0x2;
constexpr uint32_t MJ_MODE_WAITING = 0x4;

constexpr int MJ_STATE_WORDS = 4;

class CqMjMatch;
// The network layer's copy of the match pointer; written only under CqMjMatch::Lock().
extern CqMjMatch* g_pMjMatch;

class CqMjMatch {
public:
    // mode 1: network host side, 2: network client, else local.
    explicit CqMjMatch(int32_t mode);
    virtual ~CqMjMatch();
    CqMjMatch(const CqMjMatch&) = delete;
    CqMjMatch& operator=(const CqMjMatch&) = delete;

    // The one lock of the match: Step, every command and the network's writes take it.
    static CqCriticalSection& Lock();

    void Clear();
    MjRules* GetRules(MjRules* destination);
    void SetRules(const MjRules* source);
    void SetPauseMask(uint32_t mask) { ctx_.pauseMask = mask; }
    // words by seat (a player number, negative for an empty seat), or null for the default.
    void SetSeating(const int32_t* words);
    void SetPlayerSettings(int32_t player, const MjPlayerSettings* settings);
    void ResetGame(int32_t ignored);
    void Start();
    // 1 while the match runs, 0 when it is not running.
    int32_t Step();
    int32_t* GetState(int32_t* destination);
    void SetState(const int32_t* source);

    uint32_t GetRunFlags() const { return run_; }
    void SetRunFlags(uint32_t v) { run_ = v; }
    MjContext* Context() { return &ctx_; }
    CqMjGame* Game() const { return game_; }
    CqMjPlayer* Player(int32_t n) const { return n >= 0 && n < 4 ? players_[n] : nullptr; }
    CqMjPlayer* PlayerAtSeat(int32_t seat) const { return seat >= 0 && seat < 4 ? ctx_.playersBySeat[seat] : nullptr; }

private:
    int32_t Phase0();
    int32_t Phase1();
    int32_t Phase2();
    int32_t Phase3();
    int32_t Phase4();
    // Step 16 and step 4: the rons on a discard or an added kan; the next step, or -1 for none.
    int32_t ResolveRons(int32_t t);
    void DealTile(int32_t seat, MjTile tile);
    void DealOne(int32_t seat) { DealTile(seat, Table()->Draw(-1)); }
    void Compact(int32_t seat);
    void DrawReplacementTo(int32_t seat, CqMjPlayer* p);
    void MaybeCompact(int32_t seat);
    int32_t SeatStep() const { return MjSeatStep(ctx_.rules); }
    int32_t Players() const { return MjPlayers(ctx_.rules); }
    CqMjTable* Table() const { return game_->Table(); }
    CqMjScore* Score() const { return game_->Score(); }
    CqMjRound* Round() const { return game_->Round(); }
    bool Ready() const;
    int32_t ActionAt(int32_t seat) const;
    int32_t Go(int32_t next) {
        step_ = next;
        return -1;
    }

    CqMjGame* game_;
    CqMjPlayer* players_[4];
    uint32_t run_;
    int32_t phase_;
    int32_t step_;
    int32_t running_;
    int32_t seatWord_;
    MjContext ctx_;
};
