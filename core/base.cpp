/*
 * Supplies error reports, memory blocks, path joining and text conversion to other code. Text is
 * treated as code page 932 bytes, where the code of a backslash can be the second half of a
 * character, so the helpers walk from the start of a string, not back from its end.
 * Cp932WholeLength carries the rule for cutting, and both CopyText and the report formatter rely
 * on it. Text that does not fit is cut, whereas a path that does not fit is refused.
 */
#include "core/base.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/qgapp.h"
#include "platform/win32/windows.h"

namespace {

constexpr UINT kReportStyle = MB_TASKMODAL | MB_TOPMOST;  // 0x42000

void Format(char* out, const char* format, va_list args) {
    int n = std::vsnprintf(out, REPORT_SIZE, format ? format : "", args);
    // vsnprintf answers the length it wanted, so 260 or more means the text was cut at 259 bytes,
    // perhaps within a two-byte character; the stray half is trimmed off.
    if (n >= REPORT_SIZE) out[Cp932WholeLength(out, REPORT_SIZE - 1)] = '\0';
    if (n < 0) out[0] = '\0';
}

// The bytes 83 5C form one character whose second byte equals a backslash; a look at the last byte
// alone would take it for a separator.
bool EndsInBackslash(const char* text) {
    size_t n = std::strlen(text);
    size_t i = 0;
    bool last = false;
    while (i < n) {
        if (IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < n) {
            i += 2;
            last = false;
        } else {
            last = text[i] == '\\';
            ++i;
        }
    }
    return last;
}

}  // namespace

// For the bytes 41 82 A0, n = 2 gives 1, because the character begun at 82 is incomplete, and n =
// 3 gives 3.
size_t Cp932WholeLength(const char* text, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (IsDBCSLeadByte(static_cast<BYTE>(text[i]))) {
            if (i + 1 >= n) break;
            i += 2;
        } else {
            ++i;
        }
    }
    return i > n ? n : i;
}

void CopyText(char* out, size_t outSize, const char* text) {
    if (!out || outSize == 0) return;
    if (!text) {
        out[0] = '\0';
        return;
    }
    size_t n = strnlen(text, outSize);
    // A 5-byte out given ABC and one two-byte character is first limited to 4 bytes and then to 3,
    // leaving ABC.
    if (n >= outSize) n = Cp932WholeLength(text, outSize - 1);
    std::memmove(out, text, n);
    out[n] = '\0';
}

int ErrorBox(const char* format, ...) {
    char text[REPORT_SIZE];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    if (!(qgapp.dwFlags & SF_WINDOWED) && qgapp.bRunning == 1) CloseWindow(qgapp.hWnd);
    return MessageBoxA(nullptr, text, qgapp.szTitle, kReportStyle);
}

int ErrorBoxPlain(const char* format, ...) {
    char text[REPORT_SIZE];
    va_list args;
    va_start(args, format);
    Format(text, format, args);
    va_end(args);
    return MessageBoxA(nullptr, text, nullptr, kReportStyle);
}

void* MemAlloc(int32_t size, const char* tag) {
    if (size < 1 || size > MEM_MAX_SIZE) {
        ErrorBoxPlain("memory allocate size error (in %s)", tag ? tag : "");
        return nullptr;
    }
    // GMEM_FIXED makes the handle the address itself, so callers use it directly and MemFreeBlock
    // can pass it to GlobalFree.
    void* block = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size));
    if (!block) ErrorBoxPlain("memory allocate failed (in %s)", tag ? tag : "");
    return block;
}

void MemFreeBlock(void** block) {
    if (!block || !*block) return;
    GlobalFree(*block);
    *block = nullptr;
}

char* JoinPath(const char* dir, const char* name, char* out, size_t outSize) {
    if (!out || outSize == 0) return nullptr;
    out[0] = '\0';
    if (!dir || !name) return nullptr;
    size_t d = std::strlen(dir), n = std::strlen(name);
    bool sep = d > 0 && !EndsInBackslash(dir);
    // Counts separator and terminator: data and a.bin need 4 + 1 + 5 + 1 = 11 bytes.
    if (d + (sep ? 1 : 0) + n + 1 > outSize) return nullptr;
    std::string joined(dir);
    if (sep) joined += '\\';
    joined += name;
    std::memcpy(out, joined.c_str(), joined.size() + 1);
    return out;
}

