#include "net/netclient.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "core/base.h"
#include "core/qgapp.h"
#include "net/netmsg.h"
#include "platform/win32/user.h"

namespace {

constexpr UINT UM_PLAYERS_CHANGED = 0x800A;
constexpr UINT UM_CHAT_CHANGED = 0x800B;
constexpr size_t CHAT_SIZE = 2048;
constexpr int MAX_DESTINATIONS = 16;

NetConnectDialog g_connectDialog = nullptr;

// The chat: open state, its window (none until the dialog box exists) and the text, which
// DirectPlay's threads append to while the window thread reads and clears it.
std::mutex g_chatLock;
bool g_chatOpen = false;
HWND g_chatWnd = nullptr;
std::string g_chatText;

HRESULT LobbyHookNone(PVOID, DWORD, PVOID) { return S_OK; }

void PostChat(UINT message) {
    std::lock_guard g(g_chatLock);
    if (g_chatOpen && g_chatWnd) PostMessageA(g_chatWnd, message, 0, 0);
}

// Appends under the chat lock; the oldest lines go when the text would pass 2047 bytes.
void ChatAppendLocked(const char* text, size_t n) {
    g_chatText.append(text, n);
    while (g_chatText.size() > CHAT_SIZE - 1) {
        size_t line = g_chatText.find("\r\n");
        if (line == std::string::npos || line + 2 >= g_chatText.size()) {
            // One line longer than the whole area: keep its end, starting on a whole character.
            size_t start = g_chatText.size() - (CHAT_SIZE - 1);
            while (start < g_chatText.size() && Cp932WholeLength(g_chatText.data(), start) != start) ++start;
            g_chatText.erase(0, start);
            break;
        }
        g_chatText.erase(0, line + 2);
    }
}

void OnChat(CqDpc* dpc, const DPNMSG_RECEIVE* r) {
    NetMsgHeader h;
    if (!NetReadHeader(r->pReceiveData, r->dwReceiveDataSize, &h)) return;
    const char* text = reinterpret_cast<const char*>(r->pReceiveData) + NETMSG_HEADER_SIZE;
    size_t left = std::min<size_t>(r->dwReceiveDataSize - NETMSG_HEADER_SIZE, NETMSG_CHAT_TEXT);
    size_t n = 0;
    while (n < left && text[n]) ++n;
    n = Cp932WholeLength(text, n);
    {
        std::lock_guard g(g_chatLock);
        if (!g_chatOpen) return;
    }
    char name[16] = "";
    bool named = false;
    {
        CqLock lock(dpc->PlayerLock());
        if (CqDpcPlayer* p = dpc->FindPlayer(h.from, nullptr)) {
            dpc->AddRefPlayer(p);
            std::memcpy(name, p->szName, sizeof name);
            name[sizeof name - 1] = 0;
            dpc->ReleasePlayer(p);
            named = true;
        }
    }
    {
        std::lock_guard g(g_chatLock);
        if (!g_chatOpen) return;
        if (named) {
            ChatAppendLocked(name, std::strlen(name));
            ChatAppendLocked(" : ", 3);
        }
        ChatAppendLocked(text, n);
    }
    PostChat(UM_CHAT_CHANGED);
}

}  // namespace

// ---- hooks

HRESULT ClientMessagePre(PVOID, DWORD, PVOID) { return S_OK; }

HRESULT ClientMessagePost(PVOID context, DWORD messageId, PVOID message) {
    CqDpc* dpc = static_cast<CqDpc*>(context);
    if (!dpc || !message) return S_OK;
    switch (messageId) {
    case DPN_MSGID_RECEIVE: {
        const auto* r = static_cast<const DPNMSG_RECEIVE*>(message);
        NetMsgHeader h;
        if (!NetReadHeader(r->pReceiveData, r->dwReceiveDataSize, &h)) break;
        if (h.id == NETMSG_PLAYER_JOINED || h.id == NETMSG_PLAYER_LEFT) PostChat(UM_PLAYERS_CHANGED);
        else if (h.id == NETMSG_CHAT) OnChat(dpc, r);
        break;
    }
    case DPN_MSGID_TERMINATE_SESSION: {
        // The chat ends on the window thread; its handle stays for CloseChatWindow.
        std::lock_guard g(g_chatLock);
        if (g_chatOpen && g_chatWnd) PostMessageA(g_chatWnd, WM_CLOSE, 0, 0);
        break;
    }
    default: break;
    }
    NetOnReceive(context, messageId, message);
    return S_OK;
}

// ---- connect and disconnect

void NetSetConnectDialog(NetConnectDialog dialog) { g_connectDialog = dialog; }

bool ClientConnect() {
    if (!qgapp.pDpc) qgapp.pDpc = new (std::nothrow) CqDpc;
    CqDpc* dpc = qgapp.pDpc;
    if (!dpc) return false;
    *dpc->GetHook(0) = ClientMessagePre;
    *dpc->GetHook(1) = ClientMessagePost;
    *dpc->GetLobbyHook(0) = LobbyHookNone;
    *dpc->GetLobbyHook(1) = LobbyHookNone;
    if (!dpc->Initialize()) {
        ErrorBox("qgapp.pDpc->Initialize() failed (in ClientConnect)");
    } else if ((dpc->GetFlags() & (DPC_LOBBY_LAUNCHED | DPC_LOBBY_SETTINGS)) ==
               (DPC_LOBBY_LAUNCHED | DPC_LOBBY_SETTINGS)) {
        if (dpc->ConnectUsingLobbySettings()) return true;
        ErrorBox("ConnectUsingLobbySettings failed (in ClientConnect)");
    } else {
        if (g_connectDialog) g_connectDialog(dpc);
        if (dpc->GetFlags() & DPC_CONNECTED) return true;
    }
    qgapp.pDpc = nullptr;
    delete dpc;
    return false;
}

