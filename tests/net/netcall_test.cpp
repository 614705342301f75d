// System calls 288 to 295, the chat and the connect dialog's list.
#include <cstring>

#include "core/base.h"
#include "mahjong/mjcall.h"
#include "net/netcall.h"
#include "net_fixture.h"
#include "vm/syscall.h"

namespace nettest {
namespace {

using test::Word;

// Drives the network system calls by row number, as a caller of the syscall table would, against a
// local server. Row 288 runs the connect dialog, which a test responder fills in, and leaves the
// client in qgapp.pDpc, where the other rows find it. Results are read back from the messages the
// server received, from the chat window, or from a second client that records what reaches it.
// Network events arrive on other threads, so the tests wait for them, and window updates also need
// Pump on the test's own thread.
test::DpServer* g_server = nullptr;

// Calls a row with a0 as its first argument and zeros for the rest. The handler's return value
// must be 1 and is separate from the row's result, which is what comes back. A row without a
// handler fails the test and gives 0 instead of crashing.
int32_t Call(int32_t row, int32_t a0 = 0) {
    int32_t args[SYSCALL_ARGS] = {a0};
    int32_t result = 0;
    SyscallHandler h = SyscallGet(row);
    EXPECT_NE(h, nullptr) << row;
    if (h) {
        EXPECT_EQ(h(nullptr, args, &result), 1);
    }
    return result;
}

class NetCallTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        InstallNetwork();
        server_ = std::make_unique<test::DpServer>(ServerOptions());
        ASSERT_TRUE(server_->Ok());
        g_server = server_.get();
    }
    // The base class disconnects the client first, while the server is still there to see it
    // leave.
    void TearDown() override {
        NetTest::TearDown();
        server_.reset();
        g_server = nullptr;
    }
    // Row 288 through the test dialog; waits for the own id.
    void Connect() {
        // Must be set before row 288, which runs the dialog and returns once it has ended.
        AnswerConnect(g_server, "alice");
        ASSERT_EQ(Call(288), 1);
        // The id comes in a message from the server and may arrive after the connect has returned;
        // 0 means not yet.
        ASSERT_TRUE(Eventually([] { return qgapp.pDpc && qgapp.pDpc->GetOwnId() != 0; }));
        own_ = qgapp.pDpc->GetOwnId();
    }
    // Waits for n messages whose first word is the command, then returns every match so far. That
    // can be more than n, or fewer if the wait ran out, so callers check the size.
    std::vector<test::DpServer::Received> WaitFor(uint32_t command, size_t n = 1) {
        server_->WaitMessages([&](const auto& r) {
            size_t k = 0;
            for (auto& m : r) k += Word(m.bytes, 0) == command;
            return k >= n;
        });
        std::vector<test::DpServer::Received> out;
        for (auto& m : server_->Messages())
            if (Word(m.bytes, 0) == command) out.push_back(m);
        return out;
    }

    std::unique_ptr<test::DpServer> server_;
    uint32_t own_ = 0;
};

