// One player of a match: settings, offers, waits, hand analysis, yaku, fu and points.
#pragma once
#include <cstdint>

#include "mahjong/mjtypes.h"

class CqMjTable;
class CqMjScore;
class CqMjRound;

extern MjTurnContext g_mjTurn;

// Per-kind summary of one decomposition, the input of the yaku and fu tests.
struct MjSetSummary {
    int32_t counts[MJ_KINDS];
    int32_t runStarts[MJ_KINDS];
    uint8_t tripletFlags[MJ_KINDS];  // 0x1 open triplet, 0x2 concealed, 0x4 open kan, 0x8 closed kan
    int32_t openSets;
    int32_t pairs, runs, triplets, kans;
    uint32_t handFlags;              // bits 0-3 suits present (0x8 honours); 0x10 a set without
                                     // terminal or honour; 0x20 a set with one
    int32_t dealer, ownSeat, roundWind, seatWind;
    MjTile tile;
    int32_t sourceSeat;
};

constexpr uint32_t MJ_HAND_HAS_SIMPLE_SET = 0x10;
constexpr uint32_t MJ_HAND_HAS_OUTSIDE_SET = 0x20;
constexpr int MJ_MAX_DECOMPOSITIONS = 16;

class CqMjPlayer {
public:
    explicit CqMjPlayer(MjContext* context);
    virtual ~CqMjPlayer();
    CqMjPlayer(const CqMjPlayer&) = delete;
    CqMjPlayer& operator=(const CqMjPlayer&) = delete;

    void Init();
    void ResetHand();
    MjPlayerSettings* GetSettings(MjPlayerSettings* destination);
    void SetSettings(const MjPlayerSettings* source);
    bool IsCpu() const { return settings_.flags & MJ_SETTINGS_CPU; }
    // -1 keeps the current source seat or tile.
    void SetTurnContext(int32_t source, int32_t tile);
    // null/0: the own 16 concealed slots.
    int32_t CompactHand(MjTile* list, int32_t n);
    int32_t SortHand(MjTile* list, int32_t n, bool compactFirst);
    int32_t GetSeat() const;

    uint32_t BuildOffers(int32_t situation);
    bool CanTsumo();
    bool CanRon();
    bool IsFuriten() const;
    bool IsOneSidedWin(bool ron);
    bool FindRiichiDiscards();
    bool FindClosedKans();
    bool FindAddedKans();
    bool FindChis();
    bool KanKeepsWaits(int32_t kind);
    bool CanNineTerminals() const;
    bool CanCall() const;
    bool CanOpenKan() const;
    bool CanPon() const;
    MjTile* GetRiichiCandidates(MjTile* destination);
    uint32_t* GetKanOptions(uint32_t* destination);
    uint32_t* GetChiOptions(uint32_t* destination);
    int32_t* GetWaits(int32_t* destination);
    bool UpdateWaits(int32_t* destination);
    // The entry at a parameter from a script or a peer; 0 outside the list.
    uint32_t KanOptionAt(int32_t index) const;
    uint32_t ChiOptionAt(int32_t index) const;
    MjTile RiichiCandidateAt(int32_t index) const;

    // Hand analysis (the lists hold tile words; only their kinds count).
    static int32_t Decompose(const MjTile* list, int32_t n, MjWinRecord* records, int32_t* count, bool relaxed);
    static int32_t FillMelds(const MjTile* melds, MjWinRecord* record);
    bool FindWaits(const MjTile* list, int32_t n, int32_t* waits);
    void SummarizeSets(const MjWinRecord& record, MjSetSummary* summary) const;
    bool EvaluateYaku(MjWinRecord* record);
    bool BestDecomposition(const MjTile* list, const MjTile* melds, MjWinRecord* record);
    void CalcFu(MjWinRecord* record);
    void CalcPoints(MjWinRecord* record);
    static void SortYaku(MjWinRecord* record);
    void FindLiableSeat(MjWinRecord* record);
    void FinalizeWin();
    bool CheckExhaustiveDraw();
    void SetResultKindAll(int32_t kind);
    MjWinRecord* GetWinRecord(MjWinRecord* destination);
    void SetWinRecord(const MjWinRecord* source);

    // Computer decisions; they keep one offered action or pick the discard.
    void CpuPickAction(int32_t situation);
    void CpuDiscard();

    uint32_t GetAction() const { return action_; }
    void SetAction(uint32_t v) { action_ = v; }
    int32_t GetParam() const { return param_; }
    void SetParam(int32_t v) { param_ = v; }
    int32_t GetScriptWord() const { return scriptWord_; }
    void SetScriptWord(int32_t v) { scriptWord_ = v; }
    // The 158-word player block: settings, riichi candidates, kan options, chi options, waits,
    // action, parameter, win record, script word.
    void GetPlayerBlock(uint32_t* destination) const;
    void SetPlayerBlock(const uint32_t* source);
    MjContext* Context() const { return context_; }

private:
    CqMjTable* Table() const;
    CqMjScore* Score() const;
    CqMjRound* Round() const;
    int32_t Deposit() const;
    bool CanWin(const MjTile* list, bool ron);
    bool Evaluate(MjWinRecord* record, const MjRules& rules);
    bool Best(const MjTile* list, const MjTile* melds, MjWinRecord* record, const MjRules& rules);
    bool NoInterruption(int32_t below, int32_t above) const;
    bool PassedWait(int32_t after, int32_t before) const;

    MjPlayerSettings settings_;
    MjTile riichiCandidates_[16];
    uint32_t kanOptions_[4];
    uint32_t chiOptions_[4];
    int32_t waits_[16];
    uint32_t action_;
    int32_t param_;
    MjWinRecord win_;
    int32_t scriptWord_;
    MjContext* context_;
};
