// One game: owns the table, the score, the dice and the round.
#pragma once

#include "mahjong/CqMjDice.h"
#include "mahjong/CqMjRound.h"
#include "mahjong/CqMjScore.h"
#include "mahjong/CqMjTable.h"

class CqMjGame {
public:
    CqMjGame();
    virtual ~CqMjGame();
    CqMjGame(const CqMjGame&) = delete;
    CqMjGame& operator=(const CqMjGame&) = delete;

    // Makes the four objects afresh; a failed allocation leaves that pointer null.
    void Create(MjContext* context);
    void Release();

    CqMjTable* Table() const { return table_; }
    CqMjScore* Score() const { return score_; }
    CqMjDice* Dice() const { return dice_; }
    CqMjRound* Round() const { return round_; }

private:
    CqMjTable* table_;
    CqMjScore* score_;
    CqMjDice* dice_;
    CqMjRound* round_;
};