TEST_F(NetCallTest, WithoutAClientTheRowsDoNothing) {
    for (int32_t row : {289, 291, 292, 294}) Call(row, 5);
    EXPECT_EQ(Call(290), 0);
    EXPECT_EQ(Call(293), 0);
    EXPECT_EQ(Call(295), 0);
    EXPECT_EQ(qgapp.pDpc, nullptr);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(NetCallTest, CancelledConnectLeavesNoClient) {
    EXPECT_EQ(Call(288), 0);  // the dialog ends without a connection
    EXPECT_EQ(qgapp.pDpc, nullptr);
}

TEST_F(NetCallTest, ConnectedClientAnswersAndSignals) {
    Connect();
    EXPECT_TRUE(uint32_t(Call(293)) & DPC_CONNECTED);
    // Row 295 gives the number of players, the client included: 1 alone, 2 once bob has joined in
    // a later test.
    ASSERT_TRUE(Eventually([] { return Call(295) == 1; }));

    // A nonzero argument sends the "on" signal and 0 the "off" signal. The 5 itself does not
    // travel: both messages are a bare 16-byte header.
    Call(292, 5);
    Call(292, 0);
    auto on = WaitFor(NETMSG_SIGNAL_ON);
    auto off = WaitFor(NETMSG_SIGNAL_OFF);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    for (auto* m : {&on[0].bytes, &off[0].bytes}) {
        ASSERT_EQ(m->size(), 16u);
        EXPECT_EQ(Word(*m, 4), 0u);
        EXPECT_EQ(Word(*m, 8), own_);
        EXPECT_EQ(Word(*m, 12), 0x7fffffffu);
    }

    Call(294, 0);  // every bit, connected included
    EXPECT_EQ(Call(293), 0);
    EXPECT_EQ(Call(290), 0);  // not connected: no chat, no report
    EXPECT_TRUE(Boxes().empty());

    // The connected flag is already cleared, yet this row must still delete the client and end its
    // session on the server.
    Call(289);
    EXPECT_EQ(qgapp.pDpc, nullptr);
    EXPECT_TRUE(server_->WaitClients(0));
}

TEST_F(NetCallTest, ChatLinesComeBackThroughTheServer) {
    Connect();
    // Bob's hook records and does nothing else, so what he receives does not reach the program's
    // chat.
    auto bob = NewClient(false);
    ASSERT_TRUE(bob->Initialize());
    ASSERT_TRUE(SearchAndConnect(bob.get(), *server_, "bob"));
    ASSERT_TRUE(Recorder::Get().WaitReceived(bob.get(), NETMSG_YOUR_ID));
    const uint32_t bobId = bob->GetOwnId();

    EXPECT_EQ(Call(290), 1);
    // A second open while the chat is up fails and reports it in a message box.
    EXPECT_EQ(Call(290), 0);
    EXPECT_TRUE(HasBox("CreateDialog err"));
    EXPECT_EQ(ChatText(), "");

    // No target or no text sends nothing. The count of two below would be higher if either of
    // these calls had gone out.
    ChatSend({}, "nobody");
    ChatSend({bobId}, "");
    ChatSend({bobId}, "hello");
    auto sent = WaitFor(NETMSG_CHAT_COMMAND, 2);
    ASSERT_EQ(sent.size(), 2u);  // only the last call sent: to bob, then to the sender
    EXPECT_EQ(Word(sent[0].bytes, 12), bobId);
    EXPECT_EQ(Word(sent[1].bytes, 12), own_);
    for (auto& m : sent) {
        // 16 bytes of header and a text field of 260, sent whole even for a short line.
        ASSERT_EQ(m.bytes.size(), 276u);
        EXPECT_EQ(Word(m.bytes, 4), NETMSG_CHAT);
        EXPECT_EQ(Word(m.bytes, 8), own_);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.bytes[16])), "hello\r\n");
    }
    ASSERT_TRUE(Recorder::Get().WaitReceived(bob.get(), NETMSG_CHAT));
    // The sender's own copy, back from the server, is what puts the line in his chat; the name is
    // added on receipt, as the message holds just the text.
    ASSERT_TRUE(Eventually([] { return ChatText() == "alice : hello\r\n"; })) << ChatText();

    // A closed chat drops what arrives; the next one starts empty.
    Call(291);
    // The server sends the two captured messages again, now that no chat is open.
    server_->SendTo(own_, sent[1].bytes);
    server_->SendTo(bobId, sent[0].bytes);
    ASSERT_TRUE(Recorder::Get().WaitReceived(bob.get(), NETMSG_CHAT, 2));
    EXPECT_EQ(Call(290), 1);
    EXPECT_EQ(ChatText(), "");
}

TEST_F(NetCallTest, LongChatTextKeepsRoomForTheLineEnd) {
    Connect();
    ASSERT_TRUE(Eventually([] { return Call(295) == 1; }));
    std::string text(300, 'y');
    ChatSend({own_}, text.c_str());
    auto sent = WaitFor(NETMSG_CHAT_COMMAND, 2);
    ASSERT_EQ(sent.size(), 2u);
    const uint8_t* field = &sent[0].bytes[16];
    // The field has 260 bytes: 257 of the 300 characters, two for the line end and one for the
    // terminator at index 259.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field)), std::string(257, 'y') + "\r\n");
    EXPECT_EQ(field[259], 0);
}

