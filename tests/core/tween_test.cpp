#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/CqTween.h"
#include "core/values.h"

namespace {

// Values of channel 0 after each Step of a run from 0 to `to` over T steps.
std::vector<float> RunValues(uint32_t mode, int32_t T, float to) {
    CqTween t(1);
    const float from = 0.0f;
    t.Set(&from, &to, T, mode);
    std::vector<float> out;
    for (int32_t s = 1; s <= T; ++s) {
        bool more = t.Step();
        EXPECT_EQ(more, s < T) << "mode " << mode << " step " << s;
        out.push_back(t.Get(nullptr)[0]);
    }
    return out;
}

TEST(Tween, EasingModesTable) {
    struct Case {
        uint32_t mode;
        int32_t steps;
        float to;
        std::vector<float> values;
    };
    const Case cases[] = {
        {TWEEN_LINEAR, 4, 10, {2.5f, 5, 7.5f, 10}},
        {TWEEN_LINEAR, 5, 125, {25, 50, 75, 100, 125}},
        {TWEEN_CUBIC_IN, 4, 64, {1, 8, 27, 64}},
        {TWEEN_CUBIC_IN, 5, 125, {1, 8, 27, 64, 125}},
        {TWEEN_CUBIC_OUT, 4, 64, {37, 56, 63, 64}},
        {TWEEN_CUBIC_OUT, 5, 125, {61, 98, 117, 124, 125}},
        {TWEEN_CUBIC_IN_OUT, 4, 64, {4, 32, 60, 64}},
        // Odd length: steps 1 and 2 (<= 5/2) take the first half.
        {TWEEN_CUBIC_IN_OUT, 5, 125, {4, 32, 93, 121, 125}},
        // At s = T/2 the value is exactly half way.
        {TWEEN_CUBIC_OUT_IN, 4, 64, {28, 32, 36, 64}},
        {TWEEN_CUBIC_OUT_IN, 5, 125, {58.5f, 62.5f, 66.5f, 94.5f, 125}},
        // Unknown easing: holds the start until the last step.
        {7, 4, 10, {0, 0, 0, 10}},
        // The owner's high bits are ignored.
        {0x10000 | TWEEN_CUBIC_IN, 4, 64, {1, 8, 27, 64}},
        // One step sets the end at once.
        {TWEEN_CUBIC_OUT, 1, 3, {3}},
    };
    for (const Case& c : cases) {
        std::vector<float> got = RunValues(c.mode, c.steps, c.to);
        ASSERT_EQ(got.size(), c.values.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.values[i]) << "mode " << c.mode << " T " << c.steps << " step " << i + 1;
    }
}

TEST(Tween, EndlessModeAddsIncrement) {
    CqTween t(2);
    const float from[2] = {0, 10};
    const float inc[2] = {2, -1};
    t.Set(from, inc, TWEEN_ENDLESS, TWEEN_CUBIC_IN);  // easing plays no part
    for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(t.Step());
        EXPECT_FLOAT_EQ(t.Get(nullptr)[0], 2.0f * i);
        EXPECT_FLOAT_EQ(t.Get(nullptr)[1], 10.0f - i);
    }
    float peek[2] = {100, 100};
    t.Peek(peek);  // adds to what is in out
    EXPECT_FLOAT_EQ(peek[0], 102);
    EXPECT_FLOAT_EQ(peek[1], 99);
    EXPECT_EQ(t.GetStep(), 5);
}

TEST(Tween, SetWithMissingArraysAndRefusedRuns) {
    CqTween t(3);
    const float a[3] = {1, 2, 3};
    const float b[3] = {4, 5, 6};
    t.Set(a, b, 1, 0);
    EXPECT_FALSE(t.Step());

    // Both null: holds the current values for 9 steps, false on the 10th.
    t.Set(nullptr, nullptr, 10, 0);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(t.Step(), i < 10);
        EXPECT_EQ(std::memcmp(t.Get(nullptr), b, sizeof b), 0);
    }
    // Null from starts where the tween stands.
    t.Set(nullptr, a, 3, 0);
    t.Step();
    EXPECT_FLOAT_EQ(t.Get(nullptr)[0], 3.0f);

    // Fewer than 1 step changes nothing.
    float before[3];
    t.Get(before);
    int32_t steps = t.GetSteps(), step = t.GetStep();
    t.Set(b, b, 0, 2);
    t.Set(b, b, -5, 2);
    float after[3];
    t.Get(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(t.GetSteps(), steps);
    EXPECT_EQ(t.GetStep(), step);
    EXPECT_EQ(t.GetMode(), 0u);

    // Arguments that point into the tween itself.
    t.Set(t.Get(nullptr), t.Get(nullptr), 2, 0);
    EXPECT_TRUE(t.Step());
}

