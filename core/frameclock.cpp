/*
 * Paces frames and sound ticks with a periodic multimedia timer. StartFrameClock resets the
 * counters and sets the intervals before the timer runs; the callback then adds up milliseconds on
 * the timer's thread and posts messages to the window, doing no frame work itself. One frame
 * message may be pending at a time, so ClearFramePending must be called before the next is posted,
 * and time blocked by it counts as lost.
 */
#include "core/frameclock.h"

#include <atomic>

#include "core/qgapp.h"
#include "platform/win32/winmm.h"

namespace {

// Written by the window thread while the timer is stopped, then read by the timer thread,
// except the counters, the pending mark and the frame interval, which both threads touch.
struct FrameClock {
    std::atomic<uint32_t> timerId{0};
    std::atomic<uint32_t> elapsedMs{0};
    std::atomic<uint32_t> lostMs{0};
    uint32_t period = 1;
    uint32_t frameAccum = 0;
    std::atomic<uint32_t> frameInterval{32};
    std::atomic<bool> framePending{false};
    uint32_t soundAccum = 0;
    uint32_t soundInterval = 32;
};
FrameClock g_clock;

bool ValidMode(int32_t m) { return m == 1 || m == 2 || m == 3 || m == 6; }

}  // namespace

// An unknown mode keeps the current one if that is valid, else 2 is taken; mode 2 gives 32 ms.
void SetFrameRateMode(int32_t mode) {
    if (ValidMode(mode)) {
        qgapp.nFrameMode = mode;
    } else if (!ValidMode(qgapp.nFrameMode)) {
        qgapp.nFrameMode = 2;
    }
    g_clock.frameInterval = 16u * static_cast<uint32_t>(qgapp.nFrameMode);
}

void StartFrameClock() {
    if (g_clock.timerId) StopFrameClock();
    g_clock.elapsedMs = 0;
    g_clock.lostMs = 0;
    g_clock.frameAccum = 0;
    g_clock.framePending = false;
    g_clock.soundAccum = 0;
    TIMECAPS caps{1, 1000000};
    timeGetDevCaps(&caps, sizeof caps);
    g_clock.period = caps.wPeriodMin > 0 ? caps.wPeriodMin : 1;
    timeBeginPeriod(g_clock.period);
    SetFrameRateMode(qgapp.nFrameMode);
    // Copied once at the start, so a later SetFrameRateMode changes the frame pace only.
    g_clock.soundInterval = g_clock.frameInterval;
    g_clock.timerId = timeSetEvent(g_clock.period, g_clock.period, FrameClockProc, 0, TIME_PERIODIC);
}

void StopFrameClock() {
    // The exchange lets one caller take the id, so a second stop returns early instead of ending
    // the period twice.
    uint32_t id = g_clock.timerId.exchange(0);
    if (!id) return;
    timeKillEvent(id);
    timeEndPeriod(g_clock.period);
}

void FrameClockProc(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    FrameClock& c = g_clock;
    c.frameAccum += c.period;
    if (c.frameAccum >= c.frameInterval.load()) {
        bool expected = false;
        if (c.framePending.compare_exchange_strong(expected, true)) {
            // Reset only when a frame is posted, so after a blocked one the next goes out on the
            // first callback once the mark is cleared.
            c.frameAccum = 0;
            PostMessageA(qgapp.hWnd, UM_FRAME, 0, 0);
            if (HWND debug = qgapp.hDebugWnd) PostMessageA(debug, UM_DEBUG_REFRESH, 0, 0);
        } else {
            c.lostMs += c.period;
        }
    }
    if (qgapp.pSnd) {
        c.soundAccum += c.period;
        if (c.soundAccum >= c.soundInterval) {
            c.soundAccum = 0;
            PostMessageA(qgapp.hWnd, UM_SOUND_TICK, 0, 0);
        }
    }
    c.elapsedMs += c.period;
}

uint32_t GetElapsedMs() { return g_clock.elapsedMs; }
void SetElapsedMs(uint32_t ms) { g_clock.elapsedMs = ms; }
uint32_t GetLostMs() { return g_clock.lostMs; }
uint32_t GetFrameInterval() { return g_clock.frameInterval; }
uint32_t GetSoundInterval() { return g_clock.soundInterval; }
bool IsFramePending() { return g_clock.framePending; }
void ClearFramePending() { g_clock.framePending = false; }
bool IsFrameClockRunning() { return g_clock.timerId != 0; }
