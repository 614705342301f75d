// Clients against the stand-in game server: a recorder of what each client's handler saw,
// and waits on it with generous bounds.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/qgapp.h"
#include "net/CqDpc.h"
#include "net/netclient.h"
#include "net/netmsg.h"
#include "platform/dplay8/socket.h"
#include "platform/host/testing.h"
#include "platform/host/testing_dialogs.h"
#include "resources/resources.h"
#include "tests/support/DpServer.h"

namespace nettest {

using namespace std::chrono_literals;

// What a client's after-hook saw: DirectPlay message ids and the ids of received messages.
struct Seen {
    std::vector<DWORD> events;
    std::vector<uint32_t> received;
};

class Recorder {
public:
    static Recorder& Get() {
        static Recorder r;
        return r;
    }
    void Clear() {
        std::lock_guard g(lock_);
        seen_.clear();
    }
    void Note(CqDpc* dpc, DWORD event, const DPNMSG_RECEIVE* r) {
        {
            std::lock_guard g(lock_);
            Seen& s = seen_[dpc];
            s.events.push_back(event);
            NetMsgHeader h;
            if (r && NetReadHeader(r->pReceiveData, r->dwReceiveDataSize, &h)) s.received.push_back(h.id);
        }
        cv_.notify_all();
    }
    bool Wait(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock g(lock_);
        return cv_.wait_for(g, timeout, pred);
    }
    // Waits for the n-th received message of this id at the client.
    bool WaitReceived(CqDpc* dpc, uint32_t id, size_t n = 1) {
        return Wait([&] {
            size_t k = 0;
            for (uint32_t r : seen_[dpc].received) k += r == id;
            return k >= n;
        });
    }
    size_t CountReceived(CqDpc* dpc, uint32_t id) {
        std::lock_guard g(lock_);
        size_t k = 0;
        for (uint32_t r : seen_[dpc].received) k += r == id;
        return k;
    }
    bool WaitEvent(CqDpc* dpc, DWORD event) {
        return Wait([&] {
            for (DWORD e : seen_[dpc].events)
                if (e == event) return true;
            return false;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::map<CqDpc*, Seen> seen_;
};

// After-hooks: record only, or the program's own hook and then record.
inline HRESULT RecordHook(PVOID context, DWORD id, PVOID message) {
    Recorder::Get().Note(static_cast<CqDpc*>(context), id,
                         id == DPN_MSGID_RECEIVE ? static_cast<const DPNMSG_RECEIVE*>(message) : nullptr);
    return S_OK;
}
inline HRESULT PostAndRecordHook(PVOID context, DWORD id, PVOID message) {
    ClientMessagePost(context, id, message);
    return RecordHook(context, id, message);
}

// Polls a condition that the client's threads change, within a bound.
inline bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline test::DpServer::Options ServerOptions() {
    test::DpServer::Options o;
    o.application = DPC_APPLICATION_GUID;
    return o;
}

// Alive entries of the client's host list.
inline std::vector<CqDpcHost*> AliveHosts(CqDpc* dpc) {
    std::vector<CqDpcHost*> out;
    CqLock lock(dpc->HostLock());
    for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext)
        if (h->bAlive) out.push_back(h);
    return out;
}

inline size_t HostEntries(CqDpc* dpc) {
    size_t n = 0;
    CqLock lock(dpc->HostLock());
    for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext) ++n;
    return n;
}

inline std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (auto& b : host::test::MessageBoxes()) out.push_back(b.text);
    return out;
}

inline bool HasBox(const std::string& text) {
    for (auto& b : Boxes())
        if (b == text) return true;
    return false;
}

// Hands the client an answer from a server that is not running, as its search would.
inline void AnswerSearch(CqDpc* dpc, uint32_t instance, const std::u16string& session) {
    IDirectPlay8Address* sender = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectPlay8Address, nullptr, CLSCTX_ALL, IID_IDirectPlay8Address,
                                reinterpret_cast<void**>(&sender))))
        return;
    sender->SetSP(&CLSID_DP8SP_TCPIP);
    std::u16string name = session;
    DPN_APPLICATION_DESC desc{};
    desc.dwSize = sizeof desc;
    desc.guidApplication = DPC_APPLICATION_GUID;
    desc.guidInstance.Data1 = instance;
    desc.dwMaxPlayers = 4;
    desc.dwCurrentPlayers = 1;
    desc.pwszSessionName = name.data();
    DPNMSG_ENUM_HOSTS_RESPONSE answer{};
    answer.dwSize = sizeof answer;
    answer.pAddressSender = sender;
    answer.pAddressDevice = sender;
    answer.pApplicationDescription = &desc;
    dpc->ResponseEnumHosts(&answer);
    sender->Release();
}

// Searches the server's address and connects to its first answer; the client is initialised
// and carries hook as its after-hook.
inline bool SearchAndConnect(CqDpc* dpc, const test::DpServer& server, const char* name = nullptr) {
    if (!NetSearchButton(dpc, server.Address().c_str())) return false;
    if (!Eventually([&] { return !AliveHosts(dpc).empty(); })) return false;
    NetHostList list;
    RefreshHostList(dpc, &list);
    bool ok = ConnectSelectedHost(dpc, name, &list);
    dpc->StopEnumHosts(false);
    return ok;
}

// A client of its own (not qgapp's), recording, optionally running the program's after-hook.
inline std::unique_ptr<CqDpc> NewClient(bool programHook) {
    auto dpc = std::make_unique<CqDpc>();
    *dpc->GetHook(1) = programHook ? PostAndRecordHook : RecordHook;
    return dpc;
}

// Answers the connect dialog as a player does: name, address, search, wait for the game list,
// connect. connects counts the dialogs it saw.
inline void AnswerConnect(const test::DpServer* server, std::string name, int* shown = nullptr) {
    host::test::SetDialogResponder([server, name, shown](HWND d, UINT id) {
        if (id != NET_DIALOGS_STANDARD.connect) return;
        if (shown) ++*shown;
        if (!server) return;
        const NetDialogIds& ids = NET_DIALOGS_STANDARD;
        host::test::TypeText(d, ids.name, name);
        host::test::TypeText(d, ids.address, server->Address());
        host::test::Click(d, ids.search);
        if (!Eventually([] { return qgapp.pDpc && !AliveHosts(qgapp.pDpc).empty(); })) return;
        SendMessageA(d, WM_TIMER, 1, 0);
        host::test::Click(d, ids.join);
    });
}

// Handles the window messages posted so far (the chat window's refreshes).
inline void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The searches of the tests ask this loopback address in place of the broadcast one.
constexpr uint32_t kTestBroadcast = 0x7f000002;

// Host names for the tests without the system resolver: "localhost" and nothing else.
inline bool TestResolver(const char* name, uint32_t* ip) {
    if (std::string(name) != "localhost") return false;
    *ip = dp8net::LOOPBACK;
    return true;
}

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        dp8net::SetResolver(TestResolver);
        dp8net::SetBroadcastAddress(kTestBroadcast);
        host::test::Reset();
        host::test::SetMessageBoxResponder([](const host::test::MessageBoxRecord&) { return 1; });
        Recorder::Get().Clear();
        host::test::ClearUiResponders();
        Dp8SetLobbyLaunch(nullptr);
        qgapp.hInst = resources::StandardEdition();
        // A still clock: latencies read 0 ms and nothing ages unless a test moves it.
        host::test::UseManualClock(true);
    }
    void TearDown() override {
        ClientDisconnect();
        host::test::ClearUiResponders();
        Dp8SetLobbyLaunch(nullptr);
        host::test::UseManualClock(false);
    }
};

}  // namespace nettest
