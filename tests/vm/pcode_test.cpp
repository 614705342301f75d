// Instruction semantics, procedure calls and the machine's faults.
#include <cctype>
#include <climits>
#include <functional>
#include <iterator>
#include <random>

#include "tests/vm/vm_fixture.h"

namespace pavo::test {
namespace {

using Body = std::function<void(PcodeBuilder&)>;

// Small programs built with PcodeBuilder run in the virtual machine, and their effects are read
// from the shared stores, which outlive the task. Tables of cases drive two parameterized tests:
// one expects a value in work[0], the other expects the task to end with a given report. Separate
// tests cover calls and frames, returns at the first instruction and two conversion helpers. The
// last test feeds random instructions to the machine to check that its bounds hold. Programs do
// not run when they are started but when Frames is called, so stores and limits can be set in
// between.
struct InstrCase {
    const char* name;
    Body body;  // leaves one value on top of the main body's frame (3 locals)
    int32_t expected;
};

void Ins(PcodeBuilder& b, int16_t fct, int16_t lev, int32_t adr) { b.Emit(fct, lev, adr); }
// The first operand is pushed first and so lies below the second: Bin(3, 5, OPR_SUB) computes 3 -
// 5 = -2.
Body Bin(int32_t a, int32_t x, int32_t op) {
    return [=](PcodeBuilder& b) { b.Lit(a); b.Lit(x); b.Opr(op); };
}
Body Un(int32_t x, int32_t op) {
    return [=](PcodeBuilder& b) { b.Lit(x); b.Opr(op); };
}
// Pushes 5, then jumps over an INC when the pushed value equals the JPC level.
Body Branch(int32_t v, int16_t lev) {
    return [=](PcodeBuilder& b) {
        Label skip = b.NewLabel();
        b.Lit(5);
        b.Lit(v);
        b.Jpc(lev, skip);
        // Reached just when the jump is not taken, so 5 means jumped and 6 means fell through. JPC
        // compares for equality, not for truth: the value 2 falls through at level 0 and at level
        // 1.
        b.Opr(OPR_INC);
        b.Bind(skip);
    };
}

// gtest case names from the cases' own names.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    // gtest accepts only letters, digits and underscores in a case name, and the index keeps names
    // apart that become equal. "DIV 7 / -2", at index 7, becomes DIV_7____2_7. The cast is needed
    // because isalnum is undefined for negative char values.
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
    return n + "_" + std::to_string(info.index);
}

class InstructionTest : public VmTest, public ::testing::WithParamInterface<InstrCase> {};

TEST_P(InstructionTest, LeavesExpectedValue) {
    const InstrCase& c = GetParam();
    PcodeBuilder b;
    b.BeginMain(3);
    c.body(b);
    // The value is moved to the work store because the task, and its stack with it, is gone by the
    // time the test looks.
    b.StoWork(0);
    b.EndMain();
    ASSERT_TRUE(Start(1, b)) << c.name;
    // Many cases expect 0 or another small number, so a marker is put in first: a program that
    // never reaches its store then fails instead of passing on an old value.
    CqTsk::WorkSet(0, 0x5a5a5a5a);
    Frames();
    EXPECT_EQ(CqTsk::WorkGet(0), c.expected) << c.name << "\n" << Listing("data\\task1.bin");
    EXPECT_FALSE(table_.Exists(1)) << "the main body's return ends the task";
}

// Arithmetic wraps to 32 bits: 0x10001 * 0x10000 is 0x100010000, of which 0x10000 remains.
// Division truncates toward zero, so -7 / 2 is -3 with remainder -1, and a zero divisor leaves the
// dividend as the result. A work, flag or system variable index outside its store is no fault: it
// reads as 0 even after a store to it, and the program goes on. Flags hold one bit, so storing 5
// reads back as 1.
const InstrCase kInstrCases[] = {
    {"LIT", [](PcodeBuilder& b) { b.Lit(-77); }, -77},
    {"LIT2", [](PcodeBuilder& b) { Ins(b, FCT_LIT2, 0, 12); }, 12},
    {"NEG", Un(5, OPR_NEG), -5},
    {"NEG INT_MIN wraps", Un(INT_MIN, OPR_NEG), INT_MIN},
    {"ADD wraps", Bin(INT_MAX, 1, OPR_ADD), INT_MIN},
    {"SUB", Bin(3, 5, OPR_SUB), -2},
    {"MUL keeps the low 32 bits", Bin(0x10001, 0x10000, OPR_MUL), 0x10000},
    {"DIV 7 / -2", Bin(7, -2, OPR_DIV), -3},
    {"DIV -7 / 2", Bin(-7, 2, OPR_DIV), -3},
    {"MOD 7 % -2", Bin(7, -2, OPR_MOD), 1},
    {"MOD -7 % 2", Bin(-7, 2, OPR_MOD), -1},
    {"DIV INT_MIN / -1", Bin(INT_MIN, -1, OPR_DIV), INT_MIN},
    {"MOD INT_MIN % -1", Bin(INT_MIN, -1, OPR_MOD), 0},
    {"DIV by 0 keeps the dividend", Bin(9, 0, OPR_DIV), 9},
    {"MOD by 0 keeps the dividend", Bin(9, 0, OPR_MOD), 9},
    {"ODD", Un(7, OPR_ODD), 1},
    {"ODD of -2", Un(-2, OPR_ODD), 0},
    {"EQ", Bin(4, 4, OPR_EQ), 1},
    {"NE", Bin(4, 4, OPR_NE), 0},
    {"LT is signed", Bin(-1, 1, OPR_LT), 1},
    {"GE", Bin(1, 1, OPR_GE), 1},
    {"GT", Bin(-1, 1, OPR_GT), 0},
    {"LE", Bin(2, 1, OPR_LE), 0},
    {"AND", Bin(0xff0, 0x0ff, OPR_AND), 0x0f0},
    {"OR", Bin(0xf00, 0x00f, OPR_OR), 0xf0f},
    {"XOR", Bin(0xff0, 0x0ff, OPR_XOR), 0xf0f},
    {"NOT of 0", Un(0, OPR_NOT), 1},
    {"NOT of 5", Un(5, OPR_NOT), 0},
    {"SHL1 wraps", Un(0x40000000, OPR_SHL1), INT_MIN},
    {"DIV2 of -7", Un(-7, OPR_DIV2), -3},
    {"INC wraps", Un(INT_MAX, OPR_INC), INT_MIN},
    {"DEC", Un(0, OPR_DEC), -1},
    {"DUP", [](PcodeBuilder& b) { b.Lit(4); b.Opr(OPR_DUP); b.Opr(OPR_ADD); }, 8},
    {"LAND", Bin(2, 3, OPR_LAND), 1},
    {"LAND with 0", Bin(2, 0, OPR_LAND), 0},
    {"LOR", Bin(0, 7, OPR_LOR), 1},
    {"LOR of zeros", Bin(0, 0, OPR_LOR), 0},
    {"BNOT", Un(0, OPR_BNOT), -1},
    {"NOP sub-operations", [](PcodeBuilder& b) { b.Lit(4); b.Opr(22); b.Opr(38); b.Opr(43); b.Opr(-1); }, 4},
    {"opcode 12 and unknown opcodes", [](PcodeBuilder& b) {
         // Opcodes without a meaning are skipped and leave the stack alone, so the 3 is still on
         // top.
         b.Lit(3); Ins(b, 12, 0, 0); Ins(b, -5, 0, 0); Ins(b, 99, 0, 0);
     }, 3},
    {"frame word", [](PcodeBuilder& b) { b.Lit(9); b.Sto(PcodeBuilder::Local(1)); b.Lod(PcodeBuilder::Local(1)); }, 9},
    {"LODX", [](PcodeBuilder& b) {
         b.Lit(42); b.Sto(PcodeBuilder::Local(2));
         // The popped index is added to the instruction's frame offset: Local(0) plus 2 is the
         // word that was just set to 42.
         b.Lit(2); Ins(b, FCT_LODX, 0, PcodeBuilder::Local(0));
     }, 42},
    {"STOX", [](PcodeBuilder& b) {
         // The index goes below the value, so 1 must be pushed before 77.
         b.Lit(1); b.Lit(77); Ins(b, FCT_STOX, 0, PcodeBuilder::Local(0));
         b.Lod(PcodeBuilder::Local(1));
     }, 77},
    {"work round trip", [](PcodeBuilder& b) { b.Lit(31); b.StoWork(511); b.LodWork(511); }, 31},
    {"work outside the store reads 0", [](PcodeBuilder& b) { b.Lit(31); b.StoWork(600); b.LodWork(600); }, 0},
    {"flag set", [](PcodeBuilder& b) { b.Lit(5); b.StoFlag(65535); b.LodFlag(65535); }, 1},
    {"flag outside the store reads 0", [](PcodeBuilder& b) { b.Lit(1); b.StoFlag(65536); b.LodFlag(65536); }, 0},
    {"system variable", [](PcodeBuilder& b) { b.Lit(-3); b.StoSysVar(200); b.LodSysVar(200); }, -3},
    {"system variable outside the store reads 0", [](PcodeBuilder& b) { b.Lit(1); b.StoSysVar(256); b.LodSysVar(256); }, 0},
    {"LODI of a frame word", [](PcodeBuilder& b) {
         b.Lit(55); b.Sto(PcodeBuilder::Local(0));
         // FrameAddress marks the address as one in the stack; a bare offset would be taken as an
         // image address.
         b.Lit(PcodeBuilder::FrameAddress(PcodeBuilder::Local(0))); Ins(b, FCT_LODI, 4, 0);
     }, 55},
    {"STOI to a frame word", [](PcodeBuilder& b) {
         b.Lit(PcodeBuilder::FrameAddress(PcodeBuilder::Local(1))); b.Lit(66); Ins(b, FCT_STOI, 4, 0);
         b.Lod(PcodeBuilder::Local(1));
     }, 66},
    {"LODI of an image word", [](PcodeBuilder& b) {
         Label d = b.Words({0x12345678}); b.LitAddress(d); Ins(b, FCT_LODI, 4, 0);
     }, 0x12345678},
    {"LODI of a signed byte", [](PcodeBuilder& b) {
         // A byte is sign-extended when loaded, so 0x80 becomes -128 and not 128.
         Label d = b.Data({0x80}); b.LitAddress(d); Ins(b, FCT_LODI, 1, 0);
     }, -128},
    {"LODI with another width leaves the address", [](PcodeBuilder& b) { b.Lit(8); Ins(b, FCT_LODI, 3, 0); }, 8},
    {"STOI keeps the low byte", [](PcodeBuilder& b) {
         Label d = b.Words({0});
         b.LitAddress(d); b.Lit(0x1ff); Ins(b, FCT_STOI, 1, 0);
         // The word is read back at full width to show that just one byte changed: 0x1ff is cut to
         // 0xff and the three bytes above it stay 0.
         b.LitAddress(d); Ins(b, FCT_LODI, 4, 0);
     }, 0xff},
    {"LODD of a signed 16-bit element", [](PcodeBuilder& b) {
         // The index counts elements, not bytes: index 1 at width 2 starts at byte 2, where 0xfe
         // 0xff is the little-endian 0xfffe, that is -2.
         Label d = b.Data({1, 0, 0xfe, 0xff}); b.Lit(1); b.EmitTo(FCT_LODD, 2, d);
     }, -2},
    {"LODD of a word element", [](PcodeBuilder& b) {
         Label d = b.Words({10, 20, 30}); b.Lit(2); b.EmitTo(FCT_LODD, 4, d);
     }, 30},
    {"STOD then LODD", [](PcodeBuilder& b) {
         Label d = b.Words({0, 0});
         b.Lit(1); b.Lit(0x1234); b.EmitTo(FCT_STOD, 4, d);
         b.Lit(1); b.EmitTo(FCT_LODD, 4, d);
     }, 0x1234},
    {"JMP", [](PcodeBuilder& b) {
         Label skip = b.NewLabel(); b.Lit(1); b.Jmp(skip); b.Opr(OPR_INC); b.Bind(skip);
     }, 1},
    {"JPC 0 jumps on 0", Branch(0, 0), 5},
    {"JPC 1 jumps on 1", Branch(1, 1), 5},
    {"JPC 0 does not jump on 2", Branch(2, 0), 6},
    {"JPC 1 does not jump on 2", Branch(2, 1), 6},
    {"JPC level is sign-extended", Branch(-1, -1), 5},
    {"INT drops values", [](PcodeBuilder& b) { b.Lit(1); b.Lit(2); b.Int(-1); }, 1},
};

INSTANTIATE_TEST_SUITE_P(Pcode, InstructionTest, ::testing::ValuesIn(kInstrCases), CaseName<InstrCase>);

TEST_F(VmTest, DivisionByZeroIsReportedAndGoesOn) {
    PcodeBuilder b;
    b.BeginMain();
    b.Lit(9);
    b.Lit(0);
    b.Opr(OPR_DIV);
    // The increment shows that the program went on after the report: the dividend 9 is kept and
    // becomes 10.
    b.Opr(OPR_INC);
    b.StoWork(0);
    b.EndMain();
    ASSERT_TRUE(Start(1, b));
    Frames();
    EXPECT_EQ(CqTsk::WorkGet(0), 10);
    EXPECT_EQ(LastReport(), "devided by 0 (in CqTsk::ExecPcode)");
}

TEST_F(VmTest, ProcedureWithArgumentsLocalsAndResult) {
    PcodeBuilder b;
    Label add = b.NewLabel();
    b.BeginMain();
    // The caller reserves the result slot before the arguments. After the call the arguments are
    // gone and the slot is on top, ready for the store.
    b.Lit(0);  // result slot
    b.Lit(20);
    b.Lit(22);
    b.Call(add, 2);
    b.StoWork(0);
    b.EndMain();
    b.BeginProc(add, 1);
    // Arguments lie below the procedure's frame, so their offsets depend on how many were passed.
    // The count given to Arg and Result must match the one in the call; a wrong one addresses a
    // neighbouring word.
    b.Lod(PcodeBuilder::Arg(0, 2));
    b.Lod(PcodeBuilder::Arg(1, 2));
    b.Opr(OPR_ADD);
    b.Sto(PcodeBuilder::Local(0));
    b.Lod(PcodeBuilder::Local(0));
    b.Sto(PcodeBuilder::Result(2));
    b.Ret();
    ASSERT_TRUE(Start(1, b));
    Frames();
    EXPECT_EQ(CqTsk::WorkGet(0), 42) << Listing("data\\task1.bin");
}

TEST_F(VmTest, RecursiveProcedure) {
    // fact(n) = n < 2 ? 1 : n * fact(n - 1)
    PcodeBuilder b;
    Label fact = b.NewLabel(), recurse = b.NewLabel();
    b.BeginMain();
    b.Lit(0);
    b.Lit(10);
    b.Call(fact, 1);
    b.StoWork(0);
    b.EndMain();
    b.BeginProc(fact);
    // The result is set to 1 in advance, so the return for n < 2 needs no store of its own.
    b.Lit(1);
    b.Sto(PcodeBuilder::Result(1));
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Lit(2);
    b.Opr(OPR_LT);
    // Level 0 jumps when the comparison gave 0, that is when n is at least 2.
    b.Jpc(0, recurse);
    b.Ret();
    b.Bind(recurse);
    // This slot receives fact(n - 1) and stays on the stack as the left operand of the
    // multiplication. The argument is loaded again after the call and must still be this level's
    // n, so the test fails if frames overlap or the frame pointer is not restored.
    b.Lit(0);
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Opr(OPR_DEC);
    b.Call(fact, 1);
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Opr(OPR_MUL);
    b.Sto(PcodeBuilder::Result(1));
    b.Ret();
    ASSERT_TRUE(Start(1, b));
    Frames();
    EXPECT_EQ(CqTsk::WorkGet(0), 3628800);
}

TEST_F(VmTest, ProcedureWritesCallersLocalThroughItsAddress) {
    PcodeBuilder b;
    Label set = b.NewLabel();
    b.BeginMain(1);
    // The procedure runs in a frame of its own, so the address has to name the stack word itself.
    // An offset from the current frame would make the store hit the procedure's words instead of
    // the caller's local.
    b.Lit(PcodeBuilder::FrameAddress(PcodeBuilder::Local(0)));
    b.Call(set, 1);
    b.Lod(PcodeBuilder::Local(0));
    b.StoWork(0);
    b.EndMain();
    b.BeginProc(set);
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Lit(1234);
    b.Emit(FCT_STOI, 4, 0);
    b.Ret();
    ASSERT_TRUE(Start(1, b));
    Frames();
    EXPECT_EQ(CqTsk::WorkGet(0), 1234);
}

// Programs the machine refuses: the task ends with a report and nothing outside it is touched.
struct FaultCase {
    const char* name;
    // The body is the whole program here, with no main prologue around it. Cases that need a frame
    // call BeginMain themselves, and the others start on an empty stack, which the underflow cases
    // rely on.
    Body body;
    const char* report;  // the beginning of the report
};

class FaultTest : public VmTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsTheTaskWithAReport) {
    const FaultCase& c = GetParam();
    PcodeBuilder b;
    c.body(b);
    ASSERT_TRUE(Start(1, b)) << c.name;
    // The limit ends the loop that makes no system call. It is high enough for the endless pushing
    // to run into the stack's end first, which is the report that case expects.
    CqTsk::SetStepLimit(100000);
    Frames();
    EXPECT_FALSE(table_.Exists(1)) << c.name << "\n" << Listing("data\\task1.bin");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
    // case lists as much of the report as matters to it.
    EXPECT_EQ(LastReport().rfind(c.report, 0), 0u) << c.name << ": " << LastReport();
}

