// MP3 decoding speed, in seconds of audio decoded per second of processor time (the fastest
// of the run's decodes), beside libmpg123's default decoder. Both decode the same file held
// in memory to PCM in memory, in this process and on one thread, so neither pays for start-up
// or files. The files (120 s of 44100 Hz stereo, one at 128 kbit/s CBR and one VBR) are made
// with sox and lame at start-up.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mpg123.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sound/mpeg.h"

extern char** environ;

namespace {

constexpr int kSeconds = 120;

struct File {
    const char* name;
    std::vector<std::string> lame;  // encoder options
    std::vector<uint8_t> bytes;
    double seconds = 0.0;  // audio length, from the engine's decode
    double ourRate = 0.0, peerRate = 0.0;
};

std::string gDir;
std::string gPeerDecoder = "default";
File gFiles[] = {
    {"CBR 128 kbit/s", {"-b", "128"}, {}},
    {"VBR -V 2", {"-V", "2"}, {}},
};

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

bool MakeFiles() {
    char tmpl[] = "/tmp/pavo-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    gDir = tmpl;
    // Music-like content: pink noise under two tones, with a pulse every second for transients.
    if (!Run({"sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", gDir + "/src.wav", "synth",
              std::to_string(kSeconds), "pinknoise", "sine", "440", "sine", "2500", "tremolo", "1", "90", "vol",
              "0.3"}))
        return false;
    for (File& f : gFiles) {
        std::vector<std::string> cmd = {"lame", "--quiet", "-t"};
        cmd.insert(cmd.end(), f.lame.begin(), f.lame.end());
        cmd.push_back(gDir + "/src.wav");
        cmd.push_back(gDir + "/a.mp3");
        if (!Run(cmd)) return false;
        std::ifstream in(gDir + "/a.mp3", std::ios::binary);
        f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::remove((gDir + "/a.mp3").c_str());
        if (f.bytes.empty()) return false;
    }
    std::remove((gDir + "/src.wav").c_str());
    return true;
}

// Decodes the whole file once; answers the PCM bytes.
int64_t EngineDecode(const File& f, MpegStream* s, std::vector<uint8_t>& out) {
    MpegHeader h;
    int32_t pos;
    int32_t size = int32_t(f.bytes.size());
    if (!mpegGetHeader(f.bytes.data(), size, &h, &pos) || !mpegDecodeStart(s, &h)) return 0;
    int64_t bytes = 0;
    for (;;) {
        MpegFrameResult r = mpegDecodeFrame(s, f.bytes.data() + pos, size - pos, out.data());
        if (!r.used) break;
        pos += r.used;
        bytes += r.written;
    }
    return bytes;
}

int64_t PeerDecode(const File& f, std::vector<uint8_t>& out) {
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);  // the default (fastest) decoder
    if (!mh) return 0;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (const char* name = mpg123_current_decoder(mh)) gPeerDecoder = name;
    int64_t bytes = 0;
    if (mpg123_open_feed(mh) == MPG123_OK &&
        mpg123_feed(mh, f.bytes.data(), f.bytes.size()) == MPG123_OK) {
        for (;;) {
            size_t done = 0;
            int rc = mpg123_read(mh, out.data(), out.size(), &done);
            bytes += int64_t(done);
            if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
        }
    }
    mpg123_delete(mh);
    return bytes;
}

// This thread's processor time: the machine may be running other work.
double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <bool kEngine>
void BM_Decode(benchmark::State& state, File* f) {
    if (f->bytes.empty()) return state.SkipWithError("sox or lame missing");
    std::vector<uint8_t> out(kEngine ? MPEG_MAX_OUTPUT_BYTES : 65536);
    MpegStream* s = kEngine ? mpegCreateStream() : nullptr;
    if (kEngine) f->seconds = double(EngineDecode(*f, s, out)) / (44100.0 * 4);
    if (f->seconds == 0.0) return state.SkipWithError("the file does not decode");
    // The fastest decode of the run: what other work on the machine adds only slows some.
    double fastest = 1e30;
    for (auto _ : state) {
        double start = ThreadSeconds();
        benchmark::DoNotOptimize(kEngine ? EngineDecode(*f, s, out) : PeerDecode(*f, out));
        fastest = std::min(fastest, ThreadSeconds() - start);
    }
    double rate = f->seconds / fastest;
    (kEngine ? f->ourRate : f->peerRate) = rate;
    state.counters["audio_s_per_s"] = rate;
    if (s) mpegDeleteStream(s);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    mpegInit();
#if MPG123_API_VERSION < 46
    mpg123_init();
#endif
    if (!MakeFiles()) std::fprintf(stderr, "could not make the MP3 files (sox, lame)\n");
    for (File& f : gFiles) {
        benchmark::RegisterBenchmark((std::string("Engine/") + f.name).c_str(), BM_Decode<true>, &f)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
        benchmark::RegisterBenchmark((std::string("Mpg123/") + f.name).c_str(), BM_Decode<false>, &f)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("libmpg123 decoder %s; files of %d s, decoded from memory in this process, one thread, "
                "rates from the fastest decode's processor time\n",
                gPeerDecoder.c_str(), kSeconds);
    for (const File& f : gFiles)
        if (f.ourRate > 0 && f.peerRate > 0)
            std::printf("%-16s engine %7.1f s/s, mpg123 %7.1f s/s, ratio %.2f\n", f.name, f.ourRate, f.peerRate,
                        f.ourRate / f.peerRate);
    if (!gDir.empty()) rmdir(gDir.c_str());
    return 0;
}
