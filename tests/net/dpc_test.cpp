// The network client against the stand-in server: search, ageing, connect, players, lobby
// launch, disconnect.
#include <gtest/gtest-spi.h>

#include <cstring>
#include <thread>

#include "core/base.h"
#include "net_fixture.h"

namespace nettest {
namespace {

// Runs a network client against an in-process server on the loopback and checks the client's
// flags, host list and player list after each step. The usual path is to start a server, call
// Initialize, write an address into the buffer GetHostName returns, call StartEnumHosts, and wait
// for a host entry before connecting or stopping. Answers and session events arrive after the
// calls return, so tests poll with Eventually or wait on Recorder instead of checking at once. Raw
// walks of the host and player lists are made under HostLock and PlayerLock. The last tests feed
// lobby launches to ClientConnect and to the command line parser.
class DpcTest : public NetTest {};

TEST_F(DpcTest, SearchFindsTheServerAndShowsItsLine) {
    test::DpServer server(ServerOptions());
    ASSERT_TRUE(server.Ok());
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    // GetHostName hands out the client's own buffer, so writing into it sets the address. The
    // search reads it when it starts, so the copy has to come first.
    CopyText(dpc->GetHostName(nullptr), 260, server.Address().c_str());
    ASSERT_TRUE(dpc->StartEnumHosts());
    EXPECT_TRUE(dpc->GetFlags() & DPC_SEARCHING);
    EXPECT_STREQ(dpc->GetHostName(nullptr), "127.0.0.1");  // the port was cut off
    // The limit is 4500 on the test clock. The ageing tests step that clock by this value instead
    // of waiting in real time.
    EXPECT_EQ(dpc->GetAgeInterval(), 3 * 1500u);

    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).size() == 1; }));
    {
        // The search is still running and a new answer may rewrite the entry, so the lock is held
        // as long as h is read. Hosts() is the list head; the first real entry is its pNext.
        CqLock lock(dpc->HostLock());
        CqDpcHost* h = dpc->Hosts()->pNext;
        // Maximum 4, the server and nobody else: one player less on both sides.
        EXPECT_STREQ(h->szText, "table (0/3) (0ms)");
        EXPECT_TRUE(h->pAppDesc->guidApplication == DPC_APPLICATION_GUID);
        // A fatal check, because building a u16string from a null pointer is undefined.
        ASSERT_NE(h->pAppDesc->pwszSessionName, nullptr);
        EXPECT_EQ(std::u16string(h->pAppDesc->pwszSessionName), u"table");
    }
    // A second start while searching changes nothing.
    dpc->SetFlags(dpc->GetFlags() & ~DPC_HOSTS_CHANGED);
    // The flag was cleared just above, so a second start that emptied or rebuilt the list would
    // show up as a set flag. The call still reports success.
    EXPECT_TRUE(dpc->StartEnumHosts());
    EXPECT_FALSE(dpc->GetFlags() & DPC_HOSTS_CHANGED);

    // Stopping with true also empties the list. That counts as a change, so the flag cleared above
    // is set again.
    dpc->StopEnumHosts(true);
    EXPECT_FALSE(dpc->GetFlags() & DPC_SEARCHING);
    EXPECT_TRUE(dpc->GetFlags() & DPC_HOSTS_CHANGED);
    EXPECT_EQ(HostEntries(dpc.get()), 0u);
}

// A further answer from a known server updates its entry in place. The list is marked again when
// the shown content changes, and it doesn't grow.
TEST_F(DpcTest, RepeatedAnswersKeepOneEntryAndAChangedCountMarksTheList) {
    test::DpServer server(ServerOptions());
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    CopyText(dpc->GetHostName(nullptr), 260, server.Address().c_str());
    ASSERT_TRUE(dpc->StartEnumHosts());
    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).size() == 1; }));
    // Finding the server has set the flag already; clearing it here ties the later check to the
    // new player count.
    dpc->SetFlags(dpc->GetFlags() & ~DPC_HOSTS_CHANGED);
    // The server's own player is left out on both sides: 1 + 2 = 3 current players show as 2, and
    // the maximum of 4 shows as 3. The comparison stops before the latency, which can vary.
    server.SetCurrentPlayersExtra(2);
    ASSERT_TRUE(Eventually([&] {
        CqLock lock(dpc->HostLock());
        return std::string(dpc->Hosts()->pNext->szText).starts_with("table (2/3)");
    }));
    EXPECT_TRUE(dpc->GetFlags() & DPC_HOSTS_CHANGED);
    EXPECT_EQ(HostEntries(dpc.get()), 1u);
    dpc->StopEnumHosts(false);
}

