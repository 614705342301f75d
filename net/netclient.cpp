/*
 * Joins a game server and runs the connect and chat dialogs on top of the client in qgapp.pDpc.
 * ClientConnect creates and hooks that client, then uses the lobby's settings or the modal connect
 * dialog; ClientDisconnect undoes both chat and client. DirectPlay's threads come in through
 * ClientMessagePost, which adds chat to a text guarded by g_chatLock and posts messages, so that
 * the dialogs do their updates on the window thread. The server list is polled instead: a timer
 * copies the client's hosts into g_hosts, whose entry pointers are checked against the live list
 * before use.
 */
#include "net/netclient.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/base.h"
#include "core/qgapp.h"
#include "net/netmsg.h"
#include "platform/win32/resource.h"
#include "platform/win32/user.h"
#include "resources/resources.h"

namespace {

// Private messages start above WM_APP (0x8000), clear of the WM_USER range that dialogs and
// controls use themselves.
constexpr UINT UM_PLAYERS_CHANGED = 0x800A;
constexpr UINT UM_CHAT_CHANGED = 0x800B;
constexpr size_t CHAT_SIZE = 2048;
// Bounds both the selection array in ChatDlgProc and the number of sends in ChatSend.
constexpr int MAX_DESTINATIONS = 16;

constexpr UINT_PTR SEARCH_TIMER = 1;
constexpr UINT ICON_CHAT = 107;
const char* const kSearchText = "\x8c\x9f\x8d\xf5\x8a\x4a\x8e\x6e";  // 検索開始
const char* const kSearchingText = "\x8c\x9f\x8d\xf5\x92\x86";    // 検索中

// Both dialog procedures look their control ids up here at every use, so the edition has to be set
// before a dialog opens and stay the same while it is up.
const NetDialogIds* g_ids = &NET_DIALOGS_STANDARD;
std::atomic<HWND> g_connectDlg{nullptr};  // read by the after-hook on DirectPlay's threads
NetHostList g_hosts;  // what the connect dialog's game list shows

// The chat window and the chat text, which DirectPlay's threads append to and post about
// while the window thread reads, clears and ends them.
std::mutex g_chatLock;
// Null means that no chat is open, and OnChat then drops incoming text. The handle stays set while
// the window is only hidden.
HWND g_chatWnd = nullptr;
std::string g_chatText;
char g_sendText[260];

HRESULT LobbyHookNone(PVOID, DWORD, PVOID) { return S_OK; }

// The post happens under the lock so that CloseChatWindow cannot take the handle away between the
// test and the post. PostMessageA does not wait for the window thread, so the lock is held only
// briefly.
void PostChat(UINT message) {
    std::lock_guard g(g_chatLock);
    if (g_chatWnd) PostMessageA(g_chatWnd, message, 0, 0);
}

// Appends under the chat lock; the oldest lines go when the text would pass 2047 bytes.
void ChatAppendLocked(const char* text, size_t n) {
    // The text may pass the limit for a moment and is then cut line by line: 2040 bytes plus 20
    // make 2060, and dropping a first line of 30 bytes with its CR LF leaves 2030.
    g_chatText.append(text, n);
    while (g_chatText.size() > CHAT_SIZE - 1) {
        size_t line = g_chatText.find("\r\n");
        // A CR LF at the very end counts as no break, because cutting behind it would leave
        // nothing to show.
        if (line == std::string::npos || line + 2 >= g_chatText.size()) {
            // One line longer than the whole area: keep its end, starting on a whole character.
            size_t start = g_chatText.size() - (CHAT_SIZE - 1);
            while (start < g_chatText.size() && Cp932WholeLength(g_chatText.data(), start) != start) ++start;
            // With 2100 bytes the cut starts at 53 and moves to 54 if 53 would split a two-byte
            // character, which leaves 2047 or 2046 bytes.
            g_chatText.erase(0, start);
            break;
        }
        g_chatText.erase(0, line + 2);
    }
}

// Runs on a DirectPlay thread. The chat lock is released before the player lock is taken and the
// other way round, so this function never holds both and sets no lock order.
void OnChat(CqDpc* dpc, const DPNMSG_RECEIVE* r) {
    NetMsgHeader h;
    if (!NetReadHeader(r->pReceiveData, r->dwReceiveDataSize, &h)) return;
    const char* text = reinterpret_cast<const char*>(r->pReceiveData) + NETMSG_HEADER_SIZE;
    // Relies on NetReadHeader having refused data shorter than a header, since the unsigned
    // subtraction would wrap.
    size_t left = std::min<size_t>(r->dwReceiveDataSize - NETMSG_HEADER_SIZE, NETMSG_CHAT_TEXT);
    size_t n = 0;
    while (n < left && text[n]) ++n;
    // The received text need not be terminated: the scan stops at a zero or at the limit, and a
    // character cut in half there is left off.
    n = Cp932WholeLength(text, n);
    {
        // Spares the player lookup when no chat is open. The test is repeated before appending,
        // because the window can close in between.
        std::lock_guard g(g_chatLock);
        if (!g_chatWnd) return;
    }
    char name[16] = "";
    bool named = false;
    {
        // The name is copied out so that it can be used after the lock is released, and its last
        // byte is forced to zero for strlen.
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
        if (!g_chatWnd) return;
        // A sender who is not in the player list still gets the text shown, only without the name
        // in front.
        if (named) {
            ChatAppendLocked(name, std::strlen(name));
            ChatAppendLocked(" : ", 3);
        }
        ChatAppendLocked(text, n);
    }
    // PostChat takes g_chatLock itself and std::mutex is not recursive, so the block above has to
    // end first.
    PostChat(UM_CHAT_CHANGED);
}

}  // namespace

