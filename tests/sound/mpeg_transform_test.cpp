// The decoder's fast transforms against the standard's formulas computed in double precision
// on random spectra: the Layer III IMDCT with its windows, overlap and frequency inversion,
// and the polyphase synthesis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "sound/mpegint.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct StreamDeleter {
    void operator()(MpegStream* s) const { mpegDeleteStream(s); }
};
using Stream = std::unique_ptr<MpegStream, StreamDeleter>;

// The block type's window at sample i of 36 (type 2: one short window of 12).
double Window(int type, int i) {
    // Follows the block types in the order 2, 0, 1 and, as the last return, 3.
    if (type == 2) return std::sin(kPi / 12 * (i + 0.5));
    if (type == 0) return std::sin(kPi / 36 * (i + 0.5));
    // A start block: the long window's rise, a flat part, a short fall and zeros. Sample 20 gives
    // 1.0, sample 27 gives sin(pi / 12 * 9.5) and sample 32 gives 0. Type 3 below is the same
    // shape reversed in time.
    if (type == 1)
        return i < 18 ? std::sin(kPi / 36 * (i + 0.5)) : i < 24 ? 1.0 : i < 30 ? std::sin(kPi / 12 * (i - 18 + 0.5)) : 0.0;
    return i < 6 ? 0.0 : i < 12 ? std::sin(kPi / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : std::sin(kPi / 36 * (i + 0.5));
}

// The standard's n-point IMDCT of n / 2 lines.
std::vector<double> Imdct(const float* x, int n, int stride) {
    // A direct double sum with no shortcuts, so it shares nothing with the fast transform it
    // checks. The stride picks every third line for a short window, whose lines are interleaved
    // with those of the other two.
    std::vector<double> y(size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n / 2; ++k)
            y[size_t(i)] += x[k * stride] * std::cos(kPi / (2 * n) * (2 * i + 1 + n / 2) * (2 * k + 1));
    return y;
}

// One subband's 36 windowed samples of a granule.
std::vector<double> Subband(const float* x, int type) {
    std::vector<double> z(36, 0.0);
    if (type == 2) {
        // The three short windows start at samples 6, 12 and 18 and are added where they overlap.
        // The last ends at 18 + 11 = 29, so samples 0 to 5 and 30 to 35 stay zero.
        for (int w = 0; w < 3; ++w) {
            std::vector<double> y = Imdct(x + w, 12, 3);
            for (int i = 0; i < 12; ++i) z[size_t(6 + 6 * w + i)] += y[size_t(i)] * Window(2, i);
        }
    } else {
        std::vector<double> y = Imdct(x, 36, 1);
        for (int i = 0; i < 36; ++i) z[size_t(i)] = y[size_t(i)] * Window(type, i);
    }
    return z;
}

TEST(MpegTransformTest, HybridMatchesTheStandardsImdctOnRandomLines) {
    mpegInit();
    // A fixed seed gives the same lines on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> line(-3000.0f, 3000.0f);
    // Granule sequences with each block type and a mixed block, the overlap running through them.
    struct Case {
        int type;
        bool mixed;
    };
    const std::vector<std::vector<Case>> sequences = {
        {{0, false}, {0, false}, {1, false}, {2, false}, {3, false}, {0, false}},
        {{1, false}, {2, true}, {2, true}, {3, false}},
        {{2, false}, {2, true}, {2, false}},
    };
    for (const auto& seq : sequences) {
        // One stream lasts for a whole sequence, since its overlap has to carry from granule to
        // granule just as the array below does.
        Stream s(mpegCreateStream());
        s->subbandCount = 32;
        std::vector<double> overlap(32 * 18, 0.0);
        for (const Case& g : seq) {
            SCOPED_TRACE(testing::Message() << "type " << g.type << (g.mixed ? " mixed" : ""));
            for (float& v : s->lines[0]) v = line(rng);
            s->nonZero[0] = 576;
            MpegL3Channel c{};
            c.blockType = g.type;
            c.mixed = g.mixed;
            mpegHybrid(s.get(), 0, c);
            double worst = 0.0, peak = 0.0;
            for (int sb = 0; sb < 32; ++sb) {
                // In a mixed block the two lowest subbands use the normal long window, whatever
                // the block type says.
                int type = g.mixed && sb < 2 ? 0 : g.type;
                // Read after mpegHybrid has run, so the test relies on the lines being left
                // unchanged by it.
                std::vector<double> z = Subband(s->lines[0] + 18 * sb, type);
                for (int t = 0; t < 18; ++t) {
                    double want = z[size_t(t)] + overlap[size_t(sb * 18 + t)];
                    // Frequency inversion: the sign changes where both the subband and the time
                    // slot are odd.
                    if (sb & t & 1) want = -want;
                    // The second half is kept for the next granule, and only after this granule
                    // has used the old value.
                    overlap[size_t(sb * 18 + t)] = z[size_t(18 + t)];
                    worst = std::max(worst, std::fabs(s->hybrid[t][sb] - want));
                    peak = std::max(peak, std::fabs(want));
                }
            }
            EXPECT_GT(peak, 1000.0);
            // The limit grows with the signal, as float rounding does: a peak of 10000 allows an
            // error of 0.02.
            EXPECT_LT(worst, peak * 2e-6);
        }
    }
}

TEST(MpegTransformTest, SynthesisMatchesTheStandardsFilterbankOnRandomSlots) {
    mpegInit();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> sample(-2500.0f, 2500.0f);
    constexpr int kSlots = 64;
    std::vector<float> slots(kSlots * 32);
    for (float& v : slots) v = sample(rng);
    // Loud enough at times that the output clips at both ends.
    for (int k = 0; k < 32; ++k) slots[size_t(40 * 32 + k)] = k % 2 ? 30000.0f : -30000.0f;

    Stream s(mpegCreateStream());
    mpegSynthReset(s.get());
    std::vector<uint8_t> out(kSlots * 32 * 2);
    mpegSynth(s.get(), reinterpret_cast<const float (*)[32]>(slots.data()), kSlots, 0, 1, out.data());

    std::vector<double> v(1024, 0.0);
    int clipped = 0, off = 0;
    for (int t = 0; t < kSlots; ++t) {
        // Shifts the history by one slot of 64 values. It runs from the top down, so that no value
        // is overwritten before it has moved.
        for (int i = 1023; i >= 64; --i) v[size_t(i)] = v[size_t(i - 64)];
        for (int i = 0; i < 64; ++i) {
            double sum = 0.0;
            for (int k = 0; k < 32; ++k) sum += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * slots[size_t(t * 32 + k)];
            v[size_t(i)] = sum;
        }
        for (int j = 0; j < 32; ++j) {
            double sum = 0.0;
            for (int i = 0; i < 16; ++i) {
                int u = i * 32 + j;  // U[u] = V[(u / 64) * 128 + (u % 64 < 32 ? 0 : 64) + u % 64]
                // For u = 40 the index is 0 + 64 + 40 = 104, and for u = 69 it is 128 + 0 + 5 =
                // 133.
                double vu = v[size_t((u / 64) * 128 + (u % 64 < 32 ? 0 : 64) + u % 64)];
                sum += vu * mpegSynthWindow(u);
            }
            // Clamped first and then cut toward zero: 32767.6 gives 32767 and -0.7 gives 0.
            double want = std::trunc(std::clamp(sum, -32768.0, 32767.0));
            int got = int16_t(out[size_t(2 * (t * 32 + j))] | out[size_t(2 * (t * 32 + j) + 1)] << 8);
            // At the limits no rounding difference is accepted, so the output must stop there and
            // not wrap around.
            if (want == 32767.0 || want == -32768.0) {
                ++clipped;
                EXPECT_EQ(got, int(want));
            }
            // Truncation can land either side of a whole number the sums agree on to rounding.
            EXPECT_LE(std::fabs(got - want), 1.0) << "slot " << t << " sample " << j << ": " << sum;
            if (got != want) ++off;
        }
    }
    EXPECT_GT(clipped, 0);
    // Fewer than 2048 / 20 = 102 samples may be off by one, which a constant offset would exceed.
    EXPECT_LT(off, kSlots * 32 / 20);
}

}  // namespace