// An entry that ages out stops being alive but its memory stays in the list, ready for the next
// server that answers.
TEST_F(DpcTest, SilentServerAgesOutAndItsEntryIsReused) {
    test::DpServer first(ServerOptions());
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    CopyText(dpc->GetHostName(nullptr), 260, first.Address().c_str());
    ASSERT_TRUE(dpc->StartEnumHosts());
    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).size() == 1; }));
    // Kept to compare addresses later. It stays valid because nothing in this test clears the list
    // before the last use.
    CqDpcHost* entry = AliveHosts(dpc.get())[0];

    // A fresh answer would renew the entry's age, so the server has to fall silent before the
    // clock moves.
    first.SetAnswerSearch(false);
    dpc->AgeHostList();  // the clock is at 0: nothing is old yet
    host::test::AdvanceClock(dpc->GetAgeInterval());
    dpc->AgeHostList();  // exactly one interval: still alive
    EXPECT_EQ(AliveHosts(dpc.get()).size(), 1u);
    // The clock now stands at 4500 + 4501 = 9001, well past the limit of 4500. AgeHostList isn't
    // called by hand this time, so the client's own thread has to notice.
    host::test::AdvanceClock(dpc->GetAgeInterval() + 1);
    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).empty(); }));  // the ageing thread

    // Another server answers the running search: the dead entry takes it.
    AnswerSearch(dpc.get(), 0x99, u"other");
    ASSERT_EQ(AliveHosts(dpc.get()).size(), 1u);
    // The same address shows that the entry was reused and not freed and allocated again; the
    // count of 1 shows that nothing was added beside it.
    EXPECT_EQ(AliveHosts(dpc.get())[0], entry);
    EXPECT_EQ(HostEntries(dpc.get()), 1u);
    EXPECT_TRUE(std::string(entry->szText).starts_with("other"));
    dpc->StopEnumHosts(false);
}

TEST_F(DpcTest, AgedOutServerThatAnswersAgainIsShownAgain) {
    test::DpServer server(ServerOptions());
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    CopyText(dpc->GetHostName(nullptr), 260, server.Address().c_str());
    ASSERT_TRUE(dpc->StartEnumHosts());
    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).size() == 1; }));
    server.SetAnswerSearch(false);
    // The clock has stood still since the search began, so the last answer bears the starting time
    // and 4501 is enough to pass the limit.
    host::test::AdvanceClock(dpc->GetAgeInterval() + 1);
    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).empty(); }));
    // The dialog has shown the empty list; the same answer as before must mark the list again.
    dpc->SetFlags(dpc->GetFlags() & ~DPC_HOSTS_CHANGED);
    server.SetAnswerSearch(true);
    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).size() == 1; }));
    EXPECT_TRUE(dpc->GetFlags() & DPC_HOSTS_CHANGED);
    // The returning server takes back its old entry, so there is no dead copy next to the live
    // one.
    EXPECT_EQ(HostEntries(dpc.get()), 1u);
    dpc->StopEnumHosts(false);
}

// The search button toggles: the second click stops the search and its completion is the
// client's own, so nothing of it is left.
TEST_F(DpcTest, SecondSearchClickStopsTheSearch) {
    test::DpServer server(ServerOptions());
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    // The return value tells whether a search is running after the click: true when the click
    // started one, false when it stopped one.
    ASSERT_TRUE(NetSearchButton(dpc.get(), server.Address().c_str()));
    ASSERT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).size() == 1; }));
    EXPECT_FALSE(NetSearchButton(dpc.get(), server.Address().c_str()));
    EXPECT_FALSE(dpc->GetFlags() & DPC_SEARCHING);
    // A cancelled search still delivers its completion. Waiting for it first makes the empty-list
    // check cover whatever that completion does to the list.
    EXPECT_TRUE(Recorder::Get().WaitEvent(dpc.get(), DPN_MSGID_ASYNC_OP_COMPLETE));
    EXPECT_EQ(HostEntries(dpc.get()), 0u);
    // A third click searches again.
    EXPECT_TRUE(NetSearchButton(dpc.get(), server.Address().c_str()));
    EXPECT_TRUE(Eventually([&] { return AliveHosts(dpc.get()).size() == 1; }));
    dpc->StopEnumHosts(true);
}

