// The system-call frame and the core and task rows.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "tests/vm/vm_fixture.h"
#include "vm/syscall.h"

namespace pavo::test {
namespace {

// Tests the system-call rows at two levels. Rows that only compute are fetched with SyscallGet and
// called directly with an argument array, while rows that touch script memory, stores or other
// tasks run inside a small program on the fixture's task table. RowTest assembles such a program
// around a body, runs one frame and leaves the task parked in a yield loop. Results then come back
// through works, image bytes, reports or the table itself.
struct NumberCase {
    int32_t row;
    std::vector<int32_t> args;
    int32_t expected;
    // The row 34 cases set this themselves; the others keep the default.
    int32_t frameMode = 2;
};

class NumberRowTest : public VmTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberRowTest, Result) {
    const NumberCase& c = GetParam();
    qgapp.nFrameMode = c.frameMode;
    // Cases list just the arguments that matter; the rest must be zero, since the row gets the
    // full array.
    int32_t args[SYSCALL_ARGS] = {};
    std::copy(c.args.begin(), c.args.end(), args);
    int32_t result = 0;
    ASSERT_EQ(SyscallGet(c.row)(table_.Vm(), args, &result), PCODE_GO);
    EXPECT_EQ(result, c.expected) << "row " << c.row << " a0 " << args[0] << " mode " << c.frameMode;
}

// Rows 4, 5 and 25 to 34 use 16.16 fixed point, where 0x10000 is 1.0. Row 4 gives -1.5 * 2.0 =
// -3.0, and products or quotients that do not fit stop at INT_MAX or INT_MIN. Dividing by zero
// gives 1, and arguments outside a function's domain give 0. Angles are radians: 102944 is half of
// pi. Row 34 turns seconds into frames at 60 divided by the frame mode, with mode 0 acting like 2;
// fractions are cut, but a nonzero time gives at least 1.
const NumberCase kNumberCases[] = {
    {4, {0x20000, 0x20000}, 0x40000},
    {4, {-0x18000, 0x20000}, -0x30000},
    {4, {INT_MAX, INT_MAX}, INT_MAX},
    {4, {INT_MIN, INT_MAX}, INT_MIN},
    {5, {0x10000, 0x20000}, 0x8000},
    {5, {0x50000, 0}, 1},
    {5, {INT_MIN, 1}, INT_MIN},
    {5, {INT_MAX, -1}, INT_MIN},
    {14, {600}, 0},
    {17, {-1}, 0},
    {22, {0}, 0},
    {22, {1}, 0},
    {22, {-1}, 0},
    {25, {102944}, 65536},
    {26, {0}, 65536},
    {27, {0}, 0},
    {28, {0x10000}, 102944},
    {28, {0x20000}, 0},
    {29, {0x10000}, 0},
    {30, {0x10000}, 51472},
    {31, {0x40000}, 0x20000},
    {31, {-0x10000}, 0},
    {32, {0x30000}, 0x90000},
    {32, {INT_MIN}, INT_MAX},
    {33, {-0x20000}, -0x80000},
    {33, {INT_MAX}, INT_MAX},
    {33, {INT_MIN}, INT_MIN},
    {34, {65536}, 60, 1},
    {34, {65536}, 30, 2},
    {34, {65536}, 20, 3},
    {34, {65536}, 10, 6},
    {34, {65536}, 30, 0},
    {34, {1}, 1, 1},
    {34, {0}, 0, 1},
    {34, {INT_MAX}, 1966079, 1},
    {34, {-65536}, 1, 2},
};

INSTANTIATE_TEST_SUITE_P(Syscall, NumberRowTest, ::testing::ValuesIn(kNumberCases));

TEST_F(VmTest, RandomRowStaysInItsRange) {
    // With 600 draws over six values each is expected about 100 times, so a value that never turns
    // up points to a fault and not to chance.
    int32_t args[SYSCALL_ARGS] = {6};
    std::vector<int> seen(6);
    for (int i = 0; i < 600; ++i) {
        int32_t result = -1;
        SyscallGet(22)(table_.Vm(), args, &result);
        ASSERT_GE(result, 0);
        ASSERT_LT(result, 6);
        ++seen[size_t(result)];
    }
    for (int n : seen) EXPECT_GT(n, 0);
    // INT_MIN has no positive counterpart in 32 bits, so taking its absolute value would overflow;
    // the result must still not be negative.
    args[0] = INT_MIN;
    int32_t result = -1;
    SyscallGet(22)(table_.Vm(), args, &result);
    EXPECT_GE(result, 0);
}

TEST_F(VmTest, TableRows) {
    EXPECT_TRUE(SyscallGet(0) && SyscallGet(35) && SyscallGet(192) && SyscallGet(204));
    for (int32_t row : {256, 257, 258, 259, 260}) EXPECT_EQ(SyscallGet(row), SyscallGet(0)) << row;
    // Unassigned numbers give null, and so does -1, which must not index the table.
    for (int32_t row : {36, 47, 53, 100, 191, 205, 255, 261, 319, 320, -1}) EXPECT_FALSE(SyscallGet(row)) << row;
}

// Runs `body` as the main body of task 1 (4 locals), then keeps the task alive.
class RowTest : public VmTest {
protected:
    CqTsk* Run(const std::function<void(PcodeBuilder&)>& body) {
        b_.BeginMain(4);
        body(b_);
        Label loop = b_.Here();
        b_.Sys(204, {-1, 1});
        b_.Drop();
        b_.Jmp(loop);
        EXPECT_TRUE(Start(1, b_));
        Frames(1);
        EXPECT_TRUE(Task(1)) << Listing("data\\task1.bin");
        return Task(1);
    }
    // The bytes at a label in the running task's image.
    std::string TextAt(Label l) {
        const uint8_t* p = Task(1)->Image() + b_.AddressOf(l);
        return std::string(reinterpret_cast<const char*>(p));
    }
    // Takes a length because words contain zero bytes, at which TextAt would stop.
    std::vector<uint8_t> BytesAt(Label l, size_t n) {
        const uint8_t* p = Task(1)->Image() + b_.AddressOf(l);
        return std::vector<uint8_t>(p, p + n);
    }
    // Room must exceed the text's length, or no terminator is left and resize may even cut the
    // text.
    Label Room(const std::string& text, size_t room) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.resize(room, 0);
        return b_.Data(bytes);
    }
    PcodeBuilder b_;
};

