// Row 255: the mahjong match. Empty until that subsystem lands.
#include "vm/syscall.h"

std::span<const SyscallRow> SyscallMahjongRows() { return {}; }