char* PrefixPath(const char* name, char* out, size_t outSize, int which) {
    if (!out || outSize == 0) return nullptr;
    out[0] = '\0';
    if (!name) return nullptr;
    const char* path = (which == 1 || which == 2) ? qgapp.szPath[which - 1] : nullptr;
    if (path && path[0]) return JoinPath(path, name, out, outSize);
    if (std::strlen(name) + 1 > outSize) return nullptr;
    std::memcpy(out, name, std::strlen(name) + 1);
    return out;
}

// For bgm2\track07.wav the search starts at the backslash, so the 2 before it is ignored and the
// result is 7. A path without a backslash is searched from its start.
int32_t NumberInPath(const char* text) {
    if (!text || !text[0]) return -1;
    // The last backslash that is not the second byte of a two-byte character.
    size_t n = std::strlen(text), start = 0, i = 0;
    while (i < n) {
        if (IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < n) {
            i += 2;
            continue;
        }
        if (text[i] == '\\') start = i;
        ++i;
    }
    i = start;
    while (i < n && !(text[i] >= '0' && text[i] <= '9')) {
        i += (IsDBCSLeadByte(static_cast<BYTE>(text[i])) && i + 1 < n) ? 2 : 1;
    }
    if (i >= n) return -1;
    int64_t value = 0;
    for (int digits = 0; i < n && digits < 259 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        value = value * 10 + (text[i] - '0');
        if (value > INT32_MAX) value = INT32_MAX;  // saturate
    }
    return static_cast<int32_t>(value);
}

// Keeps the low n digits: 1234 with n = 3 writes 2, 3 and 4 and returns 4. A shorter value gets
// leading zeros and a negative one is written as 0.
int32_t FullWidthNumber(int32_t value, char* out, int n) {
    static const int64_t kPowers[11] = {1,      10,      100,      1000,      10000,      100000,
                                        1000000, 10000000, 100000000, 1000000000, 10000000000};
    if (n < 1 || n > 10 || !out) return 0;
    int64_t v = value < 0 ? 0 : static_cast<int64_t>(value) % kPowers[n];
    int32_t digit = 0;
    char* p = out;
    for (int k = n; k >= 1; --k) {
        digit = static_cast<int32_t>(v / kPowers[k - 1]);
        v %= kPowers[k - 1];
        *p++ = static_cast<char>(0x82);
        *p++ = static_cast<char>(0x4f + digit);
    }
    *p = '\0';
    return digit;
}

void WideToMultiByte(char* out, const WCHAR* text, int size) {
    if (!out || !text) return;
    int need = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (need <= 0) {
        if (size > 0) out[0] = '\0';
        return;
    }
    std::string mb(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, mb.data(), need, nullptr, nullptr);
    // Without a positive size the capacity is the whole need, so the caller's buffer must then
    // hold the entire result with its terminator.
    size_t capacity = size > 0 ? static_cast<size_t>(size) : static_cast<size_t>(need);
    CopyText(out, capacity, mb.c_str());
}

void MultiByteToWide(WCHAR* out, const char* text, int size) {
    if (!out || !text) return;
    int need = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (need <= 0) {
        if (size > 0) out[0] = 0;
        return;
    }
    std::vector<WCHAR> wide(static_cast<size_t>(need));
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), need);
    size_t capacity = size > 0 ? static_cast<size_t>(size) : static_cast<size_t>(need);
    // need includes the terminator, hence both subtractions: ten characters with a size of 4 copy
    // three.
    size_t n = std::min(capacity - 1, static_cast<size_t>(need - 1));
    std::memcpy(out, wide.data(), n * sizeof(WCHAR));
    out[n] = 0;
}
