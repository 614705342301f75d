// The interpreter's speed on four kernels beside the same kernels run by Lua 5.4 in the same
// process: a loop of arithmetic, locals and jumps; a recursive function; a sieve over a byte array
// in the program image; a hash over a text. Prints each pair's time and the ratio lua / p-code
// (above 1 the p-code is faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "core/qgapp.h"
#include "tests/support/PcodeBuilder.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"
#include "vm/pcode.h"

namespace {

using pavo::test::Label;
using pavo::test::PcodeBuilder;

constexpr int32_t kLoops = 1000000;
constexpr int32_t kFib = 27;
constexpr int32_t kSieve = 1 << 17;
constexpr int32_t kText = 1 << 16;

int32_t L(int k) { return PcodeBuilder::Local(k); }

// local i, s = 0, 0; while i < n do s = s + i * 3 - (i & 7); i = i + 1 end; work[0] = s
std::vector<uint8_t> LoopProgram() {
    PcodeBuilder b;
    Label loop = b.NewLabel(), done = b.NewLabel();
    b.BeginMain(2);
    b.Lit(0); b.Sto(L(0));
    b.Lit(0); b.Sto(L(1));
    b.Bind(loop);
    b.Lod(L(0)); b.Lit(kLoops); b.Opr(OPR_LT); b.Jpc(0, done);
    b.Lod(L(1)); b.Lod(L(0)); b.Lit(3); b.Opr(OPR_MUL); b.Opr(OPR_ADD);
    b.Lod(L(0)); b.Lit(7); b.Opr(OPR_AND); b.Opr(OPR_SUB); b.Sto(L(1));
    b.Lod(L(0)); b.Opr(OPR_INC); b.Sto(L(0));
    b.Jmp(loop);
    b.Bind(done);
    b.Lod(L(1)); b.StoWork(0);
    b.EndMain();
    return b.Build();
}

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2); work[0] = fib(27)
std::vector<uint8_t> FibProgram() {
    PcodeBuilder b;
    Label fib = b.NewLabel(), recurse = b.NewLabel();
    const int32_t n = PcodeBuilder::Arg(0, 1), result = PcodeBuilder::Result(1);
    b.BeginMain();
    b.Lit(0); b.Lit(kFib); b.Call(fib, 1); b.StoWork(0);
    b.EndMain();
    b.BeginProc(fib);
    b.Lod(n); b.Lit(2); b.Opr(OPR_LT); b.Jpc(0, recurse);
    b.Lod(n); b.Sto(result); b.Ret();
    b.Bind(recurse);
    b.Lit(0); b.Lod(n); b.Lit(1); b.Opr(OPR_SUB); b.Call(fib, 1);
    b.Lit(0); b.Lod(n); b.Lit(2); b.Opr(OPR_SUB); b.Call(fib, 1);
    b.Opr(OPR_ADD); b.Sto(result); b.Ret();
    return b.Build();
}

