// A whole East-round game between four computer players, stepped as a script steps it.
#include <benchmark/benchmark.h>

#include <cstring>

#include "mahjong/CqMjMatch.h"
#include "mahjong/mjcpu.h"
#include "platform/win32/crt.h"

namespace {

// Plays complete games between four computer players with identical settings and reports both the
// time per game and the hands finished per second. Rules and Cpu build zeroed structures and fill
// in what the match needs. Every iteration creates a match, applies both, seeds the generator and
// then steps until Step returns zero, so set-up is part of the measured time.
MjRules Rules() {
    MjRules r;
    std::memset(&r, 0, sizeof r);
    r.players = 4;
    r.windRounds = 1;
    for (int32_t& p : r.startPoints) p = 25000;
    r.notenPayment = 3000;
    r.deadWall = 14;
    for (uint32_t& m : r.yakuMask) m = 0xffffffffu;
    r.abortRules = MJ_ABORT_FOUR_WINDS | MJ_ABORT_NINE_TERMINALS | MJ_ABORT_FOUR_KANS | MJ_ABORT_FOUR_RIICHI;
    r.ruleBits = MJ_RULE_OPEN_TANYAO | MJ_RULE_ONE_SIDED_OK | MJ_RULE_URA_DORA | MJ_RULE_KAN_DORA;
    return r;
}

MjPlayerSettings Cpu(int32_t stack) {
    MjPlayerSettings s;
    std::memset(&s, 0, sizeof s);
    s.flags = MJ_SETTINGS_CPU | MJ_CPU_READ_SUJI | MJ_CPU_READ_EARLY | MJ_CPU_READ_LATE;
    for (int b = MJ_CPU_CHANCE_PON; b <= MJ_CPU_CHANCE_NINE; ++b) MjSetSettingsByte(&s, b, 80);
    // Each row of weights adds up to 100.
    const uint8_t forms[6] = {40, 5, 10, 30, 15, 0}, elements[6] = {40, 25, 10, 15, 10, 0};
    for (int i = 0; i < 6; ++i) {
        MjSetSettingsByte(&s, MJ_CPU_FORM_WEIGHTS + i, forms[i]);
        MjSetSettingsByte(&s, MJ_CPU_ELEMENT_WEIGHTS + i, elements[i]);
    }
    MjSetSettingsByte(&s, MJ_CPU_FORM_KEEP, 50);
    MjSetSettingsByte(&s, MJ_CPU_ELEMENT_KEEP, 50);
    MjSetSettingsByte(&s, MJ_STACK_CHANCE, uint8_t(stack));
    MjSetSettingsByte(&s, MJ_STACK_CLASS, 4);
    MjSetSettingsByte(&s, MJ_STACK_FREE, 6);
    return s;
}

// Arg: the chance in percent that a starting hand is stacked.
void BM_ComputerGame(benchmark::State& state) {
    int64_t hands = 0;
    // Starts at 1 on every call, so both stacking chances play through the same sequence of seeds.
    uint32_t seed = 1;
    for (auto _ : state) {
        CqMjMatch m(0);
        MjRules r = Rules();
        m.SetRules(&r);
        MjPlayerSettings s = Cpu(int32_t(state.range(0)));
        for (int n = 0; n < 4; ++n) m.SetPlayerSettings(n, &s);
        crt::srand(seed++);
        m.Start();
        for (;;) {
            // The pause flag is cleared before each step, so a pause set during play does not hold
            // up the game.
            m.SetRunFlags(m.GetRunFlags() & ~MJ_RUN_PAUSED);
            if (!m.Step()) break;
            const int32_t* st = m.GetState(nullptr);
            // Testing the second state word as well as the phase counts a hand at one point of its
            // ending, not at each step of that phase.
            if (st[0] == MJ_PHASE_END_HAND && st[1] == 4) ++hands;
        }
        benchmark::DoNotOptimize(m.Game()->Score()->Total());
    }
    state.counters["hands"] = benchmark::Counter(double(hands), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ComputerGame)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