void ClientDisconnect() {
    CloseChatWindow();
    if (CqDpc* dpc = qgapp.pDpc) {
        qgapp.pDpc = nullptr;
        delete dpc;
    }
}

bool OpenChatWindow() {
    CqDpc* dpc = qgapp.pDpc;
    if (!dpc || !(dpc->GetFlags() & DPC_CONNECTED)) return false;
    {
        std::lock_guard g(g_chatLock);
        if (!g_chatOpen) {
            g_chatOpen = true;
            g_chatText.clear();
            return true;
        }
    }
    ErrorBox("CreateDialog err");
    return false;
}

void CloseChatWindow() {
    std::lock_guard g(g_chatLock);
    if (g_chatWnd) DestroyWindow(g_chatWnd);
    g_chatWnd = nullptr;
    g_chatOpen = false;
}

bool ChatWindowOpen() {
    std::lock_guard g(g_chatLock);
    return g_chatOpen;
}

std::string ChatText() {
    std::lock_guard g(g_chatLock);
    return g_chatText;
}

void ChatSend(const std::vector<DPNID>& destinations, const char* text) {
    CqDpc* dpc = qgapp.pDpc;
    if (!dpc || destinations.empty() || !text || !*text) return;
    uint8_t m[NETMSG_CHAT_SIZE] = {};
    // The text keeps room for CR LF and the terminator in its 260 bytes.
    size_t n = Cp932WholeLength(text, std::min(std::strlen(text), NETMSG_CHAT_TEXT - 3));
    std::memcpy(m + NETMSG_HEADER_SIZE, text, n);
    std::memcpy(m + NETMSG_HEADER_SIZE + n, "\r\n", 2);
    const DPNID own = dpc->GetOwnId();
    {
        CqLock lock(dpc->PlayerLock());
        int sent = 0;
        for (DPNID to : destinations) {
            if (sent++ == MAX_DESTINATIONS) break;
            NetWriteHeader(m, {NETMSG_CHAT_COMMAND, NETMSG_CHAT, own, to});
            dpc->Send(m, sizeof m, 0);
        }
    }
    NetWriteHeader(m, {NETMSG_CHAT_COMMAND, NETMSG_CHAT, own, own});
    dpc->Send(m, sizeof m, 0);
}

void ClientSignal(bool on) {
    if (CqDpc* dpc = qgapp.pDpc)
        dpc->SendHeader(dpc->GetOwnId(), NETMSG_TO_ALL, on ? NETMSG_SIGNAL_ON : NETMSG_SIGNAL_OFF, 0, 0);
}

// ---- the connect dialog's logic

bool NetSearchButton(CqDpc* dpc, const char* address) {
    if (!dpc) return false;
    if (!(dpc->GetFlags() & DPC_SEARCHING)) {
        CopyText(dpc->GetHostName(nullptr), 260, address ? address : "");
        dpc->SetFlags(dpc->GetFlags() | DPC_HOSTS_CHANGED);
        if (dpc->StartEnumHosts()) return true;
    }
    dpc->StopEnumHosts(false);
    return false;
}

void ResetHostList(NetHostList* list) {
    list->items.clear();
    list->selected = -1;
    list->connectEnabled = false;
}

void RefreshHostList(CqDpc* dpc, NetHostList* list) {
    CqLock lock(dpc->HostLock());
    dpc->SetFlags(dpc->GetFlags() & ~DPC_HOSTS_CHANGED);
    bool remembered = false;
    GUID keep = GUID_NULL;
    if (list->selected >= 0 && size_t(list->selected) < list->items.size()) {
        CqDpcHost* e = list->items[size_t(list->selected)].entry;
        for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext)
            if (h == e && h->bAlive && h->pAppDesc) {
                keep = h->pAppDesc->guidInstance;
                remembered = true;
            }
    }
    ResetHostList(list);
    bool any = false;
    for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext) any |= h->bAlive && h->pAppDesc;
    if (!any) return;
    list->connectEnabled = !(dpc->GetFlags() & DPC_CONNECTING);
    for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext) {
        if (!h->bAlive || !h->pAppDesc) continue;
        // The list sorts by text.
        NetHostItem item{h->szText, h, h->pAppDesc->guidInstance};
        auto at = std::upper_bound(list->items.begin(), list->items.end(), item,
                                   [](const NetHostItem& a, const NetHostItem& b) { return a.text < b.text; });
        list->items.insert(at, item);
    }
    list->selected = 0;
    if (remembered)
        for (size_t i = 0; i < list->items.size(); ++i)
            if (list->items[i].instance == keep) list->selected = int(i);
}

bool ConnectSelectedHost(CqDpc* dpc, const char* playerName, NetHostList* list) {
    if (!dpc) return false;
    if (playerName) CopyText(dpc->GetPlayerName(nullptr), 260, playerName);
    if (list->selected < 0 || size_t(list->selected) >= list->items.size()) return false;
    if (!dpc->ConnectUsingEnumHosts(list->items[size_t(list->selected)].entry)) return false;
    list->connectEnabled = false;
    return true;
}
