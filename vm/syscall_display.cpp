// Rows 64 to 178: display objects, name strings and text speeds. Empty until the display lands.
#include "vm/syscall.h"

std::span<const SyscallRow> SyscallDisplayRows() { return {}; }
