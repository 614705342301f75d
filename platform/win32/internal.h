// Shared pieces of the Win32 substitute's implementation; not for engine code.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/win32/types.h"

// Base of every kernel handle. Waitable objects answer IsSignalled and Acquire under
// WaitLock(); a state change calls WaitCondition().notify_all().
struct KernelObject {
    virtual ~KernelObject() = default;
    virtual bool IsWaitable() const { return false; }
    virtual bool IsSignalled() const { return false; }
    // Takes the object after a successful wait (auto-reset events reset, mutexes are owned).
    virtual void Acquire() {}
};

namespace win32 {

std::mutex& WaitLock();
std::condition_variable& WaitCondition();

// iconv over a whole input; false on an invalid or incomplete sequence.
bool Convert(const char* to, const char* from, const char* text, size_t length, std::string* out);
// Code page 932 text to UTF-8 and back; false when the input does not convert.
bool Cp932ToUtf8(const char* text, size_t length, std::string* out);
bool Utf8ToCp932(const char* text, size_t length, std::string* out);

// A Windows path in code page 932 to a host path: '\' becomes '/', and a name that does not
// exist as written is resolved component by component without regard to ASCII case.
// forCreate keeps a missing last component as written. Empty on a name that does not convert.
std::string HostPath(const char* name, bool forCreate);

// Sets the thread's last error from errno.
void SetLastErrorFromErrno(int error);

}  // namespace win32
