// The two dice.
#pragma once
#include <cstdint>

#include "mahjong/mjtypes.h"

class CqMjDice {
public:
    explicit CqMjDice(MjContext* context);
    virtual ~CqMjDice();
    CqMjDice(const CqMjDice&) = delete;
    CqMjDice& operator=(const CqMjDice&) = delete;

    void Reset();
    // Points at the two values; copies them out first when given a destination.
    int32_t* Get(int32_t* destination);
    // Null rolls both; a source is copied and every value outside 1..6 is rolled.
    void Roll(const int32_t* source);

private:
    int32_t dice_[2];
    MjContext* context_;
};
