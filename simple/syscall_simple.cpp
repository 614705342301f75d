#include "simple/syscall_simple.h"

#include <vector>

#include "vm/syscall.h"

void InstallSimpleDisplayRows() {
    // Row 0 is the no-operation handler: the call goes on at once.
    const SyscallHandler nop = SyscallGet(0);
    std::vector<SyscallRow> rows;
    for (int32_t row : {75, 101}) rows.push_back({row, nop});
    for (int32_t row = 132; row <= 140; ++row) rows.push_back({row, nop});
    // An empty row pauses the caller until the next frame.
    for (int32_t row : {102, 141, 142}) rows.push_back({row, nullptr});
    for (int32_t row = 161; row <= 172; ++row) rows.push_back({row, nullptr});
    SyscallInstall(rows);
}
