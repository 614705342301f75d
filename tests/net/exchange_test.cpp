// The mahjong state messages: each block leaves one client's match, passes the stand-in
// server and lands in the match of a second client.
#include <cstring>

#include "mahjong/CqMjMatch.h"
#include "mahjong/mjcall.h"
#include "net_fixture.h"

namespace nettest {
namespace {

using test::Word;

// Sends pieces of one client's match state as messages, hands them to a second client and compares
// the match before and after. Both clients share the one match in qgapp.pMjMatch, so a test first
// captures the bytes, then puts a fresh match in place, and only then delivers them. The server
// doesn't relay, so Capture takes a message from it and ToB passes it on when the test is ready.
// Snapshot turns the match into a list of words, which shows missing writes as well as stray ones.
test::DpServer* g_server = nullptr;


// Everything a message can write, in one list of words.
std::vector<uint32_t> Snapshot(CqMjMatch* m) {
    std::vector<uint32_t> w;
    // Signed and narrow values are all widened to uint32_t, so -1 becomes 0xffffffff and one
    // vector can hold every kind of field.
    auto add = [&](const auto* p, int n) {
        for (int i = 0; i < n; ++i) w.push_back(uint32_t(p[i]));
    };
    MjContext* c = m->Context();
    uint32_t rules[MJ_RULES_WORDS];
    MjRulesToWords(c->rules, rules);
    add(rules, MJ_RULES_WORDS);
    w.push_back(c->pauseMask);
    add(c->playerToSeat, 4);
    add(c->seatToPlayer, 4);
    for (int s = 0; s < 4; ++s) {
        // Player pointers differ from match to match, so the seat is recorded as a player index.
        // It stays -1 for an empty seat or a pointer to none of this match's players.
        int n = -1;
        for (int p = 0; p < 4; ++p)
            if (c->playersBySeat[s] && c->playersBySeat[s] == m->Player(p)) n = p;
        w.push_back(uint32_t(n));
    }
    w.push_back(c->sessionWord);
    add(c->netPlayerIds, 4);
    add(c->scriptWords, 4);
    add(c->scriptBytes, 4);
    add(c->scriptWords16, 16);
    w.push_back(c->mode);
    CqMjTable* t = m->Game()->Table();
    add(t->GetWall(nullptr), MJ_TILES);
    w.push_back(uint32_t(t->GetBreak()));
    w.push_back(uint32_t(t->GetDrawPos()));
    for (int s = 0; s < 4; ++s) add(t->GetDiscards(s, nullptr), MJ_DISCARD_ROW);
    for (int s = 0; s < 4; ++s) add(t->GetHand(s, nullptr), MJ_HAND_WORDS);
    int32_t score[MJ_SCORE_WORDS];
    m->Game()->Score()->GetScoreBlock(score);
    add(score, MJ_SCORE_WORDS);
    add(m->Game()->Dice()->Get(nullptr), 2);
    CqMjRound* r = m->Game()->Round();
    int32_t round[4] = {r->GetWindRound(), r->GetFirstDealer(), r->GetDealer(), r->GetTurn()};
    add(round, 4);
    for (int n = 0; n < 4; ++n) {
        uint32_t block[MJ_PLAYER_BLOCK_WORDS];
        m->Player(n)->GetPlayerBlock(block);
        add(block, MJ_PLAYER_BLOCK_WORDS);
    }
    w.push_back(m->GetRunFlags());
    add(m->GetState(nullptr), MJ_STATE_WORDS);
    return w;
}

// Client A is the application's own, reached through qgapp.pDpc; client B is held in b_. The match
// is created last, once both are connected and know their ids.
class ExchangeTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        auto options = ServerOptions();
        // With relaying off, A's messages stop at the server, so B can't change the shared match
        // before a test calls ToB.
        options.relay = false;
        server_ = std::make_unique<test::DpServer>(options);
        ASSERT_TRUE(server_->Ok());
        g_server = server_.get();
        // The answer to the connect dialog has to be ready before ClientConnect opens it.
        AnswerConnect(g_server, "alice");
        ASSERT_TRUE(ClientConnect());
        // The own id comes in a message after the connect, and until then it reads 0. The tests
        // compare sender words with it, so it must be known first.
        ASSERT_TRUE(Eventually([] { return qgapp.pDpc && qgapp.pDpc->GetOwnId() != 0; }));
        b_ = NewClient(true);
        ASSERT_TRUE(b_->Initialize());
        ASSERT_TRUE(SearchAndConnect(b_.get(), *server_, "bob"));
        ASSERT_TRUE(server_->WaitClients(2));
        ASSERT_TRUE(Recorder::Get().WaitReceived(b_.get(), NETMSG_YOUR_ID));
        a_ = qgapp.pDpc->GetOwnId();
        bId_ = b_->GetOwnId();
        ASSERT_NE(a_, bId_);
        MjMatchCreate(2);
        ASSERT_NE(qgapp.pMjMatch, nullptr);
    }
    void TearDown() override {
        // B's incoming messages write into the match, so B goes before the match is deleted.
        b_.reset();
        MjMatchDelete();
        NetTest::TearDown();
        g_server = nullptr;
    }
    CqMjMatch* M() { return qgapp.pMjMatch; }