TEST_F(NetCallTest, HostListKeepsTheSelectedServer) {
    CqDpc dpc;
    ASSERT_TRUE(dpc.Initialize());
    ASSERT_TRUE(NetSearchButton(&dpc, server_->Address().c_str()));
    ASSERT_TRUE(Eventually([&] { return AliveHosts(&dpc).size() == 1; }));
    // Handled on this thread, so the entry is there when the call returns. Nothing answers for it
    // again, but the fixture's still clock keeps it from ageing out.
    AnswerSearch(&dpc, 0x2, u"b-second");
    ASSERT_EQ(AliveHosts(&dpc).size(), 2u);

    NetHostList list;
    RefreshHostList(&dpc, &list);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_TRUE(list.connectEnabled);
    EXPECT_TRUE(list.items[0].text.starts_with("b-second"));  // sorted by text
    EXPECT_EQ(list.selected, 0);
    // The refresh takes note of the change and clears the flag.
    EXPECT_FALSE(dpc.GetFlags() & DPC_HOSTS_CHANGED);
    list.selected = 1;  // "table"

    // Changes the player count and with it the entry's text, so the selection cannot be found
    // again by comparing texts.
    server_->SetCurrentPlayersExtra(1);
    ASSERT_TRUE(Eventually([&] {
        CqLock lock(dpc.HostLock());
        for (CqDpcHost* h = dpc.Hosts()->pNext; h != dpc.Hosts(); h = h->pNext)
            if (std::string(h->szText).starts_with("table (1/3)")) return true;
        return false;
    }));
    RefreshHostList(&dpc, &list);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.selected, 1);
    EXPECT_TRUE(list.items[1].instance == ServerOptions().instance);

    {
        CqLock lock(dpc.HostLock());
        // The list item points at the client's own entry, so the change needs the host lock.
        list.items[1].entry->bAlive = 0;  // "table" stopped answering
    }
    RefreshHostList(&dpc, &list);
    ASSERT_EQ(list.items.size(), 1u);
    // The selected server is gone, and the selection falls back to the first one left.
    EXPECT_EQ(list.selected, 0);
    dpc.StopEnumHosts(true);
    RefreshHostList(&dpc, &list);
    EXPECT_TRUE(list.items.empty());
    EXPECT_FALSE(list.connectEnabled);
}

TEST_F(NetCallTest, ChatWindowListsTheOthersAndSendsToTheChosen) {
    Connect();
    auto bob = NewClient(false);
    ASSERT_TRUE(bob->Initialize());
    ASSERT_TRUE(SearchAndConnect(bob.get(), *server_, "bob"));
    ASSERT_TRUE(Eventually([] { return Call(295) == 2; }));
    ASSERT_EQ(Call(290), 1);
    HWND chat = ChatWindow();
    ASSERT_NE(chat, nullptr);
    // The window is filled by posted messages, which wait until this thread handles them.
    Pump();
    const NetDialogIds& ids = NET_DIALOGS_STANDARD;
    EXPECT_EQ(SendDlgItemMessageA(chat, ids.targets, LB_GETCOUNT, 0, 0), 1);  // not the player himself
    char name[16] = "";
    SendDlgItemMessageA(chat, ids.targets, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(name));
    EXPECT_STREQ(name, "bob");

    host::test::TypeText(chat, ids.text, "hi");
    host::test::Click(chat, ids.send);  // nobody chosen: nothing goes out
    SendDlgItemMessageA(chat, ids.targets, LB_SETSEL, TRUE, 0);
    host::test::Click(chat, ids.send);
    auto sent = WaitFor(NETMSG_CHAT_COMMAND, 2);
    // Exactly one send, to bob and back to the sender; the click with nobody chosen added nothing.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Word(sent[0].bytes, 12), bob->GetOwnId());
    EXPECT_EQ(Word(sent[1].bytes, 12), own_);
    EXPECT_EQ(host::test::ShownText(chat, ids.text), "hi");  // the edit keeps its text

    ASSERT_TRUE(Eventually([] { return ChatText() == "alice : hi\r\n"; }));
    // The chat text changes on arrival, but the window shows it after a posted refresh, so each
    // poll pumps first.
    ASSERT_TRUE(Eventually([&] {
        Pump();
        return host::test::ShownText(chat, ids.received) == "alice : hi\r\n";
    }));
    Call(291);
    EXPECT_EQ(ChatWindow(), nullptr);
    EXPECT_FALSE(IsWindow(chat));
}

TEST_F(NetCallTest, EndOfTheSessionHidesTheChatUntilItIsClosed) {
    Connect();
    ASSERT_EQ(Call(290), 1);
    HWND chat = ChatWindow();
    ASSERT_TRUE(IsWindowVisible(chat));
    server_->Drop(server_->Clients()[0]);
    // The client's thread notices the end, but the window is hidden by a message that this thread
    // has to dispatch.
    ASSERT_TRUE(Eventually([&] {
        Pump();
        return !IsWindowVisible(chat);
    }));
    EXPECT_FALSE(uint32_t(Call(293)) & DPC_CONNECTED);
    EXPECT_EQ(ChatWindow(), chat);  // still recorded
    // Closing works without a session and destroys the hidden window.
    Call(291);
    EXPECT_FALSE(IsWindow(chat));
}

TEST_F(NetCallTest, ConnectingAgainStartsTheClientAfresh) {
    Connect();
    CqDpc* first = qgapp.pDpc;
    ASSERT_TRUE(server_->WaitClients(1));
    const uint32_t before = server_->Clients()[0];
    // The responder set by Connect is still in place and answers this second dialog in the same
    // way.
    EXPECT_EQ(Call(288), 1);
    EXPECT_EQ(qgapp.pDpc, first);
    // The client object is the same, so a changed id on the server is what shows that a new
    // session was made.
    ASSERT_TRUE(Eventually([&] {
        auto c = server_->Clients();
        return c.size() == 1 && c[0] != before;  // the old session ended, a new one runs
    }));
    EXPECT_TRUE(uint32_t(Call(293)) & DPC_CONNECTED);
}

