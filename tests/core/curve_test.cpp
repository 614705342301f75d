/*
 * Pins down the numbers a keyframe curve answers inside a segment, at its keys, and before the
 * first and after the last one. Tests describe keys as K records, Fill copies them into the block
 * that Create returns, and the result is compared with hand-worked values. Evaluate takes a time
 * directly, while Advance moves the curve's own time by its speed and reports whether something
 * changed. Later tests use degenerate keys and extreme times, where a finite or in-range answer is
 * enough.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/CqCurve.h"

namespace {

// Filled by position, so field order matters: {10, 10, CURVE_HERMITE, 0, 0, 0, 20} sets p0 to 20.
// A bare {time, value} is a TCB key with zero tension, continuity and bias.
struct K {
    float time, value;
    int32_t shape = CURVE_TCB;
    float tension = 0, continuity = 0, bias = 0;
    // Their use depends on the shape. The Hermite case reads p0 of the end key as its incoming
    // tangent, the 1D Bezier case p1 of the start key as its outgoing one. A 2D Bezier takes (p0,
    // p1) as the incoming and (p2, p3) as the outgoing handle, as offsets in time and value from
    // the key.
    float p0 = 0, p1 = 0, p2 = 0, p3 = 0;
};

// Fills a curve with keys and behaviours.
void Fill(CqCurve& c, const std::vector<K>& keys, int32_t pre = CURVE_CONSTANT, int32_t post = CURVE_CONSTANT) {
    CqCurveData* d = c.Create(static_cast<int32_t>(keys.size()));
    // A fatal assertion needs a void function and returns from Fill alone, not from the test that
    // called it.
    ASSERT_NE(d, nullptr);
    d->pre = pre;
    d->post = post;
    for (size_t i = 0; i < keys.size(); ++i) {
        // Fields are set one by one, so the next and previous links made by Create stay intact.
        CqCurveKey& k = d->keys[i];
        k.time = keys[i].time;
        k.value = keys[i].value;
        k.shape = keys[i].shape;
        k.tension = keys[i].tension;
        k.continuity = keys[i].continuity;
        k.bias = keys[i].bias;
        k.p0 = keys[i].p0;
        k.p1 = keys[i].p1;
        k.p2 = keys[i].p2;
        k.p3 = keys[i].p3;
    }
}

TEST(Curve, NoKeysAndOneKey) {
    CqCurve c;
    EXPECT_EQ(c.Evaluate(3), 0.0f);
    EXPECT_FALSE(c.Advance());
    EXPECT_EQ(c.Create(0), nullptr);
    Fill(c, {{4, 7.5f}}, CURVE_RESET, CURVE_RESET);
    for (float t : {-100.0f, 0.0f, 4.0f, 1e6f}) EXPECT_EQ(c.Evaluate(t), 7.5f) << t;
}

// Two keys (0, 0) and (10, 10): each segment shape at its ends and inside.
TEST(Curve, TwoKeyShapes) {
    struct Case {
        const char* name;
        // The end key k1 decides the segment's shape: the linear and step cases leave k0 as TCB.
        K k0, k1;
        float t, want;
    };
    // Handles a third of the span long put the control times at 0, 10/3, 20/3 and 10, so time runs
    // evenly with the Bezier parameter. The control values 0, 0, 10, 10 then give 3 * 0.0625 *
    // 0.75 * 10 + 0.015625 * 10 = 1.5625 at a quarter.
    const float third = 10.0f / 3;
    // Tension 1 makes the outgoing tangent 0; a quarter of the way in, the end value weighs
    // 0.15625 and the incoming tangent -0.046875, so 10 * 0.15625 - 10 * 0.046875 = 1.09375. In
    // the middle the Hermite case gives 5 - 0.125 * 20 = 2.5 and the 1D Bezier 5 + 0.125 * 30 =
    // 8.75.
    const Case cases[] = {
        {"tcb", {0, 0}, {10, 10}, 2.5f, 2.5f},
        {"tcb tension", {0, 0, CURVE_TCB, 1}, {10, 10}, 2.5f, 1.09375f},
        {"linear", {0, 0}, {10, 10, CURVE_LINEAR}, 5, 5},
        {"linear quarter", {0, 0}, {10, 10, CURVE_LINEAR}, 2.5f, 2.5f},
        {"hermite", {0, 0, CURVE_HERMITE}, {10, 10, CURVE_HERMITE, 0, 0, 0, 20}, 5, 2.5f},
        {"bezier 1d", {0, 0, CURVE_BEZIER1D, 0, 0, 0, 0, 30}, {10, 10, CURVE_BEZIER1D}, 5, 8.75f},
        {"step inside", {0, 0}, {10, 10, CURVE_STEP}, 9.99f, 0},
        {"step at key", {0, 0}, {10, 10, CURVE_STEP}, 10, 10},
        {"bezier 2d middle", {0, 0, CURVE_BEZIER2D, 0, 0, 0, 0, 0, third, 0},
         {10, 10, CURVE_BEZIER2D, 0, 0, 0, -third, 0}, 5, 5},
        {"bezier 2d quarter", {0, 0, CURVE_BEZIER2D, 0, 0, 0, 0, 0, third, 0},
         {10, 10, CURVE_BEZIER2D, 0, 0, 0, -third, 0}, 2.5f, 1.5625f},
        {"unknown shape", {0, 0}, {10, 10, 9}, 5, 0},
        {"first key", {0, 3}, {10, 10, CURVE_BEZIER2D}, 0, 3},
        {"last key", {0, 3}, {10, 10, CURVE_STEP}, 10, 10},
    };
    for (const Case& c : cases) {
        CqCurve curve;
        Fill(curve, {c.k0, c.k1});
        EXPECT_NEAR(curve.Evaluate(c.t), c.want, 1e-3) << c.name;
    }
}

TEST(Curve, TcbTangentWithPredecessor) {
    // Out(K0) = (K1 - P) * q with q = 10 / 20; In(K1) without a successor = d.
    CqCurve c;
    Fill(c, {{0, 0}, {10, 4}, {20, 10}});
    // Time 15 is the middle of the second segment: both values weigh 0.5, the tangents 5 and 6
    // weigh 0.125 and -0.125, and the sum is 6.875.
    EXPECT_FLOAT_EQ(c.Evaluate(15), 0.5f * 4 + 0.5f * 10 + 0.125f * 5 - 0.125f * 6);
}

TEST(Curve, BehavioursBeforeAndAfterKeys) {
    struct Case {
        const char* name;
        std::vector<K> keys;
        // An unknown value acts differently on the two sides: after the keys it gives the end
        // marker, before them a straight extrapolation.
        int32_t pre, post;
        float t, want;
    };
    const std::vector<K> lin = {{0, 0}, {10, 10, CURVE_LINEAR}};
    // Time 25 repeats as 5, and offset repeat adds the rise of 10 for both spans passed, giving
    // 25. Oscillate mirrors, so 12 reads as 8. With keys from 5 to 15, time 17 reads as 13 and
    // gives 8, which a fold measured from zero would miss.
    const Case cases[] = {
        {"post reset", lin, 1, CURVE_RESET, 12, 0},
        {"post constant", lin, 1, CURVE_CONSTANT, 12, 10},
        {"post repeat", lin, 1, CURVE_REPEAT, 25, 5},
        {"post offset repeat", lin, 1, CURVE_OFFSET_REPEAT, 25, 25},
        {"post oscillate 12", lin, 1, CURVE_OSCILLATE, 12, 8},
        {"post oscillate 18", lin, 1, CURVE_OSCILLATE, 18, 2},
        {"post oscillate shifted keys", {{5, 0}, {15, 10, CURVE_LINEAR}}, 1, CURVE_OSCILLATE, 17, 8},
        {"post linear", lin, 1, CURVE_LINEAR_EXTEND, 15, 15},
        {"post unknown", lin, 1, 6, 11, CURVE_END_MARKER},
        {"pre reset", lin, CURVE_RESET, 1, -1, 0},
        {"pre constant", {{0, 3}, {10, 10}}, CURVE_CONSTANT, 1, -1, 3},
        {"pre repeat", lin, CURVE_REPEAT, 1, -5, 5},
        {"pre offset repeat", lin, CURVE_OFFSET_REPEAT, 1, -5, -5},
        {"pre oscillate", lin, CURVE_OSCILLATE, 1, -2, 2},
        // TCB first key without predecessor: slope b * d / span, b = 0.5 at tension 0.5.
        {"pre linear tcb", {{0, 0, CURVE_TCB, 0.5f}, {10, 10}}, CURVE_LINEAR_EXTEND, 1, -4, -2},
        {"pre unknown extrapolates", lin, 9, 1, -5, -5},
    };
    for (const Case& c : cases) {
        CqCurve curve;
        Fill(curve, c.keys, c.pre, c.post);
        EXPECT_NEAR(curve.Evaluate(c.t), c.want, 1e-4) << c.name;
    }
}

TEST(Curve, AdvanceFollowsSpeedAndKeepsEndMarker) {
    CqCurve c;
    Fill(c, {{0, 0}, {10, 10, CURVE_LINEAR}});
    // Stepping back from 3 stops at 0 instead of going negative; once nothing moves any more,
    // Advance answers false.
    c.SetTime(3);
    c.SetSpeed(-1);
    std::vector<float> times;
    for (int i = 0; i < 5; ++i) {
        c.Advance();
        times.push_back(c.GetTime());
    }
    EXPECT_EQ(times, (std::vector<float>{2, 1, 0, 0, 0}));
    EXPECT_FLOAT_EQ(c.GetValue(), 0);
    EXPECT_FALSE(c.Advance());

    c.SetSpeed(2);
    EXPECT_TRUE(c.Advance());
    EXPECT_FLOAT_EQ(c.GetValue(), 2);
    // A NaN added to the time would stay in it through all later steps, so the curve has to fall
    // back to time 0.
    c.SetSpeed(NAN);
    c.Advance();
    EXPECT_EQ(c.GetTime(), 0.0f);

    // An unknown post behaviour ends the channel at the marker, and it stays there.
    c.GetData()->post = 6;
    c.SetSpeed(20);
    EXPECT_TRUE(c.Advance());
    EXPECT_EQ(c.GetValue(), CURVE_END_MARKER);
    // Setting the time back inside the keys is not enough to revive an ended channel.
    c.SetTime(0);
    c.SetSpeed(5);
    EXPECT_FALSE(c.Advance());
    EXPECT_EQ(c.GetValue(), CURVE_END_MARKER);
}

TEST(Curve, CreateKeepsTimeReleaseClearsIt) {
    CqCurve c;
    Fill(c, {{0, 0}, {10, 10}});
    c.SetTime(7);
    c.SetValue(4);
    c.SetSpeed(0.5f);
    CqCurveData* d = c.Create(3);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(c.GetData(), d);
    EXPECT_EQ(d->pre, CURVE_CONSTANT);
    EXPECT_EQ(d->post, CURVE_CONSTANT);
    EXPECT_EQ(d->count, 3);
    EXPECT_EQ(d->keys[0].next, &d->keys[1]);
    EXPECT_EQ(d->keys[2].previous, &d->keys[1]);
    EXPECT_EQ(d->keys[2].next, nullptr);
    EXPECT_EQ(d->keys[0].previous, nullptr);
    EXPECT_EQ(c.GetTime(), 7.0f);
    // A refused count leaves the present keys in place.
    EXPECT_EQ(c.Create(-1), nullptr);
    EXPECT_EQ(c.GetData(), d);
    // Release drops the keys and the time, but value and speed survive it.
    c.Release();
    EXPECT_EQ(c.GetData(), nullptr);
    EXPECT_EQ(c.GetTime(), 0.0f);
    EXPECT_EQ(c.GetValue(), 4.0f);
    EXPECT_EQ(c.GetSpeed(), 0.5f);
}

// Bezier segments whose time search cannot meet the tolerance still answer.
TEST(Curve, BezierSearchIsBounded) {
    struct Case {
        const char* name;
        K k0, k1;
        float t;
    };
    // Floats between 2^23 and 2^24 lie 1 apart, so 1e7 + 0.3 is stored as 1e7. The folded handles
    // give control times 0, 40, -30 and 10, so time does not rise steadily along that segment.
    const Case cases[] = {
        // Float spacing at these times is far coarser than the tolerance.
        {"long segment", {0, 0, CURVE_BEZIER2D, 0, 0, 0, 0, 0, 1e7f, 0}, {3e7f, 1, CURVE_BEZIER2D, 0, 0, 0, -1e7f, 0},
         1e7f + 0.3f},
        // Handles that fold the time coordinate back.
        {"folded handles", {0, 0, CURVE_BEZIER2D, 0, 0, 0, 0, 0, 40, 5}, {10, 10, CURVE_BEZIER2D, 0, 0, 0, -40, 3}, 5},
        {"one-dimensional", {0, 0, CURVE_BEZIER2D, 0, 0, 0, 0, 0, 0, 0}, {1e8f, 10, CURVE_BEZIER2D}, 3.3e7f},
    };
    for (const Case& c : cases) {
        CqCurve curve;
        Fill(curve, {c.k0, c.k1});
        EXPECT_TRUE(std::isfinite(curve.Evaluate(c.t))) << c.name;
    }
}

// Keys that share one time, as data files can hold them, give finite values everywhere.
TEST(Curve, EqualKeyTimesStayFinite) {
    // Equal times make a span of 0, and plain division by it gives infinity or NaN. The sets put
    // such a span alone, in the middle, at the start and at the end.
    const std::vector<std::vector<float>> timeSets = {{5, 5}, {5, 5, 5}, {0, 5, 5, 10}, {0, 0, 10}, {0, 10, 10}};
    for (const auto& times : timeSets) {
        for (int32_t shape = 0; shape <= 5; ++shape) {
            for (int32_t behaviour = 0; behaviour <= 6; ++behaviour) {
                std::vector<K> keys;
                for (size_t i = 0; i < times.size(); ++i) {
                    keys.push_back({times[i], static_cast<float>(i + 1), shape, 0.25f, 0.5f, -0.5f, 1, 2, 0, 1});
                }
                CqCurve c;
                Fill(c, keys, behaviour, behaviour);
                // Behaviour 6 answers the end marker after the last key, so the marker has to be
                // finite too.
                for (float t : {-7.0f, 0.0f, 4.99f, 5.0f, 5.01f, 10.0f, 23.0f}) {
                    EXPECT_TRUE(std::isfinite(c.Evaluate(t)))
                        << "keys " << times.size() << " shape " << shape << " behaviour " << behaviour << " t " << t;
                }
            }
        }
    }
}

TEST(Curve, HugeAndInfiniteTimesStayInRange) {
    CqCurve c;
    Fill(c, {{0, 0}, {10, 10, CURVE_LINEAR}}, CURVE_OSCILLATE, CURVE_REPEAT);
    // 1e30 holds more spans of 10 than a 64-bit integer can count, and infinity has no remainder
    // to fold.
    for (float t : {3e9f, -3e9f, 1e30f, INFINITY}) {
        float v = c.Evaluate(t);
        // Comparisons with NaN are false, so this pair rejects NaN as well as values out of range.
        EXPECT_GE(v, 0.0f) << t;
        EXPECT_LE(v, 10.0f) << t;
    }
}

TEST(CurveArray, CreateGetAndAdvanceAll) {
    CqCurveArray a;
    EXPECT_FALSE(a.AdvanceAll());
    a.Create(3);
    EXPECT_EQ(a.GetCount(), 3);
    EXPECT_EQ(a.Get(3), nullptr);
    EXPECT_EQ(a.Get(-1), nullptr);
    ASSERT_NE(a.Get(2), nullptr);
    EXPECT_EQ(a.Get(2)->GetSpeed(), 1.0f);
    EXPECT_FALSE(a.AdvanceAll());  // curves without keys never change
    Fill(*a.Get(1), {{0, 0}, {10, 10, CURVE_LINEAR}});
    // One changed curve is enough for true. Its value of 1 also shows that the earlier call
    // without keys left its time at 0, since Create keeps the time.
    EXPECT_TRUE(a.AdvanceAll());
    EXPECT_FLOAT_EQ(a.Get(1)->GetValue(), 1.0f);
    a.Get(1)->SetSpeed(0);
    EXPECT_FALSE(a.AdvanceAll());
    a.Create(0);
    EXPECT_EQ(a.GetCount(), 0);
    EXPECT_EQ(a.Get(0), nullptr);
}

}  // namespace