// The typed address decides where the search asks: an empty one asks the broadcast address
// (a loopback one here) and this machine at the default port, a missing or zero port means the
// default port, and a name goes through the resolver.
TEST_F(DpcTest, TypedAddressChoosesWhereTheSearchAsks) {
    // Both servers sit on the same port but on different loopback addresses, so the address alone
    // decides which of them is asked.
    auto options = ServerOptions();
    options.port = DPNA_DEFAULT_PORT;
    test::DpServer server(options);
    auto farOptions = options;
    farOptions.ip = kTestBroadcast;
    farOptions.session = u"far";
    // A different instance keeps the two servers apart in the host list, so two answers can give
    // two entries.
    farOptions.instance.Data1 = 0x55;
    test::DpServer far(farOptions);
    // This port is fixed, so another program may hold it already. That says nothing about the
    // client, hence a skip and not a failure.
    if (!server.Ok() || !far.Ok()) GTEST_SKIP() << "the default port is taken on this machine";
    struct Case {
        const char* typed;
        // Live entries the search should reach: 2 for the empty address, which asks both servers,
        // and 1 where a single machine is named.
        size_t answers;
    };
    for (Case c : {Case{"", 2}, Case{"127.0.0.1", 1}, Case{"127.0.0.1:0", 1}, Case{"127.0.0.1:2302", 1},
                   Case{"localhost", 1}}) {
        // A new client for each case, so no entry of the previous search can be counted.
        CqDpc dpc;
        ASSERT_TRUE(dpc.Initialize());
        CopyText(dpc.GetHostName(nullptr), 260, c.typed);
        ASSERT_TRUE(dpc.StartEnumHosts()) << c.typed;
        EXPECT_TRUE(Eventually([&] { return AliveHosts(&dpc).size() == c.answers; })) << c.typed;
        EXPECT_EQ(std::string(dpc.GetHostName(nullptr)), std::string(c.typed).substr(0, std::string(c.typed).find(':')));
        dpc.StopEnumHosts(true);
    }
    // A port of its own is asked as typed: only the server there answers.
    auto otherOptions = ServerOptions();
    // The two servers on the default port are still running, so the session name is what proves
    // that the typed port was asked.
    otherOptions.session = u"other";
    otherOptions.instance.Data1 = 0x77;
    test::DpServer other(otherOptions);
    CqDpc dpc;
    ASSERT_TRUE(dpc.Initialize());
    CopyText(dpc.GetHostName(nullptr), 260, other.Address().c_str());
    ASSERT_TRUE(dpc.StartEnumHosts());
    ASSERT_TRUE(Eventually([&] { return AliveHosts(&dpc).size() == 1; }));
    EXPECT_TRUE(std::string(AliveHosts(&dpc)[0]->szText).starts_with("other"));
    dpc.StopEnumHosts(true);
}

// The guard every test program carries: traffic off the loopback and the system resolver fail
// the test and go nowhere.
TEST(LoopbackGuard, RefusesAddressesOutsideTheLoopbackAndTheSystemResolver) {
    int udp = dp8net::UdpOpen(0, 0, nullptr);
    ASSERT_GE(udp, 0);
    uint8_t byte = 0;
    // The outer macro wants exactly one failure, with the given text. The guard supplies it while
    // the send returns false. Had the send returned true, the inner check would add a second
    // failure and the outer macro would fail.
    for (uint32_t ip : {0xffffffffu, 0xc0000201u /* 192.0.2.1 */, 0x0a000001u})
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(dp8net::UdpSend(udp, ip, 9, &byte, 1)), "outside the loopback");
    EXPECT_TRUE(dp8net::UdpSend(udp, 0x7f000003, 9, &byte, 1));  // the whole 127/8 stays here
    dp8net::Close(udp);
    EXPECT_NONFATAL_FAILURE(EXPECT_LT(dp8net::TcpConnect(0xc0000201u, 9, 1000), 0), "outside the loopback");
    // A null resolver selects the system one, which the guard rejects. The setting outlives this
    // test, so TestResolver has to be put back below or later name lookups would fail.
    dp8net::SetResolver(nullptr);
    uint32_t ip = 0;
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(dp8net::Resolve("example.invalid", &ip)), "system resolver");
    dp8net::SetResolver(TestResolver);
    EXPECT_TRUE(dp8net::Resolve("localhost", &ip));
    EXPECT_EQ(ip, dp8net::LOOPBACK);
}

