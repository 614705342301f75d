/*
 * Converts text between code page 932 and UTF-8 by way of UTF-16, since each of the kernel
 * conversion calls has UTF-16 on one side.
 */
#include "platform/win32/utf8.h"

#include "platform/win32/kernel.h"

namespace win32 {
namespace {

// Each step runs twice, first without a buffer to learn the length, then to fill a string of that
// length; no length gives the input back unchanged.
std::string Convert(UINT from, UINT to, const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(from, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return text;
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(from, 0, text.c_str(), static_cast<int>(text.size()), wide.data(), n);
    int m = WideCharToMultiByte(to, 0, wide.c_str(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return text;
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(to, 0, wide.c_str(), n, out.data(), m, nullptr, nullptr);
    return out;
}

}  // namespace

std::string Cp932ToUtf8(const std::string& text) { return Convert(CP_ACP, CP_UTF8, text); }
std::string Utf8ToCp932(const std::string& text) { return Convert(CP_UTF8, CP_ACP, text); }

}  // namespace win32
