// The parts of the Windows C runtime whose behaviour stored data depends on.
#pragma once
#include <cstdint>

namespace crt {

// The classic 15-bit generator: state = state * 214013 + 2531011, result = (state >> 16) & 0x7fff.
// One state for the process (every caller runs on the window thread); never use glibc's rand.
constexpr int RAND_MAX_15 = 0x7fff;
void srand(uint32_t seed);
int rand();

using ThreadProc = unsigned (*)(void*);
// _beginthreadex: a thread handle (a kernel HANDLE cast to uintptr_t), 0 on failure.
uintptr_t beginthreadex(void* security, unsigned stack, ThreadProc proc, void* arg, unsigned flags,
                        unsigned* id);

}  // namespace crt
