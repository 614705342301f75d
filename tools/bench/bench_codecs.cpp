// Decoding speed of the engine's codecs in MB/s of output, beside zlib's inflate on the same
// data as the yardstick, and a bit-by-bit tree walk of the Huffman stream as the naive form.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/CqCmpHuf.h"
#include "core/CqCmpRH.h"
#include "core/CqCmpRun.h"
#include "platform/win32/crt.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 24-bit picture of 256 x 256: smooth gradients with noise and flat areas, the kind of
// data the archives hold.
const Bytes& Picture() {
    // Built on the first call and kept, so the codecs compared on this picture get identical
    // bytes.
    static const Bytes data = [] {
        Bytes out;
        crt::srand(1);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                // Tiles of 32 x 32 pixels, about a third of them flat. At x = 40, y = 70 the tile
                // is 1, 2, the sum 3 divides by 3, and the pixel is three zero bytes.
                const bool flat = (x / 32 + y / 32) % 3 == 0;
                const int noise = flat ? 0 : crt::rand() % 5;
                // With noise the value can reach 259; the cast wraps it to 3.
                out.push_back(static_cast<uint8_t>(flat ? 0 : x + noise));
                out.push_back(static_cast<uint8_t>(flat ? 0 : y + noise));
                out.push_back(static_cast<uint8_t>(flat ? 0 : (x + y) / 2));
            }
        }
        return out;
    }();
    return data;
}

// A game save record: mostly zero words with scattered values.
const Bytes& SaveRecord() {
    static const Bytes data = [] {
        Bytes out(1184212, 0);
        crt::srand(2);
        // Positions may repeat, so at most 20000 of the 1184212 bytes are set, under two per cent.
        for (int i = 0; i < 20000; ++i) out[static_cast<size_t>(crt::rand() * 37 % out.size())] = crt::rand() & 0xFF;
        return out;
    }();
    return data;
}

// Encodes into a buffer of the worst-case size, then cuts it to the length Encode returns. Callers
// pass the bound that belongs to the same coder.
template <class Coder>
Bytes Pack(const Bytes& in, int64_t bound) {
    Bytes out(static_cast<size_t>(bound));
    Coder c;
    out.resize(static_cast<size_t>(c.Encode(in.data(), static_cast<int32_t>(in.size()), out.data())));
    return out;
}

Bytes Deflate(const Bytes& in) {
    // Goes in as the capacity of the buffer and comes back from compress2 as the packed length.
    uLongf n = compressBound(in.size());
    Bytes out(n);
    compress2(out.data(), &n, in.data(), in.size(), Z_DEFAULT_COMPRESSION);
    out.resize(n);
    return out;
}

// Times decoding alone: the data is packed by the caller, and the buffer and coder are made before
// the loop. The comparison with the input follows the loop, so it checks what the last pass left
// in the buffer.
template <class Coder>
void DecodeLoop(benchmark::State& state, const Bytes& in, const Bytes& packed) {
    Bytes out(in.size());
    Coder c;
    for (auto _ : state) {
        const int32_t r = c.Decode(packed.data(), static_cast<int32_t>(packed.size()), out.data(),
                                   static_cast<int32_t>(out.size()));
        benchmark::DoNotOptimize(r);
        if (r == CMP_FAILED) state.SkipWithError("decode failed");
    }
    if (out != in) state.SkipWithError("wrong output");
    // Counts decoded bytes, not packed ones, so that codecs with different ratios can be compared
    // on speed.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
    // Packed size over original size: 0.25 means a quarter of the input, and lower is better.
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(in.size());
}

void InflateLoop(benchmark::State& state, const Bytes& in) {
    const Bytes packed = Deflate(in);
    Bytes out(in.size());
    for (auto _ : state) {
        // uncompress overwrites n with the length it produced, so the capacity is set again for
        // each pass.
        uLongf n = out.size();
        const int r = uncompress(out.data(), &n, packed.data(), packed.size());
        benchmark::DoNotOptimize(r);
    }
    if (out != in) state.SkipWithError("wrong output");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
    state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(in.size());
}

// The naive decoder: rebuild the tree from the stored counts and walk it one bit at a time.
int32_t TreeWalkDecode(const Bytes& packed, uint8_t* out, int32_t size) {
    uint8_t counts[256];
    // The counts come first in the stream, run-coded. One past the position that Decode returns is
    // where the Huffman bits begin.
    const int32_t table = CqCmpRun1().Decode(packed.data(), static_cast<int32_t>(packed.size()), counts, 256) + 1;
    // Nodes 0 to 255 are the byte values, 256 is one extra leaf, and inner nodes start at 257.
    // Joining 257 leaves makes at most 256 inner nodes, up to 512, which leaves 513 free as the
    // "none found" mark.
    uint32_t count[514] = {};
    uint16_t child[514][2] = {};
    for (int i = 0; i < 256; ++i) count[i] = counts[i];
    count[256] = 1;
    // Must exceed every real weight. The sum of all counts is at most 256 * 255 + 1 = 65281, below
    // 0xFFFF.
    count[513] = 0xFFFF;
    int next = 257;
    for (;; ++next) {
        int m1 = 513, m2 = 513;
        for (int i = 0; i < next; ++i) {
            if (!count[i]) continue;
            // Finds the two lightest nodes. The strict comparisons let the lower index win a tie,
            // and the encoder must break ties the same way, or the codes differ. With counts 3 for
            // 65, 1 for 66 and 1 for 256, node 257 joins 66 and 256, then 258 joins 257 and 65. So
            // 65 has the code 1, 66 has 00 and 256 has 01.
            if (count[i] < count[m1]) {
                m2 = m1;
                m1 = i;
            } else if (count[i] < count[m2]) {
                m2 = i;
            }
        }
        // One node is left and nothing remains to pair it with, so the tree is complete.
        if (m2 == 513) break;
        count[next] = count[m1] + count[m2];
        child[next][0] = static_cast<uint16_t>(m1);
        child[next][1] = static_cast<uint16_t>(m2);
        // A zero count takes both nodes out of later searches; their weight lives on in the new
        // node.
        count[m1] = count[m2] = 0;
    }
    // The loop stops with next one past the last node made, and that last node is the root.
    const int root = next - 1;
    const uint8_t* in = packed.data() + table;
    int mask = 0x80;
    for (int32_t i = 0; i < size; ++i) {
        int node = root;
        // Numbers above 256 are inner nodes; anything else is a leaf and ends the code. Each byte
        // starts again from the root, but the bit position carries over, since codes are not
        // aligned to bytes.
        while (node > 256) {
            node = child[node][(*in & mask) ? 1 : 0];
            // Bits are read from the highest down. After the lowest one the mask starts over at
            // the next input byte.
            mask >>= 1;
            if (!mask) {
                mask = 0x80;
                ++in;
            }
        }
        out[i] = static_cast<uint8_t>(node);
    }
    return static_cast<int32_t>(in - packed.data());
}