// The primes below n over a byte array: t[i] = 1 for all i, then t[j] = 0 for the multiples.
// The multiples start at 2i, so that no index overflows.
std::vector<uint8_t> SieveProgram() {
    PcodeBuilder b;
    Label flags = b.Data(std::vector<uint8_t>(kSieve));
    const int32_t i = L(0), j = L(1), count = L(2);
    Label fill = b.NewLabel(), filled = b.NewLabel(), outer = b.NewLabel(), inner = b.NewLabel(),
          next = b.NewLabel(), done = b.NewLabel();
    b.BeginMain(3);
    b.Lit(0); b.Sto(i);
    b.Bind(fill);
    b.Lod(i); b.Lit(kSieve); b.Opr(OPR_LT); b.Jpc(0, filled);
    b.Lod(i); b.Lit(1); b.EmitTo(FCT_STOD, 1, flags);
    b.Lod(i); b.Opr(OPR_INC); b.Sto(i);
    b.Jmp(fill);
    b.Bind(filled);
    b.Lit(0); b.Sto(count); b.Lit(2); b.Sto(i);
    b.Bind(outer);
    b.Lod(i); b.Lit(kSieve); b.Opr(OPR_LT); b.Jpc(0, done);
    b.Lod(i); b.EmitTo(FCT_LODD, 1, flags); b.Jpc(0, next);
    b.Lod(count); b.Opr(OPR_INC); b.Sto(count);
    b.Lod(i); b.Lod(i); b.Opr(OPR_ADD); b.Sto(j);
    b.Bind(inner);
    b.Lod(j); b.Lit(kSieve); b.Opr(OPR_LT); b.Jpc(0, next);
    b.Lod(j); b.Lit(0); b.EmitTo(FCT_STOD, 1, flags);
    b.Lod(j); b.Lod(i); b.Opr(OPR_ADD); b.Sto(j);
    b.Jmp(inner);
    b.Bind(next);
    b.Lod(i); b.Opr(OPR_INC); b.Sto(i);
    b.Jmp(outer);
    b.Bind(done);
    b.Lod(count); b.StoWork(0);
    b.EndMain();
    return b.Build();
}

// Letters from a fixed generator; both sides hash the same text.
std::string Text() {
    std::string t(size_t(kText), ' ');
    uint32_t x = 12345;
    for (char& c : t) {
        x = x * 1103515245u + 12345u;
        c = char('a' + (x >> 16) % 26);
    }
    return t;
}

// h = h * 31 + c over the bytes of a text up to its terminator.
std::vector<uint8_t> TextProgram() {
    PcodeBuilder b;
    Label text = b.String(Text());
    const int32_t i = L(0), h = L(1), c = L(2);
    Label loop = b.NewLabel(), done = b.NewLabel();
    b.BeginMain(3);
    b.Lit(0); b.Sto(i); b.Lit(0); b.Sto(h);
    b.Bind(loop);
    b.Lod(i); b.EmitTo(FCT_LODD, 1, text); b.Sto(c);
    b.Lod(c); b.Jpc(0, done);
    b.Lod(h); b.Lit(31); b.Opr(OPR_MUL); b.Lod(c); b.Opr(OPR_ADD); b.Sto(h);
    b.Lod(i); b.Opr(OPR_INC); b.Sto(i);
    b.Jmp(loop);
    b.Bind(done);
    b.Lod(h); b.StoWork(0);
    b.EndMain();
    return b.Build();
}

// The same kernels in Lua; its 64-bit answers agree with the p-code's 32-bit ones modulo 2^32.
const char* const kLuaKernels = R"(
local kernels = {}
function kernels.loop(n)
  local i, s = 0, 0
  while i < n do s = s + i * 3 - (i & 7); i = i + 1 end
  return s
end
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
kernels.fib = fib
local t = {}
function kernels.sieve(n)
  local i = 0
  while i < n do t[i] = 1; i = i + 1 end
  local count = 0
  i = 2
  while i < n do
    if t[i] ~= 0 then
      count = count + 1
      local j = i + i
      while j < n do t[j] = 0; j = j + i end
    end
    i = i + 1
  end
  return count
end
local byte = string.byte
function kernels.text(s)
  local i, h = 1, 0
  local c = byte(s, i)
  while c do h = h * 31 + c; i = i + 1; c = byte(s, i) end
  return h
end
return kernels
)";

struct Kernel {
    const char* name;
    std::vector<uint8_t> (*program)();
    double work;  // units per run, for the rate
};

const Kernel kKernels[] = {
    {"loop", LoopProgram, kLoops},
    {"fib", FibProgram, 2 * 317811 - 1},  // calls of fib(27): 2 fib(28) - 1
    {"sieve", SieveProgram, kSieve},
    {"text", TextProgram, kText},
};

