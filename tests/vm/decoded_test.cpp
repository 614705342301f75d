// The interpreter runs programs from a decoded, fused form: it must do exactly what the plain
// interpreter does, and run code that the program wrote over its own code area.
#include <climits>
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "tests/support/PcodeReference.h"
#include "tests/vm/vm_fixture.h"

namespace pavo::test {
namespace {

// Random programs made mostly of the sequences the decoder fuses, with forward jumps, short
// counted loops, calls, image arrays, writes over their own instructions and stray instructions.
class ProgramGenerator {
public:
    explicit ProgramGenerator(uint32_t seed) : rng_(seed) {}

    std::vector<uint8_t> Make() {
        PcodeBuilder b;
        data_ = b.Words({1, -2, 3, 0x7f80, 0, 0, 0, 0});
        proc_ = b.NewLabel();
        patches_.clear();
        bound_.clear();
        b.BeginMain(8);
        Chunks(b, Pick(8, 40), true);
        b.EndMain();
        b.BeginProc(proc_, 2);
        Chunks(b, Pick(1, 6), false);
        b.Lod(PcodeBuilder::Local(0));
        b.Sto(PcodeBuilder::Result(1));
        b.Ret();
        for (Label p : patches_) {  // patch targets not placed yet go to the end
            if (!bound_.count(p.id)) {
                b.Bind(p);
                b.Lit(Value());
            }
        }
        b.Ret();
        return b.Build();
    }

    int32_t Pick(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng_); }

private:
    // A frame word: mostly a local, now and then an argument slot or one outside the stack.
    int32_t Frame() {
        const int r = Pick(0, 40);
        if (r == 0) return Pick(0, 1) ? 600 : -600;
        if (r == 1) return Pick(-4, -1);
        return PcodeBuilder::Local(Pick(0, 6));
    }
    int32_t Value() {
        static const int32_t edges[] = {0, 1, -1, 2, 7, 31, INT_MAX, INT_MIN, 0x10000, -65536};
        return Pick(0, 2) ? Pick(-9, 9) : edges[Pick(0, 9)];
    }
    int32_t Binary() {
        static const int32_t ops[] = {OPR_ADD, OPR_SUB, OPR_MUL, OPR_DIV, OPR_MOD, OPR_EQ, OPR_NE, OPR_LT,
                                      OPR_GE, OPR_GT, OPR_LE, OPR_AND, OPR_OR, OPR_XOR, OPR_LAND, OPR_LOR};
        return ops[Pick(0, 15)];
    }
    int32_t Compare() { return OPR_EQ + Pick(0, 5); }
    int16_t Width() { return int16_t(Pick(0, 7) == 0 ? Pick(0, 3) : (Pick(0, 1) ? 1 : 4)); }
    void Operand(PcodeBuilder& b) {
        if (Pick(0, 1)) b.Lit(Value());
        else b.Lod(Frame());
    }
    // An index into the data words that is mostly inside them.
    void Index(PcodeBuilder& b, int32_t local) {
        b.Lit(Pick(0, 9) ? Pick(0, 7) : Pick(-3, 40));
        b.Sto(local);
    }

    void Chunks(PcodeBuilder& b, int n, bool main) {
        std::vector<Label> pending;
        for (int i = 0; i < n; ++i) {
            Chunk(b, main, &pending);
            if (!pending.empty() && Pick(0, 2) == 0) {
                b.Bind(pending.back());
                pending.pop_back();
            }
        }
        for (Label l : pending) b.Bind(l);
    }

