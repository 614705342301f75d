/*
 * Drives a stack of fixed-width entries of 32-bit words, treated as integers or floats by the mode
 * given to Initialize. Push copies the top entry, arithmetic changes the top one in place, and Pop
 * uncovers the entry below, so the tests write, change and unwind entries and read the words back
 * through Top.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <vector>
#include <cstdint>

#include "core/CqStack.h"

namespace {

const int32_t* Ints(CqStack& s) { return static_cast<const int32_t*>(s.Top()); }
const float* Floats(CqStack& s) { return static_cast<const float*>(s.Top()); }

TEST(Stack, PushGrowsAndPopReturnsEveryEntry) {
    CqStack s;
    ASSERT_TRUE(s.Initialize(STACK_INTEGERS, 4));
    EXPECT_EQ(s.GetCapacity(), 1024);
    s.SetTop(std::array<int32_t, 4>{7, 8, 9, 10}.data());
    for (int i = 1; i <= 300; ++i) {
        s.Push();
        EXPECT_EQ(Ints(s)[0], i == 1 ? 7 : i - 1);  // the copy of the entry below
        s.Add(1, 0, 0, 0);
        // The temporary array is gone after this statement, yet the values are read back in the
        // second loop, so SetTop has to copy them.
        s.SetTop(std::array<int32_t, 4>{i, i * 2, i * 3, i * 4}.data());
    }
    EXPECT_GT(s.GetCapacity(), 1024);
    // The top index counts words: 300 pushes of 4 words each.
    EXPECT_EQ(s.GetTopIndex(), 1200);
    for (int i = 300; i >= 1; --i) {
        ASSERT_EQ(Ints(s)[3], i * 4);
        s.Pop();
    }
    EXPECT_EQ(s.GetTopIndex(), 0);
    EXPECT_EQ(Ints(s)[0], 7);
    EXPECT_EQ(Ints(s)[3], 10);
    s.Pop();  // at the bottom
    EXPECT_EQ(s.GetTopIndex(), 0);
}

TEST(Stack, ArithmeticByMode) {
    CqStack f;
    ASSERT_TRUE(f.Initialize(STACK_FLOATS, 4));
    f.SetTop(std::array<float, 4>{255, 128, 64, 1}.data());
    f.Mul(0.5f, 0.5f, 2.0f, 1.0f);
    f.Add(1.0f, 0.0f, 0.0f, 0.25f);
    EXPECT_FLOAT_EQ(Floats(f)[0], 128.5f);
    EXPECT_FLOAT_EQ(Floats(f)[1], 64.0f);
    EXPECT_FLOAT_EQ(Floats(f)[2], 128.0f);
    EXPECT_FLOAT_EQ(Floats(f)[3], 1.25f);
    f.Push();
    f.ZeroTop();
    EXPECT_EQ(Floats(f)[0], 0.0f);
    f.Pop();
    EXPECT_FLOAT_EQ(Floats(f)[0], 128.5f);

    CqStack i;
    ASSERT_TRUE(i.Initialize(STACK_INTEGERS, 3));
    i.SetTop(std::array<int32_t, 3>{INT32_MAX, -3, 5}.data());
    i.Add(1, 1, 1);  // wraps like the machine's 32-bit arithmetic
    EXPECT_EQ(Ints(i)[0], INT32_MIN);
    // Word 1 is (-3 + 1) * -4 = 8; word 2 is 6 * 0x40000000 = 0x180000000, of which the low 32
    // bits stay.
    i.Mul(std::array<int32_t, 3>{1, -4, 0x40000000}.data());
    EXPECT_EQ(Ints(i)[1], 8);
    EXPECT_EQ(Ints(i)[2], static_cast<int32_t>(0x80000000u));

    // Float-valued forms pass the words on unchanged: on an integer stack the bits are added.
    i.ZeroTop();
    i.Add(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(Ints(i)[0], std::bit_cast<int32_t>(1.0f));
}

// Separate-value forms touch only the words they are given, whatever the width.
TEST(Stack, PackedValuesNeverReadPastThemselves) {
    CqStack s;
    ASSERT_TRUE(s.Initialize(STACK_INTEGERS, 6));
    s.SetTop(std::array<int32_t, 6>{1, 1, 1, 1, 1, 1}.data());
    s.Add(1, 2);
    s.Mul(3, 3, 3);
    s.Add(10, 10, 10, 10);
    // Word 0 goes 1 + 1 = 2, times 3 = 6, plus 10 = 16; word 3 gets only the last 10, and words 4
    // and 5 are not touched.
    const int32_t want[6] = {16, 19, 13, 11, 1, 1};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(Ints(s)[k], want[k]) << k;
    CqStack narrow;
    ASSERT_TRUE(narrow.Initialize(STACK_FLOATS, 2));
    narrow.Add(1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_FLOAT_EQ(Floats(narrow)[1], 2.0f);
}

TEST(Stack, WidthLimitsAndWideFirstBuffer) {
    CqStack s;
    EXPECT_FALSE(s.Initialize(STACK_INTEGERS, 0));
    EXPECT_FALSE(s.Initialize(STACK_INTEGERS, 4096));
    EXPECT_EQ(s.Top(), nullptr);
    // With no buffer after the refused widths, these calls must do nothing and not crash.
    s.Push();
    s.Pop();
    s.ZeroTop();
    s.Add(1, 2);
    // The widest entry fits in the first buffer, and can be pushed.
    ASSERT_TRUE(s.Initialize(STACK_INTEGERS, 4095));
    EXPECT_GE(s.GetCapacity(), 4095 * 4);
    std::vector<int32_t> row(4095, 3);
    s.SetTop(row.data());
    s.Push();
    s.Add(row.data());
    EXPECT_EQ(Ints(s)[4094], 6);
    s.Pop();
    EXPECT_EQ(Ints(s)[4094], 3);
    s.Release();
    EXPECT_EQ(s.GetWidth(), 0);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.Top(), nullptr);
}

}  // namespace
