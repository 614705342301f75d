#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/CqBup.h"
#include "core/CqCmp.h"
#include "core/CqCmpHuf.h"
#include "core/CqCmpRH.h"
#include "core/CqCmpRun.h"
#include "platform/host/testing.h"
#include "platform/win32/crt.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Repeat(uint8_t b, size_t n) { return Bytes(n, b); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Counting(size_t n) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
    return out;
}

Bytes RunEncode(const Bytes& in, int stride) {
    Bytes out(static_cast<size_t>(CqCmp::RunBound(static_cast<int64_t>(in.size()), stride)));
    CqCmpRun1 coder;
    const int32_t n = coder.RunEncode(in.data(), static_cast<int32_t>(in.size()), out.data(), stride);
    out.resize(static_cast<size_t>(n));
    return out;
}

class Cmp : public ::testing::Test {
protected:
    void SetUp() override { host::test::Reset(); }
};

// The stored format: every grouping decision shows in these bytes.
TEST_F(Cmp, RunLengthVectors) {
    struct Case {
        const char* what;
        int stride;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"run of four", 1, {5, 5, 5, 5}, {4, 5, 0}},
        {"literals", 1, {1, 2, 3}, {0xFD, 1, 2, 3, 0}},
        {"pair then byte", 1, {7, 7, 8}, {2, 7, 0xFF, 8, 0}},
        {"pair at the end", 1, {7, 7}, {0xFE, 7, 7, 0}},
        {"200 equal bytes", 1, Repeat(9, 200), {127, 9, 73, 9, 0}},
        {"two planes", 2, {1, 9, 1, 9, 1, 9}, {3, 1, 0, 3, 9, 0}},
        {"literal before a run", 1, {1, 2, 2, 2}, {0xFF, 1, 3, 2, 0}},
        {"pair inside literals", 1, {1, 2, 2, 3}, {0xFC, 1, 2, 2, 3, 0}},
        {"empty", 1, {}, {0}},
        {"empty, four planes", 4, {}, {0, 0, 0, 0}},
        {"fewer bytes than planes", 3, {6}, {0xFF, 6, 0, 0, 0}},
        {"127 literals", 1, Counting(127), Cat({{0x81}, Counting(127), {0}})},
        {"128 literals", 1, Counting(128), Cat({{0x81}, Counting(127), {0xFF, 127, 0}})},
        {"run of 128", 1, Repeat(4, 128), {127, 4, 0xFF, 4, 0}},
        {"run of 129", 1, Repeat(4, 129), {127, 4, 0xFE, 4, 4, 0}},
        {"run of 130", 1, Repeat(4, 130), {127, 4, 3, 4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunEncode(c.in, c.stride), c.out);

        Bytes back(c.in.size(), 0xEE);
        CqCmpRun1 coder;
        const int32_t used = coder.RunDecode(c.out.data(), static_cast<int32_t>(c.out.size()), back.data(),
                                             static_cast<int32_t>(back.size()), c.stride);
        // Stride 1 does not count its final terminator; other strides count every one.
        EXPECT_EQ(used, static_cast<int32_t>(c.out.size()) - (c.stride == 1 ? 1 : 0));
        EXPECT_EQ(back, c.in);
    }
}

