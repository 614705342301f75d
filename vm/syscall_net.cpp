// Rows 288 to 295: the network client. Empty until that subsystem lands.
#include "vm/syscall.h"

std::span<const SyscallRow> SyscallNetRows() { return {}; }
