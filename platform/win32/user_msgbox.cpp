// Message boxes: the text is converted from code page 932 and shown by the host.
#include <cstring>
#include <string>

#include "platform/host/host.h"
#include "platform/win32/internal.h"
#include "platform/win32/user.h"
#include "platform/win32/user_internal.h"

namespace {

std::string ToUtf8(const char* text) {
    std::string out;
    if (!text) return out;
    if (!win32::Cp932ToUtf8(text, std::strlen(text), &out)) out = text;  // show the bytes as they are
    return out;
}

}  // namespace

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT style) {
    std::string t = ToUtf8(text);
    std::string c = caption ? ToUtf8(caption) : std::string("Error");
    return win32::RunModal([&] { return host::Current().MessageBox(t, c, style); });
}
