// Kernel objects: handles, events, mutexes, threads, critical sections and interlocked words.
// Every waitable object is guarded by one process-wide lock and condition: waits are rare
// and short in the engine, and one lock makes WaitForMultipleObjects simple and exact.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/crt.h"
#include "platform/win32/internal.h"
#include "platform/win32/kernel.h"

namespace win32 {

// A function-local static is built on first use, so static initialisers elsewhere can already take
// the lock.
std::mutex& WaitLock() {
    static std::mutex m;
    return m;
}
// One condition serves every object, so each change that could end a wait must call notify_all;
// waiters then test their own handles again.
std::condition_variable& WaitCondition() {
    static std::condition_variable cv;
    return cv;
}

}  // namespace win32

namespace {

// Kept per thread, so a failure in one thread does not overwrite the code another thread is about
// to read.
thread_local DWORD t_lastError = 0;

// A manual-reset event stays signalled until ResetEvent. An auto-reset event is cleared by
// Acquire, so one SetEvent lets one wait through: if two threads wake, the first to get the lock
// takes the signal and the second finds it false and waits again.
struct EventObject final : KernelObject {
    bool manual = false;
    bool signalled = false;
    std::string name;
    ~EventObject() override;
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return signalled; }
    void Acquire() override {
        if (!manual) signalled = false;
    }
};

// Named events are shared inside the process by name while a handle is open.
std::map<std::string, std::pair<EventObject*, int>>& NamedEvents() {
    // Maps a name to its event and the count of open handles. The pointer does not own the event,
    // so CloseHandle must erase the entry before deleting the object.
    static std::map<std::string, std::pair<EventObject*, int>> m;
    return m;
}

EventObject::~EventObject() = default;

// An in-process mutex (recursive by owner thread). A named mutex also holds an flock on a
// lock file, so a second process (or a second create in this one) sees that it exists.
struct MutexObject final : KernelObject {
    // owner has a meaning only while depth is above 0; both change together.
    std::thread::id owner;
    int depth = 0;
    // Stays -1 for an unnamed mutex, for a name that already exists and when the lock file cannot
    // be opened.
    int lockFd = -1;
    std::string name;
    ~MutexObject() override {
        if (lockFd >= 0) ::close(lockFd);  // releases the flock
    }
    bool IsWaitable() const override { return true; }
    // The answer depends on the calling thread: the owner sees its own mutex as free and may take
    // it again, so this must run in the thread that waits.
    bool IsSignalled() const override { return depth == 0 || owner == std::this_thread::get_id(); }
    void Acquire() override {
        owner = std::this_thread::get_id();
        ++depth;
    }
};

std::map<std::string, int>& NamedMutexes() {
    static std::map<std::string, int> m;  // name -> open handles in this process
    return m;
}

// The thread's state outlives its handle: closing the handle does not stop the thread.
struct ThreadState {
    // Both fields are guarded by WaitLock; exitCode is set before done, and counts only once done
    // is true.
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct ThreadObject final : KernelObject {
    // Shared with the running thread, which may finish after CloseHandle has deleted this object.
    std::shared_ptr<ThreadState> state = std::make_shared<ThreadState>();
    bool started = false;
    std::function<DWORD()> body;
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return state->done; }
};

// Moves the body out of the object, so it may run only once per thread object. The new thread
// captures the shared state and not t, since t may be deleted while the body runs.
void Start(ThreadObject* t) {
    t->started = true;
    std::thread([state = t->state, body = std::move(t->body)] {
        DWORD code = body();
        std::lock_guard<std::mutex> guard(win32::WaitLock());
        // TerminateThread may have marked the thread done already; its exit code is then kept and
        // the body's own result dropped.
        if (!state->done) {
            state->exitCode = code;
            state->done = true;
        }
        win32::WaitCondition().notify_all();
    }).detach();
}

