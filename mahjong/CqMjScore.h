// Points, riichi deposits and the two pools, and their settlement.
#pragma once
#include <cstdint>

#include "mahjong/mjtypes.h"

// Splits amount into n shares of whole hundreds: q = amount / n, each share (q / 100) * 100,
// and the first (q mod 100) / (100 / n) shares get 100 more.
void SplitPoints100(int32_t amount, int32_t* out, int32_t n);

class CqMjScore {
public:
    explicit CqMjScore(MjContext* context);
    virtual ~CqMjScore();
    CqMjScore(const CqMjScore&) = delete;
    CqMjScore& operator=(const CqMjScore&) = delete;

    void Reset();
    // payments points at the winner's payments A and B (wareme doubles them in place).
    void PayWin(int32_t winner, int32_t payer, int32_t* payments, int32_t liable, bool pools);
    void SettleDraw(const int32_t* tenpai);
    void SettleGame(bool lastHandWon);
    bool IsBust() const;
    bool IsFourRiichiAbort() const;

    int32_t GetHonba() const { return honba_; }
    void SetHonba(int32_t v) { honba_ = v; }
    int32_t GetRiichiPool() const { return riichiPool_; }
    void SetRiichiPool(int32_t v) { riichiPool_ = v; }
    int32_t GetPoints(int32_t seat) const { return points_[seat & 3]; }
    void SetPoints(int32_t seat, int32_t v) { points_[seat & 3] = v; }
    int32_t GetDeposit(int32_t seat) const { return deposits_[seat & 3]; }
    void SetDeposit(int32_t seat, int32_t v) { deposits_[seat & 3] = v; }
    // The 10-word score block: points of seats 0 to 3, deposits of seats 0 to 3, honba pool,
    // riichi pool (the object keeps the pools first).
    void GetScoreBlock(int32_t* destination) const;
    void SetScoreBlock(const int32_t* source);
    // Every point on the table: points, deposits and both pools.
    int64_t Total() const;

private:
    int32_t WaremeSeat() const;
    int32_t Dealer() const;

    int32_t honba_;
    int32_t riichiPool_;
    int32_t points_[4];
    int32_t deposits_[4];
    MjContext* context_;
};
