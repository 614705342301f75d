/*
 * Finds command-line tools on PATH, runs them as silent child processes, and turns their output
 * into 16-bit samples that can be measured. RunTool depends on FindTool for the program's path and
 * waits for the child, so files it wrote are complete on return. ReadPcm16 loads a file through
 * ToPcm16, and the resulting vectors feed ComparePcm and Rms.
 */
#include "tests/sound/media.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

// Handed to the child so that it runs with the caller's environment.
extern char** environ;

namespace pavo::test {

std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(at, end - at) + "/" + name;
        struct stat st;
        // Empty PATH entries, as in "/usr/bin::/bin", are skipped instead of meaning the current
        // directory.
        if (end > at && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return "";
}

bool RunTool(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::string program = FindTool(argv[0]);
    if (program.empty()) return false;
    // The pointers refer to argv's own strings, and the list must end with a null pointer.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With all three standard streams on /dev/null, a tool can't wait for input or clutter the
    // test log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A child killed by a signal counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Little-endian: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1. An odd last byte is dropped.
std::vector<int16_t> ToPcm16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return out;
}

std::vector<int16_t> ReadPcm16(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ToPcm16(bytes);
}

// b is the reference. For a = {3, 0} and b = {0, 4}, maxDiff is 4, rms is sqrt(25 / 2) and
// referenceRms is sqrt(16 / 2).
PcmDiff ComparePcm(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    PcmDiff d;
    d.compared = a.size() < b.size() ? a.size() : b.size();
    double sum = 0.0, ref = 0.0;
    for (size_t i = 0; i < d.compared; ++i) {
        // Widened to int because a difference can reach 65535.
        int diff = std::abs(int(a[i]) - int(b[i]));
        if (diff > d.maxDiff) d.maxDiff = diff;
        sum += double(diff) * diff;
        ref += double(b[i]) * b[i];
    }
    if (d.compared) {
        d.rms = std::sqrt(sum / double(d.compared));
        d.referenceRms = std::sqrt(ref / double(d.compared));
    }
    return d;
}

// Covers from up to but not including to, cut to the vector's end; an empty range gives 0.
double Rms(const std::vector<int16_t>& v, size_t from, size_t to) {
    if (to > v.size()) to = v.size();
    if (from >= to) return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(to - from));
}

}  // namespace pavo::test
