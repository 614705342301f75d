/*
 * Reads and writes files through one Win32 handle. Open and Create first close the previous file,
 * then set the window, base_ and length_, in which positions are counted. Read and Write both
 * place the file pointer through Seek, and a negative position makes them go on from the current
 * place. GetData and PutData wrap a whole transfer, from opening to closing.
 */
#include "core/CqFile.h"

#include <climits>
#include <cstring>

#include "core/base.h"
#include "core/qgapp.h"
#include "platform/win32/kernel.h"

CqFile::CqFile() {
    name_[0] = '\0';
    path_[0][0] = '\0';
    path_[1][0] = '\0';
}

CqFile::~CqFile() { Close(); }

const char* CqFile::GetPath(int i) const { return (i == 0 || i == 1) ? path_[i] : nullptr; }

void CqFile::SetPath(int i, const char* text) {
    if ((i == 0 || i == 1) && text) CopyText(path_[i], sizeof path_[i], text);
}

void CqFile::UseAppPaths() {
    SetPath(0, qgapp.szPath[0]);
    SetPath(1, qgapp.szPath[1]);
}

bool CqFile::Create(const char* name) {
    Close();
    // Share mode 0 keeps others from opening the file while it is written, and CREATE_ALWAYS
    // empties an existing one.
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    handle_ = h;
    CopyText(name_, sizeof name_, name);
    fileSize_ = 0;
    length_ = 0;
    base_ = 0;
    writable_ = true;
    return true;
}

bool CqFile::Open(const char* name) {
    Close();
    if (!name) return false;
    auto tryOpen = [this](const char* n) {
        HANDLE h = CreateFileA(n, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        // A failed open returns INVALID_HANDLE_VALUE, which is not null; it must not be stored,
        // since a null handle_ is the sign for no open file.
        if (h != INVALID_HANDLE_VALUE) handle_ = h;
        return handle_ != nullptr;
    };
    char joined[PATH_SIZE];
    bool ok = tryOpen(name);
    // The name as given wins, then path 0, then path 1; an empty path is skipped.
    for (int i = 0; i < 2 && !ok; ++i) {
        if (path_[i][0] && JoinPath(path_[i], name, joined, sizeof joined)) ok = tryOpen(joined);
    }
    if (!ok) return false;
    CopyText(name_, sizeof name_, name);
    DWORD high = 0;
    DWORD low = ::GetFileSize(handle_, &high);
    fileSize_ = high ? UINT32_MAX : low;
    // Positions are signed 32-bit, so of a 3 GiB file only the first 2 GiB less one byte lie in
    // the window.
    length_ = fileSize_ > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(fileSize_);
    base_ = 0;
    writable_ = false;
    return true;
}

int32_t CqFile::Seek(int32_t pos) {
    if (!handle_) return 0;
    if (pos < 0) {
        LONG high = 0;
        // Moving by 0 only asks for the pointer; the answer is relative to base_ and clamped to
        // the int32_t range.
        DWORD cur = SetFilePointer(handle_, 0, &high, FILE_CURRENT);
        int64_t at = (static_cast<int64_t>(high) << 32 | cur) - base_;
        return at < 0 ? 0 : at > INT32_MAX ? INT32_MAX : static_cast<int32_t>(at);
    }
    int64_t target;
    if (writable_) {
        target = static_cast<int64_t>(base_) + pos;  // a file being written has no window yet
    } else if (length_ <= 0) {
        target = base_;
        pos = 0;
    } else {
        // Positions wrap around the window: with length_ 100, 250 becomes 50 and 100 itself
        // becomes 0.
        pos = static_cast<int32_t>(static_cast<int64_t>(pos) % length_);
        target = static_cast<int64_t>(base_) + pos;
    }
    LONG high = static_cast<LONG>(target >> 32);
    SetFilePointer(handle_, static_cast<LONG>(target & 0xffffffff), &high, FILE_BEGIN);
    return pos;
}

bool CqFile::RawRead(void* buffer, int32_t size) {
    DWORD got = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        ErrorBoxPlain("%s ReadFile failed", name_);
        return false;
    }
    // A short read counts as failure, because Read asks only for bytes that should lie inside the
    // window.
    if (got != static_cast<DWORD>(size)) {
        ErrorBoxPlain("%s ReadFile failed (rdBytes != %d)", name_, size);
        return false;
    }
    return true;
}

bool CqFile::Read(int32_t pos, void* buffer, int32_t size, int32_t* count, int loop) {
    if (!handle_ || !buffer || size <= 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t p = Seek(pos);
    if (p < 0) p = 0;
    if (p > length_) p = length_;
    if (static_cast<int64_t>(p) + size <= length_) {
        if (!RawRead(out, size)) return false;
        if (count) *count = size;
        return true;
    }
    // The request crosses the end. With length_ 100, p = 90 and size 30, 10 bytes are read;
    // without loop 20 zeros follow and count is 10, with loop the first 20 bytes of the window
    // follow and count is 30.
    int32_t avail = length_ - p;
    if (avail > 0 && !RawRead(out, avail)) return false;
    if (!loop || length_ <= 0) {
        std::memset(out + avail, 0, static_cast<size_t>(size - avail));
        if (count) *count = avail;
        return true;
    }
    int32_t done = avail;
    while (done < size) {
        Seek(0);
        // At most one lap per pass, so a buffer larger than the window receives it several times
        // over.
        int32_t chunk = size - done < length_ ? size - done : length_;
        if (!RawRead(out + done, chunk)) return false;
        done += chunk;
    }
    if (count) *count = size;
    return true;
}

bool CqFile::Write(int32_t pos, const void* buffer, int32_t size, int32_t* count) {
    if (!handle_ || !buffer || size < 0) return false;
    // The return value is not needed: a negative pos leaves the pointer where the last transfer
    // ended, so such writes follow one another.
    Seek(pos);
    DWORD written = 0;
    if (!WriteFile(handle_, buffer, static_cast<DWORD>(size), &written, nullptr)) {
        ErrorBoxPlain("'%s' WriteFile failed (in CqFile::Write)", name_);
        return false;
    }
    if (written != static_cast<DWORD>(size)) {
        ErrorBoxPlain("'%s' WriteFile size failed (in CqFile::Write)", name_);
        return false;
    }
    if (count) *count = size;
    return true;
}

void CqFile::Close() {
    if (handle_) {
        CloseHandle(handle_);
        handle_ = nullptr;
    }
    writable_ = false;
}

bool CqFile::GetData(const char* name, void** block, int32_t* size) {
    if (!block) return false;
    *block = nullptr;
    if (!Open(name)) return false;
    // An empty file gives an empty block: a valid allocation of one byte and size 0.
    int32_t n = length_;
    void* data = MemAlloc(n > 0 ? n : 1, "CqFile::GetData");
    if (!data) {
        Close();
        return false;
    }
    if (n > 0 && !Read(0, data, n, nullptr, 0)) {
        MemFree(&data);
        Close();
        return false;
    }
    // The caller gets the block only after the full read, and owns it from then on; on failure it
    // sees null.
    Close();
    *block = data;
    if (size) *size = n;
    return true;
}

bool CqFile::PutData(const char* name, const void* buffer, int32_t size) {
    if (!buffer || size <= 0) return false;
    if (!Create(name)) return false;
    bool ok = Write(0, buffer, size, nullptr);
    Close();
    return ok;
}

bool CqFile::Exists(const char* name) {
    // This is a real open: it closes the file this object held, searches both paths and, on
    // success, replaces name_. A file that cannot be opened for reading counts as absent.
    bool ok = Open(name);
    if (ok) Close();
    return ok;
}