// An instruction takes 8 bytes, which fixes the numbers in several cases. A lone LIT runs on to
// pc=8. The store across the image end sits in a program of three instructions, 24 bytes, and a
// word at 22 would reach to 26. Bounds must also be checked without overflow: LODX adds INT_MAX to
// INT_MAX, which would wrap to -2 in 32 bits.
const FaultCase kFaultCases[] = {
    {"endless pushing", [](PcodeBuilder& b) { Label l = b.Here(); b.Lit(1); b.Jmp(l); },
     "stack overflow fct=14 lev=0 adr=0"},
    {"jump out of the image", [](PcodeBuilder& b) { b.Emit(FCT_JMP, 0, 4096); }, "pc out of program pc=4096"},
    {"negative jump", [](PcodeBuilder& b) { b.Emit(FCT_JMP, 0, -8); }, "pc out of program pc=-8"},
    {"running off the end", [](PcodeBuilder& b) { b.Lit(1); }, "pc out of program pc=8"},
    {"frame word beyond the stack", [](PcodeBuilder& b) { b.BeginMain(); b.Lod(600); }, "stack out of range"},
    {"frame word below the stack", [](PcodeBuilder& b) { b.BeginMain(); b.Lod(-5); }, "stack out of range"},
    {"store on an empty stack", [](PcodeBuilder& b) { b.Sto(0); }, "stack underflow"},
    {"store below the stack", [](PcodeBuilder& b) { b.BeginMain(); b.Lit(1); b.Sto(-9); }, "stack out of range"},
    {"LODX beyond the stack", [](PcodeBuilder& b) { b.BeginMain(); b.Lit(INT_MAX); b.Emit(FCT_LODX, 0, INT_MAX); },
     "stack out of range"},
    {"reserving beyond the stack", [](PcodeBuilder& b) { b.Int(600); }, "stack out of range"},
    {"dropping below the stack", [](PcodeBuilder& b) { b.Int(-2); }, "stack out of range"},
    {"popping an empty stack", [](PcodeBuilder& b) { b.Opr(OPR_ADD); }, "stack underflow"},
    {"JPC on an empty stack", [](PcodeBuilder& b) { Label l = b.Here(); b.Jpc(0, l); }, "stack underflow"},
    {"LODD outside the image", [](PcodeBuilder& b) { b.Lit(1 << 20); b.Emit(FCT_LODD, 4, 0); },
     "image address out of range"},
    {"STOD before the image", [](PcodeBuilder& b) { b.Lit(-4); b.Lit(1); b.Emit(FCT_STOD, 4, 0); },
     "image address out of range"},
    {"LODI of a negative address", [](PcodeBuilder& b) { b.Lit(-1); b.Emit(FCT_LODI, 1, 0); },
     "image address out of range"},
    {"STOI across the image end", [](PcodeBuilder& b) { b.Lit(22); b.Lit(1); b.Emit(FCT_STOI, 4, 0); },
     "image address out of range"},
    {"STOI to the keep marker", [](PcodeBuilder& b) { b.BeginMain(); b.Lit(0x7fffffff); b.Lit(1); b.Emit(FCT_STOI, 4, 0); },
     "stack out of range"},
    {"return through a broken link", [](PcodeBuilder& b) {
         // The return takes its link from these frame words. 8 is a proper instruction address,
         // but 9999 is no position in the stack, so the report is about the stack and not about
         // the pc.
         b.BeginMain(); b.Lit(8); b.Sto(2); b.Lit(9999); b.Sto(1); b.Lit(0); b.Ret();
     }, "stack out of range"},
    {"negative argument count", [](PcodeBuilder& b) { b.BeginMain(); b.Lit(0); b.Emit(FCT_SYS, -1, 0); },
     "illegal system call lev=-1 adr=0"},
    {"too many arguments", [](PcodeBuilder& b) { b.BeginMain(); b.Int(40); b.Emit(FCT_SYS, 33, 0); },
     "illegal system call lev=33"},
    {"negative row", [](PcodeBuilder& b) { b.BeginMain(); b.Lit(0); b.Emit(FCT_SYS, 0, -1); },
     "illegal system call lev=0 adr=-1"},
    {"row past the table", [](PcodeBuilder& b) { b.BeginMain(); b.Lit(0); b.Emit(FCT_SYS, 0, 320); },
     "illegal system call lev=0 adr=320"},
    {"no room for the result", [](PcodeBuilder& b) { b.Lit(0); b.Emit(FCT_SYS, 2, 0); }, "stack underflow lev=2"},
    {"a loop without system calls", [](PcodeBuilder& b) { Label l = b.Here(); b.Jmp(l); },
     "no system call in too many instructions"},
};

