// Files through POSIX, with Windows names (code page 932, '\' separators, any case).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/internal.h"
#include "platform/win32/kernel.h"

namespace {

// Win32-style file calls carried out with POSIX descriptors. A name goes through HostPath, which
// turns it into a UTF-8 path and finds the entry on disk that differs only in ASCII case; the
// system call then runs on that path. CreateFileA wraps the descriptor in a FileObject and returns
// it as the handle, and the calls that take a handle get it back through AsFile. Failures are
// mostly reported Windows style, through the return value and SetLastError, with errno translated
// by SetLastErrorFromErrno.
struct FileObject final : KernelObject {
    int fd = -1;
    ~FileObject() override {
        if (fd >= 0) ::close(fd);
    }
};

// Null, INVALID_HANDLE_VALUE and kernel objects of another kind all give null, so callers need a
// single test before they touch fd.
FileObject* AsFile(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
    return dynamic_cast<FileObject*>(h);
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // Only ASCII letters are folded. Bytes from 0x80 up belong to multi-byte UTF-8 characters
        // and must match exactly.
        if (x < 0x80) x = static_cast<unsigned char>(std::tolower(x));
        if (y < 0x80) y = static_cast<unsigned char>(std::tolower(y));
        if (x != y) return false;
    }
    // The loop stops at the end of the shorter string; the names are equal only if both ended
    // there, so "save" does not match "save1".
    return *a == *b;
}

// The entry of dir whose name equals want without regard to ASCII case, or empty.
std::string FindNoCase(const std::string& dir, const std::string& want) {
    // An unreadable or absent folder gives the same empty answer as a folder without a match.
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (EqualNoCase(e->d_name, want.c_str())) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

FILETIME ToFileTime(const struct timespec& ts) {
    // FILETIME counts units of 100 ns, 10,000,000 to the second. The Unix time 0 gives exactly
    // kEpochDelta, 0x019DB1DED53E8000, split into high 0x019DB1DE and low 0xD53E8000.
    int64_t v = static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100 + kEpochDelta;
    return FILETIME{static_cast<DWORD>(v & 0xffffffffu), static_cast<DWORD>(static_cast<uint64_t>(v) >> 32)};
}

}  // namespace

namespace win32 {

// Answers the path to hand to POSIX. Empty means a null, empty or unconvertible name. If a
// component cannot be found, the converted name comes back as it was given, so the system call
// that follows reports the error. With forCreate the last component may be missing and keeps the
// caller's spelling.
std::string HostPath(const char* name, bool forCreate) {
    if (!name) return {};
    std::string utf8;
    if (!Cp932ToUtf8(name, std::strlen(name), &utf8)) return {};
    for (char& c : utf8) {
        // Separators are replaced after the conversion because in code page 932 the byte 0x5C can
        // also be the second half of a two-byte character. In UTF-8 it is always a real backslash.
        if (c == '\\') c = '/';
    }
    // An exact match skips the folder scans and also wins over entries that differ only in case.
    if (utf8.empty() || Exists(utf8)) return utf8;

    // Walk the components, matching each without regard to case when it is missing.
    std::vector<std::string> parts;
    size_t start = 0;
    // The test is <= so that the part after the last slash is taken too: "a/b" gives "a" and "b",
    // while "/a" gives an empty part and "a".
    while (start <= utf8.size()) {
        size_t slash = utf8.find('/', start);
        if (slash == std::string::npos) slash = utf8.size();
        parts.push_back(utf8.substr(start, slash - start));
        start = slash + 1;
    }
    // The empty part before a leading slash is skipped below, so an absolute path gets its root
    // here.
    std::string resolved = utf8[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty()) continue;
        std::string candidate = resolved + part;
        if (!Exists(candidate) && part != "." && part != "..") {
            // With "SAVE/Data.dat" and a folder "save" on disk, the first pass resolves to
            // "save/", and the second looks for "Data.dat" inside it.
            std::string match = FindNoCase(resolved.empty() ? "." : resolved, part);
            if (!match.empty()) candidate = resolved + match;
            else if (!(forCreate && i + 1 == parts.size())) return utf8;  // not there at all
        }
        resolved = candidate;
        if (i + 1 < parts.size()) resolved += '/';
    }
    return resolved;
}

