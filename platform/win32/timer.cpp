// Window timers: a thread per timer posts WM_TIMER at its interval until it is killed.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/dialog.h"

namespace {

struct Timer {
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;
};

// Guards the map of timers; each Timer's own lock guards its stop flag.
std::mutex g_lock;
std::map<std::pair<HWND, UINT_PTR>, std::unique_ptr<Timer>>& Timers() {
    static std::map<std::pair<HWND, UINT_PTR>, std::unique_ptr<Timer>> timers;
    return timers;
}

void Stop(std::unique_ptr<Timer> t) {
    {
        // Setting stop under the lock keeps the wake from falling between the worker's test of
        // stop and its sleep.
        std::lock_guard g(t->lock);
        t->stop = true;
    }
    t->wake.notify_all();
    if (t->thread.get_id() == std::this_thread::get_id()) t->thread.detach();
    else if (t->thread.joinable()) t->thread.join();
}

}  // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, void*) {
    if (!hwnd || !IsWindow(hwnd) || !id) return 0;
    // Setting an existing window and id pair replaces its timer.
    KillTimer(hwnd, id);
    auto t = std::make_unique<Timer>();
    Timer* raw = t.get();
    // An interval of 0 becomes 1 ms, so the worker does not spin.
    const auto interval = std::chrono::milliseconds(ms ? ms : 1);
    t->thread = std::thread([raw, hwnd, id, interval] {
        std::unique_lock g(raw->lock);
        // False means the interval passed without a stop, so a message is posted; the first comes
        // after one full interval.
        while (!raw->wake.wait_for(g, interval, [raw] { return raw->stop; }))
            if (!PostMessageA(hwnd, WM_TIMER, id, 0)) break;
    });
    std::lock_guard g(g_lock);
    Timers()[{hwnd, id}] = std::move(t);
    return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::unique_ptr<Timer> t;
    {
        std::lock_guard g(g_lock);
        auto it = Timers().find({hwnd, id});
        if (it == Timers().end()) return FALSE;
        // The timer leaves the map under g_lock but is stopped after it is released, so waiting
        // for its thread does not hold up other timers.
        t = std::move(it->second);
        Timers().erase(it);
    }
    Stop(std::move(t));
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) { return hwnd && IsWindow(hwnd) ? TRUE : FALSE; }
