// Program launch: posix_spawn of an absolute path, never through a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

#include "platform/host/host.h"
#include "platform/host/testing.h"

extern char** environ;

namespace host {
namespace {

struct LaunchLog {
    std::mutex lock;
    std::vector<std::vector<std::string>> entries;
};
LaunchLog& Log() {
    static LaunchLog l;
    return l;
}

}  // namespace

// The request is logged before it is checked, so Launches() also shows launches that were refused
// or failed.
bool Launch(const std::string& path, const std::vector<std::string>& args) {
    {
        std::lock_guard<std::mutex> guard(Log().lock);
        std::vector<std::string> entry{path};
        entry.insert(entry.end(), args.begin(), args.end());
        Log().entries.push_back(std::move(entry));
    }
    if (path.empty() || path[0] != '/' || ShouldFail("Launch")) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    // The casts fit the argv type of posix_spawn, which does not change the strings. They point
    // into path and args, which live until the call returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // True means that the child was created, not that the program succeeded; its pid is not kept.
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

namespace test {

std::vector<std::vector<std::string>> Launches() {
    std::lock_guard<std::mutex> guard(Log().lock);
    return Log().entries;
}

void ClearLaunches() {
    std::lock_guard<std::mutex> guard(Log().lock);
    Log().entries.clear();
}

}  // namespace test
}  // namespace host