TEST_F(RowTest, FrameLeavesSpAndTheResultBelowTheArguments) {
    PcodeBuilder& b = b_;
    b.BeginMain();
    CqTsk::WorkSet(9, 77);
    b.Lit(-1);  // result slot, cleared by the frame
    b.Lit(9);
    b.Lit(5);
    b.Lit(6);
    // Emitted by hand with three arguments for row 14, which reads work 9; the arguments stay on
    // the stack afterwards.
    b.Emit(FCT_SYS, 3, 14);
    b.Sys(23);  // yields
    ASSERT_TRUE(Start(1, b));
    Frames(1);
    CqTsk* t = Task(1);
    ASSERT_TRUE(t);
    // The frame links occupy words 0 to 2, the four literals 3 to 6, and the result slot of row 23
    // is word 7. The first result therefore sits in word 3, just below its arguments.
    EXPECT_EQ(t->Sp(), 2 + 4 + 1);
    EXPECT_EQ(t->Stack()[3], 77);
    EXPECT_EQ(t->Stack()[4], 9);
}

TEST_F(RowTest, CopyIntoAShiftedDestinationKeepsItShifted) {
    // Shifted text holds each byte plus one, terminator included, so "AB" is stored as B, C, 1.
    // The destination's present content decides the form that is written.
    Label dst = b_.Shifted("xxxxxxxx"), src = b_.String("AB");
    Run([&](PcodeBuilder& b) { b.Sys(8, {dst, src}); });
    EXPECT_EQ(TextAt(dst), "BC\x01");
}

