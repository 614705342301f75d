// Per-frame costs of the animation helpers: a tween step and a curve evaluation.
#include <benchmark/benchmark.h>

#include "core/CqCurve.h"
#include "core/CqTween.h"

static void BM_TweenStep(benchmark::State& state) {
    const int32_t channels = static_cast<int32_t>(state.range(0));
    CqTween t(channels);
    // Room for 32 channels, the largest Arg below. A larger Arg needs larger arrays.
    float from[32] = {}, to[32];
    for (float& v : to) v = 100.0f;
    for (auto _ : state) {
        // Starts the tween again when Step reports no further movement, so that the loop keeps
        // timing steps in progress.
        if (!t.Step()) t.Set(from, to, 1000, TWEEN_CUBIC_IN_OUT);
        benchmark::DoNotOptimize(t.Get(nullptr));
    }
}
BENCHMARK(BM_TweenStep)->Arg(4)->Arg(32);

static void BM_CurveEvaluate(benchmark::State& state) {
    const int32_t shape = static_cast<int32_t>(state.range(0));
    CqCurve c;
    CqCurveData* d = c.Create(16);
    for (int32_t i = 0; i < 16; ++i) {
        d->keys[i].time = 10.0f * i;
        d->keys[i].value = static_cast<float>((i * 7) % 5);
        d->keys[i].shape = shape;
        d->keys[i].p0 = -3.0f;
        d->keys[i].p2 = 3.0f;
    }
    d->post = CURVE_REPEAT;
    float t = 0.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.Evaluate(t));
        t += 0.37f;
        // The keys end at time 150, so the sweep to 400 also times the repeat past the last key.
        // Wrapping keeps t small enough for the 0.37 step to stay accurate.
        if (t > 400.0f) t = 0.0f;
    }
}
BENCHMARK(BM_CurveEvaluate)->Arg(CURVE_TCB)->Arg(CURVE_BEZIER2D);

BENCHMARK_MAIN();
