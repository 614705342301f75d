/*
 * Holds two dice values, 0 until rolled; Get hands out the storage itself, so a caller can write
 * values that Roll would not accept.
 */
#include "mahjong/CqMjDice.h"

#include "platform/win32/crt.h"

CqMjDice::CqMjDice(MjContext* context) : context_(context) { Reset(); }

CqMjDice::~CqMjDice() = default;

void CqMjDice::Reset() { dice_[0] = dice_[1] = 0; }

int32_t* CqMjDice::Get(int32_t* destination) {
    if (destination) {
        destination[0] = dice_[0];
        destination[1] = dice_[1];
    }
    return dice_;
}

void CqMjDice::Roll(const int32_t* source) {
    for (int i = 0; i < 2; i++) {
        int32_t v = source ? source[i] : 0;
        // A source of {4, 9} keeps the 4 and rolls the second die.
        dice_[i] = (v >= 1 && v <= 6) ? v : crt::rand() % 6 + 1;
    }
}