TEST_F(DpcTest, UnresolvableAddressIsAnAddressError) {
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    CopyText(dpc->GetHostName(nullptr), 260, "no-such-host.invalid:2302");
    // A name that can't be resolved fails the call itself, with no later event to wait for, and
    // the client isn't left in the searching state.
    EXPECT_FALSE(dpc->StartEnumHosts());
    EXPECT_FALSE(dpc->GetFlags() & DPC_SEARCHING);
    EXPECT_TRUE(HasBox("m_pDPClient->EnumHosts address error (in CqDpc::StartEnumHosts)"));
}

TEST_F(DpcTest, ConnectLearnsTheOwnIdAndThePlayers) {
    test::DpServer server(ServerOptions());
    auto a = NewClient(false);
    ASSERT_TRUE(a->Initialize());
    ASSERT_TRUE(SearchAndConnect(a.get(), server, "alice"));
    EXPECT_TRUE(a->GetFlags() & DPC_CONNECTED);
    EXPECT_FALSE(a->GetFlags() & DPC_CONNECTING);
    ASSERT_TRUE(server.WaitClients(1));
    // The server lists its clients in the order they connected: index 0 is alice, index 1 will be
    // bob.
    const uint32_t aId = server.Clients()[0];
    // The client learns of its own player through messages that may arrive after the connect has
    // returned, so the id and the count are checked after this wait.
    ASSERT_TRUE(Recorder::Get().WaitReceived(a.get(), NETMSG_PLAYER_JOINED));
    EXPECT_EQ(a->GetOwnId(), aId);
    EXPECT_EQ(a->GetPlayerCount(), 1);

    auto b = NewClient(false);
    ASSERT_TRUE(b->Initialize());
    ASSERT_TRUE(SearchAndConnect(b.get(), server, "bob"));
    // The last argument is a running total for this client: the first join was alice's own, the
    // second is bob's.
    ASSERT_TRUE(Recorder::Get().WaitReceived(a.get(), NETMSG_PLAYER_JOINED, 2));
    EXPECT_EQ(a->GetPlayerCount(), 2);
    uint32_t bId = server.Clients()[1];
    {
        // The player list changes as messages arrive, so the lookups and the walk through pNext
        // share one lock. FindPlayer also fills the copy the names are read from.
        CqLock lock(a->PlayerLock());
        CqDpcPlayer copy;
        ASSERT_NE(a->FindPlayer(bId, &copy), nullptr);
        EXPECT_STREQ(copy.szName, "bob");
        EXPECT_EQ(a->Players()->pNext->dpnid, bId);  // newest first
        ASSERT_NE(a->FindPlayer(aId, &copy), nullptr);
        EXPECT_STREQ(copy.szName, "alice");
    }

    // A leave for an unknown id changes nothing; bob's leave removes him.
    server.SendTo(aId, test::NetMessage(101, 101, 0x4242, aId));
    // Without this wait the count would be read before the message had been handled, and the check
    // would pass for the wrong reason.
    ASSERT_TRUE(Recorder::Get().WaitReceived(a.get(), NETMSG_PLAYER_LEFT));
    EXPECT_EQ(a->GetPlayerCount(), 2);
    // Destroying bob's client ends his session, which makes the server announce his leave to
    // alice. That is the second one she receives.
    b.reset();
    ASSERT_TRUE(Recorder::Get().WaitReceived(a.get(), NETMSG_PLAYER_LEFT, 2));
    EXPECT_EQ(a->GetPlayerCount(), 1);
    CqLock lock(a->PlayerLock());
    EXPECT_EQ(a->FindPlayer(bId, nullptr), nullptr);
}