INSTANTIATE_TEST_SUITE_P(Pcode, FaultTest, ::testing::ValuesIn(kFaultCases), CaseName<FaultCase>);

// A return on an empty stack at the first instruction is no underflow. It ends an ordinary task,
// while a resident one stays and is back at pc 0 after each frame.
TEST_F(VmTest, FirstInstructionReturnEndsOrYields) {
    PcodeBuilder b;
    b.Ret();
    ASSERT_TRUE(Start(1, b));
    ASSERT_TRUE(Start(2, b, TSK_ACTIVE | TSK_RESIDENT));
    Frames(3);
    EXPECT_FALSE(table_.Exists(1));
    ASSERT_TRUE(table_.Exists(2));
    EXPECT_EQ(Task(2)->Pc(), 0);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(VmTest, ShiftedStrings) {
    char out[16];
    CqTsk::ShiftStr(out, sizeof out, "AB");
    // Each character goes up by one and a byte 1 follows as the end mark, which is how a shifted
    // text is told from a plain one.
    EXPECT_STREQ(out, "BC\x01");
    // Source and destination are the same buffer, so the conversion has to work in place. The mark
    // shows that the text is shifted already and it is left as it is.
    CqTsk::ShiftStr(out, sizeof out, out);
    EXPECT_STREQ(out, "BC\x01") << "shifting twice is shifting once";
    EXPECT_TRUE(CqTsk::IsShifted(out));
    CqTsk::UnshiftStr(out, sizeof out, out);
    EXPECT_STREQ(out, "AB");
    CqTsk::UnshiftStr(out, sizeof out, "AB");
    EXPECT_STREQ(out, "AB") << "a plain text is copied";
    EXPECT_FALSE(CqTsk::IsShifted(""));
    CqTsk::ShiftStr(out, sizeof out, "A\x01Z");
    EXPECT_STREQ(out, "B\x01") << "shifting stops at a byte 1";
    char small[4];
    // Four bytes have room for two characters, the mark and the terminating zero. The mark takes
    // precedence over a third character, since without it the text would later be read as plain.
    CqTsk::ShiftStr(small, sizeof small, "ABCDEF");
    EXPECT_STREQ(small, "BC\x01") << "cut to the buffer, still shifted";
}

TEST_F(VmTest, FixedToFloat) {
    // The values are 16.16 fixed point, so each is divided by 65536: -0x8000 is -32768 and gives
    // -0.5.
    const int32_t v[3] = {0x10000, -0x8000, 0x30000};
    float f[3] = {};
    CqTsk::FixedToFloat(f, v, 3);
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_FLOAT_EQ(f[1], -0.5f);
    EXPECT_FLOAT_EQ(f[2], 3.0f);
}

}  // namespace
}  // namespace pavo::test