    // What the server got from A when send ran.
    std::vector<uint8_t> Capture(uint32_t id, void (*send)()) {
        // Clears earlier traffic, so an older message with the same id can't be taken for the new
        // one.
        server_->ClearMessages();
        send();
        // Stays empty if nothing suitable arrives in time; the callers' size checks then fail.
        std::vector<uint8_t> out;
        // Matches the word at byte 4. An id of 0 accepts the first message that isn't empty, for
        // messages that carry no id there.
        server_->WaitMessages([&](const std::vector<test::DpServer::Received>& r) {
            for (auto& m : r)
                if (Word(m.bytes, 4) == id || (id == 0 && !m.bytes.empty())) {
                    out = m.bytes;
                    return true;
                }
            return false;
        });
        return out;
    }
    // Hands a message to B and waits until B has handled it.
    void ToB(const std::vector<uint8_t>& m) {
        // The recorder files messages under the word at byte 4, not the one at byte 0. A message
        // too short to have it counts as 0.
        const uint32_t id = m.size() >= 8 ? Word(m, 4) : 0;
        // The recorder's counts only grow, so the count is taken before sending and the wait is
        // for one more. This lets a test deliver the same message twice.
        const size_t before = Recorder::Get().CountReceived(b_.get(), id);
        ASSERT_TRUE(server_->SendTo(bId_, m));
        ASSERT_TRUE(Recorder::Get().WaitReceived(b_.get(), id, before + 1));
    }

    std::unique_ptr<test::DpServer> server_;
    std::unique_ptr<CqDpc> b_;
    uint32_t a_ = 0, bId_ = 0;
};

// One kind of message: fill gives the match recognisable values and send transmits them. Both are
// plain function pointers, so the lambdas in the table can't capture anything.
struct BlockCase {
    // Also used as the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    uint32_t id;
    void (*fill)(CqMjMatch*);
    void (*send)();
};