// ---- hooks

HRESULT ClientMessagePre(PVOID, DWORD, PVOID) { return S_OK; }

// Runs after the client's own handling, on DirectPlay's threads. The player list has therefore
// taken in a join or leave before the chat window is told to read it again.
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
    case DPN_MSGID_ASYNC_OP_COMPLETE:
        // A search that DirectPlay ended: the dialog's search button stops it on its thread.
        if (HWND d = g_connectDlg.load(); d && (dpc->GetFlags() & DPC_SEARCHING))
            PostMessageA(d, WM_COMMAND, MAKEWPARAM(g_ids->search, BN_CLICKED), 0);
        break;
    case DPN_MSGID_TERMINATE_SESSION:
        if (static_cast<const DPNMSG_TERMINATE_SESSION*>(message)->hResultCode == DPNERR_TIMEDOUT)
            ErrorBoxPlain("the server stopped taking messages: the session ended (in ClientMessagePost)");
        // The chat ends on the window thread; its handle stays for CloseChatWindow.
        PostChat(WM_CLOSE);
        break;
    default: break;
    }
    // Reached for every message id, also when the header could not be read, as the breaks above
    // leave only the switch.
    NetOnReceive(context, messageId, message);
    return S_OK;
}

// ---- connect and disconnect

void NetSetEdition(Edition edition) {
    g_ids = edition == Edition::Simple ? &NET_DIALOGS_SIMPLE : &NET_DIALOGS_STANDARD;
}

HWND ConnectDialog() { return g_connectDlg; }

// Returns true with a connected client left in qgapp.pDpc. An existing client is used again, and a
// failure deletes it too, so after false there is no client at all.
bool ClientConnect() {
    if (!qgapp.pDpc) qgapp.pDpc = new (std::nothrow) CqDpc;
    CqDpc* dpc = qgapp.pDpc;
    if (!dpc) return false;
    // A client connecting again still runs its old session, whose threads read the hooks:
    // they are written only when they change.
    auto install = [](CqDpcHook* field, CqDpcHook hook) {
        if (*field != hook) *field = hook;
    };
    // The hooks go in before Initialize so that they are in place for the first message the client
    // gets.
    install(dpc->GetHook(0), ClientMessagePre);
    install(dpc->GetHook(1), ClientMessagePost);
    install(dpc->GetLobbyHook(0), LobbyHookNone);
    install(dpc->GetLobbyHook(1), LobbyHookNone);
    if (!dpc->Initialize()) {
        ErrorBox("qgapp.pDpc->Initialize() failed (in ClientConnect)");
    } else if ((dpc->GetFlags() & (DPC_LOBBY_LAUNCHED | DPC_LOBBY_SETTINGS)) ==
               (DPC_LOBBY_LAUNCHED | DPC_LOBBY_SETTINGS)) {
        if (dpc->ConnectUsingLobbySettings()) return true;
        ErrorBox("ConnectUsingLobbySettings failed (in ClientConnect)");
    } else {
        // The call returns when the dialog has ended. Joining and cancelling both end it with 0,
        // so the DPC_CONNECTED flag decides, not the result.
        DialogBoxParamA(qgapp.hInst, MAKEINTRESOURCEA(g_ids->connect), nullptr, ClientConnectDlgProc, 0);
        if (dpc->GetFlags() & DPC_CONNECTED) return true;
    }
    // The pointer is cleared first so that code testing qgapp.pDpc does not find a client that is
    // being destroyed.
    qgapp.pDpc = nullptr;
    delete dpc;
    return false;
}

