/*
 * Holds the process's one backend and the table of faults that tests can arm. The first Current()
 * picks the backend from the environment, and Install swaps it; after a null Install the next
 * Current() chooses again. ShouldFail uses up the counts that FailCall sets.
 */
#include "platform/host/host.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

namespace host {
namespace {

std::mutex g_backendLock;
std::unique_ptr<Backend> g_backend;

std::unique_ptr<Backend> MakeDefault() {
    const char* choice = std::getenv("PAVO_HOST");
    if (choice && std::string_view(choice) == "headless") return MakeHeadless();
    if (choice && std::string_view(choice) == "sdl") return MakeSdl();
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland)) return MakeSdl();
    return MakeHeadless();
}

struct Faults {
    std::mutex lock;
    std::map<std::string, int, std::less<>> remaining;  // -1: always
    std::atomic<bool> armed{false};
};
Faults& GetFaults() {
    static Faults f;
    return f;
}

}  // namespace

Backend& Current() {
    // The lock covers creation only; the returned reference is valid until the next Install
    // destroys that backend.
    std::lock_guard<std::mutex> guard(g_backendLock);
    if (!g_backend) g_backend = MakeDefault();
    return *g_backend;
}

void Install(std::unique_ptr<Backend> backend) {
    std::lock_guard<std::mutex> guard(g_backendLock);
    g_backend = std::move(backend);
}

bool ShouldFail(const char* call) {
    Faults& f = GetFaults();
    if (!f.armed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> guard(f.lock);
    auto it = f.remaining.find(std::string_view(call));
    if (it == f.remaining.end()) return false;
    // After FailCall("Launch", 2) two calls fail and the entry is erased; -1 is never counted down
    // and keeps failing.
    if (it->second > 0 && --it->second == 0) f.remaining.erase(it);
    return true;
}

namespace test {

void FailCall(const std::string& call, int times) {
    Faults& f = GetFaults();
    std::lock_guard<std::mutex> guard(f.lock);
    if (times == 0) {
        f.remaining.erase(call);
    } else {
        f.remaining[call] = times < 0 ? -1 : times;
    }
    // Keeps ShouldFail on its lock-free path while nothing is set to fail.
    f.armed = !f.remaining.empty();
}

void ClearFailures() {
    Faults& f = GetFaults();
    std::lock_guard<std::mutex> guard(f.lock);
    f.remaining.clear();
    f.armed = false;
}

}  // namespace test
}  // namespace host