const BlockCase kBlocks[] = {
    {"setup", NETMSG_SETUP,
     [](CqMjMatch* m) {
         MjRules r;
         uint32_t w[MJ_RULES_WORDS];
         // The words run 1, 4, 7 and so on, so swapped or shifted fields show up in the
         // comparison.
         for (int i = 0; i < MJ_RULES_WORDS; ++i) w[i] = uint32_t(i * 3 + 1);
         MjRulesFromWords(w, &r);
         m->SetRules(&r);
         m->Context()->sessionWord = 0x55;
     },
     [] { NetSendSetup(true); }},
    {"script_words", NETMSG_SCRIPT_WORDS,
     [](CqMjMatch* m) {
         for (int i = 0; i < 4; ++i) m->Context()->scriptWords[i] = 11 * (i + 1);
     },
     [] { NetSend1004(true); }},
    {"session_state", NETMSG_SESSION_STATE,
     [](CqMjMatch* m) {
         MjContext* c = m->Context();
         c->sessionWord = 0x1234;
         // The script words are 0, -1, -2 and -3, which checks that negative values survive the
         // trip.
         for (int i = 0; i < 4; ++i) c->netPlayerIds[i] = 0x1001 + uint32_t(i), c->scriptWords[i] = -i;
     },
     NetSendSessionState},
    {"rules_and_seats", NETMSG_RULES,
     [](CqMjMatch* m) {
         MjRules r;
         uint32_t w[MJ_RULES_WORDS];
         for (int i = 0; i < MJ_RULES_WORDS; ++i) w[i] = uint32_t(0x100 + i);
         MjRulesFromWords(w, &r);
         m->SetRules(&r);
         m->SetPauseMask(0x10091);
         // Each player appears once. The order swaps 0 with 1 and 2 with 3, so it can't be
         // mistaken for the plain order 0 to 3.
         const int32_t seats[4] = {1, 0, 3, 2};
         m->SetSeating(seats);
     },
     NetSendRules},
    {"wall", NETMSG_WALL,
     [](CqMjMatch* m) {
         MjTile wall[MJ_TILES];
         // A high bit is set beside the tile number, so a transfer that kept just the low bytes
         // would be noticed.
         for (int i = 0; i < MJ_TILES; ++i) wall[i] = MjTile(i + 1) | 0x1000000;
         m->Game()->Table()->SetWall(wall);
         m->Game()->Table()->SetBreak(37);
         m->Game()->Table()->SetDrawPos(50);
     },
     NetSendWall},
    {"discards", NETMSG_DISCARDS,
     [](CqMjMatch* m) {
         for (int s = 0; s < 4; ++s) {
             MjTile row[MJ_DISCARD_ROW] = {};
             // The rows hold 10, 11, 12 and 13 tiles, and the rest stays 0. Seat 1 starts at 17,
             // past seat 0's last value of 10, so no tile occurs in two rows.
             for (int i = 0; i < 10 + s; ++i) row[i] = MjTile(s * 16 + i + 1);
             m->Game()->Table()->SetDiscards(s, row);
         }
     },
     NetSendDiscards},
    {"hands", NETMSG_HANDS,
     [](CqMjMatch* m) {
         for (int s = 0; s < 4; ++s) {
             MjTile hand[MJ_HAND_WORDS] = {};
             for (int i = 0; i < 13; ++i) hand[i] = MjTile(s * 16 + i + 1);
             // A word beyond the thirteen tiles is set too, to show that the message carries more
             // of the hand than its leading tiles.
             hand[16] = 0x104;
             m->Game()->Table()->SetHand(s, hand);
         }
     },
     NetSendHands},
    {"score", NETMSG_SCORE,
     [](CqMjMatch* m) {
         CqMjScore* sc = m->Game()->Score();
         sc->SetHonba(3);
         sc->SetRiichiPool(2);
         for (int s = 0; s < 4; ++s) sc->SetPoints(s, 20000 + 1000 * s), sc->SetDeposit(s, s & 1);
     },
     NetSendScore},
    {"dice", NETMSG_DICE,
     [](CqMjMatch* m) {
         // Get returns the dice's own storage, so these assignments change the match directly.
         m->Game()->Dice()->Get(nullptr)[0] = 4;
         m->Game()->Dice()->Get(nullptr)[1] = 5;
     },
     NetSendDice},
    {"round", NETMSG_ROUND,
     [](CqMjMatch* m) {
         CqMjRound* r = m->Game()->Round();
         // All four values lie in 0 to 3, where the reduction tested in
         // RoundWordsAreReducedToSeats leaves them unchanged.
         r->SetWindRound(1);
         r->SetFirstDealer(2);
         r->SetDealer(3);
         r->SetTurn(1);
     },
     NetSendRound},
    {"players", NETMSG_PLAYERS,
     [](CqMjMatch* m) {
         for (int n = 0; n < 4; ++n) {
             uint32_t block[MJ_PLAYER_BLOCK_WORDS];
             for (int i = 0; i < MJ_PLAYER_BLOCK_WORDS; ++i) block[i] = uint32_t(n * 1000 + i);
             m->Player(n)->SetPlayerBlock(block);
         }
     },
     NetSendPlayers},
    {"phase", NETMSG_PHASE,
     [](CqMjMatch* m) {
         m->SetRunFlags(0x3);
         const int32_t state[4] = {2, 5, 4, 1};
         m->SetState(state);
     },
     NetSendPhase},
};

