/*
 * Exercises the byte ring buffer and a few free helpers: the shuffle, the convex polygon test and
 * float rounding. The ring tests push known bytes through Write, Transfer and Read, then compare
 * both the bytes that come out and the fill counts. The shuffle test depends on shared generator
 * state, so it seeds with crt::srand before it checks an exact order. The polygon and rounding
 * tests run mostly from tables of inputs and expected answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/CqRingBuff.h"
#include "core/helpers.h"
#include "platform/host/testing.h"
#include "platform/win32/crt.h"

namespace {

TEST(RingBuff, FillDrainAndWrap) {
    CqRingBuff ring(8);
    const uint8_t data[11] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_TRUE(ring.Write(data, 8));
    EXPECT_EQ(ring.FreeSize(), 0);
    EXPECT_EQ(ring.DataSize(), 8);
    uint8_t out[16] = {};
    ASSERT_TRUE(ring.Read(out, 8));
    EXPECT_EQ(ring.DataSize(), 0);
    EXPECT_EQ(ring.FreeSize(), 8);

    ring.Clear();
    ASSERT_TRUE(ring.Write(data, 6));
    ASSERT_TRUE(ring.Read(out, 4));
    // Six bytes written and four read leave 2 stored and 6 free, so a write of 7 is refused as a
    // whole. The sequence 5 to 11 read back below shows that the refused call stored nothing.
    EXPECT_FALSE(ring.Write(data, 7));
    ASSERT_TRUE(ring.Write(data + 6, 5));  // 2 at the end, 3 at the start
    EXPECT_EQ(ring.FreeSize(), 1);
    ASSERT_TRUE(ring.Read(out, 7));
    const uint8_t expected[7] = {5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(std::memcmp(out, expected, 7), 0);
    EXPECT_FALSE(ring.Read(out, 1));
}

TEST(RingBuff, NullSourcesAndDestinationsAndZeroLengths) {
    CqRingBuff ring(4);
    const uint8_t data[4] = {9, 9, 9, 9};
    ASSERT_TRUE(ring.Write(data, 4));
    ASSERT_TRUE(ring.Read(nullptr, 2));  // discarded
    ASSERT_TRUE(ring.Write(nullptr, 2));  // zeros
    uint8_t out[4];
    ASSERT_TRUE(ring.Read(out, 4));
    const uint8_t expected[4] = {9, 9, 0, 0};
    EXPECT_EQ(std::memcmp(out, expected, 4), 0);
    // Zero-length calls change nothing: an empty ring must not turn full.
    ASSERT_TRUE(ring.Write(data, 0));
    EXPECT_EQ(ring.DataSize(), 0);
    ASSERT_TRUE(ring.Read(out, 0));
    CqRingBuff other(4);
    ASSERT_TRUE(ring.Transfer(&other, 0));
    EXPECT_EQ(ring.DataSize(), 0);
    EXPECT_EQ(ring.FreeSize(), 4);
    // A ring constructed without a size refuses even one byte, fails Clear, and cannot serve as
    // the source of a transfer.
    CqRingBuff none;
    EXPECT_FALSE(none.Write(data, 1));
    EXPECT_FALSE(none.Clear());
    EXPECT_FALSE(ring.Transfer(&none, 1));
}

TEST(RingBuff, TransferMovesAcrossBothWraps) {
    CqRingBuff source(4), target(4);
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_TRUE(source.Write(data, 4));
    ASSERT_TRUE(target.Transfer(&source, 4));
    EXPECT_EQ(source.DataSize(), 0);
    EXPECT_EQ(target.FreeSize(), 0);

    CqRingBuff a(5), b(3);
    ASSERT_TRUE(a.Write(data, 4));
    ASSERT_TRUE(a.Read(nullptr, 3));
    ASSERT_TRUE(a.Write(data, 3));  // a holds 4,1,2,3 across its end
    // Writing and discarding two bytes leaves b empty but with its positions moved on by 2 of 3.
    // The transfer of three bytes then has to wrap in the target as well as in the source.
    ASSERT_TRUE(b.Write(data, 2));
    ASSERT_TRUE(b.Read(nullptr, 2));
    EXPECT_FALSE(b.Transfer(&a, 4));  // no room
    ASSERT_TRUE(b.Transfer(&a, 3));
    uint8_t out[3];
    ASSERT_TRUE(b.Read(out, 3));
    const uint8_t expected[3] = {4, 1, 2};
    EXPECT_EQ(std::memcmp(out, expected, 3), 0);
    // Four bytes less the three moved: the refused transfer above took nothing out of a.
    EXPECT_EQ(a.DataSize(), 1);
}

TEST(Shuffle, FixedSeedGivesAFixedPermutation) {
    host::test::Reset();
    uint32_t words[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    crt::srand(12345);
    SuffleBuffer(words, 8);
    const uint32_t expected[8] = {10, 16, 12, 11, 13, 17, 15, 14};
    EXPECT_EQ(std::memcmp(words, expected, sizeof words), 0);

    // Each value from 0 to 135 occurs once, so after sorting, element i must equal i again. A lost
    // or doubled element would break that, whatever order the shuffle chose.
    uint8_t bytes[136];
    for (int i = 0; i < 136; ++i) bytes[i] = static_cast<uint8_t>(i);
    SuffleBuffer(bytes, 136);
    std::vector<uint8_t> sorted(bytes, bytes + 136);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 136; ++i) ASSERT_EQ(sorted[i], i);

    crt::srand(5);
    uint16_t one = 7;
    SuffleBuffer(&one, 1);
    SuffleBuffer(static_cast<uint16_t*>(nullptr), 0);
    EXPECT_EQ(one, 7);
    int next = crt::rand();
    crt::srand(5);
    EXPECT_EQ(crt::rand(), next);  // fewer than two elements draw nothing
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

TEST(Polygon, InsideTheSquareOnly) {
    const PolygonVertex square[4] = {{0, 0, 0, 0}, {10, 0, 0, 0}, {10, 10, 0, 0}, {0, 10, 0, 0}};
    // Points on the border count as outside: (0, 5) lies on an edge and (10, 10) on a corner,
    // while (1, 9) is just within.
    struct Case {
        int32_t x, y;
        bool inside;
    } cases[] = {{5, 5, true}, {0, 5, false}, {10, 10, false}, {11, 5, false}, {1, 9, true}};
    for (const Case& c : cases) EXPECT_EQ(InsideConvexPolygon(c.x, c.y, square, 4), c.inside) << c.x << "," << c.y;
    EXPECT_TRUE(InsideConvexPolygon(3, 3, square, 0));
    // Coordinates whose products overflow 32 bits.
    const PolygonVertex big[4] = {{-100000, -100000, 0, 0}, {100000, -100000, 0, 0}, {100000, 100000, 0, 0},
                                  {-100000, 100000, 0, 0}};
    // An edge of 200000 times a distance of 100000 gives 2e10, far above the int32 maximum of
    // about 2.1e9.
    EXPECT_TRUE(InsideConvexPolygon(0, 0, big, 4));
    EXPECT_FALSE(InsideConvexPolygon(100001, 0, big, 4));
}

TEST(Round, NearestWithHalvesTowardZero) {
    // Exact halves go toward zero, so 2.5 gives 2 and -2.5 gives -2. Values beyond the int32
    // range, infinity included, clamp to its limits, and NaN gives 0.
    struct Case {
        float v;
        int32_t r;
    } cases[] = {{2.5f, 2},     {-2.5f, -2},   {2.7f, 3},     {0.49999f, 0}, {-0.5f, 0},
                 {1.5f, 1},     {-3.6f, -4},   {-3.4f, -3},   {0.0f, 0},     {1e10f, INT32_MAX},
                 {-1e10f, INT32_MIN}, {std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), INT32_MAX}};
    for (const Case& c : cases) EXPECT_EQ(RoundToInt(c.v), c.r) << c.v;
}

}  // namespace
