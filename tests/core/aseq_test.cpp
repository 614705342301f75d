/*
 * Checks the entry player CqASeq against small hand-built byte sequences: its timing, jumps,
 * stops, direct indexing, ownership and refusal of malformed input. Each test builds a buffer with
 * Seq, hands it to Initialize or Attach, then drives Update and compares the answers. In these
 * runs Update gives 1 when an entry's duration has run out, 0 while nothing finishes and -1 at a
 * stop. After a 1, GetCurrent yields the finished entry, while Index and Remaining describe the
 * one now running.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/CqASeq.h"

namespace {

// Sequence data: i16 entry size, i16 count, then entries of {word 0, cell}.
std::vector<uint8_t> Seq(const std::vector<std::pair<uint32_t, uint32_t>>& entries, int16_t size = 8) {
    std::vector<uint8_t> out;
    // Both writers emit the low byte first by shifting, so the buffer is the same whatever the
    // byte order of the host.
    auto put16 = [&](int16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put16(size);
    put16(static_cast<int16_t>(entries.size()));
    for (auto [w, cell] : entries) {
        put32(w);
        put32(cell);
        // Entry sizes above 8 are padded with zeros. For 8 or less nothing is added or cut, so a
        // size of 2 changes only the header.
        for (int i = 8; i < size; ++i) out.push_back(0);
    }
    return out;
}

uint32_t Cell(const CqASeq& s) {
    // Two words match the 8-byte entries that the playing tests use.
    uint32_t entry[2];
    s.GetCurrent(entry);
    return entry[1];
}

// Runs n updates and returns the answers.
std::vector<int32_t> Updates(CqASeq& s, int n) {
    std::vector<int32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(s.Update());
    return out;
}

TEST(ASeq, PlaysDurationsAndFollowsJump) {
    // The jump takes no tick of its own: entry 0 ends on update 3, entry 1 on update 5, and entry
    // 0 again on update 8.
    auto data = Seq({{3, 10}, {2, 11}, {ASEQ_JUMP | 0, 0}});
    CqASeq s;
    ASSERT_TRUE(s.Initialize(data.data(), data.size()));
    EXPECT_EQ(s.Count(), 3);
    EXPECT_EQ(s.EntrySize(), 8);
    EXPECT_EQ(s.Remaining(), 3);
    EXPECT_EQ(s.GetFlags(), ASEQ_OWNS_DATA);
    std::vector<int32_t> want = {0, 0, 1, 0, 1, 0, 0, 1};
    std::vector<uint32_t> cells;
    for (int i = 0; i < 8; ++i) {
        int32_t r = s.Update();
        EXPECT_EQ(r, want[i]) << "update " << i + 1;
        if (r == 1) cells.push_back(Cell(s));
    }
    EXPECT_EQ(cells, (std::vector<uint32_t>{10, 11, 10}));
}

TEST(ASeq, FractionalAndFastSpeeds) {
    auto data = Seq({{3, 10}, {2, 11}, {ASEQ_JUMP | 0, 0}});
    CqASeq half;
    ASSERT_TRUE(half.Initialize(data.data(), data.size()));
    // Each update now spends half a tick, so the 3 ticks of entry 0 need 6 updates.
    half.SetSpeed(0.5f);
    EXPECT_EQ(Updates(half, 6), (std::vector<int32_t>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Cell(half), 10u);

    // Speed 4 passes entry 0 (3 ticks) and leaves one tick of entry 1 behind.
    CqASeq fast;
    ASSERT_TRUE(fast.Initialize(data.data(), data.size()));
    fast.SetSpeed(4.0f);
    EXPECT_EQ(fast.Update(), 1);
    EXPECT_EQ(Cell(fast), 10u);
    EXPECT_EQ(fast.Remaining(), 1);
    // Several short entries passed in one tick: 1 left of entry 1, then entry 0 (3) -> current 0.
    EXPECT_EQ(fast.Update(), 1);
    EXPECT_EQ(Cell(fast), 10u);
    // The second update spent its 4 ticks exactly, 1 + 3, so entry 1 is next and still has its
    // full duration.
    EXPECT_EQ(fast.Index(), 1);
}

TEST(ASeq, StopEndAndLastEntry) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> entries;
        std::vector<int32_t> answers;
    };
    // Update 2 ends entry 0 in each case, and what follows decides the answer: a stop turns it
    // into -1, while a zero word or the last entry leaves it at 1. The last entry is then held, so
    // its own duration of 1 brings no further 1.
    const Case cases[] = {
        {"stop", {{2, 1}, {ASEQ_STOP, 0}, {5, 2}}, {0, -1, 0}},
        {"end word", {{2, 1}, {0, 0}, {5, 2}}, {0, 1, 0, 0}},
        {"last entry", {{2, 1}, {1, 2}}, {0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        auto data = Seq(c.entries);
        CqASeq s;
        ASSERT_TRUE(s.Initialize(data.data(), data.size())) << c.name;
        EXPECT_EQ(Updates(s, static_cast<int>(c.answers.size())), c.answers) << c.name;
    }
}

TEST(ASeq, SetIndexReachesEntryOnNextUpdate) {
    auto data = Seq({{5, 10}, {5, 11}, {5, 12}, {ASEQ_JUMP | 0, 0}});
    CqASeq s;
    ASSERT_TRUE(s.Initialize(data.data(), data.size()));
    EXPECT_EQ(s.SetIndex(2), 2);
    // The 5 ticks of entry 2 are not waited for; the first update after SetIndex reports it at
    // once.
    EXPECT_EQ(s.Update(), 1);
    EXPECT_EQ(Cell(s), 12u);
    EXPECT_EQ(s.Index(), 0);  // through the jump
    // An index past the four entries is handed back unchanged, but the position does not move.
    EXPECT_EQ(s.SetIndex(9), 9);
    EXPECT_EQ(s.Index(), 0);
}

TEST(ASeq, AttachPlaysCallerEntriesInPlace) {
    auto data = Seq({{1, 10}, {1, 11}, {ASEQ_JUMP | 0, 0}});
    CqASeq s;
    // Attach plays straight from data, so the vector must stay alive and unmoved until Release.
    ASSERT_TRUE(s.Attach(data.data(), data.size()));
    EXPECT_EQ(s.GetFlags(), 0u);
    EXPECT_EQ(s.Update(), 1);
    // The offset of 4 skips the two 16-bit header fields; equal pointers show that the entries
    // were not copied.
    EXPECT_EQ(s.GetCurrent(nullptr), data.data() + 4);
    s.Release();
    EXPECT_EQ(s.GetCurrent(nullptr), nullptr);
    EXPECT_EQ(s.Update(), 0);
}

TEST(ASeq, RefusesMalformedData) {
    auto good = Seq({{1, 0}, {ASEQ_JUMP | 0, 0}});
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    // Each case breaks one rule by the smallest step where it can: the short data lacks just its
    // final byte, and the jump names entry 2 when only entries 0 and 1 exist.
    std::vector<Case> cases = {
        {"header only", {8, 0}},
        {"entry size below a word", Seq({{1, 0}}, 2)},
        {"no entries", Seq({})},
        {"short data", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"jump beyond the entries", Seq({{1, 0}, {ASEQ_JUMP | 2, 0}})},
    };
    {
        auto neg = Seq({{1, 0}});
        neg[2] = 0xff;
        neg[3] = 0xff;  // count -1
        cases.push_back({"negative count", neg});
    }
    for (const Case& c : cases) {
        CqASeq s;
        EXPECT_FALSE(s.Initialize(c.data.data(), c.data.size())) << c.name;
        // A refused sequence leaves the object empty but callable.
        EXPECT_EQ(s.GetCurrent(nullptr), nullptr) << c.name;
        EXPECT_EQ(s.Update(), 0) << c.name;
    }
    CqASeq s;
    EXPECT_FALSE(s.Initialize(nullptr, 0));
}

TEST(ASeq, HostileTimingCannotHang) {
    // A ring of jumps alone behaves as a stop.
    auto ring = Seq({{1, 0}, {ASEQ_JUMP | 2, 0}, {ASEQ_JUMP | 1, 0}});
    CqASeq s;
    ASSERT_TRUE(s.Initialize(ring.data(), ring.size()));
    // Entry 0 ends on this tick, then entry 1 jumps to 2 and entry 2 back to 1, with no duration
    // in between to use up time.
    EXPECT_EQ(s.Update(), -1);

    // Durations with the top bit set hold instead of running the accumulator backwards.
    auto big = Seq({{1, 0}, {0x80000000u, 1}, {ASEQ_JUMP | 0, 0}});
    ASSERT_TRUE(s.Initialize(big.data(), big.size()));
    EXPECT_EQ(s.Update(), 1);
    // Read as a signed 32-bit value, 0x80000000 would be negative, so the duration is capped at
    // the largest positive one.
    EXPECT_EQ(s.Remaining(), INT32_MAX);
    EXPECT_EQ(Updates(s, 3), (std::vector<int32_t>{0, 0, 0}));

    // Speeds that would circle a looping sequence forever in one tick.
    auto loop = Seq({{1, 0}, {1, 1}, {ASEQ_JUMP | 0, 0}});
    for (float speed : {1e30f, INFINITY, NAN}) {
        ASSERT_TRUE(s.Initialize(loop.data(), loop.size()));
        s.SetSpeed(speed);
        // The main check is that these calls return at all. One round of the loop lasts 2 ticks,
        // so a speed of 1e30 taken literally would mean about 5e29 rounds.
        for (int i = 0; i < 3; ++i) s.Update();
        EXPECT_GE(s.Index(), 0);
    }
}

}  // namespace
