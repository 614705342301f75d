/*
 * Turns the instructions of a program image into PcodeOp slots, one per instruction address, on
 * demand. Allocate marks the slots PK_TRANSLATE, Translate overwrites one in place with a fused or
 * plain op, and Invalidate puts the mark back. The image is borrowed and read at each decode, so
 * it must outlive this object, and whoever writes to it must call Invalidate or old ops stay in
 * use. lo_ and hi_ bound the decoded bytes and let Invalidate skip writes elsewhere.
 */
#include "vm/PcodeCode.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

bool IsStoreLevel(int16_t lev) { return lev == LEV_WORK || lev == LEV_FLAG || lev == LEV_SYSVAR; }
// Any other level gives 0, so the result can index the five-entry kind tables below; their entry 3
// is a filler that is not reached.
int Width(int16_t lev) { return lev == 1 || lev == 2 || lev == 4 ? lev : 0; }

// The first form of a binary sub-operation, or PK_COUNT for the others.
uint16_t BinBase(int32_t sub) {
    // The cases come from the same list that names the operations, and each result relies on _S
    // being the first form. A new operation needs its line in PCODE_KINDS too, or its PK_ name
    // does not exist.
    switch (sub) {
#define PCODE_BIN_CASE(op) case OPR_##op: return PK_##op##_S;
    PCODE_BINOPS(PCODE_BIN_CASE)
#undef PCODE_BIN_CASE
    default: return PK_COUNT;
    }
}

// The first compare-and-jump form of a comparison, or PK_COUNT.
uint16_t CmpBase(int32_t sub) {
    switch (sub) {
#define PCODE_CMP_CASE(op) case OPR_##op: return PK_CJ_##op##_S;
    PCODE_CMPOPS(PCODE_CMP_CASE)
#undef PCODE_CMP_CASE
    default: return PK_COUNT;
    }
}

}  // namespace

PcodeCode::PcodeCode(const uint8_t* image, int32_t size) : image_(image), size_(size) { Allocate(0); }

// Builds the slots for addresses with remainder r. An image of 100 bytes gives 12 ops for r = 0
// and 11 for r = 5, where slot 2 has pc 21. An image too short for one instruction gets just the
// end slot.
void PcodeCode::Allocate(int r) {
    const int32_t count = size_ - r >= PCODE_INSTR_SIZE ? (size_ - r) / PCODE_INSTR_SIZE : 0;
    slots_[r] = std::make_unique<PcodeOp[]>(size_t(count) + 1);
    count_[r] = count;
    for (int32_t k = 0; k <= count; ++k) {
        PcodeOp& op = slots_[r][k];
        op = PcodeOp{PK_TRANSLATE, 0, k * PCODE_INSTR_SIZE + r, 0, 0, 0, 0};
    }
    // The extra slot gives running off the end, or a jump to it, an op to land on. Invalidate
    // stops one slot short of it, so it stays PK_END.
    slots_[r][count].kind = PK_END;
}

void PcodeCode::Invalidate(int64_t off, int64_t len) {
    if (len <= 0 || !Covers(off, len)) return;
    for (int r = 0; r < PCODE_INSTR_SIZE; ++r) {
        if (!slots_[r]) continue;
        // Slot k reads [8k + r, 8k + r + 8n) with n at most PCODE_FUSE_MAX.
        const int64_t first = std::max<int64_t>(0, (off - r) / PCODE_INSTR_SIZE - PCODE_FUSE_MAX);
        // A write of 4 bytes at 40 with r = 0 resets slots 1 to 5: slot 2, if fused from four
        // instructions, reads bytes 16 to 47. The range may take in a slot too many, which costs
        // one more decode.
        const int64_t last = std::min<int64_t>(count_[r] - 1, (off + len - 1 - r) / PCODE_INSTR_SIZE);
        // Only the kind changes; pc must survive because Translate starts from it.
        for (int64_t k = first; k <= last; ++k) slots_[r][k].kind = PK_TRANSLATE;
    }
}

