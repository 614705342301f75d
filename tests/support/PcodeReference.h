// A plain p-code interpreter: one instruction at a time from the image bytes, every check made on
// the spot. It keeps its own copy of the works, flags and system variables, makes no system
// calls, and is what the engine's interpreter is compared with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vm/pcode.h"

namespace pavo::test {

class PcodeReference {
public:
    PcodeReference(std::vector<uint8_t> image, bool resident, uint32_t stepLimit = PCODE_STEP_LIMIT);

    // Runs one tick as the engine does: 1 to go on, 0 yielded, -1 ended. A system call ends the
    // run with -2.
    int32_t Run();

    std::vector<uint8_t> image;
    int32_t stack[STACK_WORDS] = {};
    int32_t pc = 0, fp = 0, sp = -1;
    int32_t work[WORK_COUNT] = {};
    uint8_t flag[FLAG_BYTES] = {};
    int32_t sysvar[SYSVAR_COUNT] = {};
    // The texts the engine would show in its error boxes, in order.
    std::vector<std::string> reports;

private:
    void Report(const char* format, ...);
    int32_t Fault(const char* what, const PcodeInstr& ins);

    bool resident_;
    uint32_t stepLimit_;
};

}  // namespace pavo::test
