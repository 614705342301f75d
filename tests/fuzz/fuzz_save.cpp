// Save files into the save store: raw bytes as a slot's file, or (low three bits of the first
// byte set) a record patched from the input and stamped with a valid checksum and installation
// id, so that the load gets past the check and restores the record's state, settings and texts.
// Packing a whole record is slow, so most inputs take the raw path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "core/CqBup.h"
#include "core/CqCmpRH.h"
#include "core/qgapp.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

CqBup* Store() {
    static CqBup* bup = [] {
        fuzz::QuietHost();
        char dir[] = "/tmp/pavo-fuzz-save-XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0) std::abort();
        std::memset(&qgapp, 0, sizeof qgapp);
        std::strcpy(qgapp.szInstall, "2004030512345678");
        qgapp.Config.nBupFileNum = 2;
        qgapp.nScreenW = 640;
        qgapp.nScreenH = 480;
        qgapp.Config.nBupImageW = 160;
        qgapp.Config.nBupImageH = 120;
        auto* b = new CqBup;
        if (!b->Initialize()) std::abort();
        return b;
    }();
    return bup;
}

// Patches of [u32 offset][u16 length][bytes] over a zero record, kept in r between runs.
void Patched(const uint8_t* data, size_t size, std::vector<uint8_t>& r, size_t recordSize) {
    r.assign(recordSize, 0);
    size_t at = 0;
    while (at + 6 <= size) {
        uint32_t off = uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                       uint32_t(data[at + 3]) << 24;
        size_t n = size_t(data[at + 4] | data[at + 5] << 8);
        at += 6;
        if (n > size - at) n = size - at;
        off %= uint32_t(recordSize);
        if (n > recordSize - off) n = recordSize - off;
        std::memcpy(&r[off], data + at, n);
        at += n;
    }
    Put32(&r[BUP_INSTALL], CqBup::GetInstallId());
    Put32(&r[BUP_CHECKSUM], CqBup::Checksum(r.data(), r.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    fuzz::Run run;
    CqBup* bup = Store();
    const int32_t slots[3] = {0, 1, bup->FileNum() + 1};
    const int32_t slot = slots[(data[0] >> 3) % 3];
    char name[64];
    if (!bup->MakeFileName(slot, name, sizeof name)) return 0;
    // The record and its stream are a megabyte each: their buffers serve every run.
    static std::vector<uint8_t> record, packed;
    const uint8_t* file = data + 1;
    size_t fileSize = size - 1;
    if ((data[0] & 7) == 7) {
        Patched(data + 1, size - 1, record, slot == 0 ? BUP_SYSTEM_SIZE : BUP_GAME_SIZE);
        packed.resize(size_t(CqCmpRH::Bound(int64_t(BUP_GAME_SIZE))));
        CqCmpRH coder;
        int32_t n = coder.Encode(record.data(), int32_t(record.size()), packed.data());
        if (n <= 0) return 0;
        file = packed.data();
        fileSize = size_t(n);
    }
    FILE* f = std::fopen(name, "wb");
    if (!f) return 0;
    std::fwrite(file, 1, fileSize, f);
    std::fclose(f);
    if (bup->Load(slot)) {
        const int32_t kind = slot == 0 ? 0 : 1;
        bup->RestoreState(kind);
        bup->ApplySettings(kind);
    }
    char text[260];
    for (int which = -1; which < 12; ++which) {
        bup->GetInfoText(slot, which, text, sizeof text);
        bup->GetInfoText(-1, which, text, sizeof text);
    }
    bup->GetStatus(slot);
    return 0;
}