TEST(Tween, StepMaskAndPeek) {
    CqTween t(3);
    const float from[3] = {0, 5, 0};
    const float to[3] = {4, 5, 1};
    t.Set(from, to, 4, TWEEN_LINEAR);
    float next[3];
    t.Peek(next);
    EXPECT_FLOAT_EQ(next[0], 1.0f);
    EXPECT_EQ(t.GetStep(), 0);
    uint32_t mask = 0xffffffff;
    EXPECT_TRUE(t.StepMask(&mask));
    EXPECT_EQ(mask, 0b101u);
    EXPECT_FLOAT_EQ(t.Get(nullptr)[0], next[0]);
    t.Step();
    t.Step();
    t.Peek(next);  // the next step is the last: the end values
    EXPECT_FLOAT_EQ(next[2], 1.0f);
    EXPECT_FALSE(t.StepMask(&mask));
    EXPECT_EQ(mask, 0b101u);
    EXPECT_FALSE(t.StepMask(&mask));
    EXPECT_EQ(mask, 0u);
    EXPECT_GE(t.GetStep(), t.GetSteps());
    t.Peek(nullptr);
}

TEST(Tween, ChannelCountsClampAndReinitialise) {
    struct Case {
        int32_t asked, tween, tween16;
    };
    for (Case c : {Case{40, 32, 16}, Case{0, 1, 1}, Case{-3, 1, 1}, Case{9, 9, 9}, Case{17, 17, 16}}) {
        CqTween t(c.asked);
        CqTween16 t16(c.asked);
        EXPECT_EQ(t.GetChannels(), c.tween) << c.asked;
        EXPECT_EQ(t16.GetChannels(), c.tween16) << c.asked;
    }
    // A second Initialize releases the first storage (the leak checker watches) and starts idle.
    CqTween16 t16(2);
    const float v[16] = {1, 2};
    t16.Set(v, v, 3, 1);
    t16.Initialize(12);
    EXPECT_EQ(t16.GetChannels(), 12);
    EXPECT_EQ(t16.GetSteps(), 0);
    EXPECT_EQ(t16.GetMode(), 0u);
    EXPECT_FLOAT_EQ(t16.Get(nullptr)[11], 0.0f);
    CqTween t;
    EXPECT_EQ(t.Get(nullptr), nullptr);
    t.Step();  // an uninitialised tween is harmless
    t.Initialize(4);
    t.Initialize(30);
    EXPECT_EQ(t.GetChannels(), 30);
    t.Release();
    EXPECT_EQ(t.Get(nullptr), nullptr);
}

// Long runs: no 32-bit overflow in s^3, every mode monotone and exactly on the target.
TEST(Tween, LongRunsStayMonotoneAndEndOnTarget) {
    for (uint32_t mode = 0; mode <= 4; ++mode) {
        for (int32_t T : {1291, 5000, 100001}) {
            CqTween t(1);
            const float from = -3.0f, to = 1000.0f;
            t.Set(&from, &to, T, mode);
            float last = from;
            bool more = true;
            int32_t s = 0;
            while (more) {
                more = t.Step();
                ++s;
                float v = t.Get(nullptr)[0];
                ASSERT_GE(v, last) << "mode " << mode << " T " << T << " s " << s;
                ASSERT_LE(v, to);
                last = v;
            }
            EXPECT_EQ(s, T);
            EXPECT_EQ(t.Get(nullptr)[0], to) << "mode " << mode << " T " << T;
        }
    }
}

// Lets a test put the step counter near its limit.
struct ProbeTween : CqTween {
    using CqTween::CqTween;
    void SetStepCount(int32_t s) { step_ = s; }
};