void ClientDisconnect() {
    // The chat goes first, while its client still exists; messages that arrive during the shutdown
    // then find no chat window to post to.
    CloseChatWindow();
    if (CqDpc* dpc = qgapp.pDpc) {
        qgapp.pDpc = nullptr;
        delete dpc;
    }
}

// Gives false without a message when not connected. An existing chat window, even a hidden one,
// makes it fail with the error box, so CloseChatWindow has to come before opening again.
bool OpenChatWindow() {
    CqDpc* dpc = qgapp.pDpc;
    if (!dpc || !(dpc->GetFlags() & DPC_CONNECTED)) return false;
    if (!ChatWindow()) {
        // Called without the chat lock: WM_INITDIALOG runs inside this call and takes the lock to
        // clear the text, so holding it here would deadlock.
        HWND w = CreateDialogParamA(qgapp.hInst, MAKEINTRESOURCEA(g_ids->chat), qgapp.hWnd, ChatDlgProc, 0);
        if (w) {
            std::lock_guard g(g_chatLock);
            g_chatWnd = w;
            return true;
        }
    }
    ErrorBox("CreateDialog err");
    return false;
}

// Has to run on the thread that created the window, as DestroyWindow works only there. The handle
// is taken out under the lock, which stops further posts, and the window is destroyed outside it.
void CloseChatWindow() {
    HWND w;
    {
        std::lock_guard g(g_chatLock);
        w = g_chatWnd;
        g_chatWnd = nullptr;
    }
    if (w && IsWindow(w)) DestroyWindow(w);
}

HWND ChatWindow() {
    std::lock_guard g(g_chatLock);
    return g_chatWnd;
}

// Returns a copy, so the caller can use the text without the lock while other threads append.
std::string ChatText() {
    std::lock_guard g(g_chatLock);
    return g_chatText;
}

