// Wind round, first dealer, dealer and turn seat.
#pragma once
#include <cstdint>

#include "mahjong/mjtypes.h"

class CqMjRound {
public:
    explicit CqMjRound(MjContext* context);
    virtual ~CqMjRound();
    CqMjRound(const CqMjRound&) = delete;
    CqMjRound& operator=(const CqMjRound&) = delete;

    void Reset();
    bool NextWindRound();
    // 0, 1 when a new wind round begins, -1 when the game is over.
    int32_t NextDealer();
    // True when the turn seat is now the dealer.
    bool NextTurn();
    int32_t SeatAfter(int32_t seat) const;

    int32_t GetWindRound() const { return windRound_; }
    void SetWindRound(int32_t v) { windRound_ = v; }
    int32_t GetFirstDealer() const { return firstDealer_; }
    void SetFirstDealer(int32_t v) { firstDealer_ = v & 3; }
    int32_t GetDealer() const { return dealer_; }
    void SetDealer(int32_t v) { dealer_ = v & 3; }
    int32_t GetTurn() const { return turn_; }
    void SetTurn(int32_t v) { turn_ = v & 3; }
    // 49 + wind-round counter, kept on the four winds.
    int32_t RoundWindKind() const { return MJ_EAST + (windRound_ & 3); }
    // The 3-word dealers block: first dealer, wind-round counter, dealer; loading masks each
    // to 0..3.
    void GetDealersBlock(int32_t* destination) const;
    void SetDealersBlock(const int32_t* source);

private:
    int32_t windRound_;
    int32_t firstDealer_;
    int32_t dealer_;
    int32_t turn_;
    MjContext* context_;
};
