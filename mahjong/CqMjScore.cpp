/*
 * Settles a win, a draw or the end of the game by moving points between the seats, their riichi
 * deposits and the two pools. PayWin with pools set and SettleGame pay the deposits out, while
 * SettleDraw carries them into riichiPool_ for a later winner. A nonzero deposit is also the sign
 * of a riichi for IsFourRiichiAbort and for the table's RevealUraDora, so the ura dora must be
 * turned up before a settlement clears it.
 */
#include "mahjong/CqMjScore.h"

#include "mahjong/CqMjGame.h"

void SplitPoints100(int32_t amount, int32_t* out, int32_t n) {
    if (n < 1 || !out) return;
    // Splitting 8000 three ways gives q = 2666, unit = 33 and k = 66 / 33 = 2, so the shares are
    // 2700, 2700 and 2600.
    int32_t q = amount / n;
    int32_t unit = 100 / n;
    int32_t k = unit ? (q % 100) / unit : 0;
    for (int32_t i = 0; i < n; i++) out[i] = (q / 100) * 100 + (i < k ? 100 : 0);
}

CqMjScore::CqMjScore(MjContext* context) : context_(context) { Reset(); }

CqMjScore::~CqMjScore() = default;

void CqMjScore::Reset() {
    honba_ = 0;
    riichiPool_ = 0;
    for (int i = 0; i < 4; i++) points_[i] = deposits_[i] = 0;
}

int32_t CqMjScore::WaremeSeat() const {
    int32_t pos = (context_ && context_->game && context_->game->Table()) ? context_->game->Table()->GetBreak() : 0;
    // Each side of the wall has 34 slots, and seats run against the slot order: a break at 40 is
    // on side 1 and gives seat 3.
    return (-(pos / 34)) & 3;
}

int32_t CqMjScore::Dealer() const {
    return (context_ && context_->game && context_->game->Round()) ? context_->game->Round()->GetDealer() : 0;
}

void CqMjScore::PayWin(int32_t w, int32_t p, int32_t* payments, int32_t liable, bool pools) {
    if (!payments || !context_) return;
    const MjRules& rules = context_->rules;
    w &= 3;
    p &= 3;
    if (MjPlayers(rules) == 2 && p == w) p = (p - 2) & 3;
    int32_t L = (liable >= 0 && liable <= 3) ? liable : -1;
    int32_t W = WaremeSeat();
    int32_t D = Dealer();
    bool wareme = rules.ruleBits & MJ_RULE_WAREME;
    if (wareme && w == W) {
        payments[0] *= 2;
        payments[1] *= 2;
    }
    int32_t A = payments[0], B = payments[1];
    // A zero B means one seat pays the whole win. The pool honba_ is held in points and charged
    // three times here, matching one charge per seat in the other branch: A = 7700 with honba_ =
    // 200 costs 8300.
    if (A != 0 && B == 0) {
        if (L < 0) {
            int32_t owe = (wareme && p == W) ? 2 * A : A;
            owe += 3 * honba_;
            points_[p] -= owe;
            points_[w] += owe;
        } else {
            int32_t a[2], h[2];
            SplitPoints100(A, a, 2);
            SplitPoints100(3 * honba_, h, 2);
            if (wareme && p == W) a[0] *= 2;
            if (wareme && L == W) a[1] *= 2;
            points_[p] -= a[0] + h[0];
            points_[L] -= a[1] + h[1];
            points_[w] += a[0] + a[1] + h[0] + h[1];
        }
    } else if (B != 0) {
        for (int32_t s = 0; s < 4; s++) {
            if (s == w) continue;
            // A liable seat pays every share, but the size of the share still follows s, so the
            // dealer's part stays A. The wareme doubling follows the seat that really pays.
            int32_t pays = L >= 0 ? L : s;
            int32_t amount = (A != 0 && s == D) ? A : B;
            if (wareme && pays == W) amount *= 2;
            amount += honba_;
            points_[pays] -= amount;
            points_[w] += amount;
        }
    }
    // Without pools the win is charged with honba_ but leaves it, the riichi pool and the deposits
    // in place, so a further win can still be settled against them.
    if (pools) {
        if (w == D) {
            if (rules.ruleBits & MJ_RULE_HONBA_STICK) {
                points_[w] -= 100;
                honba_ += 100;
            }
        } else {
            points_[D] += honba_;
            honba_ = 0;
        }
        points_[w] += riichiPool_;
        riichiPool_ = 0;
        for (int32_t& d : deposits_) {
            points_[w] += d;
            d = 0;
        }
    }
}

