/*
 * Calls the mahjong syscall handler Cvm_ff directly, with the arguments a script would pass, and
 * checks the result slot, script memory and the match. The fixture starts a script task that just
 * idles and whose image holds three scratch arrays; Fill and Get move words in and out of them,
 * and their script addresses go into the calls. Command 1000 has to come before commands that need
 * a match. The match and the network sender are global, so tests put them back when they finish.
 * The last test runs a whole game from script code instead.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "core/engine.h"
#include "core/qgapp.h"
#include "mahjong/CqMjMatch.h"
#include "mahjong/MjNet.h"
#include "mahjong/mjcall.h"
#include "mahjong/mjcpu.h"
#include "platform/host/testing_dialogs.h"
#include "resources/resources.h"
#include "tests/mahjong/match_fixture.h"
#include "tests/vm/vm_fixture.h"
#include "vm/syscall.h"

namespace pavo::test {
namespace {

// The largest block copied below is 136 words (1025 and 1026), so every block fits with room to
// spare.
constexpr int32_t kRoom = 160;  // words of every scratch array

// A task that only waits, with scratch arrays in its image; commands are called directly.
class MjCallTest : public VmTest {
protected:
    // The program loops over its wait call and never ends, so task_ and the addresses inside its
    // image stay usable for the whole test. The delete at the end makes each test begin without a
    // match.
    MjCallTest() {
        for (auto& l : arrays_) l = b_.Words(std::vector<int32_t>(kRoom + 1, 0));
        b_.BeginMain(4);
        Label loop = b_.Here();
        b_.Sys(204, {-1, 1});
        b_.Drop();
        b_.Jmp(loop);
        EXPECT_TRUE(Start(1, b_));
        Frames(1);
        task_ = Task(1);
        MjMatchDelete();
    }
    // The match is held in globals, so it would outlive the fixture and reach the next test.
    ~MjCallTest() override { MjMatchDelete(); }

    // Arguments left out are passed as 0. The result starts as -12345, so a command that writes no
    // result can be told from one that answers 0.
    int32_t Call(std::vector<int32_t> a, int32_t result = -12345) {
        a.resize(SYSCALL_ARGS, 0);
        EXPECT_EQ(Cvm_ff(task_, a.data(), &result), PCODE_GO);
        return result;
    }
    int32_t Addr(int i) { return b_.AddressOf(arrays_[i]); }
    // Turns the script address into a host pointer, asking for the whole array of kRoom words as a
    // byte count.
    int32_t* Words(int i) { return reinterpret_cast<int32_t*>(task_->ScriptPtr(Addr(i), kRoom * 4)); }
    // Writes just the words given and leaves the rest of the array as it was; the list must not be
    // longer than the array.
    void Fill(int i, const std::vector<int32_t>& w) { std::memcpy(Words(i), w.data(), w.size() * 4); }
    std::vector<int32_t> Get(int i, int n) { return std::vector<int32_t>(Words(i), Words(i) + n); }

    // The rules go in between creating the match (1000) and command 1005. A failed assertion here
    // leaves this helper but not the calling test.
    void NewMatch(int players = 4) {
        Call({1000, 0});
        ASSERT_NE(qgapp.pMjMatch, nullptr);
        MjRules r = UsualRules(players);
        qgapp.pMjMatch->SetRules(&r);
        Call({1005, 0});
    }

    // Resolves the labels in arrays_ to script addresses, so it has to live as long as the test.
    PcodeBuilder b_;
    Label arrays_[3];
    CqTsk* task_ = nullptr;
};

TEST_F(MjCallTest, CreateAndDeleteKeepBothPointers) {
    EXPECT_EQ(Call({1007}), -12345);  // no match: the result slot stays
    Call({1000, 1});
    ASSERT_NE(qgapp.pMjMatch, nullptr);
    EXPECT_EQ(g_pMjMatch, qgapp.pMjMatch);
    EXPECT_EQ(Call({1502}), int32_t(MJ_MODE_NETWORK | MJ_MODE_HOST));
    // A second 1000 without a 1001 in between takes the new mode in full: the host bit of the
    // first call is gone.
    Call({1000, 2});
    EXPECT_EQ(Call({1502}), int32_t(MJ_MODE_NETWORK));
    Call({1001});
    EXPECT_EQ(qgapp.pMjMatch, nullptr);
    EXPECT_EQ(g_pMjMatch, nullptr);
    // With the match deleted these commands leave the preset result alone, and so do the numbers
    // 999 and 2000.
    for (int32_t cmd : {1008, 1013, 1022, 1027, 1038, 1500, 1502, 999, 2000})
        EXPECT_EQ(Call({cmd, 0}), -12345) << cmd;
}

// One pair of commands that read and load the same block, with the block's size in words.
struct RoundTrip {
    int32_t get, set, words;
    bool seat;  // a1 is a seat, a2 the array
};

// Every block a script loads comes back as it was written.
TEST_F(MjCallTest, BlocksRoundTrip) {
    NewMatch();
    const RoundTrip trips[] = {
        {1025, 1026, 136, false}, {1028, 1029, 64, true}, {1030, 1031, 32, true}, {1032, 1033, 10, false},
        {1034, 1035, 2, false},   {1010, 1011, 4, false}, {1512, 1513, 4, false},
    };
    for (const RoundTrip& t : trips)
        for (int seat : {0, 2}) {
            // A block without a seat argument is tested once, in the pass for seat 0.
            if (!t.seat && seat) continue;
            std::vector<int32_t> w(size_t(t.words));
            // Gives each word its own value and flips the sign bit of every third one. For 1025,
            // word 1 is 1025 * 7919 + 104729 = 8221704, and word 0 is 8116975 with the top bit
            // set, a negative number. Seat 2 gets other values than seat 0, so mixed-up seats
            // show.
            for (int i = 0; i < t.words; ++i) w[size_t(i)] = (t.get * 7919 + i * 104729 + seat) ^ (i % 3 ? 0 : INT_MIN);
            Fill(0, w);
            if (t.seat) Call({t.set, seat, Addr(0)});
            else Call({t.set, Addr(0)});
            // Reads into the second array, so a command that writes nothing cannot pass on the
            // words just loaded.
            if (t.seat) Call({t.get, seat, Addr(1)});
            else Call({t.get, Addr(1)});
            EXPECT_EQ(Get(1, t.words), w) << t.get;
        }

    // Rules: words 14 to 16 keep their low bytes, sign-extended.
    std::vector<int32_t> rules = {4, 2, 30000, 25000, 25000, 20000, 3000, 14, -1, 7, 8, 9, 0x1f, 0xf, 0x1ff, 0x80, 3, 0x7ff};
    Fill(0, rules);
    Call({1002, Addr(0)});
    Call({1046, Addr(1)});
    std::vector<int32_t> back = rules;
    // 0x1ff keeps 0xff, which is -1; 0x80 becomes -128; 3 stays.
    back[14] = -1, back[15] = -128, back[16] = 3;
    EXPECT_EQ(Get(1, 18), back);
    MjRules* r = qgapp.pMjMatch->GetRules(nullptr);
    EXPECT_EQ(r->unused[0] | r->unused[1] | r->unused[2] | r->unused[3], 0u);
    // The same three bytes sit packed in one field, word 14 lowest: 0xff, 0x80, 0x03.
    EXPECT_EQ(r->redFives, 0x0380ffu);

    // Dealers are masked to 0..3; script bytes come back sign-extended.
    Fill(0, {5, 6, -1});
    Call({1037, Addr(0)});
    Call({1036, Addr(1)});
    // 5 & 3 = 1, 6 & 3 = 2 and -1 & 3 = 3. The third word is the one 1038 and 1039 read and set
    // alone.
    EXPECT_EQ(Get(1, 3), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Call({1038}), 3);
    Call({1039, 6});
    EXPECT_EQ(Call({1038}), 2);
    Fill(0, {0x1ff, 0x7f, 0x80, -2});
    Call({1515, Addr(0)});
    Call({1514, Addr(1)});
    // The low bytes are 0xff, 0x7f, 0x80 and 0xfe.
    EXPECT_EQ(Get(1, 4), (std::vector<int32_t>{-1, 127, -128, -2}));

    // Sixteen script words: counts clamp to the sixteen.
    std::vector<int32_t> sixteen(17);
    for (int i = 0; i < 17; ++i) sixteen[size_t(i)] = 100 + i;
    Fill(0, sixteen);
    Fill(1, std::vector<int32_t>(17, -7));
    // The source has a seventeenth word, 116, and the target a -7 in that place; the -7 must
    // survive a count of 1000.
    Call({1517, Addr(0), 99});
    Call({1516, Addr(1), 1000});
    std::vector<int32_t> want(sixteen.begin(), sixteen.begin() + 16);
    want.push_back(-7);
    EXPECT_EQ(Get(1, 17), want);
    // A negative count copies nothing: the third array still holds its initial 0, where a copy
    // would have put 100.
    Call({1516, Addr(2), -5});
    EXPECT_EQ(Get(2, 1)[0], 0);
}

TEST_F(MjCallTest, WordsRoundTrip) {
    NewMatch();
    Call({1009, 0x6});
    EXPECT_EQ(Call({1008}), 0x6);
    Call({1501, -9});
    EXPECT_EQ(Call({1500}), -9);
    Call({1503, 0x1});
    EXPECT_EQ(Call({1502}), 0x1);
    Call({1003, 0x10080});
    EXPECT_EQ(qgapp.pMjMatch->Context()->pauseMask, 0x10080u);
    Call({1024, 3, 11});
    EXPECT_EQ(qgapp.pMjMatch->PlayerAtSeat(3)->GetParam(), 11);
    Call({1021, 2, 0x135});
    Call({1021, 1, -1});  // keeps the tile, takes the seat
    Fill(1, {7, 7});
    Call({1020, 0, Addr(1)});
    // Seat 1 comes from the second call and tile 0x135 from the first.
    EXPECT_EQ(Get(1, 2), (std::vector<int32_t>{1, 0x135}));
    // Filled with 7 so that the sixteen zeros are known to be written, not left over.
    Fill(1, std::vector<int32_t>(17, 7));
    Call({1015, 0, Addr(1)});
    std::vector<int32_t> none(16, 0);
    none.push_back(7);
    EXPECT_EQ(Get(1, 17), none);  // no candidates yet, and only 16 words written
    EXPECT_EQ(Call({1027}), 0);
}

TEST_F(MjCallTest, PlayerCommands) {
    NewMatch(2);
    // Two players sit at seats 0 and 2. 1013 answers 1 for the empty seats 1 and 3 and for the
    // out-of-range 7, and 0 for seat 2.
    EXPECT_EQ(Call({1013, 1}), 1);
    EXPECT_EQ(Call({1013, 3}), 1);
    EXPECT_EQ(Call({1013, 2}), 0);
    EXPECT_EQ(Call({1013, 7}), 1);

    std::vector<int32_t> s(38, 0);
    s[0] = 1;
    // Word i lands in settings byte i + 3 with its low byte only: word 1 (0x101) gives 1 in byte
    // 4, word 37 (0x125) gives 37 in byte 40. Word 0 makes the player a computer.
    for (int i = 1; i <= 37; ++i) s[size_t(i)] = 0x100 + i;
    Fill(0, s);
    Call({1004, 1, Addr(0)});
    EXPECT_EQ(Call({1014, 2}), 1);
    MjPlayerSettings got;
    qgapp.pMjMatch->Player(1)->GetSettings(&got);
    EXPECT_EQ(MjSettingsByte(got, 4), 1);
    EXPECT_EQ(MjSettingsByte(got, 40), 37);
    EXPECT_EQ(got.param[37] | got.param[38] | got.param[39], 0);
    // 1044 answers with the seat of the human player and 1045 with the player number. They differ
    // once player 1, at seat 2, is the human.
    EXPECT_EQ(Call({1044}), 0);
    EXPECT_EQ(Call({1045}), 0);
    Call({1004, 0, Addr(0)});
    EXPECT_EQ(Call({1044}), -1);  // every seat a computer
    EXPECT_EQ(Call({1045}), -1);
    Call({1004, 1, 0});  // address 0: a cleared block, a human seat
    EXPECT_EQ(Call({1014, 2}), 0);
    EXPECT_EQ(Call({1044}), 2);
    EXPECT_EQ(Call({1045}), 1);

    // Seat commands on an empty or invalid seat do nothing and leave the result.
    for (int32_t seat : {1, 3, -1, 4, INT_MAX}) {
        EXPECT_EQ(Call({1022, seat}), -12345);
        EXPECT_EQ(Call({1042, seat}), -12345);
        // Unlike the two above, 1014 does write a result here, the same 0 it gives for a human
        // player.
        EXPECT_EQ(Call({1014, seat}), 0);
        Call({1023, seat, 5});
        Fill(1, std::vector<int32_t>(40, 9));
        Call({1019, seat, Addr(1)});
        EXPECT_EQ(Get(1, 1)[0], 9);
    }
    Call({1023, 2, 0x20});
    EXPECT_EQ(Call({1022, 2}), 0x20);
    Call({1043, 0, -77});
    EXPECT_EQ(Call({1042, 0}), -77);

    // 1019 copies the first 16 of the record's yaku pairs and the tail words.
    MjWinRecord rec;
    std::memset(&rec, 0, sizeof rec);
    // Pair i holds i + 1 and 10 * (i + 1), so the last pair copied, number 15, ends in 160 at word
    // 31.
    for (int i = 0; i < MJ_MAX_YAKU; ++i) rec.yaku[i][0] = i + 1, rec.yaku[i][1] = 10 * (i + 1);
    rec.yakuCount = 20, rec.fu = 40, rec.payA = 7700, rec.payB = 0, rec.result = 2, rec.liable = -1;
    qgapp.pMjMatch->PlayerAtSeat(2)->SetWinRecord(&rec);
    Fill(1, std::vector<int32_t>(40, 9));
    Call({1019, 2, Addr(1)});
    std::vector<int32_t> w = Get(1, 39);
    EXPECT_EQ(w[0], 1);
    EXPECT_EQ(w[31], 160);
    // The tail is yakuCount, fu, result, payA, payB and liable; word 38 stays 9. The count goes
    // out as 20 although 16 pairs were copied, so a script must not use it unchecked to walk the
    // pairs.
    EXPECT_EQ(std::vector<int32_t>(w.begin() + 32, w.end()), (std::vector<int32_t>{20, 40, 2, 7700, 0, -1, 9}));
}

TEST_F(MjCallTest, HostileAddressesAndPatternArrays) {
    NewMatch();
    Fill(0, std::vector<int32_t>(kRoom, 0x33));
    const int32_t image = task_->ImageSize();
    // image - 8 starts inside the image but leaves room for two words, so the whole range has to
    // be checked and not just the start.
    for (int32_t bad : {SCRIPT_KEEP, -4, image - 8, image + 400, INT_MIN}) {
        Call({1025, bad});
        Call({1026, bad});
        Call({1031, 0, bad});
        Call({1002, bad});
        Call({1516, bad, 16});
        Call({1041, bad, Addr(1)});
        Call({1041, Addr(0), bad});
    }
    EXPECT_EQ(qgapp.pMjMatch->Game()->Table()->GetWall(nullptr)[0], 0u);  // nothing was loaded

    // Pattern hands: exactly 14 words go out.
    for (int32_t id : {0, 1, 35, 36, 72, 96, 107, 1234567}) {
        // The zeros also replace the 0x33 words left there by the first fill.
        Fill(0, {id, 0, 0, 0});
        Fill(1, std::vector<int32_t>(16, -1));
        Call({1041, Addr(0), Addr(1)});
        std::vector<int32_t> out = Get(1, 15);
        EXPECT_EQ(out[14], -1) << id;
        int tiles = 0;
        for (int i = 0; i < 14; ++i) tiles += out[size_t(i)] != 0;
        EXPECT_LE(tiles, 14);
    }
    Fill(0, {1, 0, 9});
    Fill(1, std::vector<int32_t>(16, -1));
    Call({1040, Addr(0), Addr(1)});
    EXPECT_EQ(Get(1, 15)[14], -1);
    EXPECT_EQ(Get(1, 1)[0], 1);  // thirteen orphans start with 1 of suit 0
}

// A network sender that counts what the commands send.
struct CountingNet : MjNet {
    bool HasClient() override { return true; }
    // The id the test enters for player 2, which makes that player the local one.
    uint32_t OwnId() override { return 0xabc; }
    void HostSendEnd() override { ++ends; }
    void HostSendChanges() override { ++changes; }
    void SendPlayersDone() override { ++done; }
    void SendWall(int32_t) override { ++walls; }
    // 0 means never called, so a call with false still shows, as 2.
    void SendReady(bool on) override { ready = on ? 1 : 2; }
    int ends = 0, changes = 0, done = 0, walls = 0, ready = 0;
};

TEST_F(MjCallTest, NetworkCommandsGoThroughTheSender) {
    Call({1000, 2});
    MjRules r = UsualRules();
    qgapp.pMjMatch->SetRules(&r);
    // No counting sender is set yet; these two calls just have to return PCODE_GO and must not
    // show in the counts below.
    Call({1602});
    Call({1700, 5});
    CountingNet net;
    MjNetSet(&net);
    Call({1602});
    Call({1700, 5});
    EXPECT_EQ(net.walls, 1);
    // The argument 5 reaches the sender as true.
    EXPECT_EQ(net.ready, 1);
    qgapp.pMjMatch->Context()->netPlayerIds[2] = 0xabc;
    // Entry s is the player at seat s. The loop below writes the inverse into playerToSeat, and
    // the two tables must agree: player 2 sits at seat 1, hence 1044 gives 1 and 1045 gives 2.
    const int32_t seating[4] = {1, 2, 3, 0};
    qgapp.pMjMatch->SetSeating(nullptr);
    std::memcpy(qgapp.pMjMatch->Context()->seatToPlayer, "\x01\x02\x03\x00", 4);
    for (int s = 0; s < 4; ++s) qgapp.pMjMatch->Context()->playerToSeat[seating[s]] = int8_t(s);
    EXPECT_EQ(Call({1044}), 1);
    EXPECT_EQ(Call({1045}), 2);
    Call({1012});
    EXPECT_EQ(net.done, 1);
    // In network mode 1012 reports to the sender and then marks the match as waiting.
    EXPECT_TRUE(qgapp.pMjMatch->Context()->mode & MJ_MODE_WAITING);
    Call({1006});
    EXPECT_EQ(Call({1007}), 1);
    EXPECT_EQ(net.ends, 1);
    EXPECT_EQ(net.changes, 1);
    // The sender is a local object, and the fixture still deletes the match after it is gone.
    MjNetSet(nullptr);
}

// Tear-down closes the network client while the match still exists, then deletes the match.
TEST_F(MjCallTest, CommandZeroRunsTheNameEntryDialog) {
    qgapp.hInst = resources::StandardEdition();
    UINT shown = 0;
    // The responder runs while command 0 is still inside the dialog, so the click is what lets the
    // call return.
    host::test::SetDialogResponder([&](HWND dialog, UINT id) {
        shown = id;
        host::test::Click(dialog, IDOK);
    });
    EXPECT_EQ(Call({0}), IDOK);
    EXPECT_EQ(shown, 144u);
    host::test::SetDialogResponder(nullptr);  // unanswered: the dialog is cancelled
    EXPECT_EQ(Call({0}), IDCANCEL);
    // Responders and hInst are global and would carry over into later tests.
    host::test::ClearUiResponders();
    qgapp.hInst = nullptr;
}

TEST_F(MjCallTest, TearDownHookClosesTheClientFirst) {
    struct ClosingNet : MjNet {
        // Notes whether the match is still there when the client is closed; the hook must not
        // delete it earlier.
        void Close() override { matchAtClose = qgapp.pMjMatch != nullptr; }
        bool matchAtClose = false;
    } net;
    InstallMahjong();
    ASSERT_TRUE(Engine().deleteMatch);
    EXPECT_EQ(SyscallGet(255), &Cvm_ff);
    Call({1000, 0});
    MjNetSet(&net);
    Engine().deleteMatch();
    MjNetSet(nullptr);
    EXPECT_TRUE(net.matchAtClose);
    EXPECT_EQ(qgapp.pMjMatch, nullptr);
    EXPECT_EQ(g_pMjMatch, nullptr);
    // The hook belongs to the shared engine, so it is taken out again.
    Engine().deleteMatch = nullptr;
}

// A start program makes a match of four computer players, steps it to the end of the game
// and leaves the final scores in works 0 to 9.
TEST_F(VmTest, WholeGameFromAStartProgram) {
    MjSyscallInstall();
    PcodeBuilder b;
    std::vector<int32_t> rules = {4, 1, 25000, 25000, 25000, 25000, 3000, 14, -1, -1, -1, -1, 0xf, 0, 0, 0, 0,
                                  int32_t(MJ_RULE_OPEN_TANYAO | MJ_RULE_ONE_SIDED_OK | MJ_RULE_URA_DORA)};
    std::vector<int32_t> cpu(38, 0);
    cpu[0] = 1;
    // The block has the layout of command 1004, where settings byte n is word n - 3.
    for (int byte = 4; byte <= 12; ++byte) cpu[size_t(byte - 3)] = 90;
    const int forms[6] = {40, 5, 10, 30, 15, 0}, elements[6] = {40, 25, 10, 15, 10, 0};
    // Each of the two lists adds up to 100.
    for (int i = 0; i < 6; ++i) cpu[size_t(18 - 3 + i)] = forms[i], cpu[size_t(26 - 3 + i)] = elements[i];
    cpu[17 - 3] = 50, cpu[25 - 3] = 50, cpu[33 - 3] = 30, cpu[34 - 3] = 4, cpu[35 - 3] = 6;
    Label rulesAt = b.Words(rules), cpuAt = b.Words(cpu);
    b.BeginMain(12);
    b.Sys(255, {1000, 0});
    // Sys leaves a result on the stack, so an unwanted one is dropped. In the loop below Jpc uses
    // up the result of 1007.
    b.Drop();
    b.Sys(255, {1002, rulesAt});
    b.Drop();
    for (int n = 0; n < 4; ++n) {
        b.Sys(255, {1004, n, cpuAt});
        b.Drop();
    }
    b.Sys(255, {1006});
    b.Drop();
    // Runs until 1007 answers 0: 1012 reports the players done, then syscall 23 gives up the frame
    // so the match can take its next step.
    Label loop = b.Here(), done = b.NewLabel();
    b.Sys(255, {1007});
    b.Jpc(0, done);
    b.Sys(255, {1012});
    b.Drop();
    b.Sys(23);  // one step a frame
    b.Drop();
    b.Jmp(loop);
    b.Bind(done);
    // The scores must be fetched before 1001 deletes the match, and moved from locals to works
    // because the locals end with the task.
    b.Sys(255, {1032, PcodeBuilder::FrameAddress(PcodeBuilder::Local(0))});
    b.Drop();
    for (int i = 0; i < 10; ++i) {
        b.Lod(PcodeBuilder::Local(i));
        b.StoWork(i);
    }
    b.Sys(255, {1001});
    b.Drop();
    b.EndMain();
    // A fixed seed makes the same game run each time.
    crt::srand(2026);
    ASSERT_TRUE(Start(1, b));
    int frames = 0;
    // The limit turns a game that hangs into a failed test.
    while (Task(1) && frames < 200000) {
        Frames(1);
        ++frames;
    }
    ASSERT_FALSE(Task(1)) << "the game did not end";
    int64_t total = 0;
    for (int i = 0; i < 10; ++i) total += CqTsk::WorkGet(i);
    // Four times 25000: points move between seats and pools but none appear or vanish.
    EXPECT_EQ(total, 100000);
    EXPECT_EQ(qgapp.pMjMatch, nullptr);
    EXPECT_GT(frames, 100);
}

}  // namespace
}  // namespace pavo::test
