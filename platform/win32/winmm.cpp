/*
 * Keeps multimedia timing on the host layer: each periodic timer is a host timer whose number
 * doubles as the timer id, and the period calls keep only a count, so an end without a begin is
 * refused.
 */
#include "platform/win32/winmm.h"

#include <atomic>
#include <memory>

#include "platform/host/host.h"

namespace {
std::atomic<int> g_periods{0};
}

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) {
    if (!caps || size < sizeof(TIMECAPS)) return MMSYSERR_INVALPARAM;
    caps->wPeriodMin = 1;
    caps->wPeriodMax = 1000000;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
    if (period < 1) return TIMERR_NOCANDO;
    ++g_periods;
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
    if (period < 1 || g_periods.load() <= 0) return TIMERR_NOCANDO;
    --g_periods;
    return TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK proc, DWORD_PTR user, UINT flags) {
    if (!proc || delay < 1 || !(flags & TIME_PERIODIC) || host::ShouldFail("timeSetEvent")) return 0;
    // The callback must be told its own id, which exists only once StartTimer returns, so both
    // sides share this cell, which reads 0 until the store.
    auto id = std::make_shared<std::atomic<UINT>>(0);
    int n = host::StartTimer(delay, [proc, user, id] { proc(id->load(), 0, user, 0, 0); });
    id->store(static_cast<UINT>(n));
    return static_cast<MMRESULT>(n);
}

MMRESULT timeKillEvent(UINT id) { return host::StopTimer(static_cast<int>(id)) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM; }

DWORD timeGetTime() { return host::Milliseconds(); }