void CqMjScore::SettleDraw(const int32_t* t) {
    if (!t || !context_) return;
    const MjRules& rules = context_->rules;
    int32_t players = MjPlayers(rules), step = MjSeatStep(rules);
    int32_t n = 0;
    for (int32_t s = 0; s < 4; s += step)
        if (t[s] == 1) n++;
    // If nobody or everybody is tenpai nothing is paid, which also keeps both divisors above zero.
    // With notenPayment 3000 and one of four seats tenpai, that seat gains 3000 and the others
    // lose 1000 each.
    if (n != 0 && n != players) {
        for (int32_t s = 0; s < 4; s += step) {
            if (t[s] == 1)
                points_[s] += rules.notenPayment / n;
            else
                points_[s] -= rules.notenPayment / (players - n);
        }
    }
    int32_t D = Dealer();
    if (t[D] == 1) {
        if (rules.ruleBits & MJ_RULE_HONBA_STICK) {
            points_[D] -= 100;
            honba_ += 100;
        }
    } else {
        // The old pool goes back to the dealer before the next dealer's 100 enters; in the other
        // order that stick would be returned too.
        if (rules.ruleBits & MJ_RULE_HONBA_BACK) {
            points_[D] += honba_;
            honba_ = 0;
        }
        if (rules.ruleBits & MJ_RULE_HONBA_STICK) {
            int32_t next = (D + step) & 3;
            points_[next] -= 100;
            honba_ += 100;
        }
    }
    for (int32_t& d : deposits_) {
        riichiPool_ += d;
        d = 0;
    }
}

void CqMjScore::SettleGame(bool lastHandWon) {
    int32_t first = (context_ && context_->game && context_->game->Round()) ? context_->game->Round()->GetFirstDealer() : 0;
    int32_t best = 0, top = 0;
    for (int32_t i = 0; i < 4; i++) {
        int32_t s = (first + i) & 3;
        // The scan starts at the first dealer and needs a strictly higher score, so a tie goes to
        // the seat that comes first from there.
        if (points_[s] > best) {
            best = points_[s];
            top = s;
        }
    }
    points_[top] += honba_ + riichiPool_;
    honba_ = riichiPool_ = 0;
    for (int32_t& d : deposits_) {
        points_[top] += d;
        d = 0;
    }
    if (!lastHandWon) {
        points_[top] -= 100;
        points_[first & 3] += 100;
    }
}

bool CqMjScore::IsBust() const {
    if (!context_) return false;
    uint32_t bits = context_->rules.ruleBits;
    if (!(bits & (MJ_RULE_BUST_BELOW_0 | MJ_RULE_BUST_BELOW_1))) return false;
    // MJ_RULE_BUST_BELOW_1 decides when both bits are set, and a seat with exactly 0 points is
    // then bust.
    int32_t limit = (bits & MJ_RULE_BUST_BELOW_1) ? 1 : 0;
    for (int32_t s = 0; s < 4; s++)
        if (context_->seatToPlayer[s] >= 0 && points_[s] < limit) return true;
    return false;
}

bool CqMjScore::IsFourRiichiAbort() const {
    if (!context_ || !(context_->rules.abortRules & MJ_ABORT_FOUR_RIICHI)) return false;
    for (int32_t d : deposits_)
        if (d == 0) return false;
    return true;
}

void CqMjScore::GetScoreBlock(int32_t* out) const {
    for (int i = 0; i < 4; i++) out[i] = points_[i];
    for (int i = 0; i < 4; i++) out[4 + i] = deposits_[i];
    out[8] = honba_;
    out[9] = riichiPool_;
}

void CqMjScore::SetScoreBlock(const int32_t* in) {
    for (int i = 0; i < 4; i++) points_[i] = in[i];
    for (int i = 0; i < 4; i++) deposits_[i] = in[4 + i];
    honba_ = in[8];
    riichiPool_ = in[9];
}

int64_t CqMjScore::Total() const {
    int64_t t = int64_t(honba_) + riichiPool_;
    for (int i = 0; i < 4; i++) t += int64_t(points_[i]) + deposits_[i];
    return t;
}