// Counts a and b 1 each with the end symbol: ties keep the lower index, so the end symbol
// pairs with the node of a and b and gets the one-bit code 0; a = 10, b = 11.
TEST_F(Cmp, HuffmanStreamVectors) {
    struct Case {
        const char* what;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"empty input", {}, {0xFF, 1, 127, 0, 127, 0, 0xFF, 0, 0, 0x80}},
        {"a b", {'a', 'b'}, {97, 0, 2, 1, 127, 0, 30, 0, 0, 0xB0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CqCmpHuf huf;
        Bytes out(static_cast<size_t>(CqCmpHuf::Bound(static_cast<int64_t>(c.in.size()))));
        const int32_t n = huf.Encode(c.in.data(), static_cast<int32_t>(c.in.size()), out.data());
        out.resize(static_cast<size_t>(n > 0 ? n : 0));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(CqCmpHuf::EncodedSize(c.in.data(), static_cast<int32_t>(c.in.size())), n);
    }
}

Bytes Random(size_t n, uint32_t seed, int range = 256) {
    crt::srand(seed);
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(crt::rand() % range);
    return out;
}

// A save record: mostly zero words with a few values and a checksum-like head.
Bytes SaveRecord() {
    Bytes out(272412, 0);
    crt::srand(7);
    for (int i = 0; i < 2000; ++i) out[static_cast<size_t>(crt::rand() * 8 % out.size())] = crt::rand() & 0xFF;
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
    return out;
}

struct Coder {
    const char* name;
    std::unique_ptr<CqCmp> (*make)();
    int64_t (*bound)(int64_t);
};

template <class T>
std::unique_ptr<CqCmp> Make() {
    return std::make_unique<T>();
}

const Coder kCoders[] = {
    {"Run1", Make<CqCmpRun1>, CqCmpRun1::Bound}, {"Run2", Make<CqCmpRun2>, CqCmpRun2::Bound},
    {"Run3", Make<CqCmpRun3>, CqCmpRun3::Bound}, {"Run4", Make<CqCmpRun4>, CqCmpRun4::Bound},
    {"Huf", Make<CqCmpHuf>, CqCmpHuf::Bound},    {"RH", Make<CqCmpRH>, CqCmpRH::Bound},
};

struct Input {
    std::string what;
    Bytes bytes;
};

std::vector<Input> RoundTripInputs() {
    std::vector<Input> in = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"two bytes", {0, 0xFF}},
        {"run 126", Repeat(3, 126)},
        {"run 127", Repeat(3, 127)},
        {"run 128", Repeat(3, 128)},
        {"run 129", Repeat(3, 129)},
        {"run 255", Repeat(0, 255)},
        {"literals 129", Counting(129)},
        {"all byte values", Counting(256)},
        {"pairs", Cat({Repeat(1, 2), Repeat(2, 2), Repeat(1, 2), {5}, Repeat(6, 3), Repeat(1, 2)})},
        {"random 5000", Random(5000, 1)},
        {"random few symbols", Random(3000, 2, 3)},
        {"save record", SaveRecord()},
    };
    // Fibonacci counts up to 233, then 254 for 68 more byte values: the tree is 17 levels
    // deep and its longest codes start with 1 bits, past 16-bit codes and the decoder's
    // first lookup step.
    Bytes fib;
    uint32_t a = 1, b = 2;
    int sym = 0;
    for (; a <= 233; ++sym) {
        fib.insert(fib.end(), a, static_cast<uint8_t>(sym));
        const uint32_t c = a + b;
        a = b;
        b = c;
    }
    for (; sym < 80; ++sym) fib.insert(fib.end(), 254, static_cast<uint8_t>(sym));
    in.push_back({"17-bit codes", fib});
    return in;
}