// A fused op leaves the slots of its later instructions alone, so a jump into the middle of the
// sequence finds an op of its own there.
void PcodeCode::Translate(PcodeOp* op, bool fuse) {
    const int32_t pc = op->pc;
    // The instructions from pc on, as far as the image holds them.
    PcodeInstr in[PCODE_FUSE_MAX];
    int have = 0;
    // Near the end fewer instructions are loaded, and the tests below then refuse any sequence
    // that would run past the image. The sum is 64-bit so that a large pc cannot overflow.
    while (have < (fuse ? PCODE_FUSE_MAX : 1) &&
           int64_t(pc) + int64_t(have + 1) * PCODE_INSTR_SIZE <= size_) {
        // Copied because a misaligned pc rules out reading the struct in place.
        std::memcpy(&in[have], image_ + pc + have * PCODE_INSTR_SIZE, PCODE_INSTR_SIZE);
        ++have;
    }
    assert(have > 0);

    const auto slotOf = [this](int32_t t) { return t / PCODE_INSTR_SIZE; };
    // Slot indexes refer to the aligned ops, so a target must be a multiple of 8 and at most the
    // end slot. With 12 ops, 96 passes while 100 and 104 do not.
    const auto near = [this](int32_t t) {
        return t >= 0 && t % PCODE_INSTR_SIZE == 0 && t / PCODE_INSTR_SIZE <= count_[0];
    };
    const auto is = [&](int i, int16_t fct) { return i < have && in[i].fct == fct; };
    const auto lit = [&](int i) { return is(i, FCT_LIT) || is(i, FCT_LIT2); };
    const auto lodF = [&](int i) { return is(i, FCT_LOD) && !IsStoreLevel(in[i].lev); };
    const auto stoF = [&](int i) { return is(i, FCT_STO) && !IsStoreLevel(in[i].lev); };
    const auto opr = [&](int i, int32_t sub) { return is(i, FCT_OPR) && in[i].adr == sub; };
    const auto bin = [&](int i) { return is(i, FCT_OPR) ? BinBase(in[i].adr) : uint16_t(PK_COUNT); };
    // A comparison at i whose JPC at i + 1 jumps to an aligned op.
    const auto cmpJump = [&](int i) -> uint16_t {
        // A target that is not near blocks the fusion, as fused jumps have no FAR kind.
        if (!is(i, FCT_OPR) || !is(i + 1, FCT_JPC) || !near(in[i + 1].adr)) return PK_COUNT;
        return CmpBase(in[i].adr);
    };
    // n: the instructions the op stands for; lev: the value of its JPC; jump: the slot its last
    // instruction jumps to.
    const auto set = [&](uint16_t kind, int n, int32_t a = 0, int32_t b = 0, int32_t c = 0, int16_t lev = 0,
                         int32_t jump = -1) {
        // Four instructions at pc 16 that jump to slot 10 give 80 - 16 - 32 = 32; a backward jump
        // gives a negative value.
        const int32_t skip = jump < 0 ? 0 : jump * PCODE_INSTR_SIZE - pc - n * PCODE_INSTR_SIZE;
        *op = PcodeOp{kind, lev, pc, a, b, c, skip};
        lo_ = std::min<int64_t>(lo_, pc);
        hi_ = std::max<int64_t>(hi_, int64_t(pc) + int64_t(n) * PCODE_INSTR_SIZE);
    };

    const PcodeInstr& i0 = in[0];
    // Longer sequences are tried before their own beginnings, or the short form would win every
    // time. Here the first operand is a frame word.
    if (fuse && lodF(0)) {
        const int32_t a = i0.adr;
        if (lit(1) || lodF(1)) {
            const bool k = lit(1);
            const int32_t b = in[1].adr;
            // Tested before the plain binary forms because comparisons are in both lists. LOD 3,
            // LIT 10, LT, JPC 80 becomes PK_CJ_LT_FK with a = 3, b = 10 and c = 10, the slot of
            // address 80.
            if (const uint16_t cj = cmpJump(2); cj != PK_COUNT)
                return set(cj + (k ? CJ_FK : CJ_FF), 4, a, b, slotOf(in[3].adr), in[3].lev, slotOf(in[3].adr));
            if (const uint16_t base = bin(2); base != PK_COUNT) {
                if (stoF(3)) return set(base + (k ? BIN_FK_STO : BIN_FF_STO), 4, a, b, in[3].adr);
                return set(base + (k ? BIN_FK : BIN_FF), 3, a, b);
            }
            // Other widths have no fused kind and fall through to the single load.
            if (is(2, FCT_STOD) && (in[2].lev == 1 || in[2].lev == 4)) {
                const bool w1 = in[2].lev == 1;
                return set(k ? (w1 ? PK_STODFK1 : PK_STODFK4) : (w1 ? PK_STODFF1 : PK_STODFF4), 3, a, b,
                           in[2].adr);
            }
        }
        // Both become an addition of a signed step: LOD 5, DEC, STO 5 gives a = 5, b = -1, c = 5.
        if (opr(1, OPR_INC) || opr(1, OPR_DEC)) {
            const int32_t step = opr(1, OPR_INC) ? 1 : -1;
            if (stoF(2)) return set(PK_ADDI_F_STO, 3, a, step, in[2].adr);
            return set(PK_ADDI_F, 2, a, step);
        }
        // The left operand is already on the stack, so the loaded word is the right one and goes
        // into b, while a stays 0.
        if (const uint16_t cj = cmpJump(1); cj != PK_COUNT)
            return set(cj + CJ_F, 3, 0, a, slotOf(in[2].adr), in[2].lev, slotOf(in[2].adr));
        if (const uint16_t base = bin(1); base != PK_COUNT) return set(base + BIN_F, 2, 0, a);
        if (is(1, FCT_JPC) && near(in[1].adr)) return set(PK_JF, 2, a, 0, slotOf(in[1].adr), in[1].lev, slotOf(in[1].adr));
        if (is(1, FCT_LODD) && (in[1].lev == 1 || in[1].lev == 4)) {
            const bool w1 = in[1].lev == 1;
            if (is(2, FCT_JPC) && near(in[2].adr))
                return set(w1 ? PK_JDF1 : PK_JDF4, 3, a, in[1].adr, slotOf(in[2].adr), in[2].lev,
                           slotOf(in[2].adr));
            return set(w1 ? PK_LODDF1 : PK_LODDF4, 2, a, in[1].adr);
        }
        if (stoF(1)) return set(PK_MOVF, 2, a, 0, in[1].adr);
    }
    // A constant is likewise the right operand and goes into b, even for PK_MOVK, which has no
    // left one.
    if (fuse && lit(0)) {
        if (const uint16_t cj = cmpJump(1); cj != PK_COUNT)
            return set(cj + CJ_K, 3, 0, i0.adr, slotOf(in[2].adr), in[2].lev, slotOf(in[2].adr));
        if (const uint16_t base = bin(1); base != PK_COUNT) return set(base + BIN_K, 2, 0, i0.adr);
        if (stoF(1)) return set(PK_MOVK, 2, 0, i0.adr, in[1].adr);
    }
    // Both operands are on the stack. Without a jump or store to fuse, the op is decoded singly
    // below.
    if (fuse && bin(0) != PK_COUNT) {
        if (const uint16_t cj = cmpJump(0); cj != PK_COUNT)
            return set(cj + CJ_S, 2, 0, 0, slotOf(in[1].adr), in[1].lev, slotOf(in[1].adr));
        if (stoF(1)) return set(bin(0) + BIN_S_STO, 2, 0, 0, in[1].adr);
    }
    if (fuse && is(0, FCT_INT) && lit(1)) return set(PK_INTLIT, 2, i0.adr, in[1].adr);

    // One instruction.
    const int32_t adr = i0.adr;
    switch (i0.fct) {
    case FCT_OPR:
        if (const uint16_t base = BinBase(adr); base != PK_COUNT) return set(base + BIN_S, 1);
        switch (adr) {
        case OPR_RET: return set(PK_RET, 1);
        case OPR_NEG: return set(PK_NEG, 1);
        case OPR_DIV: return set(PK_DIV, 1);
        case OPR_MOD: return set(PK_MOD, 1);
        case OPR_ODD: return set(PK_ODD, 1);
        case OPR_NOT: return set(PK_NOT, 1);
        case OPR_SHL1: return set(PK_SHL1, 1);
        case OPR_DIV2: return set(PK_DIV2, 1);
        case OPR_INC: return set(PK_INC, 1);
        case OPR_DEC: return set(PK_DEC, 1);
        case OPR_DUP: return set(PK_DUP, 1);
        case OPR_BNOT: return set(PK_BNOT, 1);
        // An unknown sub-operation decodes to a no-op instead of failing.
        default: return set(PK_NOP, 1);
        }
    case FCT_LIT:
    case FCT_LIT2:
        return set(PK_LIT, 1, adr);
    case FCT_LOD:
        // A constant index outside its store reads 0.
        switch (i0.lev) {
        // PK_LIT still pushes a word, so the stack depth is the same as after a real load.
        case LEV_WORK: return adr >= 0 && adr < WORK_COUNT ? set(PK_LODW, 1, adr) : set(PK_LIT, 1, 0);
        case LEV_FLAG:
            // The flag number is split in advance into byte and mask: flag 19 becomes byte 2, mask
            // 8.
            return adr >= 0 && adr < FLAG_COUNT ? set(PK_LODG, 1, adr >> 3, 1 << (adr & 7)) : set(PK_LIT, 1, 0);
        case LEV_SYSVAR: return adr >= 0 && adr < SYSVAR_COUNT ? set(PK_LODV, 1, adr) : set(PK_LIT, 1, 0);
        default: return set(PK_LODF, 1, adr);
        }
    case FCT_STO:
        // A constant index outside its store drops the value.
        switch (i0.lev) {
        // PK_POP still takes the value off the stack, which keeps the depth right.
        case LEV_WORK: return adr >= 0 && adr < WORK_COUNT ? set(PK_STOW, 1, adr) : set(PK_POP, 1);
        case LEV_FLAG:
            return adr >= 0 && adr < FLAG_COUNT ? set(PK_STOG, 1, adr >> 3, 1 << (adr & 7)) : set(PK_POP, 1);
        case LEV_SYSVAR: return adr >= 0 && adr < SYSVAR_COUNT ? set(PK_STOV, 1, adr) : set(PK_POP, 1);
        default: return set(PK_STOF, 1, adr);
        }
    case FCT_LODI: {
        static constexpr uint16_t kinds[] = {PK_LODI0, PK_LODI1, PK_LODI2, PK_LODI0, PK_LODI4};
        return set(kinds[Width(i0.lev)], 1);
    }
    case FCT_LODX: return set(PK_LODX, 1, adr);
    case FCT_LODD: {
        static constexpr uint16_t kinds[] = {PK_LODD0, PK_LODD1, PK_LODD2, PK_LODD0, PK_LODD4};
        return set(kinds[Width(i0.lev)], 1, adr);
    }
    case FCT_STOI: {
        static constexpr uint16_t kinds[] = {PK_STOI0, PK_STOI1, PK_STOI2, PK_STOI0, PK_STOI4};
        return set(kinds[Width(i0.lev)], 1);
    }
    case FCT_STOX: return set(PK_STOX, 1, adr);
    case FCT_STOD: {
        static constexpr uint16_t kinds[] = {PK_STOD0, PK_STOD1, PK_STOD2, PK_STOD0, PK_STOD4};
        return set(kinds[Width(i0.lev)], 1, adr);
    }
    // CAL 80 at pc 16 gets slot 10 and a skip of 56, while CAL 83 keeps the raw 83 in a FAR kind.
    // JMP and JPC below choose in the same way.
    case FCT_CAL: return near(adr) ? set(PK_CAL, 1, slotOf(adr), 0, 0, 0, slotOf(adr)) : set(PK_CALFAR, 1, adr);
    case FCT_INT: return set(PK_INT, 1, adr);
    case FCT_JMP: return near(adr) ? set(PK_JMP, 1, slotOf(adr), 0, 0, 0, slotOf(adr)) : set(PK_JMPFAR, 1, adr);
    case FCT_JPC:
        return near(adr) ? set(PK_JPC, 1, slotOf(adr), 0, 0, i0.lev, slotOf(adr))
                           : set(PK_JPCFAR, 1, adr, 0, 0, i0.lev);
    // Here lev carries the instruction's own level, not a value to test for.
    case FCT_SYS: return set(PK_SYS, 1, adr, 0, 0, i0.lev);
    default: return set(PK_NOP, 1);  // opcode 12 and opcodes outside 0 to 16
    }
}