namespace pavo::test {
namespace {

// Random images with the values that reach every bound: none may read or write outside the
// image, the stack or the stores (the sanitizers watch), and every tick must end.
TEST_F(VmTest, RandomProgramsStayInsideTheMachine) {
    // Faults are frequent here, and each message box has to be answered at once for the run to go
    // on.
    host::test::SetMessageBoxResponder([](const host::test::MessageBoxRecord&) { return IDOK; });
    // The fixed seed makes a failure repeatable with the same standard library. Another library
    // may draw different programs, because the distribution's algorithm is not standardized.
    std::mt19937 rng(20240601);
    const int32_t interesting[] = {0, 1, 2, 3, 4, -1, -2, -4, 7, 8, 16, 255, 256, 496, 511, 512, 65535, 65536,
                                   0x0fffffff, 0x10000000, 0x1fffffff, 0x20000000, 0x20000003, 0x7ffffffe,
                                   0x7fffffff, INT32_MIN, 192, 195, 199, 200, 201, 204};
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    // Random backward jumps often form endless loops, and this limit is what makes such a tick
    // end.
    CqTsk::SetStepLimit(5000);
    for (int round = 0; round < 1500; ++round) {
        PcodeBuilder b;
        const int n = pick(1, 48);
        for (int i = 0; i < n; ++i) {
            const int16_t fct = int16_t(pick(-1, 17));
            int16_t lev = int16_t(pick(0, 3) == 0 ? pick(-5, 5) : pick(0, 4));
            int32_t adr = pick(0, 2) ? interesting[pick(0, int32_t(std::size(interesting)) - 1)] : pick(-64, 64);
            // Targets are mostly instruction starts, up to the one just past the generated code.
            // The integer division gives 1 only when 7 is drawn, so about one target in eight is a
            // byte off and decodes from the middle of an instruction.
            if (fct == FCT_JMP || fct == FCT_JPC || fct == FCT_CAL) adr = pick(0, n) * 8 + pick(0, 7) / 7;
            if (fct == FCT_OPR) adr = pick(-2, 44);
            if (fct == FCT_SYS) {
                // The range goes past both ends of the permitted argument counts: -1 and 33 are
                // refused in the fault cases above.
                lev = int16_t(pick(-1, 34));
                adr = pick(0, 3) ? pick(0, 40) : pick(185, 210);
                if (adr == 1) adr = 0;
            }
            b.Emit(fct, lev, adr);
        }
        b.Data({1, 2, 3, 4, 5, 6, 7, 8});
        const uint32_t flags = TSK_ACTIVE | (pick(0, 1) ? TSK_RESIDENT : 0);
        // Slots are drawn again while tasks from earlier rounds may still be alive in them or
        // beside them, so programs also run together on the shared stores. The result is not
        // checked, as no particular outcome is expected.
        Start(pick(0, 9), b, flags);
        Frames(3);
    }
    // Surviving tasks are deleted inside the test, so that the cleanup of whatever state they were
    // left in is exercised too.
    table_.DeleteAll();
    // There is no value to compare: the test passes by getting here without a crash, a hang or a
    // sanitizer report.
    SUCCEED();
}

}  // namespace
}  // namespace pavo::test
