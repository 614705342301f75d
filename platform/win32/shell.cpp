/*
 * Turns an "open" request into one host::Launch call and packs the outcome into a number shaped
 * like a handle. Addresses are tested first, because the later file name check refuses their colon
 * and slashes. Any other name loses a trailing ".exe" and is looked up in the folder that
 * /proc/self/exe points into.
 */
#include "platform/win32/shell.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/host/host.h"

namespace {

HINSTANCE Code(uintptr_t n) { return reinterpret_cast<HINSTANCE>(n); }

std::string ProgramFolder() {
    char buf[4096];
    // readlink writes no terminator, so the path is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsWebAddress(const std::string& s) {
    if (s.rfind("http://", 0) != 0 && s.rfind("https://", 0) != 0) return false;
    for (unsigned char c : s)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR params, LPCSTR dir, INT show) {
    if (!file || (verb && std::strcmp(verb, "open") != 0)) return Code(SE_ERR_NOASSOC);
    if (params && *params) return Code(SE_ERR_NOASSOC);
    std::string name(file);
    if (IsWebAddress(name)) {
        return host::Launch("/usr/bin/xdg-open", {name}) ? Code(33) : Code(SE_ERR_FNF);
    }
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
    // Checked after ".exe" is dropped, so that "...exe", now "..", is refused too.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
        return Code(SE_ERR_FNF);
    std::string folder = ProgramFolder();
    if (folder.empty()) return Code(SE_ERR_FNF);
    return host::Launch(folder + "/" + name, {}) ? Code(33) : Code(SE_ERR_FNF);
}
