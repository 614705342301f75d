/*
 * Moves the turn and the deal around the four seats by MjSeatStep, or by 1 without a context, with
 * & 3 wrapping the seat.
 */
#include "mahjong/CqMjRound.h"

CqMjRound::CqMjRound(MjContext* context) : context_(context) { Reset(); }

CqMjRound::~CqMjRound() = default;

void CqMjRound::Reset() { windRound_ = firstDealer_ = dealer_ = turn_ = 0; }

// The counter moves even when the result is false.
bool CqMjRound::NextWindRound() {
    windRound_++;
    return windRound_ < (context_ ? MjWindRounds(context_->rules) : 1);
}

// With step 1 and first dealer 2 the deal goes 2, 3, 0, 1; the next call returns to 2 and advances
// the wind round.
int32_t CqMjRound::NextDealer() {
    int32_t step = context_ ? MjSeatStep(context_->rules) : 1;
    dealer_ = (dealer_ + step) & 3;
    if (dealer_ != firstDealer_) return 0;
    return NextWindRound() ? 1 : -1;
}

bool CqMjRound::NextTurn() {
    int32_t step = context_ ? MjSeatStep(context_->rules) : 1;
    turn_ = (turn_ + step) & 3;
    return turn_ == dealer_;
}

int32_t CqMjRound::SeatAfter(int32_t seat) const {
    int32_t step = context_ ? MjSeatStep(context_->rules) : 1;
    return ((seat < 0 ? turn_ : seat) + step) & 3;
}

void CqMjRound::GetDealersBlock(int32_t* out) const {
    out[0] = firstDealer_;
    out[1] = windRound_;
    out[2] = dealer_;
}

void CqMjRound::SetDealersBlock(const int32_t* in) {
    firstDealer_ = in[0] & 3;
    windRound_ = in[1] & 3;
    dealer_ = in[2] & 3;
}
