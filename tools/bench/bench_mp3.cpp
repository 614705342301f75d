// MP3 decoding speed, in seconds of audio decoded per second, beside mpg123 decoding the
// same file to /dev/null. The file (20 s of 44100 Hz joint stereo at 128 kbit/s) is made
// with sox and lame at start-up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/mpeg.h"

extern char** environ;

namespace {

std::string gDir;
std::vector<uint8_t> gFile;
double gSeconds = 0.0;  // audio length of the file
double gOurRate = 0.0, gToolRate = 0.0;

bool Run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool MakeFile() {
    char tmpl[] = "/tmp/pavo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    gDir = tmpl;
    if (!Run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", gDir + "/src.wav", "synth", "20", "pinknoise",
              "sine", "440", "vol", "0.3"}) ||
        !Run({"lame", "--quiet", "-t", "-b", "128", gDir + "/src.wav", gDir + "/a.mp3"}))
        return false;
    std::ifstream in(gDir + "/a.mp3", std::ios::binary);
    gFile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !gFile.empty();
}

// Decodes the whole file once; answers the PCM bytes.
int64_t DecodeFile(MpegStream* s, std::vector<uint8_t>& out) {
    MpegHeader h;
    int32_t pos;
    if (!mpegGetHeader(gFile.data(), int32_t(gFile.size()), &h, &pos) || !mpegDecodeStart(s, &h)) return 0;
    int64_t bytes = 0;
    for (;;) {
        MpegFrameResult r = mpegDecodeFrame(s, gFile.data() + pos, int32_t(gFile.size()) - pos, out.data());
        if (!r.used) break;
        pos += r.used;
        bytes += r.written;
    }
    return bytes;
}

void BM_Mp3Decode(benchmark::State& state) {
    if (gFile.empty()) return state.SkipWithError("sox or lame missing");
    mpegInit();
    MpegStream* s = mpegCreateStream();
    std::vector<uint8_t> out(MPEG_MAX_OUTPUT_BYTES);
    gSeconds = double(DecodeFile(s, out)) / (44100.0 * 4);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeFile(s, out));
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gOurRate = gSeconds * double(state.iterations()) / elapsed;
    state.counters["audio_s_per_s"] = gOurRate;
    mpegDeleteStream(s);
}
BENCHMARK(BM_Mp3Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Mpg123(benchmark::State& state) {
    if (gFile.empty() || gSeconds == 0.0) return state.SkipWithError("no file");
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        if (!Run({"mpg123", "-q", "-O", "/dev/null", gDir + "/a.mp3"})) return state.SkipWithError("mpg123 failed");
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gToolRate = gSeconds * double(state.iterations()) / elapsed;
    state.counters["audio_s_per_s"] = gToolRate;
}
BENCHMARK(BM_Mpg123)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!MakeFile()) std::fprintf(stderr, "could not make the MP3 file (sox, lame)\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gOurRate > 0 && gToolRate > 0)
        std::printf("engine decoder %.1f s/s, mpg123 %.1f s/s, ratio %.2f\n", gOurRate, gToolRate,
                    gOurRate / gToolRate);
    if (!gDir.empty()) {
        std::remove((gDir + "/src.wav").c_str());
        std::remove((gDir + "/a.mp3").c_str());
        rmdir(gDir.c_str());
    }
    return 0;
}
