// A program image pre-decoded for the interpreter: one op per instruction address, its operands
// and levels resolved, the common instruction sequences fused into one op. Ops are decoded when
// first run and forgotten again when the bytes they were decoded from are written.
#pragma once
#include <cstdint>
#include <memory>

#include "vm/pcode.h"

// Binary sub-operations that cannot fault, and the comparisons among them.
#define PCODE_BINOPS(X) \
    X(ADD) X(SUB) X(MUL) X(AND) X(OR) X(XOR) X(LAND) X(LOR) X(EQ) X(NE) X(LT) X(GE) X(GT) X(LE)
#define PCODE_CMPOPS(X) X(EQ) X(NE) X(LT) X(GE) X(GT) X(LE)

// Forms of a binary op (F a frame word, K a constant, S the stack; _STO stores into a frame word).
// An op writes every stack word the instructions it stands for would write, above sp too.
#define PCODE_BIN_FORMS(X, op) \
    X(op##_S) X(op##_K) X(op##_F) X(op##_FK) X(op##_FF) X(op##_S_STO) X(op##_FK_STO) X(op##_FF_STO)
// Forms of a comparison fused with the JPC after it.
#define PCODE_CJ_FORMS(X, op) X(CJ_##op##_S) X(CJ_##op##_K) X(CJ_##op##_F) X(CJ_##op##_FK) X(CJ_##op##_FF)

// Every op kind. Plain kinds are one instruction; the rest stand for several.
#define PCODE_KINDS(X)                                                                       \
    X(TRANSLATE) X(END)                                                                      \
    X(NOP) X(LIT) X(LODF) X(LODW) X(LODG) X(LODV)                                            \
    X(LODI0) X(LODI1) X(LODI2) X(LODI4) X(LODX) X(LODD0) X(LODD1) X(LODD2) X(LODD4)          \
    X(STOF) X(STOW) X(STOG) X(STOV) X(POP)                                                   \
    X(STOI0) X(STOI1) X(STOI2) X(STOI4) X(STOX) X(STOD0) X(STOD1) X(STOD2) X(STOD4)          \
    X(CAL) X(CALFAR) X(INT) X(JMP) X(JMPFAR) X(JPC) X(JPCFAR) X(SYS) X(RET)                  \
    X(NEG) X(DIV) X(MOD) X(ODD) X(NOT) X(SHL1) X(DIV2) X(INC) X(DEC) X(DUP) X(BNOT)          \
    PCODE_BIN_FORMS(X, ADD) PCODE_BIN_FORMS(X, SUB) PCODE_BIN_FORMS(X, MUL)                  \
    PCODE_BIN_FORMS(X, AND) PCODE_BIN_FORMS(X, OR) PCODE_BIN_FORMS(X, XOR)                   \
    PCODE_BIN_FORMS(X, LAND) PCODE_BIN_FORMS(X, LOR) PCODE_BIN_FORMS(X, EQ)                  \
    PCODE_BIN_FORMS(X, NE) PCODE_BIN_FORMS(X, LT) PCODE_BIN_FORMS(X, GE)                     \
    PCODE_BIN_FORMS(X, GT) PCODE_BIN_FORMS(X, LE)                                            \
    PCODE_CJ_FORMS(X, EQ) PCODE_CJ_FORMS(X, NE) PCODE_CJ_FORMS(X, LT)                        \
    PCODE_CJ_FORMS(X, GE) PCODE_CJ_FORMS(X, GT) PCODE_CJ_FORMS(X, LE)                        \
    X(ADDI_F) X(ADDI_F_STO) X(JF) X(MOVF) X(MOVK) X(INTLIT)                                                          \
    X(LODDF1) X(LODDF4) X(JDF1) X(JDF4) X(STODFK1) X(STODFK4) X(STODFF1) X(STODFF4)

enum PcodeKind : uint16_t {
#define PCODE_KIND_ENUM(name) PK_##name,
    PCODE_KINDS(PCODE_KIND_ENUM)
#undef PCODE_KIND_ENUM
    PK_COUNT
};

// Offsets of the forms from the first form of an op.
enum : uint16_t { BIN_S, BIN_K, BIN_F, BIN_FK, BIN_FF, BIN_S_STO, BIN_FK_STO, BIN_FF_STO, BIN_FORMS };
enum : uint16_t { CJ_S, CJ_K, CJ_F, CJ_FK, CJ_FF, CJ_FORMS };

// One decoded op. Jump targets of JMP, JPC, CAL and the fused jumps are slot indexes of the
// aligned ops; FAR kinds keep the raw address.
struct PcodeOp {
    uint16_t kind;  // PcodeKind
    int16_t lev;    // the value a fused or plain JPC tests for
    int32_t pc;     // image address of its first instruction
    int32_t a;      // first operand: frame word, constant, store index or target
    int32_t b;      // second operand
    int32_t c;      // third operand
    int32_t skip;   // of a decoded jump: its target less the address after its last instruction
};

// The most instructions one op stands for.
constexpr int32_t PCODE_FUSE_MAX = 4;

class PcodeCode {
public:
    PcodeCode(const uint8_t* image, int32_t size);

    // The aligned ops: slot k is the instruction at 8k; slot Slots() is the end of the image.
    PcodeOp* Aligned() { return slots_[0].get(); }
    int32_t Slots() const { return count_[0]; }
    // The op of the instruction at pc, at any alignment; null when pc + 8 is outside the image.
    PcodeOp* At(int32_t pc) {
        if (pc < 0 || int64_t(pc) + PCODE_INSTR_SIZE > size_) return nullptr;
        const int r = pc & (PCODE_INSTR_SIZE - 1);
        if (!slots_[r]) Allocate(r);
        return &slots_[r][pc / PCODE_INSTR_SIZE];
    }
    // Decodes op from the image: plain, or fused with the instructions after it when `fuse`.
    void Translate(PcodeOp* op, bool fuse);
    // Forgets every op decoded from any byte of [off, off + len).
    void Invalidate(int64_t off, int64_t len);
    // True when [off, off + len) may hold bytes some op was decoded from.
    bool Covers(int64_t off, int64_t len) const { return off < hi_ && off + len > lo_; }

private:
    void Allocate(int r);

    const uint8_t* image_;
    int32_t size_;
    // Ops by pc % 8: a misaligned jump starts a run of misaligned instructions.
    std::unique_ptr<PcodeOp[]> slots_[PCODE_INSTR_SIZE];
    int32_t count_[PCODE_INSTR_SIZE] = {};
    // The bytes decoded so far lie in [lo_, hi_).
    int64_t lo_ = INT64_MAX;
    int64_t hi_ = INT64_MIN;
};
