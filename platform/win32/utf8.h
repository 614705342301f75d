// Code page 932 <-> UTF-8 for the edges of the substitute (window titles, registry files).
#pragma once
#include <string>

namespace win32 {
// Bytes that do not convert are kept as they are.
std::string Cp932ToUtf8(const std::string& text);
// Characters that do not convert become '?'.
std::string Utf8ToCp932(const std::string& text);
}  // namespace win32