TEST_F(Cmp, EveryCoderRoundTrips) {
    for (const Input& input : RoundTripInputs()) {
        for (const Coder& c : kCoders) {
            SCOPED_TRACE(input.what + " / " + c.name);
            const int32_t size = static_cast<int32_t>(input.bytes.size());
            auto coder = c.make();
            // An exact-size heap buffer: ASan catches a write past the bound.
            const size_t bound = static_cast<size_t>(c.bound(size));
            auto packed = std::make_unique<uint8_t[]>(bound);
            const int32_t n = coder->Encode(input.bytes.data(), size, packed.get());
            ASSERT_GT(n, 0);
            ASSERT_LE(static_cast<size_t>(n), bound);
            EXPECT_EQ(coder->GetResult(), n);

            auto back = std::make_unique<uint8_t[]>(input.bytes.size() + 1);
            const int32_t used = coder->Decode(packed.get(), n, back.get(), size);
            ASSERT_NE(used, CMP_FAILED);
            EXPECT_EQ(Bytes(back.get(), back.get() + size), input.bytes);
        }
    }
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

TEST_F(Cmp, SaveCodecSizesItsOutputWithoutWriting) {
    const Bytes record = SaveRecord();
    CqCmpRH rh;
    const int32_t size = rh.Encode(record.data(), static_cast<int32_t>(record.size()), nullptr);
    ASSERT_GT(size, 0);
    Bytes out(static_cast<size_t>(size));
    EXPECT_EQ(rh.Encode(record.data(), static_cast<int32_t>(record.size()), out.data()), size);
    EXPECT_LT(size, static_cast<int32_t>(record.size()) / 10);
    Bytes back(record.size());
    EXPECT_NE(rh.Decode(out.data(), size, back.data(), static_cast<int32_t>(back.size())), CMP_FAILED);
    EXPECT_EQ(back, record);
}

TEST_F(Cmp, SaveCodecAnswersZeroWithoutWorkBuffer) {
    const Bytes in = Random(100, 3);
    Bytes out(static_cast<size_t>(CqCmpRH::Bound(100)));
    host::test::FailCall("GlobalAlloc");
    CqCmpRH rh;
    EXPECT_EQ(rh.Encode(in.data(), 100, out.data()), 0);
    ASSERT_EQ(host::test::MessageBoxes().size(), 1u);
    EXPECT_EQ(host::test::MessageBoxes()[0].text, "memory allocate failed (in CqCmpRH::Encode)");
}

Bytes Encode(CqCmp& coder, int64_t (*bound)(int64_t), const Bytes& in) {
    Bytes out(static_cast<size_t>(bound(static_cast<int64_t>(in.size()))));
    const int32_t n = coder.Encode(in.data(), static_cast<int32_t>(in.size()), out.data());
    out.resize(static_cast<size_t>(n));
    return out;
}

// Runs of every length from 1 to 300 between short literal stretches, then pairs and
// triples: each way a group can start, grow, turn into a run and reach its limit.
Bytes RunLadder() {
    Bytes out;
    crt::srand(11);
    for (size_t len = 1; len <= 300; ++len) {
        const uint8_t b = static_cast<uint8_t>(crt::rand() % 4);
        out.insert(out.end(), len, b);
        for (int i = crt::rand() % 4; i > 0; --i) out.push_back(static_cast<uint8_t>(crt::rand() % 4));
    }
    return out;
}

uint64_t Digest(const Bytes& b) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Stored streams keep their bytes: a digest of every coder's output over the round-trip
// inputs, the ladder and a game record, taken from the plain byte-by-byte coders.
TEST_F(Cmp, StoredStreamsKeepTheirBytes) {
    std::vector<Input> inputs = RoundTripInputs();
    inputs.push_back({"ladder", RunLadder()});
    Bytes game(BUP_GAME_SIZE, 0);
    const Bytes ladder = RunLadder();
    for (size_t at = 0; at + ladder.size() < game.size(); at += 200000)
        std::copy(ladder.begin(), ladder.end(), game.begin() + static_cast<std::ptrdiff_t>(at));
    inputs.push_back({"game record", game});
    const uint64_t expected[] = {0x8477411ec5ed238eull, 0x505d39d9c9966af8ull, 0x4e617283b60977d5ull,
                                 0x49afb68d1801f0abull, 0xe6f063a0f8ff5589ull, 0x56f1096e9646a359ull};
    int k = 0;
    for (const Coder& c : kCoders) {
        Bytes all;
        for (const Input& input : inputs) {
            auto coder = c.make();
            const Bytes out = Encode(*coder, c.bound, input.bytes);
            all.insert(all.end(), out.begin(), out.end());
        }
        EXPECT_EQ(Digest(all), expected[k++]) << c.name;
    }
}

// Decodes from an exact-size heap copy of the stream into an exact-size output, so that
// any read or write outside them is a sanitizer report.
int32_t DecodeExact(CqCmp& coder, const Bytes& stream, int32_t size) {
    auto src = std::make_unique<uint8_t[]>(stream.size() + 1);
    std::copy(stream.begin(), stream.end(), src.get());
    auto dst = std::make_unique<uint8_t[]>(static_cast<size_t>(size) + 1);
    return coder.Decode(src.get(), static_cast<int32_t>(stream.size()), dst.get(), size);
}

TEST_F(Cmp, ShortStreamsFail) {
    const Bytes data = Cat({Random(700, 4, 16), Repeat(0, 300), Counting(200)});
    const int32_t size = static_cast<int32_t>(data.size());
    for (const Coder& c : kCoders) {
        SCOPED_TRACE(c.name);
        auto coder = c.make();
        const Bytes stream = Encode(*coder, c.bound, data);
        const int32_t used = DecodeExact(*coder, stream, size);
        ASSERT_NE(used, CMP_FAILED);
        // Every prefix that lacks bytes the decoder needs is refused. A Huffman stream
        // needs everything but the bits of its end code.
        int32_t needed = static_cast<int32_t>(stream.size());
        if (std::string(c.name) == "Huf") needed = used;
        if (std::string(c.name) == "RH") {
            const int32_t runSize = stream[0] | stream[1] << 8 | stream[2] << 16 | stream[3] << 24;
            Bytes run(static_cast<size_t>(runSize));
            needed = 4 + CqCmpHuf().Decode(stream.data() + 4, needed - 4, run.data(), runSize);
        }
        for (int32_t cut = 0; cut < needed; ++cut) {
            const Bytes prefix(stream.begin(), stream.begin() + cut);
            ASSERT_EQ(DecodeExact(*coder, prefix, size), CMP_FAILED) << "cut at " << cut;
        }
    }
}

TEST_F(Cmp, WrongOutputSizeFails) {
    const Bytes data = Random(1000, 5, 40);
    for (const Coder& c : kCoders) {
        SCOPED_TRACE(c.name);
        auto coder = c.make();
        const Bytes stream = Encode(*coder, c.bound, data);
        // Too large: the output is not filled (the Huffman stream meets its end code). Too
        // small: the run-length stream overruns the output; a Huffman stream is simply
        // read as far as asked.
        const bool huf = std::string(c.name) == "Huf";
        EXPECT_EQ(DecodeExact(*coder, stream, 1001), CMP_FAILED);
        EXPECT_EQ(DecodeExact(*coder, stream, 999) == CMP_FAILED, !huf);
        EXPECT_EQ(DecodeExact(*coder, stream, 0) == CMP_FAILED, !huf);
    }
}

TEST_F(Cmp, CorruptHuffmanAndSaveStreamsFail) {
    const Bytes allZero = {127, 0, 127, 0, 2, 0, 0, 0xFF, 0xFF};
    const Bytes shortTable = {127, 0, 0, 0xFF};  // 127 counts, then the terminator
    const Bytes endFirst = {97, 0, 2, 1, 127, 0, 30, 0, 0, 0x00};  // "a b" table, the end code first
    CqCmpHuf huf;
    EXPECT_EQ(DecodeExact(huf, allZero, 4), CMP_FAILED);
    EXPECT_EQ(DecodeExact(huf, allZero, 0), CMP_FAILED);
    EXPECT_EQ(DecodeExact(huf, shortTable, 1), CMP_FAILED);
    EXPECT_EQ(DecodeExact(huf, endFirst, 1), CMP_FAILED);

    CqCmpRH rh;
    const Bytes good = Encode(rh, CqCmpRH::Bound, Random(300, 6));
    auto withRunSize = [&](uint32_t n) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(n >> (8 * i));
        return b;
    };
    EXPECT_NE(DecodeExact(rh, good, 300), CMP_FAILED);
    EXPECT_EQ(DecodeExact(rh, withRunSize(0), 300), CMP_FAILED);
    EXPECT_EQ(DecodeExact(rh, withRunSize(0xFFFFFFFF), 300), CMP_FAILED);
    EXPECT_EQ(DecodeExact(rh, withRunSize(0x7FFFFFFF), 300), CMP_FAILED);
    EXPECT_EQ(DecodeExact(rh, withRunSize(static_cast<uint32_t>(CqCmp::RunBound(300, 1)) + 1), 300), CMP_FAILED);
    EXPECT_EQ(DecodeExact(rh, Bytes(good.begin(), good.begin() + 3), 300), CMP_FAILED);
    EXPECT_TRUE(host::test::MessageBoxes().empty());
}

// Hostile bytes: whatever the answer, no read or write outside the buffers.
TEST_F(Cmp, RandomStreamsStayInBounds) {
    for (uint32_t seed = 0; seed < 300; ++seed) {
        const Bytes junk = Random(1 + seed % 97, seed);
        const int32_t size = static_cast<int32_t>(seed * 13 % 600);
        for (const Coder& c : kCoders) {
            auto coder = c.make();
            DecodeExact(*coder, junk, size);
        }
    }
}

}  // namespace
