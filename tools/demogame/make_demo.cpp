// Writes the demo game's start program, data/startup.bin, into a game folder.
//   make_demo <game folder>
#include <cstdio>
#include <string>

#include "tests/support/PcodeBuilder.h"

using pavo::test::Label;
using pavo::test::PcodeBuilder;

namespace {

// System-call rows and system variables the program uses.
constexpr int32_t SYS_QUIT = 1;
constexpr int32_t SYS_REPORT_NUMBER = 2;
constexpr int32_t SYS_REPORT_TEXT = 3;
constexpr int32_t SYS_WAIT = 204;
constexpr int32_t SV_MOUSE_HITS = 24;

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), with the result in the caller's slot.
void EmitFib(PcodeBuilder& b, Label fib) {
    Label recurse = b.NewLabel();
    b.BeginProc(fib);
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Sto(PcodeBuilder::Result(1));
    b.Lod(PcodeBuilder::Arg(0, 1));
    b.Lit(2);
    b.Opr(OPR_LT);
    b.Jpc(0, recurse);
    b.Ret();
    b.Bind(recurse);
    for (int k = 1; k <= 2; ++k) {
        b.Lit(0);
        b.Lod(PcodeBuilder::Arg(0, 1));
        b.Lit(k);
        b.Opr(OPR_SUB);
        b.Call(fib, 1);
    }
    b.Opr(OPR_ADD);
    b.Sto(PcodeBuilder::Result(1));
    b.Ret();
}

// Greets, then each frame: a left click (or Enter) reports fib(20), a right click (or Esc) quits.
std::vector<uint8_t> StartProgram() {
    PcodeBuilder b;
    Label fib = b.NewLabel(), notLeft = b.NewLabel(), notRight = b.NewLabel();
    Label hello = b.String(
        "pavo demo: the start program runs.\n"
        "Left click or Enter: a number computed by the script.\n"
        "Right click or Esc: quit.");
    b.BeginMain();
    b.Sys(SYS_REPORT_TEXT, {hello});
    b.Drop();
    Label loop = b.Here();
    b.LodSysVar(SV_MOUSE_HITS);
    b.Lit(1);
    b.Opr(OPR_AND);
    b.Jpc(0, notLeft);
    b.Lit(0);
    b.Lit(20);
    b.Call(fib, 1);
    b.Sys(SYS_REPORT_NUMBER, {pavo::test::Operand::Local(PcodeBuilder::Local(0))});
    b.Int(-2);
    b.Bind(notLeft);
    b.LodSysVar(SV_MOUSE_HITS);
    b.Lit(2);
    b.Opr(OPR_AND);
    b.Jpc(0, notRight);
    b.Sys(SYS_QUIT);
    b.Bind(notRight);
    b.Sys(SYS_WAIT, {-1, 1});
    b.Drop();
    b.Jmp(loop);
    EmitFib(b, fib);
    return b.Build();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo <game folder>\n");
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/data/startup.bin";
    const std::vector<uint8_t> image = StartProgram();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_demo: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