TEST_F(NetCallTest, TearDownClosesTheClientBeforeTheMatchGoes) {
    Connect();
    MjMatchCreate(2);
    ASSERT_NE(qgapp.pMjMatch, nullptr);
    // Shutting down the match must also delete the network client, and the server sees it leave.
    MjMatchShutdown();
    EXPECT_EQ(qgapp.pDpc, nullptr);
    EXPECT_EQ(qgapp.pMjMatch, nullptr);
    EXPECT_TRUE(server_->WaitClients(0));
}

TEST_F(NetCallTest, FailedSearchInTheDialogTurnsTheButtonBack) {
    std::string button, shownAfter;
    // Starts at -1 so that the 0 expected below shows the responder really ran.
    int items = -1;
    host::test::SetDialogResponder([&](HWND d, UINT) {
        const NetDialogIds& ids = NET_DIALOGS_STANDARD;
        // The test resolver knows "localhost" and nothing else, so this name fails without asking
        // the system.
        host::test::TypeText(d, ids.address, "no-such-host.invalid");
        host::test::Click(d, ids.search);
        // Read inside the responder, because the dialog no longer exists when row 288 returns.
        button = host::test::ShownText(d, ids.search);
        items = int(SendDlgItemMessageA(d, ids.games, LB_GETCOUNT, 0, 0));
        shownAfter = IsWindowEnabled(GetDlgItem(d, ids.join)) ? "enabled" : "disabled";
    });
    EXPECT_EQ(Call(288), 0);
    EXPECT_EQ(button, "\x8c\x9f\x8d\xf5\x8a\x4a\x8e\x6e");  // 検索開始
    EXPECT_EQ(items, 0);
    EXPECT_EQ(shownAfter, "disabled");
    EXPECT_EQ(qgapp.pDpc, nullptr);
}

TEST_F(NetCallTest, EachEditionHasItsOwnNetworkDialogs) {
    struct Module {
        HINSTANCE module;
        const NetDialogIds& ids;
        const NetDialogIds& other;
    };
    // Each edition is paired with its own ids and those of the other one: its own dialogs must
    // open with their controls, and the other's chat must be missing from the module.
    for (const Module& e : {Module{resources::StandardEdition(), NET_DIALOGS_STANDARD, NET_DIALOGS_SIMPLE},
                           Module{resources::SimpleEdition(), NET_DIALOGS_SIMPLE, NET_DIALOGS_STANDARD}}) {
        HWND chat = CreateDialogParamA(e.module, MAKEINTRESOURCEA(e.ids.chat), nullptr, nullptr, 0);
        ASSERT_NE(chat, nullptr);
        for (int id : {e.ids.targets, e.ids.text, e.ids.send, e.ids.received}) EXPECT_NE(GetDlgItem(chat, id), nullptr) << id;
        DestroyWindow(chat);
        HWND connect = CreateDialogParamA(e.module, MAKEINTRESOURCEA(e.ids.connect), nullptr, nullptr, 0);
        ASSERT_NE(connect, nullptr);
        for (int id : {e.ids.name, e.ids.address, e.ids.search, e.ids.games, e.ids.join, IDCANCEL})
            EXPECT_NE(GetDlgItem(connect, id), nullptr) << id;
        // There is no game to join until a search has found one.
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(connect, e.ids.join)));
        DestroyWindow(connect);
        EXPECT_EQ(CreateDialogParamA(e.module, MAKEINTRESOURCEA(e.other.chat), nullptr, nullptr, 0), nullptr);
    }
    // The engine core's dialogs stay in both.
    for (HINSTANCE m : {resources::StandardEdition(), resources::SimpleEdition()}) {
        HWND v = CreateDialogParamA(m, MAKEINTRESOURCEA(DIALOG_VERSION), nullptr, nullptr, 0);
        EXPECT_NE(v, nullptr);
        if (v) DestroyWindow(v);
    }
}

TEST_F(NetCallTest, FailedSearchStartLeavesTheSearchOff) {
    CqDpc dpc;
    ASSERT_TRUE(dpc.Initialize());
    EXPECT_FALSE(NetSearchButton(&dpc, "no-such-host.invalid"));
    // A start that fails must not leave the flag set, or the client would seem to be searching
    // still.
    EXPECT_FALSE(dpc.GetFlags() & DPC_SEARCHING);
}

}  // namespace
}  // namespace nettest
