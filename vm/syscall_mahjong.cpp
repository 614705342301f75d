// Row 255: the mahjong match. The mahjong library sits above the vm and puts its handler in
// with SyscallInstall at start-up (MjSyscallInstall); the family itself stays empty.
#include "vm/syscall.h"

std::span<const SyscallRow> SyscallMahjongRows() { return {}; }
