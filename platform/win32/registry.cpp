/*
 * Keeps registry keys as text files on disk and serves them through the Win32 calls. Opening turns
 * a root and a backslash path into a file path, checks that the file is there and hands out a
 * heap-allocated handle, which stays in g_open until it is closed. Nothing is cached: a query
 * parses the key's file afresh, and a set parses it, changes the named value in memory and writes
 * the whole file back. Strings are code page 932 towards the caller and UTF-8 on disk. g_lock
 * guards g_open and also keeps one set from overlapping another.
 */
#include "platform/win32/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/kernel.h"
#include "platform/win32/internal.h"

struct HKEY__ {
    std::string path;  // the key's file without ".reg"
    // Access asked for at opening; RegSetValueExA tests it for KEY_SET_VALUE.
    REGSAM sam;
};

namespace {

// When the conversion reports failure, the bytes are passed on unchanged instead of being lost;
// ToCp932 does the same.
std::string ToUtf8(const std::string& s) {
    std::string out;
    if (!win32::Cp932ToUtf8(s.data(), s.size(), &out)) out = s;
    return out;
}
std::string ToCp932(const std::string& s) {
    std::string out;
    if (!win32::Utf8ToCp932(s.data(), s.size(), &out)) out = s;
    return out;
}

std::mutex g_lock;
// Handles are looked up here by pointer value before they are dereferenced, so a closed or made-up
// one gives ERROR_INVALID_HANDLE. The predefined roots are not members: they are fixed numbers,
// not pointers to an HKEY__.
std::set<HKEY> g_open;

struct Value {
    std::string name;  // code page 932
    DWORD type;
    // The REG_SZ text is held without its terminator; RegQueryValueExA adds that when it answers.
    std::string data;  // REG_SZ: code page 932 text; others: raw bytes
};

std::string Root() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative path would depend on the working directory, so it is ignored here and for HOME.
    // With neither variable usable, the folder is /tmp/.config/pavo/registry.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && home[0] == '/' ? home : "/tmp") + "/.config";
    }
    return base + "/pavo/registry";
}

bool RootName(HKEY key, std::string* out) {
    if (key == HKEY_CURRENT_USER) *out = "HKEY_CURRENT_USER";
    else if (key == HKEY_LOCAL_MACHINE) *out = "HKEY_LOCAL_MACHINE";
    else if (key == HKEY_CLASSES_ROOT) *out = "HKEY_CLASSES_ROOT";
    else return false;
    return true;
}

// Key names become folder names: no component may climb out or name a folder inside itself.
bool AppendSubKey(std::string* path, const char* sub) {
    if (!sub) return true;
    std::string part;
    auto flush = [&]() {
        // Empty components are skipped, so leading, trailing and doubled backslashes make no
        // difference: "\Software\\A\" adds "/Software/A".
        if (part.empty()) return true;
        std::string u = ToUtf8(part);
        // Tested after conversion, because this is the text that goes into the path. On refusal
        // *path may already hold earlier components, so the caller has to drop it.
        if (u == "." || u == ".." || u.find('/') != std::string::npos) return false;
        *path += "/" + u;
        part.clear();
        return true;
    };
    for (const char* p = sub; *p; ++p) {
        if (*p == '\\') {
            if (!flush()) return false;
        } else {
            part += *p;
        }
    }
    // The last component has no backslash after it and still has to be added.
    return flush();
}

std::string Escape(const std::string& s, bool name) {
    std::string out;
    // The unsigned type matters: as negative chars, the UTF-8 bytes from 0x80 up would pass the
    // test below 0x20 and be escaped. '%' itself is escaped so that Unescape gives back the same
    // text: "50%" becomes "50%25". A line feed becomes "%0A", which keeps a value on one line.
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || (name && c == '=')) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        int hi, lo;
        // A '%' without two hex digits after it is kept as it stands, so "5%" and "%zz" come
        // through unchanged.
        if (s[i] == '%' && i + 2 < s.size() && (hi = HexDigit(s[i + 1])) >= 0 && (lo = HexDigit(s[i + 2])) >= 0) {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Folding by hand touches a to z alone and does not depend on the locale: 'a' (97) becomes
        // 'A' (65).
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// Lines that can't be parsed are skipped, and a file that can't be opened gives an empty list, so
// callers see missing values and not an error.
std::vector<Value> ReadValues(const std::string& file) {
    std::vector<Value> values;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of a file edited with CRLF line ends. One that belongs to a
        // value is stored as "%0D" and is not affected.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // The first '=' ends the name, which is why Escape encodes '=' in names but can leave it
        // alone in data.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string rest = line.substr(eq + 1);
        size_t colon = rest.find(':');
        if (colon == std::string::npos) continue;
        std::string kind = rest.substr(0, colon), body = rest.substr(colon + 1);
        Value v;
        v.name = ToCp932(Unescape(line.substr(0, eq)));
        if (kind == "sz") {
            v.type = REG_SZ;
            v.data = ToCp932(Unescape(body));
            // A "%00" in the file decodes to a zero byte; the text is cut there to match what
            // RegSetValueExA stores.
            size_t nul = v.data.find('\0');
            if (nul != std::string::npos) v.data.resize(nul);
        } else if (kind == "dword") {
            v.type = REG_DWORD;
            uint32_t n = static_cast<uint32_t>(std::strtoul(body.c_str(), nullptr, 16));
            // Lowest byte first, as a DWORD lies in memory on Windows: "0000002a" gives 2a 00 00
            // 00. WriteValues puts the number together in the same order.
            for (int i = 0; i < 4; ++i) v.data += static_cast<char>((n >> (8 * i)) & 0xff);
        } else if (kind == "hex") {
            v.type = REG_BINARY;
            // Stops at the first pair that isn't hex and keeps the bytes before it; an odd last
            // digit is ignored.
            for (size_t i = 0; i + 1 < body.size(); i += 2) {
                int hi = HexDigit(body[i]), lo = HexDigit(body[i + 1]);
                if (hi < 0 || lo < 0) break;
                v.data += static_cast<char>(hi * 16 + lo);
            }
        } else {
            continue;
        }
        values.push_back(std::move(v));
    }
    return values;
}