    void Chunk(PcodeBuilder& b, bool main, std::vector<Label>* pending) {
        const int32_t index = PcodeBuilder::Local(6);
        switch (Pick(0, 17)) {
        case 0: Operand(b); break;
        case 1: b.Opr(Binary()); break;
        case 2: b.Opr(std::vector<int32_t>{OPR_NEG, OPR_ODD, OPR_NOT, OPR_SHL1, OPR_DIV2, OPR_INC, OPR_DEC,
                                           OPR_DUP, OPR_BNOT, OPR_NOP}[size_t(Pick(0, 9))]);
            break;
        case 3:  // an expression into a frame word or a store
            Operand(b);
            if (Pick(0, 1)) { Operand(b); b.Opr(Binary()); }
            else if (Pick(0, 1)) b.Opr(Pick(0, 1) ? OPR_INC : OPR_DEC);
            switch (Pick(0, 4)) {
            case 0: b.StoWork(Pick(0, 9) ? Pick(0, 15) : 600); break;
            case 1: b.StoFlag(Pick(0, 9) ? Pick(0, 40) : 65536); break;
            case 2: b.StoSysVar(Pick(0, 9) ? Pick(100, 110) : 256); break;
            default: b.Sto(Frame()); break;
            }
            break;
        case 4:  // a comparison and a forward jump
        case 5: {
            Label l = b.NewLabel();
            Operand(b);
            if (Pick(0, 3)) { Operand(b); b.Opr(Compare()); }
            b.Jpc(int16_t(Pick(0, 5) ? Pick(0, 1) : Pick(-1, 2)), l);
            pending->push_back(l);
            break;
        }
        case 6:
            b.LodWork(Pick(0, 9) ? Pick(0, 15) : 600);
            b.LodFlag(Pick(0, 9) ? Pick(0, 40) : -1);
            b.LodSysVar(Pick(0, 9) ? Pick(100, 110) : 300);
            b.Opr(Binary());
            b.Opr(Binary());
            break;
        case 7:  // an image element
            Index(b, index);
            b.Lod(index);
            b.EmitTo(FCT_LODD, Width(), data_);
            if (Pick(0, 1)) {
                Label l = b.NewLabel();
                b.Jpc(int16_t(Pick(-2, 1)), l);
                pending->push_back(l);
            }
            break;
        case 8:
            Index(b, index);
            b.Lod(index);
            Operand(b);
            b.EmitTo(FCT_STOD, Width(), data_);
            break;
        case 9:  // LODI and STOI through image and frame addresses
            if (Pick(0, 1)) b.EmitTo(FCT_LIT, 0, data_, 4 * Pick(-1, 8));
            else b.Lit(PcodeBuilder::FrameAddress(Frame()));
            if (Pick(0, 1)) {
                b.Emit(FCT_LODI, Width(), 0);
            } else {
                Operand(b);
                b.Emit(FCT_STOI, Width(), 0);
            }
            break;
        case 10:  // overwrite an instruction's constant, before or after it ran
        case 11: {
            Label p = patches_.empty() || Pick(0, 1) ? b.NewLabel() : patches_[size_t(Pick(0, int32_t(patches_.size()) - 1))];
            if (std::find_if(patches_.begin(), patches_.end(), [&](Label q) { return q.id == p.id; }) == patches_.end())
                patches_.push_back(p);
            const int how = Pick(0, 3);
            if (how == 0) {
                b.Lit(0);
                b.Lit(Value());
                b.EmitTo(FCT_STOD, 4, p, 4);
            } else if (how == 1) {
                b.EmitTo(FCT_LIT, 0, p, 4);
                b.Lit(Value());
                b.Emit(FCT_STOI, 4, 0);
            } else if (how == 2) {  // turn the instruction into another one
                b.EmitTo(FCT_LIT, 0, p);
                b.Lit(std::vector<int32_t>{FCT_LIT2, FCT_LOD, 12, FCT_OPR}[size_t(Pick(0, 3))]);
                b.Emit(FCT_STOI, 2, 0);
            } else if (!bound_.count(p.id)) {  // the patched instruction
                bound_.insert(p.id);
                b.Bind(p);
                b.Lit(Value());
                if (Pick(0, 1)) b.Sto(Frame());
            }
            break;
        }
        case 12: {  // a counted loop around a few chunks
            if (!main || pending->size() > 3) break;
            const int32_t counter = PcodeBuilder::Local(7);
            b.Lit(Pick(1, 4));
            b.Sto(counter);
            Label top = b.Here();
            std::vector<Label> inner;
            for (int i = Pick(1, 4); i > 0; --i) Chunk(b, false, &inner);
            for (Label l : inner) b.Bind(l);
            b.Lod(counter);
            b.Opr(OPR_DEC);
            b.Sto(counter);
            b.Lod(counter);
            b.Lit(0);
            b.Opr(OPR_GT);
            b.Jpc(1, top);
            break;
        }
        case 13:
            if (!main) break;
            b.Lit(0);
            Operand(b);
            b.Call(proc_, 1);
            break;
        case 14:
            b.Int(Pick(-2, 2));
            b.Lit(Value());
            break;
        case 15:
            b.Lod(Frame());
            b.Sto(Frame());
            break;
        case 16:
            b.Lit(Value());
            b.Emit(FCT_LODX, 0, Frame());
            break;
        default: {  // a stray instruction, system calls aside
            int16_t fct = int16_t(Pick(-1, 17));
            if (fct == FCT_SYS) fct = 12;
            int32_t adr = Pick(0, 3) ? Value() : Pick(0, 80) * 4;
            if (fct == FCT_OPR) adr = Pick(-1, 44);
            b.Emit(fct, int16_t(Pick(-4, 4)), adr);
            break;
        }
        }
    }

