// The host clock and periodic timers: a thread per timer on the steady clock, or, for tests,
// a manual clock that ticks only when the test advances it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/host.h"
#include "platform/host/testing.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    uint32_t period = 1;
    std::function<void()> tick;
    // real clock
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    // manual clock
    uint32_t due = 0;
};

struct Timers {
    std::mutex lock;
    std::map<int, std::shared_ptr<Timer>> live;
    int nextId = 1;
    std::atomic<bool> manual{false};
    std::atomic<uint32_t> manualNow{0};
    Clock::time_point origin = Clock::now();
};
// Never destroyed: exit() may be called while timer threads run (even from a tick), and destroying
// a running timer would end the process in terminate.
Timers& GetTimers() {
    static Timers* t = new Timers;
    return *t;
}

void RunReal(Timer* t) {
    auto next = Clock::now() + std::chrono::milliseconds(t->period);
    std::unique_lock<std::mutex> guard(t->lock);
    for (;;) {
        if (t->wake.wait_until(guard, next, [t] { return t->stop; })) return;
        guard.unlock();
        t->tick();
        guard.lock();
        next += std::chrono::milliseconds(t->period);
        // A machine that stalled for a second does not get a burst of catch-up ticks.
        auto now = Clock::now();
        if (now - next > std::chrono::seconds(1)) next = now + std::chrono::milliseconds(t->period);
    }
}

}  // namespace

uint32_t Milliseconds() {
    Timers& ts = GetTimers();
    if (ts.manual.load()) return ts.manualNow.load();
    auto d = Clock::now() - ts.origin;
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

int StartTimer(uint32_t periodMs, std::function<void()> tick) {
    if (periodMs == 0 || !tick) return 0;
    Timers& ts = GetTimers();
    auto t = std::make_shared<Timer>();
    t->period = periodMs;
    t->tick = std::move(tick);
    std::lock_guard<std::mutex> guard(ts.lock);
    int id = ts.nextId++;
    if (ts.manual.load()) {
        t->due = ts.manualNow.load() + periodMs;
    } else {
        t->thread = std::thread(RunReal, t.get());
    }
    ts.live[id] = t;
    return id;
}

bool StopTimer(int id) {
    Timers& ts = GetTimers();
    std::shared_ptr<Timer> t;
    {
        std::lock_guard<std::mutex> guard(ts.lock);
        auto it = ts.live.find(id);
        if (it == ts.live.end()) return false;
        t = it->second;
        ts.live.erase(it);
    }
    if (t->thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(t->lock);
            t->stop = true;
        }
        t->wake.notify_all();
        if (t->thread.get_id() == std::this_thread::get_id()) {
            t->thread.detach();  // stopped from its own tick: it ends after returning
            // Keep the timer alive for the rest of that tick.
            static std::mutex parkedLock;
            static std::vector<std::shared_ptr<Timer>> parked;
            std::lock_guard<std::mutex> guard(parkedLock);
            parked.push_back(t);
        } else {
            t->thread.join();
        }
    }
    return true;
}

namespace test {

void UseManualClock(bool manual) {
    Timers& ts = GetTimers();
    ts.manualNow = 0;
    ts.manual = manual;
}

void AdvanceClock(uint32_t ms) {
    Timers& ts = GetTimers();
    for (uint32_t i = 0; i < ms; ++i) {
        uint32_t now = ++ts.manualNow;
        std::vector<std::shared_ptr<Timer>> due;
        {
            std::lock_guard<std::mutex> guard(ts.lock);
            for (auto& [id, t] : ts.live) {
                if (!t->thread.joinable() && t->due == now) {
                    t->due = now + t->period;
                    due.push_back(t);
                }
            }
        }
        for (auto& t : due) t->tick();
    }
}

}  // namespace test
}  // namespace host