// Builds the lock file's path from the user id and the mutex name, so users sharing /tmp get
// separate files. With no runtime directory, user 1000 and name "a\b" give
// "/tmp/pavo-1000-a_b.lock". Separators become underscores to keep the name a single path
// component; this runs on UTF-8 text, where a backslash byte is never half of a wider character.
std::string LockFilePath(const char* name) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    std::string base = dir && *dir ? dir : "/tmp";
    std::string file;
    if (!win32::Cp932ToUtf8(name, std::strlen(name), &file)) file = "mutex";
    for (char& c : file) {
        if (c == '/' || c == '\\') c = '_';
    }
    return base + "/pavo-" + std::to_string(::getuid()) + "-" + file + ".lock";
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// Refuses null and INVALID_HANDLE_VALUE before touching the object. Named objects first give up
// their place in the name tables under the lock, then the object is deleted after the lock is
// released.
BOOL CloseHandle(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::mutex> guard(win32::WaitLock());
    if (auto* e = dynamic_cast<EventObject*>(h); e && !e->name.empty()) {
        auto it = NamedEvents().find(e->name);
        // An event created twice by name has count 2: the first close lowers it to 1 and keeps the
        // object, the second reaches 0 and goes on to erase and delete it.
        if (it != NamedEvents().end() && --it->second.second > 0) return TRUE;  // still shared
        if (it != NamedEvents().end()) NamedEvents().erase(it);
    }
    if (auto* m = dynamic_cast<MutexObject*>(h); m && !m->name.empty()) {
        auto it = NamedMutexes().find(m->name);
        if (it != NamedMutexes().end() && --it->second == 0) NamedMutexes().erase(it);
    }
    guard.unlock();
    delete h;
    return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (host::ShouldFail("CreateEventA")) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    if (name && *name) {
        auto it = NamedEvents().find(name);
        if (it != NamedEvents().end()) {
            // A second create answers the same object with one more handle counted; manualReset
            // and initialState are ignored, so the event keeps its present state.
            ++it->second.second;
            SetLastError(ERROR_ALREADY_EXISTS);
            return it->second.first;
        }
    }
    auto* e = new EventObject;
    e->manual = manualReset;
    e->signalled = initialState;
    if (name && *name) {
        e->name = name;
        NamedEvents()[e->name] = {e, 1};
    }
    SetLastError(ERROR_SUCCESS);
    return e;
}

// Shared by SetEvent and ResetEvent. Only setting wakes waiters, since clearing an event cannot
// satisfy a wait.
static BOOL SetEventState(HANDLE h, bool state) {
    auto* e = dynamic_cast<EventObject*>(h);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    e->signalled = state;
    if (state) win32::WaitCondition().notify_all();
    return TRUE;
}

BOOL SetEvent(HANDLE h) { return SetEventState(h, true); }
BOOL ResetEvent(HANDLE h) { return SetEventState(h, false); }

// Each call makes its own MutexObject, even for a known name. The name decides only whether
// ERROR_ALREADY_EXISTS is reported, which lets a program detect that it is already running; the
// handle is valid in either case.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    if (host::ShouldFail("CreateMutexA")) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    auto* m = new MutexObject;
    bool exists = false;
    if (name && *name) {
        std::lock_guard<std::mutex> guard(win32::WaitLock());
        m->name = name;
        // The subscript adds a missing name with count 0, so the first handle finds exists false
        // and goes on to try the lock file.
        int& open = NamedMutexes()[m->name];
        exists = open > 0;
        ++open;
        if (!exists) {
            std::string path = LockFilePath(name);
            // O_CLOEXEC matters because an flock lasts while any copy of the descriptor is open: a
            // program started from here would otherwise inherit it and keep the name taken after
            // this process ends.
            m->lockFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            // LOCK_NB makes a held lock fail at once instead of blocking. If the file could not be
            // opened at all, the mutex counts as new.
            if (m->lockFd >= 0 && ::flock(m->lockFd, LOCK_EX | LOCK_NB) != 0) {
                exists = true;  // another process holds it
                ::close(m->lockFd);
                m->lockFd = -1;
            }
        }
    }
    // An existing name gives no ownership even when initialOwner is set. No lock is needed here,
    // as no other thread has seen the object yet.
    if (initialOwner && !exists) m->Acquire();
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return m;
}

// Only the owner may release, once for each Acquire: after two waits by the same thread, the first
// release leaves depth 1 and the second frees the mutex.
BOOL ReleaseMutex(HANDLE h) {
    auto* m = dynamic_cast<MutexObject*>(h);
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    if (!m || m->depth == 0 || m->owner != std::this_thread::get_id()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--m->depth == 0) m->owner = std::thread::id();
    win32::WaitCondition().notify_all();
    return TRUE;
}