// GoogleTest finds this through the argument's type and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockTest : public ExchangeTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockTest, ReachesTheSecondClientsMatch) {
    const BlockCase& c = GetParam();
    c.fill(M());
    const std::vector<uint32_t> sent = Snapshot(M());
    std::vector<uint8_t> m = Capture(c.id, c.send);
    // The 16-byte header holds the id at byte 0, the id again at byte 4, where Capture looked for
    // it, the sender at byte 8 and 0 at byte 12.
    ASSERT_EQ(m.size(), NetMsgSize(c.id));
    EXPECT_EQ(Word(m, 0), c.id);
    EXPECT_EQ(Word(m, 8), a_);
    EXPECT_EQ(Word(m, 12), 0u);

    MjMatchCreate(2);  // a fresh match takes the place of the second client's
    const std::vector<uint32_t> fresh = Snapshot(M());
    // If the filled match looked like a fresh one, the final comparison would pass even when the
    // message did nothing.
    ASSERT_NE(fresh, sent);
    ToB(m);
    // The whole match is compared, so a message that also wrote outside its own block would fail
    // here.
    EXPECT_EQ(Snapshot(M()), sent);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BlockTest, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExchangeTest, SetupAndScriptWordMessagesCarryTheFlagAndOnlyTheirWords) {
    std::vector<uint8_t> setup = Capture(NETMSG_SETUP, [] { NetSendSetup(true); });
    EXPECT_EQ(Word(setup, 16), 1u);
    std::vector<uint8_t> words = Capture(NETMSG_SCRIPT_WORDS, [] { NetSend1004(false); });
    EXPECT_EQ(Word(words, 16), 0u);

    for (int i = 0; i < 16; ++i) M()->Context()->scriptWords16[i] = 100 + i;
    std::vector<uint8_t> one = Capture(NETMSG_SCRIPT_WORD16, [] { NetSend1006(true); });
    // 84 bytes are the 16-byte header, the flag word and sixteen words of 4 bytes: 16 + 4 + 64.
    ASSERT_EQ(one.size(), 84u);
    EXPECT_EQ(Word(one, 16), 1u);
    EXPECT_EQ(Word(one, 20), 100u);
    // The match holds 101 to 115 in the other fifteen words, but the message sends zeros for them.
    for (size_t at = 24; at < 84; ++at) EXPECT_EQ(one[at], 0) << at;
    MjMatchCreate(2);
    ToB(one);
    EXPECT_EQ(M()->Context()->scriptWords16[0], 100);
    EXPECT_EQ(M()->Context()->scriptWords16[1], 0);
}

TEST_F(ExchangeTest, ReadyMarksTheSessionWord) {
    std::vector<uint8_t> m = Capture(NETMSG_READY, NetSendReady);
    ASSERT_EQ(m.size(), 16u);
    EXPECT_EQ(Word(m, 0), NETMSG_READY);
    EXPECT_EQ(Word(m, 8), a_);
    M()->Context()->sessionWord = 0x10;
    ToB(m);
    // The message adds bit 0x2 and keeps the bits already set: 0x10 becomes 0x12.
    EXPECT_EQ(M()->Context()->sessionWord, 0x12u);
}