TEST_F(DpcTest, RefusedConnectIsReported) {
    auto options = ServerOptions();
    // The server still answers searches and turns down the connect alone. SearchAndConnect could
    // return false for a failed search too, so the message box text below pins down the step.
    options.refuse = true;
    test::DpServer server(options);
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    EXPECT_FALSE(SearchAndConnect(dpc.get(), server));
    EXPECT_FALSE(dpc->GetFlags() & (DPC_CONNECTED | DPC_CONNECTING));
    EXPECT_TRUE(HasBox("refuse to connect (in CqDpc::ConnectUsingEnumHosts)"));
}

TEST_F(DpcTest, EntryGoneWithTheListIsNotConnected) {
    test::DpServer server(ServerOptions());
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    ASSERT_TRUE(NetSearchButton(dpc.get(), server.Address().c_str()));
    ASSERT_TRUE(Eventually([&] { return !AliveHosts(dpc.get()).empty(); }));
    server.SetAnswerSearch(false);  // no answer rewrites the entry from here on
    // The list keeps pointers to the client's entries, so connecting has to make sure that the
    // chosen entry still exists and still stands for the server that was shown.
    NetHostList list;
    RefreshHostList(dpc.get(), &list);
    {
        // The entry now stands for another server (a reused entry): the shown one is gone.
        CqLock lock(dpc->HostLock());
        // Flipping one bit makes the instance differ from the remembered one, whatever its value
        // was.
        list.items[0].entry->pAppDesc->guidInstance.Data1 ^= 1;
    }
    EXPECT_FALSE(ConnectSelectedHost(dpc.get(), nullptr, &list));
    dpc->ClearHostList();  // frees every entry the list points at
    // The list still holds the old pointers, which now dangle. The entry has to be found in the
    // client's own list before anything is read through it.
    EXPECT_FALSE(ConnectSelectedHost(dpc.get(), nullptr, &list));
    EXPECT_FALSE(dpc->GetFlags() & DPC_CONNECTED);
    // Neither attempt got as far as the server.
    EXPECT_EQ(server.Clients().size(), 0u);
    dpc->StopEnumHosts(false);
}

// Sends are queued and return at once, each with its completion unless told otherwise: a
// server that stops reading never blocks the caller, and the queue's bound ends the session.
TEST_F(DpcTest, SendsToAServerThatStopsReadingEndTheSessionInsteadOfBlocking) {
    test::DpServer server(ServerOptions());
    auto dpc = NewClient(true);
    ASSERT_TRUE(dpc->Initialize());
    ASSERT_TRUE(SearchAndConnect(dpc.get(), server));
    ASSERT_TRUE(server.WaitClients(1));
    // With flags of 0 the send is merely queued, and its completion arrives as a separate event.
    ASSERT_EQ(dpc->Send("hello", 5, 0), DPNSUCCESS_PENDING);
    EXPECT_TRUE(Recorder::Get().WaitEvent(dpc.get(), DPN_MSGID_SEND_COMPLETE));
    EXPECT_TRUE(server.WaitMessages([](const auto& r) { return !r.empty() && r.back().bytes.size() == 5; }));

    server.SetReading(false);
    // Large blocks fill the socket buffers and the queue quickly. They go out with
    // DPNSEND_NOCOMPLETE, so the flood doesn't also produce a completion for each block.
    std::vector<uint8_t> big(60000, 0x5a);
    HRESULT hr = DPNSUCCESS_PENDING;
    // The loop ends at the first result other than pending. The limit of 100000 rounds, about 6
    // GB, keeps the test finite if the queue had no bound.
    for (int i = 0; i < 100000 && hr == DPNSUCCESS_PENDING; ++i)
        hr = dpc->Send(big.data(), DWORD(big.size()), DPNSEND_NOCOMPLETE);
    EXPECT_EQ(hr, DPNERR_TIMEDOUT);
    ASSERT_TRUE(Recorder::Get().WaitEvent(dpc.get(), DPN_MSGID_TERMINATE_SESSION));
    EXPECT_FALSE(dpc->GetFlags() & DPC_CONNECTED);
    // The send that hits the bound gets DPNERR_TIMEDOUT; a send after the session has ended gets
    // DPNERR_NOCONNECTION.
    EXPECT_EQ(dpc->Send("x", 1, 0), DPNERR_NOCONNECTION);
    EXPECT_TRUE(HasBox("the server stopped taking messages: the session ended (in ClientMessagePost)"));
}