TEST_F(RowTest, CopyOfAShiftedSourceIntoAPlainDestination) {
    Label dst = Room("", 8), src = b_.Shifted("AB");
    Run([&](PcodeBuilder& b) { b.Sys(8, {dst, src}); });
    EXPECT_EQ(TextAt(dst), "AB");
}

TEST_F(RowTest, Append) {
    // The shifted room already holds "AB". Appending has to start on its terminator byte 1, not on
    // the first zero, or the old end would remain in the middle.
    Label plain = Room("AB", 12), shifted = b_.Data({'B', 'C', 1, 0, 0, 0, 0, 0}), src = b_.Shifted("CD");
    Run([&](PcodeBuilder& b) {
        b.Sys(9, {plain, src});
        b.Sys(9, {shifted, src});
    });
    EXPECT_EQ(TextAt(plain), "ABCD");
    EXPECT_EQ(TextAt(shifted), "BCDE\x01");
}

TEST_F(RowTest, TextWritesStopAtTheImageEnd) {
    // The destination is declared last and has four bytes up to the image end: three characters
    // and the terminator fit.
    Label src = b_.String("a long text that does not fit"), dst = b_.Data({'z', 'z', 'z', 0});
    Run([&](PcodeBuilder& b) { b.Sys(8, {dst, src}); });
    EXPECT_EQ(TextAt(dst), "a l");
    EXPECT_EQ(Task(1)->ImageSize(), b_.AddressOf(dst) + 4);
}

