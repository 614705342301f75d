// The display's rows of the system-call table (64 to 178, as far as the display types exist).
#pragma once
#include <span>

#include "vm/syscall.h"

std::span<const SyscallRow> SyscallDisplayRows();