TEST_F(DpcTest, ServerEndingTheSessionClearsConnected) {
    test::DpServer server(ServerOptions());
    auto dpc = NewClient(false);
    ASSERT_TRUE(dpc->Initialize());
    ASSERT_TRUE(SearchAndConnect(dpc.get(), server));
    ASSERT_TRUE(server.WaitClients(1));
    server.Drop(server.Clients()[0]);
    // The client learns of the drop through this event, so the flag and the failing send are
    // checked after it.
    ASSERT_TRUE(Recorder::Get().WaitEvent(dpc.get(), DPN_MSGID_TERMINATE_SESSION));
    EXPECT_FALSE(dpc->GetFlags() & DPC_CONNECTED);
    EXPECT_EQ(dpc->Send("x", 1, 0), DPNERR_NOCONNECTION);
}

TEST_F(DpcTest, HookIndicesOutsideTheTwoGiveNull) {
    CqDpc dpc;
    // No Initialize is called here: these accessors work on a newly built client. Valid indices
    // are 0 and 1, so -1 and 2 are the nearest values outside.
    EXPECT_EQ(dpc.GetHook(-1), nullptr);
    EXPECT_EQ(dpc.GetHook(2), nullptr);
    EXPECT_EQ(dpc.GetLobbyHook(-1), nullptr);
    EXPECT_EQ(dpc.GetLobbyHook(2), nullptr);
    EXPECT_NE(dpc.GetHook(1), nullptr);
    EXPECT_STREQ(dpc.GetPlayerName(nullptr), "q_test_player");
}

TEST_F(DpcTest, FailedInitializeIsReportedAndLeavesNoInterfaces) {
    // The failure has to be armed before Initialize runs, since that is where the named call is
    // made.
    host::test::FailCall("IDirectPlay8Client::Initialize");
    CqDpc dpc;
    EXPECT_FALSE(dpc.Initialize());
    EXPECT_TRUE(HasBox("m_pDPClient->Initialize failed (in CqDpc::Initialize)"));
    // A search on a client whose Initialize failed returns false and doesn't use the missing
    // interfaces.
    EXPECT_FALSE(dpc.StartEnumHosts());
}

// ---- lobby launch

Dp8LobbyLaunch Launch(const test::DpServer& server, bool settings, const char16_t* name) {
    Dp8LobbyLaunch l;
    // Zeroing leaves the instance empty and terminates the player name: the loop below copies
    // characters without a terminator. A null name therefore becomes an empty one, and a given
    // name must leave room for the final zero.
    std::memset(&l, 0, sizeof l);
    l.application = DPC_APPLICATION_GUID;
    std::strcpy(l.host, "127.0.0.1");
    l.port = server.Port();
    l.withSettings = settings;
    for (int i = 0; name && name[i]; ++i) l.playerName[i] = name[i];
    return l;
}

TEST_F(DpcTest, LobbyLaunchWithSettingsConnectsWithoutTheDialog) {
    test::DpServer server(ServerOptions());
    Dp8LobbyLaunch l = Launch(server, true, u"carol");
    // ClientConnect picks the launch up, so it has to be set beforehand.
    Dp8SetLobbyLaunch(&l);
    int shown = 0;
    AnswerConnect(nullptr, "", &shown);
    ASSERT_TRUE(ClientConnect());
    EXPECT_EQ(shown, 0);
    ASSERT_NE(qgapp.pDpc, nullptr);
    // The mask leaves other flags out of the comparison, but all three of these must be set
    // together.
    EXPECT_EQ(qgapp.pDpc->GetFlags() & (DPC_LOBBY_LAUNCHED | DPC_LOBBY_SETTINGS | DPC_CONNECTED),
              DPC_LOBBY_LAUNCHED | DPC_LOBBY_SETTINGS | DPC_CONNECTED);
    EXPECT_STREQ(qgapp.pDpc->GetPlayerName(nullptr), "carol");
    ASSERT_TRUE(server.WaitClients(1));
}

