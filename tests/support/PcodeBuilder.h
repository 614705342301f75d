// Builds p-code images: instructions and data with labels, and the calling conventions of the
// main body, procedures, locals, arguments and system calls. Disassembles for failure messages.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "vm/pcode.h"

namespace pavo::test {

struct Label {
    int id = -1;
};

// A system-call argument: a constant, the image address of a label (plus an offset), or a
// frame word.
struct Operand {
    enum Kind { Constant, Address, FrameWord };
    Kind kind;
    int32_t value;  // the constant, the offset from the label, or the frame word
    Label label;
    Operand(int32_t v) : kind(Constant), value(v) {}
    Operand(Label l) : kind(Address), value(0), label(l) {}
    static Operand At(Label l, int32_t offset) {
        Operand o(l);
        o.value = offset;
        return o;
    }
    static Operand Local(int32_t k) {
        Operand o(0);
        o.kind = FrameWord;
        o.value = k;
        return o;
    }
};

class PcodeBuilder {
public:
    // Offsets of frame words for LOD and STO (level 0) inside a procedure or the main body.
    static int32_t Local(int k) { return FRAME_LINK_WORDS + k; }  // local k
    static int32_t Arg(int i, int n) { return i - n; }  // argument i of n
    static int32_t Result(int n) { return -n - 1; }    // the caller's result slot
    // Script address of frame word k of the calling frame (for system calls and LODI/STOI).
    static int32_t FrameAddress(int32_t k) { return SCRIPT_FRAME + k; }

    Label NewLabel();
    // Binds a label to the next instruction.
    void Bind(Label label);
    Label Here();
    int32_t CodeSize() const { return int32_t(code_.size()); }

    void Emit(int16_t fct, int16_t lev, int32_t adr);
    // An instruction whose adr is the image offset of the label plus `offset` (fixed up by Build).
    void EmitTo(int16_t fct, int16_t lev, Label target, int32_t offset = 0);

    void Opr(int32_t op) { Emit(FCT_OPR, 0, op); }
    void Lit(int32_t v) { Emit(FCT_LIT, 0, v); }
    void LitAddress(Label data) { EmitTo(FCT_LIT, 0, data); }
    void Lod(int32_t adr) { Emit(FCT_LOD, 0, adr); }  // frame word
    void Sto(int32_t adr) { Emit(FCT_STO, 0, adr); }
    void LodWork(int32_t i) { Emit(FCT_LOD, LEV_WORK, i); }
    void StoWork(int32_t i) { Emit(FCT_STO, LEV_WORK, i); }
    void LodFlag(int32_t i) { Emit(FCT_LOD, LEV_FLAG, i); }
    void StoFlag(int32_t i) { Emit(FCT_STO, LEV_FLAG, i); }
    void LodSysVar(int32_t i) { Emit(FCT_LOD, LEV_SYSVAR, i); }
    void StoSysVar(int32_t i) { Emit(FCT_STO, LEV_SYSVAR, i); }
    void Int(int32_t n) { Emit(FCT_INT, 0, n); }
    void Jmp(Label target) { EmitTo(FCT_JMP, 0, target); }
    void Jpc(int16_t value, Label target) { EmitTo(FCT_JPC, value, target); }
    void Cal(Label target) { EmitTo(FCT_CAL, 0, target); }
    void Ret() { Opr(OPR_RET); }

    // The main body's frame: the three link words and the locals.
    void BeginMain(int locals = 0) { Int(FRAME_LINK_WORDS + locals); }
    void EndMain() { Ret(); }
    // A procedure: its label, then its frame.
    void BeginProc(Label proc, int locals = 0);
    // Calls a procedure whose n arguments (and the result slot before them, when it has one)
    // are already pushed, then drops the arguments.
    void Call(Label proc, int nargs);
    // Result slot, arguments, SYS, dropping the arguments: the result is left on top.
    void Sys(int32_t row, std::initializer_list<Operand> args = {});
    // The same with the n arguments already pushed after a result slot (Lit(0) first).
    void SysStacked(int32_t row, int n);
    // Sys and pop the result into a work.
    void SysToWork(int32_t row, std::initializer_list<Operand> args, int32_t work);
    void Drop() { Int(-1); }

    // Data after the code; the label gives its image address.
    Label Data(const std::vector<uint8_t>& bytes);
    Label Words(const std::vector<int32_t>& words);
    Label String(const std::string& text);  // plain, with the terminator
    Label Shifted(const std::string& text); // shifted form

    // Code, then data; every label fixed up.
    std::vector<uint8_t> Build() const;
    // The image address a label will have in Build().
    int32_t AddressOf(Label label) const;

private:
    struct Fixup {
        size_t at;  // offset of the adr field in code_
        int label;
        int32_t offset;
    };
    struct Mark {
        bool data = false;
        int32_t offset = -1;
    };
    void Push(const Operand& o);

    std::vector<uint8_t> code_;
    std::vector<uint8_t> data_;
    std::vector<Mark> labels_;
    std::vector<Fixup> fixups_;
};

// A start program that yields every frame, for ever.
std::vector<uint8_t> IdleProgram();

// One line per instruction from `from` to `to` (the image end by default).
std::string Disassemble(const std::vector<uint8_t>& image, int32_t from = 0, int32_t to = -1);

}  // namespace pavo::test
