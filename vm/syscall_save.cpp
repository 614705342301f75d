// Rows 208 to 218: the save store. Empty until that subsystem lands.
#include "vm/syscall.h"

std::span<const SyscallRow> SyscallSaveRows() { return {}; }
