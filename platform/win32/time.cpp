// Local time, file-time conversions, ticks, sleeping, the global heap and the C runtime rand.
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/host/host.h"
#include "platform/win32/crt.h"
#include "platform/win32/kernel.h"

namespace {

constexpr int64_t kEpochDelta = 116444736000000000LL;  // 1601 -> 1970 in 100 ns

// struct tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and
// 1. Weekdays count from Sunday as 0 in both.
void FromTm(const struct tm& t, int ms, SYSTEMTIME* st) {
    st->wYear = static_cast<WORD>(t.tm_year + 1900);
    st->wMonth = static_cast<WORD>(t.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    st->wDay = static_cast<WORD>(t.tm_mday);
    st->wHour = static_cast<WORD>(t.tm_hour);
    st->wMinute = static_cast<WORD>(t.tm_min);
    st->wSecond = static_cast<WORD>(t.tm_sec);
    st->wMilliseconds = static_cast<WORD>(ms);
}

// Joins the halves as unsigned, so the shift cannot overflow a signed value; a set top bit makes
// the result negative.
int64_t ToValue(const FILETIME* ft) {
    return static_cast<int64_t>((static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime);
}
FILETIME FromValue(int64_t v) {
    return FILETIME{static_cast<DWORD>(v & 0xffffffff), static_cast<DWORD>(static_cast<uint64_t>(v) >> 32)};
}

// Seconds east of UTC at the given UTC time.
long OffsetAt(time_t utc) {
    struct tm local;
    localtime_r(&utc, &local);
    // The offset holds for that moment, daylight saving included; nine hours east of UTC gives
    // 32400.
    return local.tm_gmtoff;
}

// Starts at 1, so rand without srand gives the same sequence as srand(1).
uint32_t g_randState = 1;

}  // namespace

static void Now(bool local, SYSTEMTIME* st) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    time_t sec = tv.tv_sec;
    if (local) localtime_r(&sec, &t);
    else gmtime_r(&sec, &t);
    FromTm(t, static_cast<int>(tv.tv_usec / 1000), st);
}

void GetLocalTime(SYSTEMTIME* st) { Now(true, st); }
void GetSystemTime(SYSTEMTIME* st) { Now(false, st); }

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local) return FALSE;
    int64_t v = ToValue(utc);
    // File times count 100 ns units, 10000000 to the second; the offset lookup needs seconds since
    // 1970.
    time_t sec = static_cast<time_t>((v - kEpochDelta) / 10000000);
    *local = FromValue(v + static_cast<int64_t>(OffsetAt(sec)) * 10000000);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    if (!utc || !local) return FALSE;
    int64_t v = ToValue(local);
    time_t sec = static_cast<time_t>((v - kEpochDelta) / 10000000);
    *utc = FromValue(v - static_cast<int64_t>(OffsetAt(sec)) * 10000000);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
    if (!ft || !st) return FALSE;
    int64_t v = ToValue(ft);
    // Refuses values with the top bit set.
    if (v < 0) return FALSE;
    int64_t unix100 = v - kEpochDelta;
    // Rounds down for times before 1970, where plain division would round towards zero and leave
    // negative milliseconds. For unix100 -1, sec is -1 and ms is (10000000 - 1) / 10000 = 999, the
    // last millisecond of 1969.
    int64_t sec = unix100 >= 0 ? unix100 / 10000000 : -((-unix100 + 9999999) / 10000000);
    int ms = static_cast<int>((unix100 - sec * 10000000) / 10000);
    time_t t = static_cast<time_t>(sec);
    struct tm tmv;
    if (!gmtime_r(&t, &tmv)) return FALSE;
    FromTm(tmv, ms, st);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
    // Checks each field that is used; wDayOfWeek is ignored, since the date already fixes it.
    if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        return FALSE;
    }
    struct tm t = {};
    t.tm_year = st->wYear - 1900;
    t.tm_mon = st->wMonth - 1;
    t.tm_mday = st->wDay;
    t.tm_hour = st->wHour;
    t.tm_min = st->wMinute;
    t.tm_sec = st->wSecond;
    // timegm reads the fields as UTC; mktime would apply the local time zone.
    time_t sec = timegm(&t);
    *ft = FromValue(static_cast<int64_t>(sec) * 10000000 + st->wMilliseconds * 10000LL + kEpochDelta);
    return TRUE;
}

DWORD GetTickCount() {
    using namespace std::chrono;
    // The steady clock ignores changes to the system time. The count wraps to 0 after 2^32 ms,
    // about 49.7 days, so compare ticks by unsigned subtraction.
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size) {
    if (host::ShouldFail("GlobalAlloc")) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Size 0 still asks for one byte, so that null means failure and nothing else.
    void* p = (flags & GMEM_ZEROINIT) ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Null is the success answer; freeing null does nothing.
HGLOBAL GlobalFree(HGLOBAL block) {
    std::free(block);
    return nullptr;
}

void crt::srand(uint32_t seed) { g_randState = seed; }

// The state wraps modulo 2^32 and bits 16 to 30 are the result, 0 to 32767. From state 1 the next
// state is 2745024, which gives 41.
int crt::rand() {
    g_randState = g_randState * 214013u + 2531011u;
    return static_cast<int>((g_randState >> 16) & 0x7fff);
}