bool WriteValues(const std::string& file, const std::vector<Value>& values) {
    std::ostringstream out;
    out << "# pavo registry key\n";
    for (const Value& v : values) {
        out << Escape(ToUtf8(v.name), true) << '=';
        if (v.type == REG_SZ) {
            out << "sz:" << Escape(ToUtf8(v.data), false);
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            uint32_t n = 0;
            for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(v.data[i])) << (8 * i);
            char buf[16];
            std::snprintf(buf, sizeof buf, "%08x", n);
            out << "dword:" << buf;
        } else {
            // Also takes other types and a REG_DWORD that isn't four bytes long; ReadValues gives
            // these back as REG_BINARY.
            out << "hex:";
            for (unsigned char c : v.data) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "%02x", c);
                out << buf;
            }
        }
        out << '\n';
    }
    // The text goes to a second file that then replaces the first in one rename, so a query, which
    // reads without g_lock, finds either the old contents or the new. The inner block closes the
    // stream before the rename.
    std::string tmp = file + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        std::string text = out.str();
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), file.c_str()) == 0;
}

bool IsOpen(HKEY key) {
    // Takes g_lock itself. The mutex isn't recursive, so a caller must not hold it already.
    std::lock_guard<std::mutex> guard(g_lock);
    return g_open.count(key) != 0;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::string path, root;
    if (RootName(key, &root)) {
        path = Root() + "/" + root;
    } else if (IsOpen(key)) {
        path = key->path;
    } else {
        return ERROR_INVALID_HANDLE;
    }
    if (!AppendSubKey(&path, subKey)) return ERROR_FILE_NOT_FOUND;
    struct stat st;
    // A folder alone is not a key: HKEY_CURRENT_USER/Software may exist for its sub-keys, yet
    // opening Software needs Software.reg. A null subKey on a root likewise needs the root's own
    // .reg file.
    if (host::ShouldFail("RegOpenKeyExA") || stat((path + ".reg").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return ERROR_FILE_NOT_FOUND;
    // Each open makes a separate handle, even for the same key, and the caller releases it with
    // RegCloseKey.
    HKEY k = new HKEY__{path, sam};
    std::lock_guard<std::mutex> guard(g_lock);
    g_open.insert(k);
    *result = k;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (!IsOpen(key)) return ERROR_INVALID_HANDLE;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    // A null name and an empty one mean the same value, stored as a line that begins with '='.
    std::string wanted = name ? name : "";
    for (const Value& v : ReadValues(key->path + ".reg")) {
        if (!SameName(v.name, wanted)) continue;
        std::string bytes = v.data;
        if (v.type == REG_SZ) bytes += '\0';
        // For the text "abc" this is 4, so a *size of 3 gives ERROR_MORE_DATA with *size set to 4.
        // The type is reported in that case too.
        DWORD needed = static_cast<DWORD>(bytes.size());
        if (type) *type = v.type;
        if (!data) {
            if (size) *size = needed;
            return ERROR_SUCCESS;
        }
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, bytes.data(), needed);
        *size = needed;
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    if (!IsOpen(key)) return ERROR_INVALID_HANDLE;
    if (!data && size) return ERROR_INVALID_PARAMETER;
    if (!(key->sam & KEY_SET_VALUE) || host::ShouldFail("RegSetValueExA")) return ERROR_ACCESS_DENIED;
    Value nv;
    nv.name = name ? name : "";
    nv.type = type;
    if (type == REG_SZ) {
        const char* p = reinterpret_cast<const char*>(data);
        size_t n = 0;
        while (n < size && p[n]) ++n;
        nv.data.assign(p ? p : "", n);
    } else {
        nv.data.assign(reinterpret_cast<const char*>(data), size);
    }
    // Held from reading to writing, so that two sets on one key can't overwrite each other's
    // change or share the temporary file. It comes after IsOpen, which locks the same mutex.
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Value> values = ReadValues(key->path + ".reg");
    bool found = false;
    for (Value& v : values) {
        if (SameName(v.name, nv.name)) {
            // The value keeps its place in the file but takes the new spelling of the name.
            // Duplicate lines are all updated, so the first match a query finds is current.
            v = nv;
            found = true;
        }
    }
    if (!found) values.push_back(nv);
    return WriteValues(key->path + ".reg", values) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegCloseKey(HKEY key) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_open.erase(key)) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}
