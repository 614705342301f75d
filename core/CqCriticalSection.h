// A thin, re-entrant lock object.
#pragma once
#include "platform/win32/kernel.h"

// Ties a Win32 critical section to the lifetime of an object; the guard class below enters it on
// construction and leaves it on destruction, so a return or exception unlocks too.
class CqCriticalSection {
public:
    CqCriticalSection() { InitializeCriticalSection(&cs_); }
    ~CqCriticalSection() { DeleteCriticalSection(&cs_); }
    CqCriticalSection(const CqCriticalSection&) = delete;
    CqCriticalSection& operator=(const CqCriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&cs_); }
    void Leave() { LeaveCriticalSection(&cs_); }

private:
    CRITICAL_SECTION cs_;
};

// Holds a CqCriticalSection for one scope.
class CqLock {
public:
    explicit CqLock(CqCriticalSection& cs) : cs_(cs) { cs_.Enter(); }
    ~CqLock() { cs_.Leave(); }
    CqLock(const CqLock&) = delete;
    CqLock& operator=(const CqLock&) = delete;

private:
    // Held by reference, so the lock object must outlive the guard.
    CqCriticalSection& cs_;
};