// Tests the handles under the lock, sleeps on the shared condition and tests again after each
// wake. The lock covers both the test and the Acquire, so no other thread can take an object in
// between. With ms 0 it tests once and does not sleep.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
        if (!handles[i] || handles[i] == INVALID_HANDLE_VALUE || !handles[i]->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> guard(win32::WaitLock());
    for (;;) {
        // Nothing is acquired until every handle is signalled at the same moment, so a wait that
        // times out leaves auto-reset events and mutexes untouched.
        if (waitAll) {
            bool all = true;
            for (DWORD i = 0; i < count && all; ++i) all = handles[i]->IsSignalled();
            if (all) {
                for (DWORD i = 0; i < count; ++i) handles[i]->Acquire();
                return WAIT_OBJECT_0;
            }
        } else {
            // The lowest signalled index wins and only that object is acquired; with handles 1 and
            // 2 both signalled, the answer is WAIT_OBJECT_0 + 1 and handle 2 stays signalled.
            for (DWORD i = 0; i < count; ++i) {
                if (handles[i]->IsSignalled()) {
                    handles[i]->Acquire();
                    return WAIT_OBJECT_0 + i;
                }
            }
        }
        if (ms == 0) return WAIT_TIMEOUT;
        if (ms == INFINITE) {
            // Waiting releases the lock, which lets SetEvent, ReleaseMutex and ending threads
            // change the state. A wake for some other object just runs the loop again.
            win32::WaitCondition().wait(guard);
        } else if (win32::WaitCondition().wait_until(guard, deadline) == std::cv_status::timeout) {
            // one last look after the deadline
            ms = 0;
        }
    }
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, FALSE, ms); }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE proc, LPVOID param, DWORD flags,
                    LPDWORD id) {
    if (!proc || host::ShouldFail("CreateThread")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* t = new ThreadObject;
    t->body = [proc, param] { return proc(param); };
    static std::atomic<DWORD> nextId{1};
    if (id) *id = nextId++;
    // With CREATE_SUSPENDED the body stays in the object until ResumeThread starts it.
    if (!(flags & CREATE_SUSPENDED)) Start(t);
    return t;
}

// Answers 1 when this call starts the thread, 0 when it was already started and -1 for a handle
// that is not a thread.
DWORD ResumeThread(HANDLE h) {
    auto* t = dynamic_cast<ThreadObject*>(h);
    if (!t) return static_cast<DWORD>(-1);
    if (t->started) return 0;
    Start(t);
    return 1;
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD code) {
    auto* t = dynamic_cast<ThreadObject*>(h);
    if (!t || !code) return FALSE;
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    *code = t->state->done ? t->state->exitCode : STILL_ACTIVE;
    return TRUE;
}

// Marks the thread as ended and wakes its waiters, but does not interrupt the body, which runs on
// to its own end.
BOOL TerminateThread(HANDLE h, DWORD code) {
    auto* t = dynamic_cast<ThreadObject*>(h);
    if (!t) return FALSE;
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    if (!t->state->done) {
        t->state->exitCode = code;
        t->state->done = true;
        win32::WaitCondition().notify_all();
    }
    return TRUE;
}

BOOL SetThreadPriority(HANDLE h, int) { return dynamic_cast<ThreadObject*>(h) != nullptr; }

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

// ---- critical sections

void InitializeCriticalSection(CRITICAL_SECTION* cs) { cs->impl = new std::recursive_mutex; }
// Enter, TryEnter and Leave use impl without a check, so they are valid only between Initialize
// and Delete.
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    delete static_cast<std::recursive_mutex*>(cs->impl);
    cs->impl = nullptr;
}
void EnterCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
    // Does not block. Each success adds a level that needs its own LeaveCriticalSection.
    return static_cast<std::recursive_mutex*>(cs->impl)->try_lock();
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) { static_cast<std::recursive_mutex*>(cs->impl)->unlock(); }

// ---- interlocked

LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
// Answers the new value, as the increment does; the exchange, add, or and and forms below answer
// the value from before the change.
LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
// On a mismatch the builtin writes the value it found into comparand, so comparand holds the old
// value either way. With comparand 5 and exchange 9, a word of 5 becomes 9 and 5 is answered; a
// word of 7 stays 7 and 7 is answered.
LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
LONG InterlockedOr(volatile LONG* p, LONG v) { return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
LONG InterlockedAnd(volatile LONG* p, LONG v) { return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }

// ---- the C runtime's thread start

uintptr_t crt::beginthreadex(void*, unsigned stack, ThreadProc proc, void* arg, unsigned flags, unsigned* id) {
    if (!proc) return 0;
    struct Start {
        ThreadProc proc;
        void* arg;
    };
    // CreateThread passes on a single pointer, so proc and arg travel in a heap block. The new
    // thread copies and frees it before calling proc; it is freed here only when no thread was
    // created.
    auto* s = new Start{proc, arg};
    DWORD tid = 0;
    HANDLE h = CreateThread(
        nullptr, stack,
        [](LPVOID p) -> DWORD {
            Start start = *static_cast<Start*>(p);
            delete static_cast<Start*>(p);
            return start.proc(start.arg);
        },
        s, flags, &tid);
    if (!h) {
        delete s;
        return 0;
    }
    if (id) *id = tid;
    return reinterpret_cast<uintptr_t>(h);
}
