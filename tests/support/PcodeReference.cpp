/*
 * Interprets a p-code image one instruction at a time. Run keeps pc, sp, fp, the stack and the
 * work, flag and system variable stores in the object, so they outlast a call. It leaves at a
 * system call with -2, leaving the call itself to its caller, and a later Run goes on after it.
 * Faults are added to reports and end the run with PCODE_END, while a division by zero is reported
 * and execution continues.
 */
#include "tests/support/PcodeReference.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace pavo::test {

namespace {

// Keeps the low 32 bits, so 2147483647 + 1 becomes -2147483648. Operands are widened to 64 bits
// first, which keeps the arithmetic itself from overflowing.
int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Takes 64 bits so that callers can add fp, adr and an index without wrapping before the test.
bool InStack(int64_t i) { return i >= 0 && i < STACK_WORDS; }
// Access width in bytes, or 0 for any other lev, which callers take as no image access.
int Width(int16_t lev) { return lev == 1 || lev == 2 || lev == 4 ? lev : 0; }

}  // namespace

PcodeReference::PcodeReference(std::vector<uint8_t> img, bool resident, uint32_t stepLimit)
    : image(std::move(img)), resident_(resident), stepLimit_(stepLimit) {}

// Text beyond 259 characters is cut off.
void PcodeReference::Report(const char* format, ...) {
    char text[260];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    reports.emplace_back(text);
}

// Returns PCODE_END so that Run can report and leave in one statement. What the instruction has
// already changed, such as pc and popped operands, is not restored.
int32_t PcodeReference::Fault(const char* what, const PcodeInstr& ins) {
    Report("%s fct=%d lev=%d adr=%d (in CqTsk::ExecPcode)", what, ins.fct, ins.lev, ins.adr);
    return PCODE_END;
}

