// Rows 224 to 250: sound objects and sequences. Empty until that subsystem lands.
#include "vm/syscall.h"

std::span<const SyscallRow> SyscallSoundRows() { return {}; }