// Call it before anything else can change errno. Codes that are not listed, EIO among them, become
// ERROR_GEN_FAILURE.
void SetLastErrorFromErrno(int error) {
    switch (error) {
        case ENOENT: SetLastError(ERROR_FILE_NOT_FOUND); break;
        case ENOTDIR: SetLastError(ERROR_PATH_NOT_FOUND); break;
        case EACCES:
        case EPERM:
        case EISDIR: SetLastError(ERROR_ACCESS_DENIED); break;
        case EEXIST: SetLastError(ERROR_ALREADY_EXISTS); break;
        case ENOMEM: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
        default: SetLastError(ERROR_GEN_FAILURE); break;
    }
}

}  // namespace win32

// The share mode, security attributes, flags and template handle are accepted and ignored. The
// handle owns its descriptor, which is closed when the FileObject is destroyed.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
    if (host::ShouldFail("CreateFileA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // For these dispositions the file itself may be missing, but its folder must still be found.
    bool creates = disposition == CREATE_ALWAYS || disposition == CREATE_NEW || disposition == OPEN_ALWAYS;
    std::string path = win32::HostPath(name, creates);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
    flags |= rd && wr ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
        case OPEN_EXISTING: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        if (errno == EEXIST) SetLastError(ERROR_FILE_EXISTS);  // CREATE_NEW on an existing file
        else win32::SetLastErrorFromErrno(errno);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // POSIX lets a folder be opened for reading, so it has to be turned away here with the access
    // error.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* f = new FileObject;
    f->fd = fd;
    SetLastError(ERROR_SUCCESS);
    return f;
}

// Reads until size bytes have arrived or the file ends, since one read call may deliver less. The
// end of the file is a success with a smaller count: 100 bytes asked with 30 left gives TRUE and
// 30, and the next call TRUE and 0.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD read, void*) {
    FileObject* f = AsFile(h);
    if (read) *read = 0;
    if (!f || (!buffer && size)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (host::ShouldFail("ReadFile")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    DWORD total = 0;
    while (total < size) {
        ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + total, size - total);
        if (n < 0) {
            // A signal interrupted the call before any data moved; the same request is repeated.
            if (errno == EINTR) continue;
            win32::SetLastErrorFromErrno(errno);
            if (read) *read = total;
            return FALSE;
        }
        if (n == 0) break;
        total += static_cast<DWORD>(n);
    }
    if (read) *read = total;
    return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD size, LPDWORD written, void*) {
    FileObject* f = AsFile(h);
    if (written) *written = 0;
    if (!f || (!buffer && size)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (host::ShouldFail("WriteFile")) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    DWORD total = 0;
    while (total < size) {
        ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + total, size - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            win32::SetLastErrorFromErrno(errno);
            // The bytes already written stay in the file, so the count is reported even on
            // failure.
            if (written) *written = total;
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (written) *written = total;
    return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
    FileObject* f = AsFile(h);
    if (!f) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // With a high part, the low part is taken as unsigned; sign extension would overwrite the high
    // bits. High 1 and low 0 give 4294967296. Without a high part the distance is signed, so -10
    // moves back.
    int64_t offset = distanceHigh ? (static_cast<int64_t>(*distanceHigh) << 32) | static_cast<uint32_t>(distance)
                                  : static_cast<int64_t>(distance);
    int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(f->fd, static_cast<off_t>(offset), whence);
    if (r < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(r) >> 32);
    // 0xFFFFFFFF can also be the low half of a valid position, so a caller tells the two apart by
    // the last error, which must be cleared here.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(r & 0xffffffff);
}

DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
    FileObject* f = AsFile(h);
    struct stat st;
    if (!f || ::fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size & 0xffffffff);
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) {
    FileObject* f = AsFile(h);
    struct stat st;
    if (!f || ::fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // This is st_ctim, the time of the last inode change, so a chmod or a rename can move it.
    if (creation) *creation = ToFileTime(st.st_ctim);
    if (access) *access = ToFileTime(st.st_atim);
    if (write) *write = ToFileTime(st.st_mtim);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE h) {
    FileObject* f = AsFile(h);
    return f && ::fsync(f->fd) == 0;
}

BOOL DeleteFileA(LPCSTR name) {
    std::string path = win32::HostPath(name, false);
    if (path.empty() || ::unlink(path.c_str()) != 0) {
        // With an empty path unlink was never called and errno holds nothing useful, hence the
        // fixed ENOENT.
        win32::SetLastErrorFromErrno(path.empty() ? ENOENT : errno);
        return FALSE;
    }
    return TRUE;
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
    std::string src = win32::HostPath(from, false);
    // Resolved for creation, since the target may be new. If the target exists in another case,
    // its present name is used and that file is replaced.
    std::string dst = win32::HostPath(to, true);
    if (src.empty() || dst.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // rename replaces an existing file without asking, so the missing flag has to be checked
    // beforehand.
    if (!(flags & MOVEFILE_REPLACE_EXISTING) && Exists(dst)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (host::ShouldFail("MoveFileExA") || ::rename(src.c_str(), dst.c_str()) != 0) {
        win32::SetLastErrorFromErrno(errno ? errno : EIO);
        return FALSE;
    }
    if (flags & MOVEFILE_WRITE_THROUGH) {
        // The rename lives in the folder: sync it so that the new name survives a power loss.
        size_t slash = dst.rfind('/');
        // "save/a.dat" gives "save", "/a.dat" gives "/" and "a.dat" gives the current folder.
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dst.substr(0, slash);
        int fd = host::ShouldFail("folder sync") ? -1 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool synced = fd >= 0 && ::fsync(fd) == 0;
        // Kept before close, which may change errno.
        int err = errno;
        if (fd >= 0) ::close(fd);
        if (!synced) {
            win32::SetLastErrorFromErrno(fd >= 0 && err ? err : EIO);
            // The rename has already taken place: after this FALSE the file carries its new name.
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES) {
    std::string path = win32::HostPath(name, true);
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (host::ShouldFail("CreateDirectoryA")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // An existing folder, even one spelled in another case, ends in EEXIST and so
    // ERROR_ALREADY_EXISTS.
    if (::mkdir(path.c_str(), 0755) != 0) {
        win32::SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR name) {
    std::string path = win32::HostPath(name, false);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    // The owner's write bit alone decides; a file is reported as either archive or read-only,
    // never both.
    DWORD a = (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_READONLY;
    return a;
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes) {
    std::string path = win32::HostPath(name, false);
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    mode_t mode = st.st_mode & 07777;
    // Read-only removes the write bit for owner, group and others, while lifting it restores only
    // the owner's: 0664 becomes 0444 and then 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
    return ::chmod(path.c_str(), mode) == 0;
}

BOOL SetCurrentDirectoryA(LPCSTR name) {
    std::string path = win32::HostPath(name, false);
    if (path.empty() || ::chdir(path.c_str()) != 0) {
        win32::SetLastErrorFromErrno(path.empty() ? ENOENT : errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return 0;
    std::string cp;
    if (!win32::Utf8ToCp932(cwd, std::strlen(cwd), &cp)) return 0;
    for (char& c : cp) {
        // Replacing after the conversion is harmless, as 0x2F is never the second byte of a code
        // page 932 character.
        if (c == '/') c = '\\';
    }
    // Too small a buffer is left untouched and the answer counts the terminator; on success it
    // does not. A path of 10 bytes answers 11 for size 10, and 10 for size 11.
    if (!buffer || size <= cp.size()) return static_cast<DWORD>(cp.size() + 1);
    std::memcpy(buffer, cp.c_str(), cp.size() + 1);
    return static_cast<DWORD>(cp.size());
}
