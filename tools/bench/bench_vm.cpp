// The interpreter's speed on a loop of arithmetic, locals and jumps, beside the same loop run by
// Debian's lua5.4 as a yardstick. Prints both rates and their ratio.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/qgapp.h"
#include "vm/CqTsk.h"
#include "vm/CqTskTable.h"
#include "vm/pcode.h"

extern char** environ;

namespace {

constexpr int32_t kLoops = 1000000;

// local i, s = 0, 0; while i < n do s = s + i * 3 - (i & 7); i = i + 1 end; work[0] = s
struct LoopProgram {
    uint8_t image[64 * PCODE_INSTR_SIZE] = {};
    int32_t size = 0;
    int32_t perIteration = 0;

    void Emit(int16_t fct, int16_t lev, int32_t adr) {
        std::memcpy(image + size, &fct, 2);
        std::memcpy(image + size + 2, &lev, 2);
        std::memcpy(image + size + 4, &adr, 4);
        size += PCODE_INSTR_SIZE;
    }
    int32_t Here() const { return size; }

    LoopProgram() {
        const int32_t i = FRAME_LINK_WORDS, s = FRAME_LINK_WORDS + 1;
        Emit(FCT_INT, 0, FRAME_LINK_WORDS + 2);
        Emit(FCT_LIT, 0, 0);
        Emit(FCT_STO, 0, i);
        Emit(FCT_LIT, 0, 0);
        Emit(FCT_STO, 0, s);
        const int32_t loop = Here();
        Emit(FCT_LOD, 0, i);
        Emit(FCT_LIT, 0, kLoops);
        Emit(FCT_OPR, 0, OPR_LT);
        const int32_t exitJump = Here();
        Emit(FCT_JPC, 0, 0);
        Emit(FCT_LOD, 0, s);
        Emit(FCT_LOD, 0, i);
        Emit(FCT_LIT, 0, 3);
        Emit(FCT_OPR, 0, OPR_MUL);
        Emit(FCT_OPR, 0, OPR_ADD);
        Emit(FCT_LOD, 0, i);
        Emit(FCT_LIT, 0, 7);
        Emit(FCT_OPR, 0, OPR_AND);
        Emit(FCT_OPR, 0, OPR_SUB);
        Emit(FCT_STO, 0, s);
        Emit(FCT_LOD, 0, i);
        Emit(FCT_OPR, 0, OPR_INC);
        Emit(FCT_STO, 0, i);
        Emit(FCT_JMP, 0, loop);
        perIteration = (Here() - loop) / PCODE_INSTR_SIZE;
        const int32_t end = Here();
        std::memcpy(image + exitJump + 4, &end, 4);
        Emit(FCT_LOD, 0, s);
        Emit(FCT_STO, LEV_WORK, 0);
        Emit(FCT_OPR, 0, OPR_RET);
    }
};

void BM_PcodeLoop(benchmark::State& state) {
    const LoopProgram program;
    char dir[] = "/tmp/pavo-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string file = std::string(dir) + "/loop.bin";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(program.image, 1, size_t(program.size), f);
        std::fclose(f);
    }
    std::memset(&qgapp, 0, sizeof qgapp);
    CqTskTable table;
    table.Initialize(TASK_COUNT);
    // Resident: every tick runs the whole loop again from the entry.
    if (!table.Start(0, file.c_str(), 0, TSK_ACTIVE | TSK_RESIDENT)) {
        state.SkipWithError("the loop program did not load");
        return;
    }
    for (auto _ : state) {
        table.UpdateAll();
        benchmark::DoNotOptimize(CqTsk::WorkGet(0));
    }
    const double iterations = double(state.iterations()) * kLoops;
    state.counters["loops/s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["instr/s"] =
        benchmark::Counter(iterations * program.perIteration, benchmark::Counter::kIsRate);
    table.Release();
    std::remove(file.c_str());
    rmdir(dir);
}
BENCHMARK(BM_PcodeLoop)->Unit(benchmark::kMillisecond);

// Runs the loop in lua5.4 and answers the seconds the loop took, or a negative value.
double RunLua() {
    const std::string script =
        "local n = " + std::to_string(kLoops) +
        "\nlocal t0 = os.clock()\nlocal i, s = 0, 0\n"
        "while i < n do s = s + i * 3 - (i & 7); i = i + 1 end\n"
        "io.write(string.format('%.9f', os.clock() - t0))\n";
    int out[2];
    if (pipe(out) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = "lua5.4", flag = "-e";
    char* argv[] = {program.data(), flag.data(), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid;
    const int rc = posix_spawnp(&pid, "lua5.4", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    char text[64] = {};
    size_t got = 0;
    ssize_t n;
    while (got < sizeof text - 1 && (n = read(out[0], text + got, sizeof text - 1 - got)) > 0) got += size_t(n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(text);
}

void BM_LuaLoop(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = RunLua();
        if (seconds <= 0) {
            state.SkipWithError("lua5.4 did not run (tools/setup installs it)");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["loops/s"] =
        benchmark::Counter(double(state.iterations()) * kLoops, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LuaLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps the loop rate of every run for the closing comparison.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("loops/s");
            if (!r.error_occurred && it != r.counters.end()) rates[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto pcode = reporter.rates.find("BM_PcodeLoop");
    auto lua = reporter.rates.end();
    for (auto it = reporter.rates.begin(); it != reporter.rates.end(); ++it)
        if (it->first.rfind("BM_LuaLoop", 0) == 0) lua = it;
    if (pcode != reporter.rates.end() && lua != reporter.rates.end() && lua->second > 0) {
        std::printf("p-code loop: %.3g loops/s, lua5.4 loop: %.3g loops/s, ratio p-code/lua: %.2f\n",
                    pcode->second, lua->second, pcode->second / lua->second);
    }
    benchmark::Shutdown();
    return 0;
}