TEST_F(ExchangeTest, Message1005ComesFromNobody) {
    // This message has 0 at byte 4, so Capture is told to take whatever arrives.
    std::vector<uint8_t> m = Capture(0, NetSend1005);
    ASSERT_EQ(m.size(), 16u);
    EXPECT_EQ(Word(m, 0), 1005u);
    EXPECT_EQ(Word(m, 4), 0u);
    EXPECT_EQ(Word(m, 8), 0u);
    EXPECT_EQ(Word(m, 12), 0u);
}

TEST_F(ExchangeTest, EndMessageClearsWaiting) {
    M()->Context()->mode |= MJ_MODE_WAITING;
    ToB(test::NetMessage(0, NETMSG_END, 0, 0));
    // Comparing the whole word shows that the waiting bit went away and the network bit stayed.
    EXPECT_EQ(M()->Context()->mode, MJ_MODE_NETWORK);
}

TEST_F(ExchangeTest, OwnStateComingBackIsNotAppliedButOwnRulesAre) {
    // The sender word holds B's own id, so to B this is its own state coming back. The second
    // delivery changes nothing but the sender, which makes that word the reason for the different
    // outcome.
    std::vector<uint8_t> wall = test::NetMessage(NETMSG_WALL, NETMSG_WALL, bId_, 0, 568);
    test::PutWord(wall, 16, 0x21);
    // Byte 560 holds the break position. 140 is stored as 4, since positions wrap after the 136
    // tiles of the wall.
    test::PutWord(wall, 560, 140);  // the table's setters reduce it
    const std::vector<uint32_t> before = Snapshot(M());
    ToB(wall);
    EXPECT_EQ(Snapshot(M()), before);

    test::PutWord(wall, 8, a_);
    ToB(wall);
    EXPECT_EQ(M()->Game()->Table()->GetWall(nullptr)[0], 0x21u);
    EXPECT_EQ(M()->Game()->Table()->GetBreak(), 4);

    std::vector<uint8_t> rules = test::NetMessage(NETMSG_RULES, NETMSG_RULES, bId_, 0, 108);
    test::PutWord(rules, 96, 0x80);
    // One byte for each seat, the lowest byte for seat 0: 0x03 puts player 3 there, and the top
    // byte 0x00 puts player 0 at seat 3.
    test::PutWord(rules, 104, 0x00010203);  // seats 0..3 hold players 3, 2, 1, 0
    ToB(rules);
    EXPECT_EQ(M()->Context()->pauseMask, 0x80u);
    EXPECT_EQ(M()->PlayerAtSeat(0), M()->Player(3));
    EXPECT_EQ(M()->PlayerAtSeat(3), M()->Player(0));
}

TEST_F(ExchangeTest, RoundWordsAreReducedToSeats) {
    std::vector<uint8_t> m = test::NetMessage(NETMSG_ROUND, NETMSG_ROUND, a_, 0, 32);
    test::PutWord(m, 16, 6);
    test::PutWord(m, 20, 7);
    test::PutWord(m, 24, 5);
    // The low two bits are kept: 6 gives 2, 7 gives 3, 5 gives 1, and 0xffffffff gives 3. A signed
    // remainder would turn the last one into -1.
    test::PutWord(m, 28, 0xffffffff);
    ToB(m);
    CqMjRound* r = M()->Game()->Round();
    EXPECT_EQ(r->GetWindRound(), 2);
    EXPECT_EQ(r->GetFirstDealer(), 3);
    EXPECT_EQ(r->GetDealer(), 1);
    EXPECT_EQ(r->GetTurn(), 3);
}

TEST_F(ExchangeTest, HeaderOnlyMessagesForTheServerChangeNothing) {
    const std::vector<uint32_t> before = Snapshot(M());
    ToB(test::NetMessage(NETMSG_SIGNAL_OFF, 0, a_, 0x7fffffff));
    ToB(test::NetMessage(NETMSG_SIGNAL_ON, 0, a_, 0x7fffffff));
    ToB(test::NetMessage(1005, 0, 0, 0));
    ToB(test::NetMessage(NETMSG_PLAYERS_DONE, 0, a_, 0x7fffffff));
    // An unknown id with a large body has to be ignored just like the known messages before it.
    ToB(test::NetMessage(9999, 9999, a_, 0, 4096));
    EXPECT_EQ(Snapshot(M()), before);
}

