// Shared by the decoder fuzzers: the input as the one entry of an archive on disk.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_host.h"

namespace fuzz {

inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Writes "fuzz.arc" in the current directory with one stored entry of that tag; the
// first infoLength bytes of the input are its info block.
inline const char* WriteArchive(uint32_t tag, const uint8_t* data, size_t size, size_t infoLength) {
    static std::string path = [] {
        QuietHost();
        char dir[] = "/tmp/pavo-fuzz-XXXXXX";
        std::string d = mkdtemp(dir) ? dir : "/tmp";
        return d + "/fuzz.arc";
    }();
    if (infoLength > size) infoLength = size;
    std::vector<uint8_t> b;
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, 1);
    PutU32(b, 0);
    uint32_t entry = 24;
    PutU32(b, entry);
    PutU32(b, entry + 16 + uint32_t(size));
    PutU32(b, uint32_t(size - infoLength));
    PutU32(b, 0);
    b.push_back(0);  // stored
    b.push_back(0);
    b.push_back(uint8_t(infoLength));
    b.push_back(uint8_t(infoLength >> 8));
    PutU32(b, tag);
    b.insert(b.end(), data, data + size);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path.c_str();
}

}  // namespace fuzz
