/*
 * Exercises Win32 calls for files, times, code pages, synchronization and message boxes, along
 * with the C runtime's random numbers, against the results Windows programs rely on. Tests of the
 * Kernel fixture start from a reset test host, and those that touch files work in a temporary
 * folder made the current directory, so relative names land there. Where a call reports details
 * through GetLastError, the test reads it before making another call that could change it. The Crt
 * and Sync tests use no fixture and do not reset the host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/host/testing.h"
#include "platform/win32/windows.h"
#include "tests/support/support.h"

using pavo::test::TempDir;

namespace {

class Kernel : public ::testing::Test {
protected:
    void SetUp() override { host::test::Reset(); }
};

// Reads from the current file position, not from the start, and with a single call, so it returns
// at most 256 bytes. The byte count sets the length, so the contents need no terminator.
std::string ReadAll(HANDLE h) {
    char buf[256];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    return std::string(buf, got);
}

TEST_F(Kernel, WindowsNamesResolveWithoutRegardToCase) {
    TempDir dir;
    dir.Write("Data/Graph/Ev01.BIN", "picture");
    // Declared after dir, so it is destroyed first, while the temporary folder object is still
    // alive.
    pavo::test::ScopedCwd cwd(dir.path());
    for (const char* name : {"Data\\Graph\\Ev01.BIN", "data\\graph\\ev01.bin", "DATA\\GRAPH\\EV01.bin"}) {
        HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(ReadAll(h), "picture");
        CloseHandle(h);
    }
    HANDLE missing = CreateFileA("data\\graph\\ev02.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Kernel, Cp932NamesBecomeUtf8OnDisk) {
    TempDir dir;
    pavo::test::ScopedCwd cwd(dir.path());
    // "表" ends in the byte 0x5c, which must not be taken for a separator.
    std::string name = pavo::test::Utf8ToCp932("表示.txt");
    // Confirms what the test depends on: the second byte of the name really is the code of a
    // backslash. Splitting the name there would look for a folder that does not exist.
    ASSERT_EQ(static_cast<unsigned char>(name[1]), 0x5c);
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "x", 1, &written, nullptr));
    CloseHandle(h);
    EXPECT_TRUE(pavo::test::FileExists(dir / "表示.txt"));
    EXPECT_NE(GetFileAttributesA(name.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileA(name.c_str()));
    EXPECT_FALSE(pavo::test::FileExists(dir / "表示.txt"));
}

TEST_F(Kernel, FilePointerSizeAndDirectories) {
    TempDir dir;
    pavo::test::ScopedCwd cwd(dir.path());
    EXPECT_TRUE(CreateDirectoryA("Save", nullptr));
    EXPECT_FALSE(CreateDirectoryA("save", nullptr));  // the same folder in another case
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(GetFileAttributesA("SAVE") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

    // The folder was created as Save. Opening through save must find it and not make a second one,
    // which the last check of this test confirms on disk.
    HANDLE h = CreateFileA("save\\a.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteFile(h, "0123456789", 10, nullptr, nullptr);
    EXPECT_EQ(GetFileSize(h, nullptr), 10u);
    // From offset 4 of the ten bytes, the read returns the remaining six and leaves the position
    // at the end.
    EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_EQ(ReadAll(h), "456789");
    // Counted from the end: 10 - 3 = 7.
    EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
    FILETIME ft{};
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &ft));
    SYSTEMTIME st{};
    EXPECT_TRUE(FileTimeToSystemTime(&ft, &st));
    // FILETIME counts from 1601, so a file time built on another starting year would give a year
    // far from the present.
    EXPECT_GE(st.wYear, 2020);
    CloseHandle(h);
    EXPECT_TRUE(pavo::test::FileExists(dir / "Save/a.dat"));
}

TEST_F(Kernel, FailedCallsCanBeInjected) {
    TempDir dir;
    pavo::test::ScopedCwd cwd(dir.path());
    // Arms a failure for the next call of that name only. The same arguments are used twice to
    // show that the first failure comes from the injection.
    host::test::FailCall("CreateFileA");
    EXPECT_EQ(CreateFileA("x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    HANDLE h = CreateFileA("x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);  // only the next call failed
    CloseHandle(h);
}

TEST_F(Kernel, FileTimeRoundTrip) {
    // The third field is the day of the week. It is ignored on the way in, so 0 will do, and it is
    // worked out from the date on the way back.
    SYSTEMTIME in{2003, 7, 0, 14, 9, 5, 59, 250};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&in, &ft));
    SYSTEMTIME out{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &out));
    EXPECT_EQ(out.wYear, 2003);
    EXPECT_EQ(out.wMonth, 7);
    EXPECT_EQ(out.wDay, 14);
    EXPECT_EQ(out.wHour, 9);
    EXPECT_EQ(out.wMinute, 5);
    EXPECT_EQ(out.wSecond, 59);
    EXPECT_EQ(out.wMilliseconds, 250);
    EXPECT_EQ(out.wDayOfWeek, 1);  // a Monday
    FILETIME local{}, back{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    // Comparing the low half is enough to catch a wrong zone shift: one hour is 36,000,000,000
    // ticks of 100 ns, which is not a multiple of 2^32, so the low half would change.
    EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
}

TEST_F(Kernel, CodePage932Conversions) {
    std::string sjis = pavo::test::Utf8ToCp932("ぬるぺこ！A");
    WCHAR wide[32];
    int n = MultiByteToWideChar(CP_ACP, 0, sjis.c_str(), -1, wide, 32);
    ASSERT_EQ(n, 7);  // six characters and the terminator
    EXPECT_EQ(wide[0], u'ぬ');
    EXPECT_EQ(wide[4], u'！');
    EXPECT_EQ(wide[5], u'A');
    // With no buffer and a size of 0 the call only reports the length needed, terminator included.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, sjis.c_str(), -1, nullptr, 0), 7);
    char back[32];
    int m = WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 32, nullptr, nullptr);
    // Five double-byte characters and one single byte make 11 bytes, and the terminator makes 12.
    EXPECT_EQ(m, static_cast<int>(sjis.size()) + 1);
    EXPECT_EQ(std::string(back), sjis);
    // Three bytes cannot hold those 12, so the result is 0 and not a count of what would have
    // fitted.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(Crt, RandFollowsTheClassicGenerator) {
    crt::srand(1);
    // The sequence of the Microsoft C runtime. For seed 1 the first state is 1 * 214013 + 2531011
    // = 2745024, and bits 16 to 30 of it are 41.
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected) EXPECT_EQ(crt::rand(), e);
    crt::srand(7);
    int first = crt::rand();
    crt::srand(7);
    EXPECT_EQ(crt::rand(), first);
}

TEST(Sync, EventsAutoAndManualReset) {
    // The third argument is the initial state: this event starts signalled and resets itself when
    // a wait succeeds, so the first wait succeeds and the second times out.
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);  // reset by the wait
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // A manual-reset event stays signalled through a wait, until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    HANDLE both[2] = {autoEvent, manual};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
    SetEvent(manual);
    // The result carries the index of the handle that ended the wait. Only the manual event, at
    // index 1, is signalled here.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_OBJECT_0 + 1);
    // Waiting for both fails while autoEvent is unset, even though manual is still signalled from
    // the wait before.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_TIMEOUT);
    SetEvent(autoEvent);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10), WAIT_OBJECT_0);
    CloseHandle(autoEvent);
    CloseHandle(manual);
}

TEST(Sync, NamedEventIsSharedInTheProcess) {
    HANDLE a = CreateEventA(nullptr, FALSE, FALSE, "QGAPP_TEST_EVENT");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "QGAPP_TEST_EVENT");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Set through one handle and seen through the other, which shows that both refer to the same
    // event.
    SetEvent(b);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    CloseHandle(b);
    CloseHandle(a);
}

TEST(Sync, NamedMutexRefusesASecondCreator) {
    TempDir dir;
    // Points the runtime directory at this test's own folder for the length of the test. The
    // variable belongs to the whole process, so it is removed again at the end.
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    HANDLE first = CreateMutexA(nullptr, TRUE, "TORVA-TEST-MUTEX");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The second creator still gets a handle. Only ERROR_ALREADY_EXISTS tells it that the name was
    // taken, so a caller must check the error and not just the handle.
    HANDLE second = CreateMutexA(nullptr, TRUE, "TORVA-TEST-MUTEX");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(second);
    CloseHandle(first);
    // Once both handles are closed the name is free, and creating it counts as the first time
    // again.
    HANDLE again = CreateMutexA(nullptr, TRUE, "TORVA-TEST-MUTEX");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(again);
    unsetenv("XDG_RUNTIME_DIR");
}

TEST(Sync, ThreadsSignalTheirHandleAndKeepTheirExitCode) {
    // Static, so that the thread function can use it without a capture; a lambda that captures
    // does not convert to the plain function pointer CreateThread takes. The value 5 travels
    // through the void pointer argument.
    static std::atomic<int> ran{0};
    static int five = 5;
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { ran += *static_cast<int*>(p); return 42; }, &five, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // The limit turns a thread that never ends into a failed test. The exit code and the sum are
    // read only after the handle is signalled.
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(ran.load(), 5);
    CloseHandle(t);

    // A critical section is re-entrant on its own thread.
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    bool other = true;
    // The owning thread could enter again, so the refusal has to be tried from another thread.
    // Joining at once makes it finish before other is read.
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    // Entered twice, so it has to be left twice before it is free.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);

    volatile LONG v = 5;
    // Increment returns the new value, while compare-exchange returns the old one. The value is 6,
    // equal to the last argument, so 9 is stored and 6 comes back.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 6), 6);
    EXPECT_EQ(v, 9);
}

TEST_F(Kernel, MessageBoxGoesToTheResponderInUtf8) {
    // Set before the call, so that the box is answered without a person.
    host::test::SetMessageBoxResponder([](const host::test::MessageBoxRecord&) { return IDCANCEL; });
    std::string text = pavo::test::Utf8ToCp932("すでに起動中です。");
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), nullptr, MB_OKCANCEL), IDCANCEL);
    auto boxes = host::test::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "すでに起動中です。");
    // A null caption is recorded as Error, the default title in Win32. The text went in as code
    // page 932 bytes and is recorded as UTF-8.
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].style, MB_OKCANCEL);
}

}  // namespace