    std::mt19937 rng_;
    Label data_, proc_;
    std::vector<Label> patches_;
    std::set<int> bound_;
};

std::string Words(const int32_t* w, int n) {
    std::ostringstream o;
    for (int i = 0; i < n; ++i) o << w[i] << (i + 1 < n ? " " : "");
    return o.str();
}

TEST_F(VmTest, GeneratedProgramsMatchThePlainInterpreter) {
    host::test::SetMessageBoxResponder([](const host::test::MessageBoxRecord&) { return IDOK; });
    constexpr uint32_t kSteps = 20000;
    ProgramGenerator gen(20261219);
    int compared = 0;
    for (int round = 0; round < 2500; ++round) {
        const std::vector<uint8_t> image = gen.Make();
        const bool resident = gen.Pick(0, 1);
        CqTsk::StoreReset();
        CqTsk::SetStepLimit(kSteps);
        host::test::ClearMessageBoxes();
        // The program runs as a child of a suspended owner, so that its image outlives it.
        Write("data\\owner.bin", image);
        ASSERT_TRUE(table_.Start(1, "data\\owner.bin", 0, TSK_ACTIVE | TSK_SUSPENDED));
        ASSERT_TRUE(table_.StartAt(2, 1, 0, TSK_ACTIVE | (resident ? TSK_RESIDENT : 0)));
        CqTsk* task = Task(2);
        PcodeReference ref(image, resident, kSteps);

        // Two ticks: the second runs on ops decoded (and maybe rewritten) by the first.
        for (int tick = 0; tick < 2; ++tick) {
            const int32_t got = task->ExecPcode();
            const int32_t want = ref.Run();
            if (want == -2) break;  // reached a system call through stray bytes: not compared
            const std::string where = "round " + std::to_string(round) + " tick " + std::to_string(tick) +
                                      "\n" + Disassemble(image);
            ASSERT_EQ(got, want) << where;
            ASSERT_EQ(Reports(), ref.reports) << where;
            const bool limit = !ref.reports.empty() && ref.reports.back().rfind("no system call", 0) == 0;
            // At the instruction limit the engine may have run on to the next jump.
            if (limit) break;
            ASSERT_EQ(Words(CqTsk::Works(), WORK_COUNT), Words(ref.work, WORK_COUNT)) << where;
            ASSERT_EQ(0, std::memcmp(CqTsk::FlagBytes(), ref.flag, FLAG_BYTES)) << where;
            ASSERT_EQ(Words(CqTsk::SysVars(), SYSVAR_COUNT), Words(ref.sysvar, SYSVAR_COUNT)) << where;
            ASSERT_EQ(std::vector<uint8_t>(Task(1)->Image(), Task(1)->Image() + Task(1)->ImageSize()), ref.image)
                << where;
            ++compared;
            if (got < 0) break;
            ASSERT_EQ(task->Pc(), ref.pc) << where;
            ASSERT_EQ(task->Fp(), ref.fp) << where;
            ASSERT_EQ(task->Sp(), ref.sp) << where;
            ASSERT_EQ(Words(task->Stack(), STACK_WORDS), Words(ref.stack, STACK_WORDS)) << where;
        }
    }
    EXPECT_GT(compared, 2000) << "most ticks must end where their stores can be compared";
}

// Programs that write over their own instructions while they run.
struct RewriteCase {
    const char* name;
    std::function<void(PcodeBuilder&, Label patched)> write;  // replaces the constant 10 with 5
};

class RewriteTest : public VmTest, public ::testing::WithParamInterface<RewriteCase> {};

// work[0] += the constant of a LIT, three times; the second pass writes 5 over that constant
// after it ran.
TEST_P(RewriteTest, RunsWhatItWrote) {
    PcodeBuilder b;
    Label loop = b.NewLabel(), patched = b.NewLabel(), skip = b.NewLabel();
    const int32_t n = PcodeBuilder::Local(0);
    b.BeginMain(1);
    b.Lit(0);
    b.Sto(n);
    b.Bind(loop);
    b.LodWork(0);
    b.Bind(patched);
    b.Lit(10);
    b.Opr(OPR_ADD);
    b.StoWork(0);
    b.Lod(n);
    b.Lit(0);
    b.Opr(OPR_EQ);
    b.Jpc(1, skip);
    GetParam().write(b, patched);
    b.Bind(skip);
    b.Lod(n);
    b.Opr(OPR_INC);
    b.Sto(n);
    b.Lod(n);
    b.Lit(3);
    b.Opr(OPR_LT);
    b.Jpc(1, loop);
    b.EndMain();
    ASSERT_TRUE(Start(1, b));
    Frames();
    EXPECT_EQ(CqTsk::WorkGet(0), 10 + 10 + 5) << GetParam().name << "\n" << Listing("data\\task1.bin");
    EXPECT_TRUE(Reports().empty()) << LastReport();
}

const RewriteCase kRewriteCases[] = {
    {"STOD", [](PcodeBuilder& b, Label p) { b.Lit(0); b.Lit(5); b.EmitTo(FCT_STOD, 4, p, 4); }},
    {"STOI of one byte", [](PcodeBuilder& b, Label p) { b.EmitTo(FCT_LIT, 0, p, 4); b.Lit(5); b.Emit(FCT_STOI, 1, 0); }},
    {"a fill system call", [](PcodeBuilder& b, Label p) { b.Sys(7, {Operand::At(p, 4), 5, 1, 4}); b.Drop(); }},
};

INSTANTIATE_TEST_SUITE_P(Pcode, RewriteTest, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::to_string(info.index); });

