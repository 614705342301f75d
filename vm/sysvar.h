// The system variables linked to engine state: read hooks before the tasks run, write hooks
// after them for the rows whose value changed, reset hooks when the store is cleared.
#pragma once
#include <cstdint>
#include <span>

// Each hook gets the whole array of 256 system variables and works on its own row.
struct SysVarHook {
    int32_t row;
    void (*read)(int32_t* vars, uint32_t lastRefresh);  // lastRefresh: row 1 after the last refresh
    void (*write)(int32_t* vars);
    void (*reset)(int32_t* vars);
};

// The linked rows in row order.
std::span<const SysVarHook> SysVarHooks();

// The value the reset hook gives system variable 90 (0 in the standard edition, 1 in the simple one).
void SetEditionMarker(int32_t value);
