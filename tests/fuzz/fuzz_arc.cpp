// The archive reader on hostile archive files: directory, entry headers, every method,
// picture conversion and the read window.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/CqArc.h"
#include "core/CqCmpHuf.h"
#include "core/CqCmpRun.h"
#include "core/base.h"
#include "tests/fuzz/fuzz_host.h"

namespace {
std::string g_dir;
// Set once at start-up and then overwritten by every input, so one path serves the whole process.
std::string g_file;

void RemoveDir() {
    // The file has to go first, because rmdir removes only an empty directory.
    std::remove(g_file.c_str());
    rmdir(g_dir.c_str());
}


void Put32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One entry of every method, a picture and a missing entry, so that mutation starts from
// archives the reader accepts.
std::vector<uint8_t> SeedArchive() {
    // Mixes runs with bytes that do not repeat. The 18 bytes are also 3 x 2 pixels of three bytes,
    // which fits the width and height in the info block.
    const std::vector<uint8_t> data = {0, 0, 0, 0x10, 0x20, 0x30, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 5, 6};
    const uint8_t methods[] = {ARC_STORED, ARC_RUN1, ARC_RUN2, ARC_RUN3, ARC_RUN4, ARC_HUFFMAN};
    std::vector<std::vector<uint8_t>> entries;
    for (uint8_t m : methods) {
        // Far more room than 18 bytes should need; it is cut to the packed length below.
        std::vector<uint8_t> packed(512);
        int32_t n = static_cast<int32_t>(data.size());
        if (m == ARC_HUFFMAN) {
            n = CqCmpHuf().Encode(data.data(), n, packed.data());
        } else if (m != ARC_STORED) {
            // The method constant is passed on as the stride of the run coder.
            n = CqCmpRun1().RunEncode(data.data(), n, packed.data(), m);
        } else {
            packed = data;
        }
        packed.resize(static_cast<size_t>(n));
        std::vector<uint8_t> e;
        // The entry header takes 16 bytes: unpacked size, a zero, the method, the info length 4 in
        // two bytes, and the tag. The info block and the packed data follow.
        Put32(e, static_cast<uint32_t>(data.size()));
        Put32(e, 0);
        e.insert(e.end(), {m, 0, 4, 0});
        Put32(e, m == ARC_RUN3 ? ARC_TAG_PICTURE24 : ARC_TAG_WAVE);
        e.insert(e.end(), {3, 0, 2, 0});  // info: width 3, height 2
        e.insert(e.end(), packed.begin(), packed.end());
        entries.push_back(e);
    }
    const uint32_t count = static_cast<uint32_t>(entries.size()) + 1;
    std::vector<uint8_t> out;
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, count);
    Put32(out, 0);
    // The offsets start after a header of 16 bytes, and there is one more than there are entries,
    // for the end of the last. Seven entries make 16 + 4 x 8 = 48.
    uint32_t at = 16 + 4 * (count + 1);
    Put32(out, 0);  // entry 0 is missing
    for (const auto& e : entries) {
        Put32(out, at);
        at += static_cast<uint32_t>(e.size());
    }
    Put32(out, at);
    for (const auto& e : entries) out.insert(out.end(), e.begin(), e.end());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Seed the corpus directory (the first argument that is not a flag).
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = (*argv)[i];
        if (arg.empty() || arg[0] == '-') continue;
        const std::string seed = arg + "/seed.arc";
        // A seed that cannot be written is skipped, and fuzzing starts without it.
        if (FILE* f = std::fopen(seed.c_str(), "wb")) {
            const std::vector<uint8_t> bytes = SeedArchive();
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        break;
    }
    fuzz::QuietHost();
    char pattern[] = "/tmp/pavo-fuzz-arc-XXXXXX";
    // mkdtemp writes the final name into its argument, so the pattern has to be a writable array.
    if (!mkdtemp(pattern)) std::abort();
    g_dir = pattern;
    g_file = g_dir + "/fuzz.arc";
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    fuzz::Run run;
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, n, f);
    std::fclose(f);

    // Index -1 lies in front of the directory, and small indexes can lie beyond it when the input
    // declares few entries.
    for (int32_t index = -1; index < 4; ++index) {
        CqArc arc;
        void* block = nullptr;
        int32_t size = 0;
        uint8_t info[16];
        if (arc.GetData(g_file.c_str(), index, &block, &size, info, sizeof info)) {
            // Reads the last byte of the reported size, so a block that is too short shows up
            // under a memory checker; volatile keeps the read from being removed.
            volatile uint8_t sink = static_cast<uint8_t*>(block)[size - 1];
            (void)sink;
            MemFree(&block);
        }
        arc.GetType(g_file.c_str(), index);
        // The second way in: the entry is opened and read through a window of 64 bytes instead of
        // being unpacked whole.
        if (arc.OpenEntry(g_file.c_str(), index, &size, info, sizeof info)) {
            uint8_t buf[64];
            int32_t count = 0;
            arc.Read(0, buf, sizeof buf, &count, 1);
        }
    }
    // A later input under the same name must not meet this one's directory.
    CqArc::FreeCache();
    return 0;
}