void BM_HufDecode(benchmark::State& s, const Bytes& in) {
    // Pack runs once, as an argument, before DecodeLoop starts timing.
    DecodeLoop<CqCmpHuf>(s, in, Pack<CqCmpHuf>(in, CqCmpHuf::Bound(static_cast<int64_t>(in.size()))));
}
// Has its own loop because TreeWalkDecode is a plain function without the Decode method that
// DecodeLoop calls. It reads the same packed stream as BM_HufDecode, so their ratio compares the
// two ways of decoding.
void BM_HufTreeWalk(benchmark::State& state, const Bytes& in) {
    const Bytes packed = Pack<CqCmpHuf>(in, CqCmpHuf::Bound(static_cast<int64_t>(in.size())));
    Bytes out(in.size());
    for (auto _ : state) benchmark::DoNotOptimize(TreeWalkDecode(packed, out.data(), static_cast<int32_t>(out.size())));
    if (out != in) state.SkipWithError("wrong output");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
void BM_Run3Decode(benchmark::State& s, const Bytes& in) {
    DecodeLoop<CqCmpRun3>(s, in, Pack<CqCmpRun3>(in, CqCmpRun3::Bound(static_cast<int64_t>(in.size()))));
}
void BM_Run1Decode(benchmark::State& s, const Bytes& in) {
    DecodeLoop<CqCmpRun1>(s, in, Pack<CqCmpRun1>(in, CqCmpRun1::Bound(static_cast<int64_t>(in.size()))));
}
void BM_RHDecode(benchmark::State& s, const Bytes& in) {
    DecodeLoop<CqCmpRH>(s, in, Pack<CqCmpRH>(in, CqCmpRH::Bound(static_cast<int64_t>(in.size()))));
}
void BM_Inflate(benchmark::State& s, const Bytes& in) { InflateLoop(s, in); }

// Keeps every run's speed so that main can print the ratios to inflate.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // Keyed by the full benchmark name, which main looks up again. If a name is reported
            // more than once, the last speed stays.
            if (it != r.counters.end()) speed[r.benchmark_name()] = it->second;
        }
    }
    std::map<std::string, double> speed;
};

}  // namespace

int main(int argc, char** argv) {
    // Both inputs are made before any benchmark runs, so building them is not part of a
    // measurement.
    const Bytes& pic = Picture();
    const Bytes& save = SaveRecord();
    benchmark::RegisterBenchmark("HufDecode/picture", BM_HufDecode, pic);
    benchmark::RegisterBenchmark("HufTreeWalk/picture", BM_HufTreeWalk, pic);
    benchmark::RegisterBenchmark("Run3Decode/picture", BM_Run3Decode, pic);
    benchmark::RegisterBenchmark("Inflate/picture", BM_Inflate, pic);
    benchmark::RegisterBenchmark("Run1Decode/save", BM_Run1Decode, save);
    benchmark::RegisterBenchmark("RHDecode/save", BM_RHDecode, save);
    benchmark::RegisterBenchmark("Inflate/save", BM_Inflate, save);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The names must match the registered ones letter for letter, or the pair is left out without
    // a message. The last pair sets the decoder against the naive tree walk instead of inflate.
    const struct {
        const char* name;
        const char* yardstick;
    } pairs[] = {
        {"HufDecode/picture", "Inflate/picture"},    {"HufTreeWalk/picture", "Inflate/picture"},
        {"Run3Decode/picture", "Inflate/picture"},   {"Run1Decode/save", "Inflate/save"},
        {"RHDecode/save", "Inflate/save"},           {"HufDecode/picture", "HufTreeWalk/picture"},
    };
    std::printf("\nspeed ratios (higher is faster):\n");
    for (const auto& p : pairs) {
        auto a = reporter.speed.find(p.name);
        auto b = reporter.speed.find(p.yardstick);
        // A name filter on the command line can leave either side without a result, and a speed of
        // zero cannot be a divisor.
        if (a == reporter.speed.end() || b == reporter.speed.end() || b->second <= 0) continue;
        // At 900 million bytes per second against 300 million, this prints 3.00 (900 vs 300 MB/s).
        std::printf("  %-22s / %-22s %6.2f (%.0f vs %.0f MB/s)\n", p.name, p.yardstick, a->second / b->second,
                    a->second / 1e6, b->second / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
