// Bytes from the network that do not follow the protocol or the message layouts.
#include <cstdlib>
#include <cstring>

#include "core/base.h"
#include "mahjong/CqMjMatch.h"
#include "mahjong/mjcall.h"
#include "net_fixture.h"
#include "platform/dplay8/wire.h"

namespace nettest {
namespace {

using test::Word;

// Connects one client to a local server, sends it bytes that break the framing, the message
// layouts or the sensible range of values, and checks the state it ends in. Tests of broken frames
// send raw bytes and wait for the session to end. Tests of broken messages go through Deliver and
// expect the session to go on. The client works on its own threads, so the tests wait on the
// Recorder, which the client's after-hook fills, before they look at the result.
class HostileTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        server_ = std::make_unique<test::DpServer>(ServerOptions());
        ASSERT_TRUE(server_->Ok());
        dpc_ = NewClient(true);
        ASSERT_TRUE(dpc_->Initialize());
        ASSERT_TRUE(SearchAndConnect(dpc_.get(), *server_));
        ASSERT_TRUE(server_->WaitClients(1));
        id_ = server_->Clients()[0];
        ASSERT_TRUE(Recorder::Get().WaitReceived(dpc_.get(), NETMSG_PLAYER_JOINED));
    }
    // The client goes before the server and the match. The match is deleted here as well because a
    // failed assertion can leave a test before its own MjMatchDelete.
    void TearDown() override {
        dpc_.reset();
        server_.reset();
        MjMatchDelete();
        NetTest::TearDown();
    }
    // Sends a message and then a marker, and waits for the marker: the message was handled.
    void Deliver(const std::vector<uint8_t>& m) {
        // Markers recorded earlier would satisfy the wait at once, so it starts from the count so
        // far: with 2 seen, it waits for the third.
        const size_t n = Recorder::Get().CountReceived(dpc_.get(), NETMSG_YOUR_ID);
        ASSERT_TRUE(server_->SendTo(id_, m));
        ASSERT_TRUE(server_->SendTo(id_, test::NetMessage(NETMSG_YOUR_ID, NETMSG_YOUR_ID, id_, id_)));
        ASSERT_TRUE(Recorder::Get().WaitReceived(dpc_.get(), NETMSG_YOUR_ID, n + 1));
    }
    // Copies the player under the lock, since the client's threads change the list. "(none)" tells
    // an unknown id apart from a player whose name is empty.
    std::string PlayerName(uint32_t id) {
        CqLock lock(dpc_->PlayerLock());
        CqDpcPlayer copy;
        return dpc_->FindPlayer(id, &copy) ? std::string(copy.szName) : "(none)";
    }

    std::unique_ptr<test::DpServer> server_;
    std::unique_ptr<CqDpc> dpc_;
    uint32_t id_ = 0;
};

// Builds a 12-byte header and a body of 0x41 bytes. The announced length and the real body size
// are separate so that the header can lie: length 64 with body 10 gives 22 bytes in which 54
// promised ones are missing.
std::vector<uint8_t> Frame(uint32_t magic, uint16_t type, uint32_t length, size_t body) {
    Dp8Writer w;
    w.U32(magic);
    w.U16(type);
    w.U16(0);
    w.U32(length);
    std::vector<uint8_t> f = w.Data();
    f.resize(f.size() + body, 0x41);
    return f;
}

struct EndCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// GoogleTest finds this by argument lookup and prints the case name in a failure instead of the
// raw bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SessionEndTest : public HostileTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEndTest, EndsTheSession) {
    ASSERT_TRUE(server_->SendRaw(id_, GetParam().bytes));
    ASSERT_TRUE(Recorder::Get().WaitEvent(dpc_.get(), DPN_MSGID_TERMINATE_SESSION));
    EXPECT_FALSE(dpc_->GetFlags() & DPC_CONNECTED);
}

