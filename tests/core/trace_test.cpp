/*
 * Feeds four-float samples to a CqTrace ring and reads them back by offset, where 0 is the newest
 * entry and negative offsets go back in time. Record stores a sample only when the mode lets it,
 * while Push stores at once, and Initialize must succeed before either keeps anything.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/CqTrace.h"

namespace {

struct V4 {
    float v[4];
};

V4 Value(int i) { return {{static_cast<float>(i), 0.5f * i, -1.0f * i, 1}}; }

TEST(Trace, IntervalModeStoresEveryOtherCall) {
    CqTrace t;
    // Interval 1 skips one call between stores, so calls 2, 4, 6, 8 and 10 land in four slots and
    // 10 overwrites 2.
    ASSERT_TRUE(t.Initialize(4, TRACE_EVERY, 1, nullptr));
    std::vector<int> stored;
    for (int i = 1; i <= 10; ++i)
        if (t.Record(Value(i).v)) stored.push_back(i);
    EXPECT_EQ(stored, (std::vector<int>{2, 4, 6, 8, 10}));
    float out[4];
    EXPECT_EQ(t.Get(0, out)[0], 10.0f);
    EXPECT_EQ(out[1], 5.0f);
    EXPECT_EQ(t.Get(-1, nullptr)[0], 8.0f);
    EXPECT_EQ(t.Get(-3, nullptr)[0], 4.0f);
    EXPECT_EQ(t.Get(-4, nullptr)[0], 10.0f);  // wraps round the ring
    EXPECT_EQ(t.Get(1, nullptr)[0], 4.0f);
    // -2^31 is a multiple of the ring size 4, so this offset lands on the newest entry.
    EXPECT_EQ(t.Get(INT32_MIN, nullptr), t.Get(0, nullptr));
    EXPECT_NE(t.Get(INT32_MAX, nullptr), nullptr);
}

TEST(Trace, ChangeModeSkipsRepeats) {
    CqTrace t;
    const float start[4] = {1, 2, 3, 4};
    ASSERT_TRUE(t.Initialize(3, TRACE_CHANGES, 0, start));
    EXPECT_EQ(t.Get(-2, nullptr)[3], 4.0f);  // every entry starts as the initial value
    EXPECT_FALSE(t.Record(start));            // equals the initial last value
    EXPECT_TRUE(t.Record(Value(7).v));
    EXPECT_FALSE(t.Record(Value(7).v));
    EXPECT_TRUE(t.Record(Value(8).v));
    EXPECT_EQ(t.Get(0, nullptr)[0], 8.0f);
    EXPECT_EQ(t.Get(-1, nullptr)[0], 7.0f);
}

TEST(Trace, PushRefusalsAndOtherModes) {
    CqTrace t;
    EXPECT_EQ(t.Get(0, nullptr), nullptr);
    EXPECT_FALSE(t.Record(Value(1).v));
    t.Push(nullptr);
    EXPECT_FALSE(t.Initialize(0, 0, 0, nullptr));
    EXPECT_FALSE(t.Initialize(4, 0, -1, nullptr));
    EXPECT_FALSE(t.Initialize(INT32_MAX, 0, 0, nullptr));

    ASSERT_TRUE(t.Initialize(2, TRACE_CHANGES, 5, nullptr));
    t.Push(Value(3).v);
    EXPECT_EQ(t.Get(0, nullptr)[0], 3.0f);
    EXPECT_FALSE(t.Record(Value(3).v));  // Push set the last value too
    // A null push still takes a slot, filled with zeros, and moves 3 back to offset -1.
    t.Push(nullptr);
    EXPECT_EQ(t.Get(0, nullptr)[0], 0.0f);
    EXPECT_EQ(t.Get(-1, nullptr)[0], 3.0f);
    EXPECT_FALSE(t.Record(nullptr));

    ASSERT_TRUE(t.Initialize(2, 2, 0, nullptr));
    EXPECT_FALSE(t.Record(Value(1).v));
    t.Release();
    EXPECT_EQ(t.Get(0, nullptr), nullptr);
}

}  // namespace