TEST(Tween, StepCounterSaturates) {
    ProbeTween t(1);
    const float from = 0.0f, inc = 1.0f;
    t.Set(&from, &inc, TWEEN_ENDLESS, 0);
    t.SetStepCount(INT_MAX - 2);
    EXPECT_TRUE(t.Step());
    EXPECT_EQ(t.GetStep(), INT_MAX - 1);
    float peek = 0;
    t.Peek(&peek);  // the next step is the end
    EXPECT_FLOAT_EQ(peek, inc);
    EXPECT_FALSE(t.Step());
    EXPECT_FALSE(t.Step());
    EXPECT_EQ(t.GetStep(), INT_MAX);
    EXPECT_FLOAT_EQ(t.Get(nullptr)[0], inc);
}

TEST(TweenArray, SetAllReadsElementsAtStride) {
    struct Case {
        int32_t channels, stride;
    };
    for (Case c : {Case{3, 4}, Case{5, 8}, Case{9, 16}, Case{17, 32}}) {
        EXPECT_EQ(CqTweenArray::Stride(c.channels), c.stride);
    }
    CqTweenArray a;
    std::vector<float> from(48, 0.0f), to(48, 0.0f);
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 9; ++i) to[k * 16 + i] = static_cast<float>(100 * k + i);
    }
    ASSERT_TRUE(a.SetAll(from.data(), to.data(), 9, 3, 2, TWEEN_LINEAR));
    EXPECT_EQ(a.GetCount(), 3);
    for (int k = 0; k < 3; ++k) {
        CqTween* t = a.Get(k);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->GetChannels(), 9);
        t->Step();
        EXPECT_FLOAT_EQ(t->Get(nullptr)[8], (100 * k + 8) / 2.0f);
        t->Step();
        EXPECT_FLOAT_EQ(t->Get(nullptr)[1], 100.0f * k + 1);
    }
    EXPECT_EQ(a.Get(3), nullptr);
    EXPECT_EQ(a.Get(-1), nullptr);

    // Null to: every element holds its from values.
    ASSERT_TRUE(a.SetAll(to.data(), nullptr, 9, 3, 1, 0));
    a.Get(2)->Step();
    EXPECT_FLOAT_EQ(a.Get(2)->Get(nullptr)[3], 203.0f);
    // Both null: refused, nothing changes.
    EXPECT_FALSE(a.SetAll(nullptr, nullptr, 9, 3, 5, 0));
    EXPECT_EQ(a.Get(0)->GetSteps(), 1);
}

TEST(TweenArray, FailuresLeaveNoElements) {
    CqTweenArray a;
    const float v[4] = {};
    struct Case {
        int32_t channels, count;
    };
    for (Case c : {Case{4, 0}, Case{0, 3}, Case{33, 3}, Case{4, -1}}) {
        ASSERT_TRUE(a.SetAll(v, v, 1, 1, 1, 0));
        EXPECT_FALSE(a.SetAll(v, v, c.channels, c.count, 1, 0)) << c.channels << " " << c.count;
        EXPECT_EQ(a.GetCount(), 0);
        EXPECT_EQ(a.Get(0), nullptr);
    }
    CqTweenArray fresh;
    EXPECT_FALSE(fresh.SetAll(v, v, 0, 0, 1, 0));
    EXPECT_FALSE(fresh.Initialize(4, 0));
    ASSERT_TRUE(fresh.Initialize(4, 2));
    fresh.Release();
    EXPECT_EQ(fresh.GetCount(), 0);
}

TEST(Values, SetAndCopyWords) {
    float f[8] = {};
    int32_t r[8] = {};
    SetValues4(f, 1.5f, -2, 0.25f, 255);
    EXPECT_FLOAT_EQ(f[1], -2.0f);
    EXPECT_FLOAT_EQ(f[3], 255.0f);
    SetValues4(r, -1, 2, 3, 4);
    EXPECT_EQ(r[0], -1);
    SetValues8(r, 1, 2, 3, 4, 5, 6, 7, 8);
    EXPECT_EQ(r[7], 8);
    int32_t copy[8] = {};
    CopyValues8(copy, r);
    EXPECT_EQ(std::memcmp(copy, r, sizeof r), 0);
    SetValues4(static_cast<float*>(nullptr), 1, 2, 3, 4);
    SetValues8(static_cast<int32_t*>(nullptr), 1, 2, 3, 4, 5, 6, 7, 8);
    CopyValues8(nullptr, r);
    CopyValues8(copy, nullptr);
}

}  // namespace