// A child writes over the code its owner runs: both run on one image and see the new code.
TEST_F(VmTest, ChildWritesTheOwnersCode) {
    PcodeBuilder b;
    Label child = b.NewLabel(), patched = b.NewLabel();
    b.BeginMain();  // resident: one pass a frame
    b.LodWork(0);
    b.Bind(patched);
    b.Lit(10);
    b.Opr(OPR_ADD);
    b.StoWork(0);
    b.EndMain();
    b.Bind(child);
    b.BeginMain();
    b.Lit(0);
    b.Lit(5);
    b.EmitTo(FCT_STOD, 4, patched, 4);
    b.EndMain();
    ASSERT_TRUE(Start(1, b, TSK_ACTIVE | TSK_RESIDENT));
    Frames();
    ASSERT_EQ(CqTsk::WorkGet(0), 10);
    ASSERT_TRUE(table_.StartAt(0, 1, b.AddressOf(child), TSK_ACTIVE));
    Frames();
    EXPECT_EQ(CqTsk::WorkGet(0), 10 + 5) << Listing("data\\task1.bin");
}

// The instruction limit names the instruction at which the count ran out, as one at a time.
TEST_F(VmTest, InstructionLimitNamesTheSameInstruction) {
    for (uint32_t limit : {1u, 2u, 7u, 8u, 9u, 1000u, 1001u}) {
        PcodeBuilder b;
        b.BeginMain(2);
        Label loop = b.Here();
        b.Lod(PcodeBuilder::Local(0));
        b.Opr(OPR_INC);
        b.Sto(PcodeBuilder::Local(0));
        b.Lod(PcodeBuilder::Local(0));
        b.Lit(3);
        b.Opr(OPR_MUL);
        b.Sto(PcodeBuilder::Local(1));
        b.Jmp(loop);
        host::test::ClearMessageBoxes();
        ASSERT_TRUE(Start(1, b));
        CqTsk::SetStepLimit(limit);
        PcodeReference ref(b.Build(), false, limit);
        EXPECT_EQ(Task(1)->ExecPcode(), ref.Run());
        EXPECT_EQ(Reports(), ref.reports) << "limit " << limit;
    }
}

}  // namespace
}  // namespace pavo::test
