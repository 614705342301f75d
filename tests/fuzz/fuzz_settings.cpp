// The settings file and the registry text: the input as etc/pavo.ini read into the settings,
// or (first byte odd) as the game's registry key, whose values are read as the program reads
// them and at every buffer size up to the value's own.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/app.h"
#include "core/qgapp.h"
#include "platform/win32/registry.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

constexpr const char* kKey = "Software\\fuzz\\pavo";

// Runs its setup once. The working directory moves into the new folder, which is what lets the
// relative name pavo.ini reach the file written under home, and the configuration variable is set
// before the registry is first used here.
const std::string& Home() {
    static std::string home = [] {
        fuzz::QuietHost();
        char dir[] = "/tmp/pavo-fuzz-settings-XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
        std::string d = dir;
        setenv("XDG_CONFIG_HOME", d.c_str(), 1);
        // Parents come before children, since mkdir makes one level at a time.
        for (const char* sub : {"/pavo", "/pavo/registry", "/pavo/registry/HKEY_CURRENT_USER",
                                "/pavo/registry/HKEY_CURRENT_USER/Software", "/pavo/registry/HKEY_CURRENT_USER/Software/fuzz"})
            mkdir((d + sub).c_str(), 0700);
        return d;
    }();
    return home;
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::Run run;
    const std::string& home = Home();
    // An even first byte selects the settings file, an odd one the registry; the byte itself is
    // not part of either text.
    if (!(data[0] & 1)) {
        Write(home + "/pavo.ini", data + 1, size - 1);
        ReadSettings("pavo.ini");
        return 0;
    }
    Write(home + "/pavo/registry/HKEY_CURRENT_USER/Software/fuzz/pavo.reg", data + 1, size - 1);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != 0) return 0;
    for (const char* name : {"SRCPATH", "DSTPATH", "INSTALL", "x"}) {
        DWORD type = 0, need = 0;
        // Without a buffer the call only reports the type and size; need starts at 0 for a name
        // that is absent.
        RegQueryValueExA(key, name, nullptr, &type, nullptr, &need);
        // One byte more than the value, so the buffer is never empty and has room for a
        // terminator.
        std::vector<BYTE> buf(need + 1);
        // For a 10-byte value the sizes tried are 0, 5, 10 and 11, all within the 11-byte buffer.
        for (DWORD n : {DWORD(0), need / 2, need, need + 1}) {
            DWORD got = n;
            if (RegQueryValueExA(key, name, nullptr, &type, buf.data(), &got) == 0 && type == REG_SZ) {
                // The stored text need not end in a zero, so the last byte is forced to one before
                // it is read as a C string.
                buf[buf.size() - 1] = 0;
                char field[260];
                StripRegSzPrefix(field, reinterpret_cast<const char*>(buf.data()));
            }
        }
    }
    RegCloseKey(key);
    return 0;
}
