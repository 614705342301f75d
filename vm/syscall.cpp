#include "vm/syscall.h"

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
