// Code page 932 <-> UTF-8 / UTF-16 through iconv. CP_ACP is code page 932.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/internal.h"
#include "platform/win32/kernel.h"

namespace win32 {

// Converts the whole input; false on an invalid or incomplete sequence.
namespace {

// iconv_open loads the conversion's module again whenever no descriptor holds it, so each
// thread keeps the descriptors it opened (one descriptor is not for two threads at once).
class Converters {
public:
    // Runs when the owning thread ends, since Convert keeps its Converters in a thread_local.
    ~Converters() {
        for (Entry& e : entries_) iconv_close(e.cd);
    }
    iconv_t Get(const char* to, const char* from) {
        for (Entry& e : entries_)
            if (e.to == to && e.from == from) {
                // A conversion that failed midway can leave shift state behind, which would spoil
                // the next text.
                iconv(e.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
                return e.cd;
            }
        iconv_t cd = iconv_open(to, from);
        // A failed open is not stored, so a later call tries again.
        if (cd != reinterpret_cast<iconv_t>(-1)) entries_.push_back({to, from, cd});
        return cd;
    }

private:
    struct Entry {
        std::string to, from;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

}  // namespace

// The basis of every conversion here. On false, out may hold a partly filled buffer, so callers
// must use it only after true.
bool Convert(const char* to, const char* from, const char* text, size_t length, std::string* out) {
    thread_local Converters converters;
    iconv_t cd = converters.Get(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Four output bytes per input byte cover the widest growth, such as a one-byte half-width kana
    // in code page 932 becoming three bytes of UTF-8. The input "AB" gets 16 bytes; iconv leaves
    // 14 of them unused and the resize below trims the result to 2.
    out->assign(length * 4 + 8, '\0');
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    char* o = out->data();
    size_t outLeft = out->size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    if (r == static_cast<size_t>(-1)) return false;
    out->resize(out->size() - outLeft);
    return true;
}

bool Cp932ToUtf8(const char* text, size_t length, std::string* out) {
    return Convert("UTF-8", "CP932", text, length, out);
}
bool Utf8ToCp932(const char* text, size_t length, std::string* out) {
    return Convert("CP932", "UTF-8", text, length, out);
}

}  // namespace win32

namespace {

// Null marks an unsupported code page, which both conversion functions report as
// ERROR_INVALID_PARAMETER.
const char* CodePageName(UINT codePage) {
    switch (codePage) {
        case CP_ACP:
        case 932: return "CP932";
        case CP_UTF8: return "UTF-8";
        default: return nullptr;
    }
}

}  // namespace

// True for the first byte of a two-byte character. The gap from 0xa0 to 0xdf holds the single-byte
// half-width kana, so 0x82 is a lead byte and 0xb1 is not.
BOOL IsDBCSLeadByte(BYTE b) { return (b >= 0x81 && b <= 0x9f) || (b >= 0xe0 && b <= 0xfc); }

// textLen -1 converts up to and including the terminator; outLen 0 asks for the size.
int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int textLen, LPWSTR out, int outLen) {
    const char* cp = CodePageName(codePage);
    if (!text || !cp || outLen < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // For "AB" with textLen -1, n is 3 and the answer counts the terminator. With an explicit
    // length no terminator is added.
    size_t n = textLen < 0 ? std::strlen(text) + 1 : static_cast<size_t>(textLen);
    std::string utf16;
    // Naming the byte order keeps iconv from putting a byte order mark in front of the text.
    if (!win32::Convert("UTF-16LE", cp, text, n, &utf16)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Counts UTF-16 units, so a character outside the basic plane counts as two.
    int chars = static_cast<int>(utf16.size() / 2);
    if (outLen == 0) return chars;
    if (chars > outLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < chars; ++i) {
        // Joins the low byte and the high byte: 0x42, 0x30 give 0x3042. The casts to uint8_t stop
        // a byte of 0x80 or more from being sign-extended over the other half.
        out[i] = static_cast<WCHAR>(static_cast<uint8_t>(utf16[2 * i]) |
                                    (static_cast<uint8_t>(utf16[2 * i + 1]) << 8));
    }
    return chars;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR text, int textLen, LPSTR out, int outLen, LPCSTR,
                        BOOL* usedDefault) {
    const char* cp = CodePageName(codePage);
    // Stays FALSE because a character the code page lacks makes the whole call fail instead of
    // being replaced by a default.
    if (usedDefault) *usedDefault = FALSE;
    if (!text || !cp || outLen < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (textLen < 0) {
        while (text[n]) ++n;
        ++n;
    } else {
        n = static_cast<size_t>(textLen);
    }
    // Lays the units out low byte first to match the "UTF-16LE" name given to Convert, whatever
    // the machine's own byte order.
    std::string utf16(n * 2, '\0');
    for (size_t i = 0; i < n; ++i) {
        utf16[2 * i] = static_cast<char>(text[i] & 0xff);
        utf16[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    std::string mb;
    if (!win32::Convert(cp, "UTF-16LE", utf16.data(), utf16.size(), &mb)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    int bytes = static_cast<int>(mb.size());
    if (outLen == 0) return bytes;
    // A short buffer is left unwritten; callers get the size they need from a first call with
    // outLen 0.
    if (bytes > outLen) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, mb.data(), static_cast<size_t>(bytes));
    return bytes;
}
