// A match on the usual rules with helpers to seat computer players and drive the phases.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "mahjong/CqMjMatch.h"
#include "mahjong/mjcpu.h"
#include "platform/win32/crt.h"

namespace pavo::test {

// The structure is zeroed first, so a rule not set here is off; double and triple ron are among
// those that a test must add. All four seats get start points even with two players, which is why
// totals come to 100000 in both cases.
inline MjRules UsualRules(int players = 4) {
    MjRules r;
    std::memset(&r, 0, sizeof r);
    r.players = uint32_t(players);
    r.windRounds = 1;
    for (int s = 0; s < 4; ++s) r.startPoints[s] = 25000;
    r.notenPayment = 3000;
    r.deadWall = 14;
    for (auto& m : r.yakuMask) m = 0xffffffffu;
    r.abortRules = MJ_ABORT_FOUR_WINDS | MJ_ABORT_NINE_TERMINALS | MJ_ABORT_FOUR_KANS | MJ_ABORT_FOUR_RIICHI;
    r.ruleBits = MJ_RULE_OPEN_TANYAO | MJ_RULE_ONE_SIDED_OK | MJ_RULE_URA_DORA | MJ_RULE_KAN_DORA |
                 MJ_RULE_HONBA_STICK | MJ_RULE_BUST_BELOW_0;
    return r;
}

// A computer player that calls, wins and declares at the given chance.
inline MjPlayerSettings CpuSettings(uint8_t chance = 100) {
    MjPlayerSettings s;
    std::memset(&s, 0, sizeof s);
    s.flags = MJ_SETTINGS_CPU | MJ_CPU_READ_SUJI | MJ_CPU_READ_EARLY;
    for (int b = MJ_CPU_CHANCE_PON; b <= MJ_CPU_CHANCE_NINE; ++b) MjSetSettingsByte(&s, b, chance);
    for (int b = 0; b < 4; ++b) MjSetSettingsByte(&s, MJ_CPU_ATTITUDE + b, 0);
    MjSetSettingsByte(&s, MJ_CPU_FORM_KEEP, 50);
    const uint8_t forms[6] = {40, 5, 10, 30, 15, 0};
    const uint8_t elements[6] = {40, 25, 10, 15, 10, 0};
    for (int i = 0; i < 6; ++i) {
        MjSetSettingsByte(&s, MJ_CPU_FORM_WEIGHTS + i, forms[i]);
        MjSetSettingsByte(&s, MJ_CPU_ELEMENT_WEIGHTS + i, elements[i]);
    }
    MjSetSettingsByte(&s, MJ_CPU_ELEMENT_KEEP, 50);
    return s;
}

class MatchTest : public ::testing::Test {
protected:
    // The seed is set before any test calls Start, so that seating, dice and wall repeat from run
    // to run.
    explicit MatchTest(int players = 4) : m_(0) {
        crt::srand(12345);
        MjRules r = UsualRules(players);
        m_.SetRules(&r);
    }

    void AllCpu(uint8_t chance = 100) {
        MjPlayerSettings s = CpuSettings(chance);
        for (int n = 0; n < 4; ++n) m_.SetPlayerSettings(n, &s);
    }
    // Only the pause bit is cleared; the other run flags keep their values.
    void Resume() { m_.SetRunFlags(m_.GetRunFlags() & ~MJ_RUN_PAUSED); }
    // Step after resuming; answers Step's value.
    int32_t Next() {
        Resume();
        return m_.Step();
    }
    int32_t Phase() { return m_.GetState(nullptr)[0]; }
    int32_t StepNo() { return m_.GetState(nullptr)[1]; }
    // Makes a step pending without running it. Whatever the skipped steps would have prepared,
    // such as wall, break or turn, has to be set by the test.
    void Goto(int32_t phase, int32_t step, int32_t seatWord = 0) {
        int32_t s[4] = {phase, step, 0, seatWord};
        m_.SetState(s);
    }
    int32_t Concealed(int32_t seat) {
        int32_t n = 0;
        for (MjTile t : m_.Game()->Table()->HandBlock(seat)->concealed) n += t != 0;
        return n;
    }
    // Runs until the start of play (phase 2 step 7 pending).
    void DealHand() {
        m_.Start();
        for (int i = 0; i < 1000 && !(Phase() == MJ_PHASE_PLAY); ++i) Next();
    }
    // Runs the whole game; answers the number of hands played.
    int32_t PlayGame(int32_t maxSteps = 200000) {
        m_.Start();
        int32_t hands = 0;
        // The limit keeps a game that never ends from hanging the test. A hand is counted when
        // step 4 of its end phase becomes pending.
        for (int i = 0; i < maxSteps; ++i) {
            if (!Next()) break;
            if (Phase() == MJ_PHASE_END_HAND && StepNo() == 4) ++hands;
        }
        return hands;
    }
    int64_t TotalPoints() { return m_.Game()->Score()->Total(); }

    CqMjMatch m_;
};

}  // namespace pavo::test