TEST_F(RowTest, TextIntoAFrameWord) {
    Label src = b_.String("hey");
    Run([&](PcodeBuilder& b) {
        // Frame addresses let a row write into a local. The three letters and the terminator fill
        // one word, with the first letter in the low byte.
        b.Sys(8, {PcodeBuilder::FrameAddress(PcodeBuilder::Local(0)), src});
        b.Lod(PcodeBuilder::Local(0));
        b.StoWork(0);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 'h' | 'e' << 8 | 'y' << 16);
}

TEST_F(RowTest, CompareAndLength) {
    Label plain = b_.String("hello"), shifted = b_.Shifted("hello"), other = b_.String("hellO");
    Label tail = b_.Data({'a', 'b', 'c', 'd'});  // no terminator before the image end
    Run([&](PcodeBuilder& b) {
        // Both texts are compared by meaning, so plain and shifted "hello" are equal and give 1.
        b.SysToWork(10, {plain, shifted}, 0);
        b.SysToWork(10, {plain, other}, 1);
        // Address 0 stands for no text: it equals nothing here and has length 0, as does an
        // address far outside the image.
        b.SysToWork(10, {plain, 0}, 2);
        b.SysToWork(11, {plain}, 3);
        b.SysToWork(11, {shifted}, 4);
        b.SysToWork(11, {0}, 5);
        b.SysToWork(11, {tail}, 6);
        b.SysToWork(11, {0x7ffffff}, 7);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    EXPECT_EQ(CqTsk::WorkGet(2), 0);
    EXPECT_EQ(CqTsk::WorkGet(3), 5);
    EXPECT_EQ(CqTsk::WorkGet(4), 5);
    EXPECT_EQ(CqTsk::WorkGet(5), 0);
    EXPECT_EQ(CqTsk::WorkGet(6), 4);
    EXPECT_EQ(CqTsk::WorkGet(7), 0);
}

TEST_F(RowTest, ShiftAndUnshift) {
    Label plain = b_.String("AB"), shifted = b_.Shifted("CD"), a = Room("", 8), b = Room("", 8);
    Run([&](PcodeBuilder& p) {
        p.Sys(12, {a, plain});
        p.Sys(13, {b, shifted});
    });
    EXPECT_EQ(TextAt(a), "BC\x01");
    EXPECT_EQ(TextAt(b), "CD");
}

TEST_F(RowTest, MemoryCopyHandlesOverlapAndRefusesOutsideRanges) {
    Label w = b_.Words({1, 2, 3, 4, 5}), v = b_.Words({7, 8});
    Run([&](PcodeBuilder& b) {
        // Source and destination overlap by twelve bytes. A plain forward copy would spread the
        // first word over the rest; the result must be 1, 1, 2, 3, 4.
        b.Sys(6, {Operand::At(w, 4), w, 16});
        // A range that leaves the image, by its length here or by its negative start below, is
        // refused whole, so v keeps 7 and 8.
        b.Sys(6, {v, w, 1 << 20});
        b.Sys(6, {v, -4, 4});
        // Eight bytes fill locals 0 and 1. Local 1 gets the second word of w, which is 1 by now
        // because of the first copy.
        b.Sys(6, {PcodeBuilder::FrameAddress(PcodeBuilder::Local(0)), w, 8});
        b.Lod(PcodeBuilder::Local(1));
        b.StoWork(0);
    });
    const std::vector<uint8_t> words = BytesAt(w, 20);
    const std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    EXPECT_EQ(words, expected);
    EXPECT_EQ(BytesAt(v, 8), (std::vector<uint8_t>{7, 0, 0, 0, 8, 0, 0, 0}));
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
}

TEST_F(RowTest, Fill) {
    Label w = b_.Words({0, 0}), v = b_.Words({0});
    Run([&](PcodeBuilder& b) {
        // Writes three items of two bytes. The low half of the value, 0x2345, is stored low byte
        // first, and the last two bytes of w stay zero.
        b.Sys(7, {w, 0x12345, 3, 2});
        // An item size of 3 is not accepted. The next call needs eight bytes where four are left
        // before the image end, so it writes nothing.
        b.Sys(7, {v, 9, 1, 3});
        b.Sys(7, {v, 9, 2, 4});
    });
    EXPECT_EQ(BytesAt(w, 8), (std::vector<uint8_t>{0x45, 0x23, 0x45, 0x23, 0x45, 0x23, 0, 0}));
    EXPECT_EQ(BytesAt(v, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(RowTest, ShuffleOfUnalignedWords) {
    // The leading byte puts the words at odd addresses, so the row must not rely on alignment.
    std::vector<uint8_t> bytes(1 + 4 * 8);
    for (int i = 0; i < 8; ++i) bytes[1 + 4 * i] = uint8_t(i + 1);
    Label d = b_.Data(bytes);
    Run([&](PcodeBuilder& b) {
        b.Sys(24, {Operand::At(d, 1), 8, 4});
        b.Sys(24, {d, 1 << 20, 1});
    });
    std::vector<uint8_t> after = BytesAt(d, bytes.size());
    std::vector<uint32_t> items(8);
    std::memcpy(items.data(), after.data() + 1, 32);
    // Any order is a valid shuffle, so the test sorts the words and checks that 1 to 8 are each
    // still there once.
    std::sort(items.begin(), items.end());
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(items[i], i + 1);
}

TEST_F(RowTest, WorkAndFlagRanges) {
    Run([&](PcodeBuilder& b) {
        b.Sys(15, {3, 33});
        // Both ends of a range are included: works 10, 11 and 12 are set.
        b.Sys(16, {10, 12, 7});
        // A work range that leaves the store is refused whole, so work 5 stays 0. The flag ranges
        // below are cut to the store instead: -5 to 2 sets flags 0 to 2.
        b.Sys(16, {5, 600, 1});
        b.Sys(16, {12, 10, 1});
        // Flags hold one bit, so a stored 9 reads back as 1.
        b.Sys(18, {4, 9});
        b.Sys(19, {-5, 2, 1});
        // With INT_MAX as its end, a loop that is not cut to the store first would overflow its
        // counter.
        b.Sys(19, {65534, INT_MAX, 1});
        b.Sys(19, {9, 8, 1});
        b.SysToWork(14, {3}, 20);
        b.SysToWork(17, {4}, 21);
    });
    EXPECT_EQ(CqTsk::WorkGet(3), 33);
    EXPECT_EQ(CqTsk::WorkGet(9), 0);
    for (int i = 10; i <= 12; ++i) EXPECT_EQ(CqTsk::WorkGet(i), 7) << i;
    EXPECT_EQ(CqTsk::WorkGet(13), 0);
    EXPECT_EQ(CqTsk::WorkGet(5), 0);
    EXPECT_EQ(CqTsk::WorkGet(20), 33);
    EXPECT_EQ(CqTsk::WorkGet(21), 1);
    for (int i = 0; i <= 2; ++i) EXPECT_EQ(CqTsk::FlagGet(i), 1) << i;
    EXPECT_EQ(CqTsk::FlagGet(3), 0);
    EXPECT_EQ(CqTsk::FlagGet(65534) + CqTsk::FlagGet(65535), 2);
    EXPECT_EQ(CqTsk::FlagGet(8) + CqTsk::FlagGet(9), 0);
}

TEST_F(RowTest, FilesAndPaths) {
    dir_.Write("data/here.txt", std::string("x"));
    Label here = b_.Shifted("data\\here.txt"), gone = b_.String("data\\gone.txt"),
          ev = b_.String("graph\\ev0042"), path = b_.String("C:\\game");
    Run([&](PcodeBuilder& b) {
        b.SysToWork(20, {here}, 0);
        b.SysToWork(20, {gone}, 1);
        b.SysToWork(20, {0}, 2);
        b.SysToWork(21, {ev}, 3);
        b.Sys(35, {path});
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    EXPECT_EQ(CqTsk::WorkGet(2), 0);
    EXPECT_EQ(CqTsk::WorkGet(3), 42);
    EXPECT_STREQ(qgapp.szPath[1], "C:\\game");
    int32_t args[SYSCALL_ARGS] = {};
    int32_t result = 0;
    // Called directly with address 0, which has to empty the path that the script set.
    SyscallGet(35)(Task(1), args, &result);
    EXPECT_STREQ(qgapp.szPath[1], "");
}

TEST_F(RowTest, Reports) {
    Label text = b_.Shifted("hello");
    Run([&](PcodeBuilder& b) {
        b.Sys(2, {-42});
        b.Sys(3, {text});
        b.Sys(3, {0});
    });
    EXPECT_EQ(Reports(), (std::vector<std::string>{"-42", "hello", ""}));
}

TEST_F(VmTest, QuitEndsTheTaskAndMarksTheApplication) {
    PcodeBuilder b;
    b.BeginMain();
    // Row 1 must end the task at once; the store to work 0 behind it shows whether the script went
    // on.
    b.Sys(1);
    b.Lit(1);
    b.StoWork(0);
    b.EndMain();
    ASSERT_TRUE(Start(1, b));
    Frames(1);
    EXPECT_FALSE(table_.Exists(1));
    EXPECT_TRUE(qgapp.dwState & STATE_QUITTING);
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
}

TEST_F(RowTest, TaskRows) {
    Label name = b_.String("data\\task3.bin"), wrong = b_.String("data\\task4.bin");
    // An empty program is enough, as the rows need just an occupied id with a known name.
    ASSERT_TRUE(Start(3, PcodeBuilder()));
    Run([&](PcodeBuilder& b) {
        b.SysToWork(193, {3}, 0);
        b.SysToWork(193, {50}, 1);
        // Row 194 looks for a free id in a range with both ends included: 3 is taken, so 3 to 5
        // gives 4 and 3 to 3 gives -1.
        b.SysToWork(194, {3, 5}, 2);
        b.SysToWork(194, {3, 3}, 3);
        b.SysToWork(196, {3, name, NUM_ANY}, 4);
        b.SysToWork(196, {3, wrong, NUM_ANY}, 5);
        b.Sys(198, {3, int32_t(TSK_SUSPENDED | TSK_RESIDENT)});
        b.SysToWork(197, {3}, 6);
        b.Sys(202, {3, 1});
        b.SysToWork(203, {}, 7);
        // Swapping with the empty id 9 moves the task there along with its flags and leaves 3
        // free. It comes last because the calls above address the task as 3.
        b.Sys(195, {3, 9});
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    EXPECT_EQ(CqTsk::WorkGet(2), 4);
    EXPECT_EQ(CqTsk::WorkGet(3), -1);
    EXPECT_EQ(CqTsk::WorkGet(4), 1);
    EXPECT_EQ(CqTsk::WorkGet(5), 0);
    EXPECT_EQ(CqTsk::WorkGet(6), int32_t(TSK_SUSPENDED | TSK_RESIDENT));
    EXPECT_EQ(CqTsk::WorkGet(7), 1);
    EXPECT_FALSE(table_.Exists(3));
    EXPECT_EQ(table_.GetFlags(9), TSK_SUSPENDED | TSK_RESIDENT);
}

// A program that counts its frames in work `work` for ever.
PcodeBuilder FrameCounter(int32_t work) {
    PcodeBuilder b;
    b.BeginMain();
    Label loop = b.Here();
    b.LodWork(work);
    b.Lit(1);
    b.Opr(OPR_ADD);
    b.StoWork(work);
    b.Sys(204, {-1, 1});
    b.Drop();
    b.Jmp(loop);
    return b;
}

TEST_F(VmTest, ATaskThatSwapsItselfAndEndsIsTheOneDeleted) {
    ASSERT_TRUE(Start(5, FrameCounter(0)));
    PcodeBuilder swapper;
    swapper.BeginMain();
    // After the swap the running task sits at id 5 while its turn began at id 1. Its end must
    // therefore delete the task that is running, not whatever now has the id it started with.
    swapper.Sys(195, {1, 5});
    swapper.EndMain();
    ASSERT_TRUE(Start(1, swapper));
    Frames(3);
    EXPECT_FALSE(Task(5));
    ASSERT_TRUE(Task(1));
    // The name moves with the task, which proves that the counter from id 5 is what now lives at
    // 1.
    EXPECT_TRUE(table_.IsNamed(1, "data\\task5.bin", NUM_ANY));
    EXPECT_GE(CqTsk::WorkGet(0), 2);  // the counter kept running in its new slot
}

TEST_F(RowTest, StartWithAnEmptyNameClearsTheId) {
    ASSERT_TRUE(Start(7, FrameCounter(1)));
    Label empty = b_.String("");
    // Returns 0 because no task is made, yet the task that held the id is removed.
    Run([&](PcodeBuilder& b) { b.SysToWork(199, {7, empty, 0, int32_t(TSK_ACTIVE)}, 0); });
    EXPECT_EQ(CqTsk::WorkGet(0), 0);
    EXPECT_FALSE(Task(7));
}

TEST_F(RowTest, StartRowsAnswerWhetherTheTaskWasMade) {
    Write("data\\other.bin", PcodeBuilder());
    Label other = b_.String("data\\other.bin"), missing = b_.String("data\\missing.bin");
    Label entry = b_.NewLabel();
    Run([&](PcodeBuilder& b) {
        b.SysToWork(199, {10, other, 0, int32_t(TSK_ACTIVE)}, 0);
        b.SysToWork(199, {11, missing, 0, int32_t(TSK_ACTIVE)}, 1);
        // Ids 300 and, further down, -1 lie outside the task table, so both start rows must answer
        // 0.
        b.SysToWork(199, {300, other, 0, int32_t(TSK_ACTIVE)}, 2);
        // Started without TSK_ACTIVE, so the child does not run and its pc can still be compared
        // with the entry address.
        b.SysToWork(200, {12, entry, 0}, 3);
        b.SysToWork(200, {-1, entry, 0}, 4);
        // Binds the label after its uses, at the point where Run appends the yield loop.
        b.Bind(entry);
    });
    EXPECT_EQ(CqTsk::WorkGet(0), 1);
    EXPECT_EQ(CqTsk::WorkGet(1), 0);
    EXPECT_EQ(CqTsk::WorkGet(2), 0);
    EXPECT_EQ(CqTsk::WorkGet(3), 1);
    EXPECT_EQ(CqTsk::WorkGet(4), 0);
    ASSERT_TRUE(Task(12));
    EXPECT_EQ(Task(12)->Owner(), 1);
    EXPECT_EQ(Task(12)->Pc(), b_.AddressOf(entry));
}

}  // namespace
}  // namespace pavo::test