TEST_F(DpcTest, LobbyLaunchWithoutSettingsShowsTheDialog) {
    test::DpServer server(ServerOptions());
    Dp8LobbyLaunch l = Launch(server, false, nullptr);
    Dp8SetLobbyLaunch(&l);
    int shown = 0;
    AnswerConnect(nullptr, "", &shown);
    // Without settings the lobby launch doesn't connect by itself. The null server makes the
    // prepared answer a cancel, and the failed connect leaves no client behind in qgapp.
    EXPECT_FALSE(ClientConnect());  // the dialog was cancelled
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(qgapp.pDpc, nullptr);
}

TEST_F(DpcTest, LobbySettingsWithoutANameGiveUnknownPlayerName) {
    test::DpServer server(ServerOptions());
    Dp8LobbyLaunch l = Launch(server, true, nullptr);
    Dp8SetLobbyLaunch(&l);
    ASSERT_TRUE(ClientConnect());
    // The launch's empty name is replaced by this text, not by the "q_test_player" a new client
    // starts with.
    EXPECT_STREQ(qgapp.pDpc->GetPlayerName(nullptr), "Unknown player name");
}

}  // namespace
}  // namespace nettest

namespace nettest {
namespace {

// The lobby arguments are taken out of the command line; the rest stays in order.
TEST(LobbyArgs, ParseIntoTheLaunchAndLeaveTheRest) {
    struct Case {
        std::vector<std::string> args;
        // ok is the parser's result; given tells whether a host argument was seen. They are
        // independent: "--lobby-host=h:" fails with given set, while a player without a host fails
        // with given clear.
        bool ok, given;
        const char* host;
        DWORD port;
        uint32_t instance1;
        const char16_t* player;
        bool settings;
        std::vector<std::string> rest;
    };
    const Case cases[] = {
        {{"-x", "--lobby-host=10.0.0.5:2400", "--lobby-instance=01020304-0506-0708-090a-0b0c0d0e0f10",
          "--lobby-player=\xe3\x81\x82" "b", "y"},
         true, true, "10.0.0.5", 2400, 0x01020304, u"\u3042b", true, {"-x", "y"}},
        {{"--lobby-host=server", "--lobby-no-settings"}, true, true, "server", 0, 0, u"", false, {}},
        {{"plain"}, true, false, "", 0, 0, u"", true, {"plain"}},
        {{"--lobby-host=h:"}, false, true, "", 0, 0, u"", true, {}},
        {{"--lobby-host=h", "--lobby-instance={0102}"}, false, true, "h", 0, 0, u"", true, {}},
        {{"--lobby-host=h", "--lobby-player=\xff"}, false, true, "h", 0, 0, u"", true, {}},
        {{"--lobby-player=bob"}, false, false, "", 0, 0, u"bob", true, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.args;
        // Index 0 is the program name, which the parser leaves in place, so the remaining
        // arguments are read from index 1.
        storage.insert(storage.begin(), "nurupeko");
        std::vector<char*> argv;
        // The pointers are taken after the insert, since growing the vector could move the
        // strings. storage is a copy because argv needs writable characters.
        for (auto& a : storage) argv.push_back(a.data());
        // As with main, a null follows the last argument. It must still stand at argv[argc] after
        // the parser has removed arguments and lowered argc.
        argv.push_back(nullptr);
        int argc = int(storage.size());
        Dp8LobbyLaunch launch;
        bool given = false;
        std::string error;
        const std::string what = storage.size() > 1 ? storage[1] : "";
        EXPECT_EQ(Dp8ParseLobbyArgs(&argc, argv.data(), &launch, &given, &error), c.ok) << what;
        EXPECT_EQ(given, c.given) << what;
        // The error text is empty exactly when parsing succeeds.
        EXPECT_EQ(c.ok, error.empty()) << what << ": " << error;
        std::vector<std::string> rest(argv.begin() + 1, argv.begin() + argc);
        EXPECT_EQ(rest, c.rest) << what;
        EXPECT_EQ(argv[size_t(argc)], nullptr) << what;
        // After a failure the launch isn't compared, so the host, port and player in the failing
        // rows have no effect.
        if (!c.ok) continue;
        EXPECT_STREQ(launch.host, c.host) << what;
        EXPECT_EQ(launch.port, c.port) << what;
        EXPECT_EQ(launch.instance.Data1, c.instance1) << what;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(launch.playerName)), c.player) << what;
        EXPECT_EQ(launch.withSettings, c.settings) << what;
    }
}

}  // namespace
}  // namespace nettest