// Sends one copy to each destination and one addressed to the own id. Nothing is added to the chat
// text here: the sender's line appears when that last copy comes in through OnChat.
void ChatSend(const std::vector<DPNID>& destinations, const char* text) {
    CqDpc* dpc = qgapp.pDpc;
    if (!dpc || destinations.empty() || !text || !*text) return;
    uint8_t m[NETMSG_CHAT_SIZE] = {};
    // The text keeps room for CR LF and the terminator in its 260 bytes.
    size_t n = Cp932WholeLength(text, std::min(std::strlen(text), NETMSG_CHAT_TEXT - 3));
    // At most 257 bytes of text, 2 of CR LF and 1 zero from the cleared buffer fill the 260.
    std::memcpy(m + NETMSG_HEADER_SIZE, text, n);
    std::memcpy(m + NETMSG_HEADER_SIZE + n, "\r\n", 2);
    const DPNID own = dpc->GetOwnId();
    {
        CqLock lock(dpc->PlayerLock());
        int sent = 0;
        for (DPNID to : destinations) {
            // The count is compared before it grows, so destinations 1 to 16 pass and the 17th
            // ends the loop.
            if (sent++ == MAX_DESTINATIONS) break;
            // Only the header changes between sends; the text behind it is written once.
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
    // True means that a search now runs. A call during a search stops it, and a start that fails
    // falls through to the same stop, so both give false.
    if (!(dpc->GetFlags() & DPC_SEARCHING)) {
        CopyText(dpc->GetHostName(nullptr), 260, address ? address : "");
        // Marks the list as changed so that the dialog's next timer tick rebuilds it even before a
        // server has answered.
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

// Rebuilds the list from the client's live hosts under the host lock and keeps the selection on
// the same server, known by its instance GUID rather than its position.
void RefreshHostList(CqDpc* dpc, NetHostList* list) {
    CqLock lock(dpc->HostLock());
    // Cleared before the hosts are read, so that a later change raises the flag again for the next
    // tick.
    dpc->SetFlags(dpc->GetFlags() & ~DPC_HOSTS_CHANGED);
    bool remembered = false;
    GUID keep = GUID_NULL;
    if (list->selected >= 0 && size_t(list->selected) < list->items.size()) {
        // The old pointer is only compared with the entries in the list, never followed, because
        // its host may be gone by now. The walk ends when it comes back round to the sentinel.
        CqDpcHost* e = list->items[size_t(list->selected)].entry;
        for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext)
            if (h == e && h->bAlive && h->pAppDesc) {
                keep = h->pAppDesc->guidInstance;
                remembered = true;
            }
    }
    // Done before the early return, so with no live host the list is empty, nothing is selected
    // and joining is off.
    ResetHostList(list);
    bool any = false;
    for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext) any |= h->bAlive && h->pAppDesc;
    if (!any) return;
    list->connectEnabled = !(dpc->GetFlags() & DPC_CONNECTING);
    for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext) {
        if (!h->bAlive || !h->pAppDesc) continue;
        // The list sorts by text.
        NetHostItem item{h->szText, h, h->pAppDesc->guidInstance};
        // upper_bound puts an entry behind those with equal text, so servers with the same line
        // keep the order of the host list.
        auto at = std::upper_bound(list->items.begin(), list->items.end(), item,
                                   [](const NetHostItem& a, const NetHostItem& b) { return a.text < b.text; });
        list->items.insert(at, item);
    }
    // The first line is the default. If server B was selected at 0 and A now sorts before it, the
    // loop finds B's GUID at 1 and moves the selection there.
    list->selected = 0;
    if (remembered)
        for (size_t i = 0; i < list->items.size(); ++i)
            if (list->items[i].instance == keep) list->selected = int(i);
}

bool ConnectSelectedHost(CqDpc* dpc, const char* playerName, NetHostList* list) {
    if (!dpc) return false;
    // Stored before the selection is checked, so the name is kept even when no server is picked.
    if (playerName) CopyText(dpc->GetPlayerName(nullptr), 260, playerName);
    if (list->selected < 0 || size_t(list->selected) >= list->items.size()) return false;
    // This refers into the list, so the items must not be rebuilt until the connect call below has
    // returned.
    const NetHostItem& item = list->items[size_t(list->selected)];
    {
        // An entry that went quiet may since hold another server: connect only to the one shown.
        CqLock lock(dpc->HostLock());
        bool same = false;
        for (CqDpcHost* h = dpc->Hosts()->pNext; h != dpc->Hosts(); h = h->pNext)
            if (h == item.entry && h->pAppDesc && h->pAppDesc->guidInstance == item.instance) same = true;
        if (!same) return false;
    }
    if (!dpc->ConnectUsingEnumHosts(item.entry)) return false;
    list->connectEnabled = false;
    return true;
}

// ---- the dialogs

namespace {

// Makes the list box match g_hosts. Drawing is off while it fills, and since turning it on again
// does not repaint by itself, the box is invalidated at the end.
void ShowHostList(HWND dialog) {
    HWND games = GetDlgItem(dialog, g_ids->games);
    SendMessageA(games, WM_SETREDRAW, FALSE, 0);
    SendMessageA(games, LB_RESETCONTENT, 0, 0);
    for (const NetHostItem& item : g_hosts.items) {
        LRESULT i = SendMessageA(games, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
        // Each line carries its entry pointer because the box may order its lines differently from
        // the model. The selection is matched by this pointer in both directions, here and in
        // TakeSelection.
        if (i >= 0) SendMessageA(games, LB_SETITEMDATA, WPARAM(i), reinterpret_cast<LPARAM>(item.entry));
    }
    if (g_hosts.selected >= 0) {
        const CqDpcHost* keep = g_hosts.items[size_t(g_hosts.selected)].entry;
        for (LRESULT i = 0, n = SendMessageA(games, LB_GETCOUNT, 0, 0); i < n; ++i)
            if (SendMessageA(games, LB_GETITEMDATA, WPARAM(i), 0) == reinterpret_cast<LPARAM>(keep))
                SendMessageA(games, LB_SETCURSEL, WPARAM(i), 0);
    }
    EnableWindow(GetDlgItem(dialog, g_ids->join), g_hosts.connectEnabled);
    SendMessageA(games, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(games, nullptr, TRUE);
}

// The list's selection as the model's: the item whose entry the list box holds.
void TakeSelection(HWND dialog) {
    HWND games = GetDlgItem(dialog, g_ids->games);
    LRESULT sel = SendMessageA(games, LB_GETCURSEL, 0, 0);
    g_hosts.selected = -1;
    if (sel < 0) return;
    LPARAM entry = SendMessageA(games, LB_GETITEMDATA, WPARAM(sel), 0);
    for (size_t i = 0; i < g_hosts.items.size(); ++i)
        if (reinterpret_cast<LPARAM>(g_hosts.items[i].entry) == entry) g_hosts.selected = int(i);
}

// Serves a stop click as well as a failed start. The timer is killed before the list is emptied
// for good, since later ticks would otherwise refill it.
void StopSearch(HWND dialog, CqDpc* dpc) {
    if (dpc) dpc->StopEnumHosts(false);
    CheckDlgButton(dialog, g_ids->search, BST_UNCHECKED);
    SetDlgItemTextA(dialog, g_ids->search, kSearchText);
    KillTimer(dialog, SEARCH_TIMER);
    ResetHostList(&g_hosts);
    ShowHostList(dialog);
}

}  // namespace

INT_PTR ClientConnectDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    CqDpc* dpc = qgapp.pDpc;
    switch (msg) {
    case WM_INITDIALOG:
        // From here until WM_DESTROY the after-hook can post a search click to this dialog.
        g_connectDlg = dialog;
        if (dpc) SetDlgItemTextA(dialog, g_ids->name, dpc->GetPlayerName(nullptr));
        SetDlgItemTextA(dialog, g_ids->search, kSearchText);
        ResetHostList(&g_hosts);
        ShowHostList(dialog);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (!dpc) {
            if (id == IDCANCEL) EndDialog(dialog, 0);
            return TRUE;
        }
        if (id == g_ids->search) {
            if (!(dpc->GetFlags() & DPC_SEARCHING)) {
                CheckDlgButton(dialog, g_ids->search, BST_CHECKED);
                SetDlgItemTextA(dialog, g_ids->search, kSearchingText);
                // The timer may tick before the search has begun; WM_TIMER does nothing until
                // DPC_SEARCHING is set.
                SetTimer(dialog, SEARCH_TIMER, 250, nullptr);
                char address[260] = "";
                GetDlgItemTextA(dialog, g_ids->address, address, sizeof address);
                if (NetSearchButton(dpc, address)) return TRUE;
            }
            // Reached when a search was running or when a new one failed to start; both put the
            // button and the list back.
            StopSearch(dialog, dpc);
        } else if (id == g_ids->join || (id == g_ids->games && code == LBN_DBLCLK)) {
            char name[260] = "";
            GetDlgItemTextA(dialog, g_ids->name, name, sizeof name);
            // The user may have clicked another line since the last refresh, so the box is read
            // again. If the connect fails, the dialog stays open for another choice.
            TakeSelection(dialog);
            if (ConnectSelectedHost(dpc, name, &g_hosts)) {
                EnableWindow(GetDlgItem(dialog, g_ids->join), FALSE);
                EndDialog(dialog, 0);
            }
        } else if (id == IDCANCEL) {
            dpc->StopEnumHosts(false);
            KillTimer(dialog, SEARCH_TIMER);
            EndDialog(dialog, 0);
        }
        return TRUE;
    }
    case WM_TIMER:
        if (wParam == SEARCH_TIMER && dpc && (dpc->GetFlags() & DPC_SEARCHING) &&
            (dpc->GetFlags() & DPC_HOSTS_CHANGED)) {
            // The user's current line goes into the model first, or the refresh would bring back
            // the older selection.
            TakeSelection(dialog);
            RefreshHostList(dpc, &g_hosts);
            ShowHostList(dialog);
        }
        return TRUE;
    case WM_DESTROY:
        // Stops the search on every way out, also after a successful join, which does not stop it
        // itself. The reset below drops the entry pointers, which must not outlive the dialog.
        if (dpc) dpc->StopEnumHosts(false);
        KillTimer(dialog, SEARCH_TIMER);
        g_connectDlg = nullptr;
        ResetHostList(&g_hosts);
        return TRUE;
    default: return FALSE;
    }
}

INT_PTR ChatDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    CqDpc* dpc = qgapp.pDpc;
    switch (msg) {
    case WM_INITDIALOG: {
        HICON icon = LoadIconA(qgapp.hInst, MAKEINTRESOURCEA(ICON_CHAT));
        SendMessageA(dialog, WM_SETICON, 1, reinterpret_cast<LPARAM>(icon));
        SendMessageA(dialog, WM_SETICON, 0, reinterpret_cast<LPARAM>(icon));
        if (dpc) SetWindowTextA(dialog, dpc->GetPlayerName(nullptr));
        {
            // Text from an earlier chat is dropped, as a new window starts empty.
            std::lock_guard g(g_chatLock);
            g_chatText.clear();
        }
        // Posted straight to the dialog, because g_chatWnd is not set until creation has returned
        // and PostChat would send nothing yet.
        PostMessageA(dialog, UM_PLAYERS_CHANGED, 0, 0);
        PostMessageA(dialog, UM_CHAT_CHANGED, 0, 0);
        return TRUE;
    }
    case UM_PLAYERS_CHANGED: {
        if (!dpc) return TRUE;
        HWND list = GetDlgItem(dialog, g_ids->targets);
        // Refilling also clears the user's picks, so targets have to be chosen again after a
        // player joins or leaves.
        SendMessageA(list, LB_RESETCONTENT, 0, 0);
        // Items keep the player's id, so that one who left meanwhile is only not found.
        CqLock lock(dpc->PlayerLock());
        for (CqDpcPlayer* p = dpc->Players()->pNext; p != dpc->Players(); p = p->pNext) {
            // The own id is left out because ChatSend adds a copy for it anyway.
            if (p->dpnid == dpc->GetOwnId()) continue;
            LRESULT i = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p->szName));
            if (i >= 0) SendMessageA(list, LB_SETITEMDATA, WPARAM(i), LPARAM(p->dpnid));
        }
        return TRUE;
    }
    case UM_CHAT_CHANGED: {
        std::string text = ChatText();
        SetDlgItemTextA(dialog, g_ids->received, text.c_str());
        LRESULT lines = SendDlgItemMessageA(dialog, g_ids->received, EM_GETLINECOUNT, 0, 0);
        // The scroll is relative and setting the text went back to the top, so moving by the full
        // line count reaches the end; the control stops at the last line.
        SendDlgItemMessageA(dialog, g_ids->received, EM_LINESCROLL, 0, lines);
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == g_ids->send && dpc) {
            HWND list = GetDlgItem(dialog, g_ids->targets);
            int picked[MAX_DESTINATIONS];
            LRESULT n = SendMessageA(list, LB_GETSELITEMS, MAX_DESTINATIONS, reinterpret_cast<LPARAM>(picked));
            // Covers no selection as well as LB_ERR, which is negative.
            if (n <= 0) return TRUE;
            std::vector<DPNID> to;
            for (LRESULT i = 0; i < n; ++i) to.push_back(DPNID(SendMessageA(list, LB_GETITEMDATA, WPARAM(picked[i]), 0)));
            GetDlgItemTextA(dialog, g_ids->text, g_sendText, sizeof g_sendText);
            ChatSend(to, g_sendText);
        } else if (id == IDCANCEL) {
            {
                std::lock_guard g(g_chatLock);
                // The handle is forgotten before the window is destroyed, so DirectPlay's threads
                // stop posting to it, and only if it is this dialog's.
                if (g_chatWnd == dialog) g_chatWnd = nullptr;
            }
            DestroyWindow(dialog);
        }
        return TRUE;
    }
    case WM_CLOSE:
        // The session ended: the window goes out of sight; CloseChatWindow destroys it.
        ShowWindow(dialog, SW_HIDE);
        return TRUE;
    default: return FALSE;
    }
}