// A program file in a temporary folder, removed again.
class ProgramFile {
public:
    explicit ProgramFile(const std::vector<uint8_t>& image) {
        if (!mkdtemp(dir_)) return;
        path_ = std::string(dir_) + "/kernel.bin";
        if (FILE* f = std::fopen(path_.c_str(), "wb")) {
            std::fwrite(image.data(), 1, image.size(), f);
            std::fclose(f);
        }
    }
    ~ProgramFile() {
        std::remove(path_.c_str());
        rmdir(dir_);
    }
    const std::string& Path() const { return path_; }

private:
    char dir_[32] = "/tmp/pavo-bench-XXXXXX";
    std::string path_;
};

// The kernel's answer in both, as 32-bit words, so that each side checks the other.
uint32_t LuaAnswer(lua_State* L, const Kernel& k, const std::string& text) {
    lua_getfield(L, -1, k.name);
    if (std::strcmp(k.name, "text") == 0) lua_pushlstring(L, text.data(), text.size());
    else lua_pushinteger(L, std::strcmp(k.name, "fib") == 0 ? kFib : std::strcmp(k.name, "sieve") == 0 ? kSieve : kLoops);
    lua_call(L, 1, 1);
    const uint32_t v = uint32_t(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return v;
}

uint32_t PcodeAnswer(const Kernel& k) {
    const ProgramFile file(k.program());
    std::memset(&qgapp, 0, sizeof qgapp);
    CqTskTable table;
    table.Initialize(TASK_COUNT);
    if (!table.Start(0, file.Path().c_str(), 0, TSK_ACTIVE)) return 0;
    table.UpdateAll();
    table.Release();
    return uint32_t(CqTsk::WorkGet(0));
}

void BM_Pcode(benchmark::State& state, const Kernel& k) {
    const ProgramFile file(k.program());
    std::memset(&qgapp, 0, sizeof qgapp);
    CqTskTable table;
    table.Initialize(TASK_COUNT);
    // Resident: every tick runs the whole kernel again from the entry.
    if (!table.Start(0, file.Path().c_str(), 0, TSK_ACTIVE | TSK_RESIDENT)) {
        state.SkipWithError("the kernel program did not load");
        return;
    }
    for (auto _ : state) {
        table.UpdateAll();
        benchmark::DoNotOptimize(CqTsk::WorkGet(0));
    }
    state.counters["work/s"] = benchmark::Counter(double(state.iterations()) * k.work, benchmark::Counter::kIsRate);
    table.Release();
}

void BM_Lua(benchmark::State& state, const Kernel& k) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, kLuaKernels) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_close(L);
        return;
    }
    const std::string text = Text();
    const uint32_t lua = LuaAnswer(L, k, text), pcode = PcodeAnswer(k);
    if (lua != pcode) {
        const std::string why = "answers differ: lua " + std::to_string(lua) + ", p-code " + std::to_string(pcode);
        state.SkipWithError(why.c_str());
        lua_close(L);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(LuaAnswer(L, k, text));
    state.counters["work/s"] = benchmark::Counter(double(state.iterations()) * k.work, benchmark::Counter::kIsRate);
    lua_close(L);
}

// Keeps each run's time per iteration for the closing comparison.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
    for (const Kernel& k : kKernels) {
        benchmark::RegisterBenchmark((std::string("BM_Pcode/") + k.name).c_str(), BM_Pcode, k)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Lua/") + k.name).c_str(), BM_Lua, k)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Kernel& k : kKernels) {
        const auto p = reporter.seconds.find(std::string("BM_Pcode/") + k.name);
        const auto l = reporter.seconds.find(std::string("BM_Lua/") + k.name);
        if (p == reporter.seconds.end() || l == reporter.seconds.end() || p->second <= 0) continue;
        std::printf("%-6s p-code %8.3f ms, lua5.4 %8.3f ms, ratio lua/p-code: %.2f\n", k.name, p->second,
                    l->second, l->second / p->second);
    }
    benchmark::Shutdown();
    return 0;
}
