/*
 * Assembles p-code images and prints them back as text. Instructions collect in code_ and data in
 * data_, while labels_ records where each label lies in its own section. A reference to a label is
 * emitted with a zero adr and a fixup, because the target may come later and the data's place
 * depends on the final code size. Build resolves the fixups and appends the data to the code.
 */
#include "tests/support/PcodeBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pavo::test {

namespace {

void PutLE(std::vector<uint8_t>& out, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// Sign-extends two-byte values, so 0xFFFF reads as -1; fct and lev need this.
int32_t GetLE(const std::vector<uint8_t>& in, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(in[at + i]) << (8 * i);
    if (bytes == 2) return int16_t(v);
    return int32_t(v);
}

// Indexed by opcode number, so the order must follow the FCT_ values; the dash holds the place of
// number 12.
const char* const kFctNames[] = {"OPR", "LIT",  "LOD", "LIT2", "LODI", "LODX", "LODD", "STO", "STOI",
                                 "STOX", "STOD", "CAL", "-",    "INT",  "JMP",  "JPC",  "SYS"};

const char* OprName(int32_t op) {
    static const char* const names[] = {"RET", "NEG", "ADD", "SUB", "MUL", "DIV", "ODD", "MOD",
                                        "EQ",  "NE",  "LT",  "GE",  "GT",  "LE",  "AND", "OR",
                                        "NOT", "SHL1", "DIV2", "INC", "DEC", "DUP"};
    if (op >= 0 && op <= OPR_DUP) return names[op];
    switch (op) {
    case OPR_XOR: return "XOR";
    case OPR_LAND: return "LAND";
    case OPR_LOR: return "LOR";
    case OPR_BNOT: return "BNOT";
    default: return "NOP";
    }
}

}  // namespace

// The id is an index into labels_, and the offset stays -1 until the label is bound.
Label PcodeBuilder::NewLabel() {
    labels_.push_back({});
    return Label{int(labels_.size()) - 1};
}

// Data labels are bound when made, so binding one here throws as well.
void PcodeBuilder::Bind(Label label) {
    Mark& m = labels_.at(size_t(label.id));
    if (m.offset >= 0) throw std::logic_error("label bound twice");
    m.data = false;
    m.offset = CodeSize();
}

Label PcodeBuilder::Here() {
    Label l = NewLabel();
    Bind(l);
    return l;
}

void PcodeBuilder::Emit(int16_t fct, int16_t lev, int32_t adr) {
    const size_t at = code_.size();
    code_.resize(at + PCODE_INSTR_SIZE);
    PutLE(code_, at, uint16_t(fct), 2);
    PutLE(code_, at + 2, uint16_t(lev), 2);
    PutLE(code_, at + 4, uint32_t(adr), 4);
}

void PcodeBuilder::EmitTo(int16_t fct, int16_t lev, Label target, int32_t offset) {
    // Must come before Emit: code_.size() is still the start of the new instruction, and its adr
    // field lies 4 bytes in.
    fixups_.push_back({code_.size() + 4, target.id, offset});
    Emit(fct, lev, 0);
}

// CAL writes the link words above the stack top without raising it, so this INT must be the first
// instruction run, or a push would overwrite them.
void PcodeBuilder::BeginProc(Label proc, int locals) {
    Bind(proc);
    Int(FRAME_LINK_WORDS + locals);
}

// RET cuts the stack back to the last argument; the negative INT then uncovers the result slot.
void PcodeBuilder::Call(Label proc, int nargs) {
    Cal(proc);
    if (nargs) Int(-nargs);
}

void PcodeBuilder::Push(const Operand& o) {
    switch (o.kind) {
    case Operand::Constant: Lit(o.value); break;
    case Operand::Address: EmitTo(FCT_LIT, 0, o.label, o.value); break;
    case Operand::FrameWord: Lod(o.value); break;
    }
}

void PcodeBuilder::Sys(int32_t row, std::initializer_list<Operand> args) {
    Lit(0);
    for (const Operand& o : args) Push(o);
    SysStacked(row, int(args.size()));
}

void PcodeBuilder::SysStacked(int32_t row, int n) {
    Emit(FCT_SYS, int16_t(n), row);
    if (n) Int(-n);
}

void PcodeBuilder::SysToWork(int32_t row, std::initializer_list<Operand> args, int32_t work) {
    Sys(row, args);
    StoWork(work);
}

Label PcodeBuilder::Data(const std::vector<uint8_t>& bytes) {
    Label l = NewLabel();
    // The offset is relative to data_, since code may still be added; AddressOf adds the code
    // size.
    labels_[size_t(l.id)] = {true, int32_t(data_.size())};
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    // Keep every datum word-aligned.
    while (data_.size() % 4) data_.push_back(0);
    return l;
}

Label PcodeBuilder::Words(const std::vector<int32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) PutLE(bytes, 4 * i, uint32_t(words[i]), 4);
    return Data(bytes);
}

Label PcodeBuilder::String(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return Data(bytes);
}

// The terminator is shifted too and a plain zero follows, so "AB" becomes 'B', 'C', 1, 0.
Label PcodeBuilder::Shifted(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (unsigned char c : text) bytes.push_back(uint8_t(c + 1));
    bytes.push_back(1);
    bytes.push_back(0);
    return Data(bytes);
}

// For a data label the answer grows with every instruction emitted, so ask only when the code is
// complete. With 80 bytes of code, data offset 8 gives 88.
int32_t PcodeBuilder::AddressOf(Label label) const {
    const Mark& m = labels_.at(size_t(label.id));
    if (m.offset < 0) throw std::logic_error("label never bound");
    return m.data ? CodeSize() + m.offset : m.offset;
}

// Patches a copy, so the builder can go on and build again. A fixup to an unbound label throws.
std::vector<uint8_t> PcodeBuilder::Build() const {
    std::vector<uint8_t> image = code_;
    for (const Fixup& f : fixups_) PutLE(image, f.at, uint32_t(AddressOf(Label{f.label}) + f.offset), 4);
    image.insert(image.end(), data_.begin(), data_.end());
    return image;
}

std::string Disassemble(const std::vector<uint8_t>& image, int32_t from, int32_t to) {
    if (to < 0 || size_t(to) > image.size()) to = int32_t(image.size());
    std::string out;
    char line[96];
    // Stops before an incomplete last instruction. Data inside the range is decoded as if it were
    // code.
    for (int32_t pc = std::max(from, 0); pc + PCODE_INSTR_SIZE <= to; pc += PCODE_INSTR_SIZE) {
        const int32_t fct = GetLE(image, size_t(pc), 2);
        const int32_t lev = GetLE(image, size_t(pc) + 2, 2);
        const int32_t adr = GetLE(image, size_t(pc) + 4, 4);
        const char* name = fct >= 0 && fct <= FCT_SYS ? kFctNames[fct] : "?";
        if (fct == FCT_OPR)
            std::snprintf(line, sizeof line, "%06x  OPR  %s\n", pc, OprName(adr));
        else if (fct == FCT_SYS)
            std::snprintf(line, sizeof line, "%06x  SYS  row %d, %d args\n", pc, adr, lev);
        else
            std::snprintf(line, sizeof line, "%06x  %-4s %d %d\n", pc, name, lev, adr);
        out += line;
    }
    return out;
}

std::vector<uint8_t> IdleProgram() {
    PcodeBuilder idle;
    idle.BeginMain();
    Label loop = idle.Here();
    idle.Sys(204, {-1, 1});
    // Without this pop the unused result would add one stack word on each pass of the loop.
    idle.Drop();
    idle.Jmp(loop);
    return idle.Build();
}

}  // namespace pavo::test