int32_t PcodeReference::Run() {
    const int64_t size = int64_t(image.size());
    uint8_t* const img = image.data();
    int32_t* const s = stack;
    // The budget starts afresh on each Run, so it limits the instructions between system calls,
    // not the whole program.
    uint32_t steps = stepLimit_;
    const auto inImage = [&](int64_t off, int w) { return off >= 0 && off + w <= size; };
    // Bytes and half words are sign-extended: 0xFF loads as -1. memcpy allows unaligned offsets.
    const auto load = [&](int64_t off, int w) -> int32_t {
        if (w == 1) return int8_t(img[off]);
        if (w == 2) { int16_t v; std::memcpy(&v, img + off, 2); return v; }
        int32_t v; std::memcpy(&v, img + off, 4); return v;
    };
    // Narrow stores keep only the low bytes: 0x1234 stored with width 1 writes 0x34.
    const auto store = [&](int64_t off, int w, int32_t v) {
        if (w == 1) img[off] = uint8_t(v);
        else if (w == 2) { const int16_t h = int16_t(v); std::memcpy(img + off, &h, 2); }
        else std::memcpy(img + off, &v, 4);
    };
    // False means that lev names none of the stores, and the caller then uses the frame. An index
    // out of range still returns true and reads as 0. Flag 10 is bit 2 of byte 1.
    const auto getStore = [&](int16_t lev, int32_t i, int32_t* v) {
        switch (lev) {
        case LEV_WORK: *v = i >= 0 && i < WORK_COUNT ? work[i] : 0; return true;
        case LEV_FLAG: *v = i >= 0 && i < FLAG_COUNT ? (flag[i >> 3] >> (i & 7)) & 1 : 0; return true;
        case LEV_SYSVAR: *v = i >= 0 && i < SYSVAR_COUNT ? sysvar[i] : 0; return true;
        default: return false;
        }
    };
    // Writes out of range are dropped but still return true, so they don't fall through to the
    // frame.
    const auto setStore = [&](int16_t lev, int32_t i, int32_t v) {
        switch (lev) {
        case LEV_WORK: if (i >= 0 && i < WORK_COUNT) work[i] = v; return true;
        case LEV_FLAG:
            if (i >= 0 && i < FLAG_COUNT) {
                if (v) flag[i >> 3] |= uint8_t(1u << (i & 7));
                else flag[i >> 3] &= uint8_t(~(1u << (i & 7)));
            }
            return true;
        case LEV_SYSVAR: if (i >= 0 && i < SYSVAR_COUNT) sysvar[i] = v; return true;
        default: return false;
        }
    };

    for (;;) {
        PcodeInstr ins;
        // Checked at every fetch, so jumps, calls and returns can set pc without testing it
        // themselves.
        if (pc < 0 || int64_t(pc) + PCODE_INSTR_SIZE > size) {
            Report("pc out of program pc=%d (in CqTsk::Fetch)", pc);
            return PCODE_END;
        }
        std::memcpy(&ins, img + pc, PCODE_INSTR_SIZE);
        // Advanced before execution, so CAL saves the address of the next instruction and a jump
        // simply overwrites pc.
        pc += PCODE_INSTR_SIZE;
        // Counts the instruction just fetched: with a limit of 3, two are executed and the third
        // faults, even if it is a SYS.
        if (--steps == 0) return Fault("no system call in too many instructions", ins);
        // Comes before the stack test, so a system call is handed over even with sp at the limit.
        // Its arguments are still on the stack.
        if (ins.fct == FCT_SYS) return -2;
        // The only upper bound for LIT, LOD, DUP and CAL, which write above sp untested;
        // STACK_LIMIT must leave them room below STACK_WORDS.
        if (sp >= STACK_LIMIT) {
            Report("stack overflow fct=%d lev=%d adr=%d", ins.fct, ins.lev, ins.adr);
            return PCODE_END;
        }
        // sp is the index of the top word and -1 when the stack is empty, so two operands need sp
        // to be at least 1.
        const auto need = [&](int k) { return sp >= k - 1; };
        const int32_t adr = ins.adr;
        switch (ins.fct) {
        case FCT_OPR: {
            if (adr == OPR_RET) {
                if (fp + FRAME_RETURN_PC >= STACK_WORDS) return Fault("stack out of range", ins);
                const int32_t newPc = s[fp + FRAME_RETURN_PC], newFp = s[fp + FRAME_DYNAMIC_LINK];
                // Drops the locals, the link words and anything left above them; the arguments
                // stay for the caller to remove.
                sp = fp - 1;
                pc = newPc;
                if (!InStack(newFp)) return Fault("stack out of range", ins);
                fp = newFp;
                // A return address of 0 or an empty stack means that the main body has returned. A
                // resident program then yields instead of ending.
                if (pc != 0 && sp >= 0) break;
                return resident_ ? PCODE_YIELD : PCODE_END;
            }
            const bool unary = adr == OPR_NEG || adr == OPR_ODD || adr == OPR_NOT || adr == OPR_SHL1 ||
                               adr == OPR_DIV2 || adr == OPR_INC || adr == OPR_DEC || adr == OPR_BNOT;
            // ODD is unary but its number lies between ADD and OR, hence the exclusion. Numbers in
            // neither group leave the stack as it is.
            const bool binary = (adr >= OPR_ADD && adr <= OPR_OR && adr != OPR_ODD) ||
                                (adr >= OPR_XOR && adr <= OPR_LOR);
            if (adr == OPR_DUP) {
                if (!need(1)) return Fault("stack underflow", ins);
                s[sp + 1] = s[sp];
                ++sp;
            } else if (unary) {
                if (!need(1)) return Fault("stack underflow", ins);
                const int64_t b = s[sp];
                switch (adr) {
                case OPR_NEG: s[sp] = Wrap(-b); break;
                case OPR_ODD: s[sp] = int32_t(b & 1); break;
                case OPR_NOT: s[sp] = b == 0; break;
                case OPR_SHL1: s[sp] = Wrap(b * 2); break;
                // Rounds toward zero, so -3 gives -1, where an arithmetic shift would give -2.
                case OPR_DIV2: s[sp] = int32_t(b / 2); break;
                case OPR_INC: s[sp] = Wrap(b + 1); break;
                case OPR_DEC: s[sp] = Wrap(b - 1); break;
                default: s[sp] = ~int32_t(b); break;
                }
            } else if (binary) {
                if (!need(2)) return Fault("stack underflow", ins);
                const int64_t a = s[sp - 1], b = s[sp];
                int32_t r = 0;
                if ((adr == OPR_DIV || adr == OPR_MOD) && b == 0) {
                    // Pops only the divisor, so the dividend stands as the result: 7 / 0 leaves 7.
                    --sp;
                    Report("devided by 0 (in CqTsk::ExecPcode)");
                    break;
                }
                switch (adr) {
                case OPR_ADD: r = Wrap(a + b); break;
                case OPR_SUB: r = Wrap(a - b); break;
                case OPR_MUL: r = Wrap(a * b); break;
                // In 64 bits -2147483648 / -1 is well defined and wraps back to -2147483648.
                case OPR_DIV: r = Wrap(a / b); break;
                case OPR_MOD: r = Wrap(a % b); break;
                case OPR_EQ: r = a == b; break;
                case OPR_NE: r = a != b; break;
                case OPR_LT: r = a < b; break;
                case OPR_GE: r = a >= b; break;
                case OPR_GT: r = a > b; break;
                case OPR_LE: r = a <= b; break;
                case OPR_AND: r = int32_t(a & b); break;
                case OPR_OR: r = int32_t(a | b); break;
                case OPR_XOR: r = int32_t(a ^ b); break;
                case OPR_LAND: r = a != 0 && b != 0; break;
                default: r = a != 0 || b != 0; break;
                }
                s[--sp] = r;
            }
            break;
        }
        case FCT_LIT:
        case FCT_LIT2:
            s[++sp] = adr;
            break;
        case FCT_LOD: {
            int32_t v;
            if (!getStore(ins.lev, adr, &v)) {
                // Any other lev addresses the frame. adr may be negative to reach the arguments
                // below it: argument 0 of 2 is at fp - 2.
                const int64_t i = int64_t(fp) + adr;
                if (!InStack(i)) return Fault("stack out of range", ins);
                v = s[i];
            }
            s[++sp] = v;
            break;
        }
        case FCT_LODI: {
            if (!need(1)) return Fault("stack underflow", ins);
            const int32_t a = s[sp];
            if (a >= SCRIPT_STACK) {
                // High addresses mean frame words. s[fp] holds the caller's fp, so SCRIPT_FRAME +
                // 4 is word 4 of the calling frame; lev plays no part here.
                const int64_t i = int64_t(s[fp]) + a - SCRIPT_FRAME;
                if (!InStack(i)) return Fault("stack out of range", ins);
                s[sp] = s[i];
            } else if (const int w = Width(ins.lev)) {
                if (!inImage(a, w)) return Fault("image address out of range", ins);
                s[sp] = load(a, w);
            }
            break;
        }
        case FCT_LODX: {
            if (!need(1)) return Fault("stack underflow", ins);
            const int64_t i = int64_t(fp) + adr + s[sp];
            if (!InStack(i)) return Fault("stack out of range", ins);
            s[sp] = s[i];
            break;
        }
        case FCT_LODD: {
            if (!need(1)) return Fault("stack underflow", ins);
            if (const int w = Width(ins.lev)) {
                // The index counts elements, not bytes: adr 100, index 3 and width 2 read offset
                // 106.
                const int64_t off = int64_t(adr) + int64_t(s[sp]) * w;
                if (!inImage(off, w)) return Fault("image address out of range", ins);
                s[sp] = load(off, w);
            }
            break;
        }
        case FCT_STO: {
            if (!need(1)) return Fault("stack underflow", ins);
            const int32_t v = s[sp--];
            if (!setStore(ins.lev, adr, v)) {
                const int64_t i = int64_t(fp) + adr;
                if (!InStack(i)) return Fault("stack out of range", ins);
                s[i] = v;
            }
            break;
        }
        case FCT_STOI: {
            if (!need(2)) return Fault("stack underflow", ins);
            // The address was pushed before the value, so it lies beneath it.
            const int32_t v = s[sp], a = s[sp - 1];
            sp -= 2;
            if (a >= SCRIPT_STACK) {
                const int64_t i = int64_t(s[fp]) + a - SCRIPT_FRAME;
                if (!InStack(i)) return Fault("stack out of range", ins);
                s[i] = v;
            } else if (const int w = Width(ins.lev)) {
                if (!inImage(a, w)) return Fault("image address out of range", ins);
                store(a, w, v);
            }
            break;
        }
        case FCT_STOX: {
            if (!need(2)) return Fault("stack underflow", ins);
            const int32_t v = s[sp];
            // Must be worked out before sp drops, as the index is read relative to the old top.
            const int64_t i = int64_t(fp) + adr + s[sp - 1];
            sp -= 2;
            if (!InStack(i)) return Fault("stack out of range", ins);
            s[i] = v;
            break;
        }
        case FCT_STOD: {
            if (!need(2)) return Fault("stack underflow", ins);
            const int32_t v = s[sp], i = s[sp - 1];
            sp -= 2;
            // An unsupported width stores nothing, but both operands have been popped.
            if (const int w = Width(ins.lev)) {
                const int64_t off = int64_t(adr) + int64_t(i) * w;
                if (!inImage(off, w)) return Fault("image address out of range", ins);
                store(off, w, v);
            }
            break;
        }
        case FCT_CAL:
            // Both links get the caller's fp. sp stays put, so the callee's first INT has to cover
            // these words.
            s[sp + 1 + FRAME_STATIC_LINK] = fp;
            s[sp + 1 + FRAME_DYNAMIC_LINK] = fp;
            s[sp + 1 + FRAME_RETURN_PC] = pc;
            fp = sp + 1;
            pc = adr;
            break;
        case FCT_INT: {
            // Negative adr pops, positive reserves. Reserved words aren't cleared, so new locals
            // hold whatever the stack had there; -1 is a valid, empty top.
            const int64_t top = int64_t(sp) + adr;
            if (top < -1 || top >= STACK_WORDS) return Fault("stack out of range", ins);
            sp = int32_t(top);
            break;
        }
        case FCT_JMP:
            pc = adr;
            break;
        case FCT_JPC:
            if (!need(1)) return Fault("stack underflow", ins);
            // Pops the value whether or not it jumps. With lev 0 after a comparison, the jump is
            // taken when the comparison was false.
            if (s[sp--] == ins.lev) pc = adr;
            break;
        default:
            break;  // opcode 12 and unknown opcodes
        }
    }
}

}  // namespace pavo::test
