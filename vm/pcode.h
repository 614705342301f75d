// The p-code machine's instruction format, opcodes, sub-operations, levels and limits.
#pragma once
#include <cstdint>

// One instruction: 8 bytes, little-endian, in the program image.
struct PcodeInstr {
    int16_t fct;  // opcode
    int16_t lev;  // level, width, argument count or comparison value
    int32_t adr;  // address, constant, jump target, sub-operation or system-call row
};
constexpr int32_t PCODE_INSTR_SIZE = 8;

// Opcodes (fct).
enum : int16_t {
    FCT_OPR = 0,   // sub-operation adr
    FCT_LIT = 1,   // push adr
    FCT_LOD = 2,   // push a work, flag, system variable or frame word
    FCT_LIT2 = 3,  // push adr
    FCT_LODI = 4,  // load through the address on top
    FCT_LODX = 5,  // load frame word adr + top
    FCT_LODD = 6,  // load image element adr[top]
    FCT_STO = 7,   // pop into a work, flag, system variable or frame word
    FCT_STOI = 8,  // store top through the address below it
    FCT_STOX = 9,  // store top at frame word adr + the index below it
    FCT_STOD = 10, // store top at image element adr[the index below it]
    FCT_CAL = 11,  // call adr
    FCT_INT = 13,  // sp += adr
    FCT_JMP = 14,  // pc = adr
    FCT_JPC = 15,  // pop; jump to adr when the value equals lev
    FCT_SYS = 16,  // system call: lev arguments, row adr
};

// OPR sub-operations (adr); a is the value below the top, b the top.
enum : int32_t {
    OPR_RET = 0,
    OPR_NEG = 1,
    OPR_ADD = 2,
    OPR_SUB = 3,
    OPR_MUL = 4,
    OPR_DIV = 5,
    OPR_ODD = 6,
    OPR_MOD = 7,
    OPR_EQ = 8,
    OPR_NE = 9,
    OPR_LT = 10,
    OPR_GE = 11,
    OPR_GT = 12,
    OPR_LE = 13,
    OPR_AND = 14,
    OPR_OR = 15,
    OPR_NOT = 16,
    OPR_SHL1 = 17,
    OPR_DIV2 = 18,
    OPR_INC = 19,
    OPR_DEC = 20,
    OPR_DUP = 21,
    OPR_NOP = 22,  // 22 to 38 and every unknown sub-operation
    OPR_XOR = 39,
    OPR_LAND = 40,
    OPR_LOR = 41,
    OPR_BNOT = 42,
};

// Levels of LOD and STO that select the shared store; any other level is a frame word.
constexpr int16_t LEV_WORK = -2;
constexpr int16_t LEV_FLAG = -3;
constexpr int16_t LEV_SYSVAR = -4;

// Frame layout: static link, dynamic link, return pc, then the locals.
constexpr int32_t FRAME_STATIC_LINK = 0;
constexpr int32_t FRAME_DYNAMIC_LINK = 1;
constexpr int32_t FRAME_RETURN_PC = 2;
constexpr int32_t FRAME_LINK_WORDS = 3;

// The stack: 512 words; an instruction other than SYS needs sp below 496.
constexpr int32_t STACK_WORDS = 512;
constexpr int32_t STACK_LIMIT = 496;

// Script addresses: 1 to 0x0fffffff are image offsets, 0x10000000 and up (below the keep
// marker) are stack slots relative to a frame base, 0x20000000 being word 0 of the frame.
constexpr int32_t SCRIPT_NULL = 0;
constexpr int32_t SCRIPT_STACK = 0x10000000;
constexpr int32_t SCRIPT_FRAME = 0x20000000;
constexpr int32_t SCRIPT_KEEP = 0x7fffffff;

// The shared script store.
constexpr int32_t WORK_COUNT = 512;
constexpr int32_t FLAG_COUNT = 65536;
constexpr int32_t FLAG_BYTES = FLAG_COUNT / 8;
constexpr int32_t SYSVAR_COUNT = 256;
constexpr int32_t READTEXT_ENTRIES = 65536;
constexpr int32_t READTEXT_MAX = 65534;  // keys in entries 1 to 65,534; entry 65,535 is the count
constexpr int32_t SYSCALL_BUDGET = 10000;
// Answers of an instruction, a system call and the executor.
constexpr int32_t PCODE_GO = 1;
constexpr int32_t PCODE_YIELD = 0;
constexpr int32_t PCODE_END = -1;

// Instructions a tick may run without a system call before the task is stopped.
constexpr uint32_t PCODE_STEP_LIMIT = 1u << 26;