TEST_F(ExchangeTest, MessagesShorterThanTheirBlockAreNotApplied) {
    for (uint32_t id = NETMSG_READY; id <= NETMSG_END; ++id) {
        const size_t size = NetMsgSize(id);
        // Messages that are nothing but a header have no block that could be cut short.
        if (size <= 16) continue;
        std::vector<uint8_t> m = test::NetMessage(id, id, a_, 0, size);
        // Each body word gets a nonzero pattern, so a block applied in part would show in the
        // snapshot.
        for (size_t at = 16; at + 4 <= size; at += 4) test::PutWord(m, at, 0x01010101);
        // One missing byte is the closest a message can come to its full size and still be
        // refused.
        m.resize(size - 1);
        const std::vector<uint32_t> before = Snapshot(M());
        ToB(m);
        EXPECT_EQ(Snapshot(M()), before) << id;
    }
}

TEST_F(ExchangeTest, MessagesWithoutAMatchAreIgnored) {
    MjMatchDelete();
    std::vector<uint8_t> m = test::NetMessage(NETMSG_WALL, NETMSG_WALL, a_, 0, 568);
    // The delivery itself is the main check: B handles the message with no match to write to, and
    // none is created for it.
    ToB(m);
    EXPECT_EQ(qgapp.pMjMatch, nullptr);
}

struct DoneCase {
    // These go into state words 0 and 2; the other two words stay 0.
    int32_t phase, running;
    bool players;
};

void PrintTo(const DoneCase& c, std::ostream* os) { *os << "phase " << c.phase << " step " << c.running; }

class PlayersDoneTest : public ExchangeTest, public ::testing::WithParamInterface<DoneCase> {};

TEST_P(PlayersDoneTest, SendsPlayersOnlyInTheSettlingPlaySteps) {
    const DoneCase& c = GetParam();
    const int32_t state[4] = {c.phase, 0, c.running, 0};
    M()->SetState(state);
    server_->ClearMessages();
    NetSendPlayersDone();
    // Waits for the closing message, recognised by byte 0 because its word at byte 4 is 0. It is
    // sent last on the same connection, so a players message sent before it has arrived by then.
    ASSERT_TRUE(server_->WaitMessages([](const auto& r) {
        for (auto& m : r)
            if (Word(m.bytes, 0) == NETMSG_PLAYERS_DONE) return true;
        return false;
    }));
    auto got = server_->Messages();
    // Counting the messages also catches a players block sent in a step that shouldn't send one.
    ASSERT_EQ(got.size(), c.players ? 2u : 1u);
    if (c.players) {
        EXPECT_EQ(Word(got[0].bytes, 4), NETMSG_PLAYERS);
    }
    const auto& done = got.back().bytes;
    ASSERT_EQ(done.size(), 16u);
    EXPECT_EQ(Word(done, 4), 0u);
    EXPECT_EQ(Word(done, 8), a_);
    EXPECT_EQ(Word(done, 12), 0x7fffffffu);
}

// Phase 2 sends the players in steps 3, 7 and 15 but not in step 4, and step 7 alone isn't enough
// in phase 3. Both the phase and the step decide.
INSTANTIATE_TEST_SUITE_P(Steps, PlayersDoneTest,
                         ::testing::Values(DoneCase{2, 7, true}, DoneCase{2, 3, true}, DoneCase{2, 15, true},
                                           DoneCase{2, 4, false}, DoneCase{3, 7, false}),
                         [](const auto& info) {
                             // Test names can't contain the spaces that PrintTo writes, so the
                             // name is put together separately.
                             return "phase" + std::to_string(info.param.phase) + "step" +
                                    std::to_string(info.param.running);
                         });

}  // namespace
}  // namespace nettest