// In bad_magic and second_reply the length matches the body, so the magic or the type alone must
// end the session. The two oversized cases send 64 bytes and keep the connection open: the client
// has to give up on the announced length without waiting for the rest.
INSTANTIATE_TEST_SUITE_P(
    Frames, SessionEndTest,
    ::testing::Values(EndCase{"bad_magic", Frame(0x12345678, 3, 4, 4)},
                      EndCase{"huge_length", Frame(DP8_MAGIC, 3, 0x7fffffff, 64)},
                      EndCase{"just_over_the_limit", Frame(DP8_MAGIC, 3, DP8_MAX_PAYLOAD + 1, 64)},
                      EndCase{"unknown_type", Frame(DP8_MAGIC, 99, 0, 0)},
                      EndCase{"second_reply", Frame(DP8_MAGIC, 2, 12, 12)},
                      EndCase{"empty_data", Frame(DP8_MAGIC, 3, 0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileTest, FrameCutShortByTheEndOfTheConnectionEndsTheSession) {
    std::vector<uint8_t> f = Frame(DP8_MAGIC, 3, 64, 10);
    ASSERT_TRUE(server_->SendRaw(id_, f));
    server_->Drop(id_);
    ASSERT_TRUE(Recorder::Get().WaitEvent(dpc_.get(), DPN_MSGID_TERMINATE_SESSION));
    // A message id read out of the filler body would be 0x41414141.
    EXPECT_EQ(Recorder::Get().CountReceived(dpc_.get(), 0x41414141), 0u);
}

TEST_F(HostileTest, MessagesShorterThanAHeaderAreIgnored) {
    // A header takes 16 bytes, so 15 is the longest message that is still too short.
    for (size_t n : {1, 3, 15}) Deliver(std::vector<uint8_t>(n, 0x64));
    EXPECT_TRUE(dpc_->GetFlags() & DPC_CONNECTED);
    EXPECT_EQ(dpc_->GetPlayerCount(), 1);
}

TEST_F(HostileTest, PlayerNamesAreCutToTheField) {
    std::vector<uint8_t> m = test::NetMessage(100, 100, 0x501, id_);
    m.resize(16 + 40, 'A');  // no terminator before the end
    Deliver(m);
    EXPECT_EQ(PlayerName(0x501), std::string(15, 'A'));

    // A two-byte character across the 15-byte limit is left out whole.
    m = test::NetMessage(100, 100, 0x502, id_);
    // The two-byte character would fill bytes 15 and 16. Its first half would still fit, but half
    // a character must not be kept, and the "C" after it must not move up into the gap.
    std::string name = std::string(14, 'B') + "\x82\xa0" + "C";
    m.insert(m.end(), name.begin(), name.end());
    m.push_back(0);
    Deliver(m);
    EXPECT_EQ(PlayerName(0x502), std::string(14, 'B'));

    Deliver(test::NetMessage(100, 100, 0x503, id_));  // no name at all
    EXPECT_EQ(PlayerName(0x503), "");
    // The client itself and the three ids 0x501 to 0x503; a bad name does not keep a player out.
    EXPECT_EQ(dpc_->GetPlayerCount(), 4);
}

TEST_F(HostileTest, LongChatTextStaysInsideTheChat) {
    ASSERT_TRUE(Eventually([&] { return dpc_->GetOwnId() == id_; }));
    qgapp.pDpc = dpc_.get();  // the chat belongs to the program's client
    dpc_->SetFlags(dpc_->GetFlags() | DPC_CONNECTED);
    ASSERT_TRUE(OpenChatWindow());
    std::vector<uint8_t> m = test::NetMessage(103, 104, 0x777, id_);
    m.resize(16 + 4000, 'x');  // far past the text field, no terminator
    for (int i = 0; i < 12; ++i) Deliver(m);
    std::string text = ChatText();
    // Twelve messages of 4000 characters go in, yet the text stays within 2047. The lower bound
    // shows that the chat was not simply emptied, and the search for other characters that nothing
    // from outside the message got in.
    EXPECT_LE(text.size(), 2047u);
    EXPECT_GT(text.size(), 1000u);
    EXPECT_EQ(text.find_first_not_of('x'), std::string::npos);
    CloseChatWindow();
    // dpc_ owns the client and frees it in TearDown, so the global pointer must be gone before
    // that.
    qgapp.pDpc = nullptr;
}

TEST_F(HostileTest, MalformedSearchAnswersAddNoServer) {
    auto other = std::make_unique<test::DpServer>(ServerOptions());
    Dp8EnumResponse r{};
    r.application = DPC_APPLICATION_GUID;
    r.name = u"x";
    std::vector<uint8_t> good = Dp8EncodeEnumResponse(r);
    std::vector<uint8_t> longName = good;
    // The name "x" is one 2-byte unit at the very end, so its 2-byte count starts 4 bytes from the
    // end, low byte first.
    longName[longName.size() - 4] = 0xff;  // name count 0x01ff: over the limit and past the end
    longName[longName.size() - 3] = 0x01;
    const std::vector<std::vector<uint8_t>> replies = {
        Dp8MakeFrame(Dp8Frame::EnumResponse, std::vector<uint8_t>(good.begin(), good.begin() + 20)),
        Dp8MakeFrame(Dp8Frame::EnumResponse, longName),
        Frame(DP8_MAGIC, uint16_t(Dp8Frame::EnumResponse), 500, 10),  // length beyond the datagram
        Frame(DP8_MAGIC, uint16_t(Dp8Frame::EnumQuery), 0, 0),
        std::vector<uint8_t>(5, 0xff),
    };
    CqDpc dpc;
    ASSERT_TRUE(dpc.Initialize());
    for (const auto& reply : replies) {
        other->SetSearchReply(reply);
        CopyText(dpc.GetHostName(nullptr), 260, other->Address().c_str());
        ASSERT_TRUE(dpc.StartEnumHosts());
        std::this_thread::sleep_for(100ms);  // a few answers arrive and are dropped
        // Passing true would empty the list, and the count below would then prove nothing.
        dpc.StopEnumHosts(false);
        // Counts dead entries too, which AliveHosts would skip. The client is reused, so an entry
        // left by an earlier reply would also show here.
        EXPECT_EQ(HostEntries(&dpc), 0u);
    }
}

// State words from a peer, as hostile as the layout allows, into a running match: the match
// keeps running under the sanitizers and the settlements stay inside 32 bits.
TEST_F(HostileTest, HostilePeerValuesKeepTheMatchSound) {
    struct Case {
        const char* name;
        uint32_t id;
        uint32_t word;  // every payload word
    };
    // Read as signed numbers these words are the largest and smallest 32-bit values, -1 and -2:
    // the ones that overflow a sum or turn an index or a count negative.
    const Case cases[] = {
        {"score_max", NETMSG_SCORE, 0x7fffffff}, {"score_min", NETMSG_SCORE, 0x80000000},
        {"score_minus_one", NETMSG_SCORE, 0xffffffff}, {"wall", NETMSG_WALL, 0xffffffff},
        {"discards", NETMSG_DISCARDS, 0x80000000}, {"hands", NETMSG_HANDS, 0x7fffffff},
        {"dice", NETMSG_DICE, 0xffffffff}, {"round", NETMSG_ROUND, 0xfffffffe},
        {"players", NETMSG_PLAYERS, 0xffffffff}, {"phase", NETMSG_PHASE, 0x7fffffff},
        {"rules", NETMSG_RULES, 0xffffffff}, {"setup", NETMSG_SETUP, 0x80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MjMatchCreate(MJ_MODE_NETWORK);
        CqMjMatch* m = qgapp.pMjMatch;
        ASSERT_NE(m, nullptr);
        m->Start();
        m->Step();
        std::vector<uint8_t> msg = test::NetMessage(c.id, c.id, id_ + 1, NETMSG_TO_ALL, NetMsgSize(c.id));
        // Starts after the 16-byte header, which stays valid, and the message has the size
        // NetMsgSize gives for its id. What is hostile is the values, not the layout.
        for (size_t at = 16; at + 4 <= msg.size(); at += 4) test::PutWord(msg, at, c.word);
        Deliver(msg);
        for (int i = 0; i < 4; ++i) {
            // Cleared before each step, so that a pause set by the message or by the previous step
            // does not carry over.
            m->SetRunFlags(m->GetRunFlags() & ~MJ_RUN_PAUSED);
            m->Step();
        }
        CqMjScore* score = m->Game()->Score();
        score->SettleGame(false);
        const int32_t tenpai[4] = {1, 0, 0, 0};
        score->SettleDraw(tenpai);
        int32_t pay[2] = {48000, 0};
        score->PayWin(0, 1, pay, -1, true);
        // Widened to 64 bits first, because the absolute value of -2147483648 does not fit in 32.
        // Below 2^30, two such scores can still be added without overflow.
        for (int s = 0; s < 4; ++s) EXPECT_LT(std::abs(int64_t(score->GetPoints(s))), int64_t(1) << 30);
        MjMatchDelete();
    }
}

}  // namespace
}  // namespace nettest
