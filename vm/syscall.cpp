/*
 * Maps row numbers to system-call handlers and copies words between script memory and native
 * arrays. The table is built at the first lookup or install, so rows given to SyscallInstall
 * always land over the family rows and are never overwritten by them.
 */
#include "vm/syscall.h"

#include <cstring>

#include "vm/CqTsk.h"

namespace {

struct SyscallTable {
    SyscallHandler rows[SYSCALL_ROWS] = {};

    void Fill(std::span<const SyscallRow> family) {
        for (const SyscallRow& r : family)
            if (r.row >= 0 && r.row < SYSCALL_ROWS) rows[r.row] = r.handler;
    }

    SyscallTable() {
        Fill(SyscallCoreRows());
        Fill(SyscallInputRows());
        Fill(SyscallTaskRows());
        Fill(SyscallSaveRows());
    }
};

SyscallTable& Table() {
    static SyscallTable table;
    return table;
}

}  // namespace

SyscallHandler SyscallGet(int32_t row) {
    if (row < 0 || row >= SYSCALL_ROWS) return nullptr;
    return Table().rows[row];
}

void SyscallInstall(std::span<const SyscallRow> rows) { Table().Fill(rows); }

bool ReadScriptWords(CqTsk* t, int32_t a, int32_t* out, int32_t n) {
    // The size is computed in 64 bits, so a large n cannot wrap before ScriptPtr checks it.
    const uint8_t* p = t->ScriptPtr(a, int64_t(n) * 4);
    if (!p) return false;
    std::memcpy(out, p, size_t(n) * 4);
    return true;
}

void WriteScriptWords(CqTsk* t, int32_t a, const int32_t* words, int32_t n) {
    if (uint8_t* p = t->ScriptPtr(a, int64_t(n) * 4)) std::memcpy(p, words, size_t(n) * 4);
}
