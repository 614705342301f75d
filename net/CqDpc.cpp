/*
 * Runs the client side of DirectPlay 8 sessions: it searches for hosts over TCP/IP, connects to a
 * listed host or through lobby settings, and keeps a list of players from the messages it
 * receives. Initialize creates the client and lobby objects the other calls need, and Close
 * releases them. Answers to a search come in on DirectPlay's threads and fill the host list under
 * m_csHost, while an ageing thread marks silent hosts as gone. The connect calls start an
 * asynchronous Connect and then wait on an event that the message handler sets. Players have a
 * lock of their own, m_csPlayer.
 */
#include "net/CqDpc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base.h"
#include "net/netmsg.h"
#include "platform/win32/winmm.h"

// Reaches the search through m_guidApp: DirectPlay matches it against a session's application
// GUID, so a host must carry the same value to be found.
const GUID DPC_APPLICATION_GUID = {0x3f1c6a27, 0x84d2, 0x4b1e, {0xa3, 0x5d, 0x0e, 0x72, 0x91, 0xc4, 0x5b, 0x18}};

namespace {

// Counts 16-bit units, not characters. Null counts as length 0, so WideCopy turns it into an empty
// string.
size_t WideLen(const WCHAR* s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// The caller owns the result and frees it with delete[]; null means that memory ran out.
WCHAR* WideCopy(const WCHAR* s) {
    size_t n = WideLen(s);
    WCHAR* out = new (std::nothrow) WCHAR[n + 1];
    if (!out) return nullptr;
    std::memcpy(out, s, n * sizeof(WCHAR));
    out[n] = 0;
    return out;
}

// A description of our own: the session name copied, nothing that points into the original.
DPN_APPLICATION_DESC* DescCopy(const DPN_APPLICATION_DESC* d) {
    DPN_APPLICATION_DESC* c = new (std::nothrow) DPN_APPLICATION_DESC;
    if (!c) return nullptr;
    // Zeroed so that the pointers not copied below, such as the password, are null instead of
    // stray values.
    std::memset(c, 0, sizeof *c);
    c->dwSize = sizeof *c;
    c->dwFlags = d->dwFlags;
    c->guidInstance = d->guidInstance;
    c->guidApplication = d->guidApplication;
    c->dwMaxPlayers = d->dwMaxPlayers;
    c->dwCurrentPlayers = d->dwCurrentPlayers;
    // A description without a name is complete and keeps a null name; only a failed copy of an
    // existing name gives up the whole description.
    if (d->pwszSessionName && !(c->pwszSessionName = WideCopy(d->pwszSessionName))) {
        delete c;
        return nullptr;
    }
    return c;
}

// Takes only what DescCopy made, because the name is freed with delete[]. A description that
// belongs to DirectPlay or to the lobby settings must not come here.
void DescFree(DPN_APPLICATION_DESC* d) {
    if (!d) return;
    delete[] d->pwszSessionName;
    delete d;
}

// The wide form of a Shift-JIS text.
std::u16string Wide(const char* text) {
    // One unit per byte plus the terminator is enough, since no Shift-JIS character needs more
    // 16-bit units than it has bytes. Unused units stay in the string, so size() is not the length
    // of the text.
    std::u16string w(std::strlen(text) + 1, u'\0');
    MultiByteToWide(w.data(), text, int(w.size()));
    return w;
}

}  // namespace

// Creates no DirectPlay object yet; that is left to Initialize. The connect event is auto-reset
// and starts unset, so one completed wait uses up one signal.
CqDpc::CqDpc()
    : m_pDPClient(nullptr),
      m_pLobbiedApp(nullptr),
      m_hrLast(S_OK),
      m_dwFlags(0),
      m_nPlayers(0),
      m_dpnidOwn(0),
      m_szPlayerName(),
      m_guidApp(DPC_APPLICATION_GUID),
      m_pfnHook(),
      m_pfnLobbyHook(),
      m_player(),
      m_host(),
      m_hEnum(0),
      m_dwAgeInterval(0),
      m_szHostName(),
      m_hThread(nullptr),
      m_bStop(0),
      m_hConnect(0),
      m_hConnectEvent(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
      m_hrConnect(S_OK),
      m_hLobbyConnection(0) {
    CopyText(m_szPlayerName, sizeof m_szPlayerName, "q_test_player");
    // Both lists are rings through a head entry that stands for no player or host: an empty list
    // is a head pointing at itself, and a walk ends when it is back at the head. Players link both
    // ways so that one can be taken out directly; hosts link forward only, as they are freed all
    // together.
    m_player.pNext = m_player.pPrev = &m_player;
    m_host.pNext = &m_host;
}

CqDpc::~CqDpc() {
    // The ageing thread reads the client: it ends before the client goes.
    StopEnumHostsThread();
    Close();
    // Comes after Close, when DirectPlay no longer delivers answers that could add hosts.
    ClearHostList();
    CqLock lock(m_csPlayer);
    // Entries are deleted whatever their nRef says, so a reference taken with AddRefPlayer does
    // not keep a player beyond the life of this object.
    while (m_player.pNext != &m_player) {
        CqDpcPlayer* p = m_player.pNext;
        p->pPrev->pNext = p->pNext;
        p->pNext->pPrev = p->pPrev;
        delete p;
    }
    if (m_hConnectEvent) CloseHandle(m_hConnectEvent);
}

bool CqDpc::Initialize() {
    // A second Initialize starts from nothing rather than leaking the running objects.
    StopEnumHosts(false);
    Close();
    const char* report = nullptr;
    // COM must already be initialized on the calling thread. The chain stops at the first step
    // that fails, with its result in hr and one text in report.
    HRESULT hr = CoCreateInstance(CLSID_DirectPlay8Client, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay8Client,
                                  reinterpret_cast<void**>(&m_pDPClient));
    if (FAILED(hr)) {
        report = "CoCreateInstance(CLSID_DirectPlay8Client...) failed (in CqDpc::Initialize)";
    } else if (FAILED(hr = CoCreateInstance(CLSID_DirectPlay8LobbiedApplication, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IDirectPlay8LobbiedApplication,
                                            reinterpret_cast<void**>(&m_pLobbiedApp)))) {
        report = "CoCreateInstance(CLSID_DirectPlay8LobbiedApplication...) failed (in CqDpc::Initialize)";
    } else if (FAILED(hr = m_pDPClient->Initialize(this, MessageHandler, 0))) {
        report = "m_pDPClient->Initialize failed (in CqDpc::Initialize)";
    } else {
        DPNHANDLE connection = 0;
        if (FAILED(hr = m_pLobbiedApp->Initialize(this, LobbyMessageHandler, &connection, 0))) {
            report = "m_pLobbiedApp->Initialize failed (in CqDpc::Initialize)";
        } else {
            // DirectPlay fills the handle only when a lobby launched the program, so 0 means an
            // ordinary start.
            if (connection) SetBits(DPC_LOBBY_LAUNCHED);
            else ClearBits(DPC_LOBBY_LAUNCHED);
            m_hrLast = hr;
            return true;
        }
    }
    m_hrLast = hr;
    ErrorBoxPlain("%s", report);
    // Either pointer may be null here, depending on the step that failed. Both are null
    // afterwards, which is what the other methods test for.
    if (m_pDPClient) {
        m_pDPClient->Close(0);
        m_pDPClient->Release();
        m_pDPClient = nullptr;
    }
    if (m_pLobbiedApp) {
        m_pLobbiedApp->Release();
        m_pLobbiedApp = nullptr;
    }
    return false;
}

char* CqDpc::GetPlayerName(char* out) {
    // A non-null out must have room for the whole m_szPlayerName field. The return value is the
    // field itself, so writing through it changes the name that SetClientName will send.
    if (out) CopyText(out, sizeof m_szPlayerName, m_szPlayerName);
    return m_szPlayerName;
}

char* CqDpc::GetHostName(char* out) {
    // Works as GetPlayerName does. Text written through the returned pointer is the target of the
    // next StartEnumHosts, as "name" or "name:port"; an empty text names no host.
    if (out) CopyText(out, sizeof m_szHostName, m_szHostName);
    return m_szHostName;
}

// Hands out the slot, so a caller installs a hook by writing to it. Slot 0 runs before the message
// is handled and slot 1 after; another index gives null.
CqDpcHook* CqDpc::GetHook(int index) { return index == 0 || index == 1 ? &m_pfnHook[index] : nullptr; }

CqDpcHook* CqDpc::GetLobbyHook(int index) {
    return index == 0 || index == 1 ? &m_pfnLobbyHook[index] : nullptr;
}

// ---- messages from DirectPlay's threads

HRESULT CqDpc::MessageHandler(PVOID context, DWORD messageId, PVOID message) {
    CqDpc* self = static_cast<CqDpc*>(context);
    if (!self) return S_OK;
    // Hooks can watch a message but not change its outcome: their results are dropped, and
    // DirectPlay gets what DirectPlayMessageHandler returned.
    if (CqDpcHook before = self->m_pfnHook[0]) before(context, messageId, message);
    HRESULT hr = self->DirectPlayMessageHandler(messageId, message);
    if (CqDpcHook after = self->m_pfnHook[1]) after(context, messageId, message);
    return hr;
}

HRESULT CqDpc::DirectPlayMessageHandler(DWORD messageId, PVOID message) {
    if (!message) return S_OK;
    switch (messageId) {
    case DPN_MSGID_ASYNC_OP_COMPLETE: {
        const auto* m = static_cast<const DPNMSG_ASYNC_OP_COMPLETE*>(message);
        // Other asynchronous operations, sends among them, complete through the same message, so
        // only the handle of the running search may end it.
        DPNHANDLE h = m_hEnum.load();
        if (h && m->hAsyncOp == h) {
            ClearHostList();
            m_hEnum = 0;
            ClearBits(DPC_SEARCHING);
        }
        break;
    }
    case DPN_MSGID_CONNECT_COMPLETE:
        // Stored before the event is set, because the waiting connect call reads m_hrConnect as
        // soon as it wakes and would otherwise see an earlier result.
        m_hrConnect = static_cast<const DPNMSG_CONNECT_COMPLETE*>(message)->hResultCode;
        SetEvent(m_hConnectEvent);
        break;
    case DPN_MSGID_ENUM_HOSTS_RESPONSE:
        ResponseEnumHosts(static_cast<const DPNMSG_ENUM_HOSTS_RESPONSE*>(message));
        break;
    case DPN_MSGID_RECEIVE: OnReceive(static_cast<const DPNMSG_RECEIVE*>(message)); break;
    // Only the flag falls here; the client object stays until Close.
    case DPN_MSGID_TERMINATE_SESSION: ClearBits(DPC_CONNECTED); break;
    default: break;
    }
    return S_OK;
}

void CqDpc::OnReceive(const DPNMSG_RECEIVE* m) {
    NetMsgHeader h;
    if (!NetReadHeader(m->pReceiveData, m->dwReceiveDataSize, &h)) return;
    // In all three messages h.from is the id of the player concerned. Other ids have no effect
    // here and are left to the hooks.
    switch (h.id) {
    case NETMSG_PLAYER_JOINED: {
        CqDpcPlayer* p = new (std::nothrow) CqDpcPlayer;
        if (!p) return;
        std::memset(p, 0, sizeof *p);
        // This first reference belongs to the list and is given back by NETMSG_PLAYER_LEFT. While
        // someone holds a further one, the entry stays linked after that message.
        p->nRef = 1;
        p->dpnid = h.from;
        // The name runs from byte 16 to its zero or the end of the message, cut to the field.
        const char* name = reinterpret_cast<const char*>(m->pReceiveData) + NETMSG_HEADER_SIZE;
        size_t left = m->dwReceiveDataSize - NETMSG_HEADER_SIZE;
        size_t n = 0;
        while (n < left && name[n]) ++n;
        // The limit can fall between the two bytes of a character, so the length is adjusted to
        // keep no half one. One byte is held back for the terminator, which the memset has already
        // written.
        n = Cp932WholeLength(name, n < sizeof p->szName - 1 ? n : sizeof p->szName - 1);
        std::memcpy(p->szName, name, n);
        {
            CqLock lock(m_csPlayer);
            AddPlayer(p);
        }
        ++m_nPlayers;
        break;
    }
    case NETMSG_PLAYER_LEFT: {
        CqLock lock(m_csPlayer);
        // An id that is not in the list changes neither the list nor the count.
        if (CqDpcPlayer* p = FindPlayer(h.from, nullptr)) {
            ReleasePlayer(p);
            --m_nPlayers;
        }
        break;
    }
    case NETMSG_YOUR_ID: m_dpnidOwn = h.from; break;
    default: break;
    }
}

HRESULT CqDpc::LobbyMessageHandler(PVOID context, DWORD messageId, PVOID message) {
    CqDpc* self = static_cast<CqDpc*>(context);
    if (!self) return S_OK;
    // Same sequence as in MessageHandler, with the lobby's own pair of hooks.
    if (CqDpcHook before = self->m_pfnLobbyHook[0]) before(context, messageId, message);
    HRESULT hr = self->DirectPlayLobbyMessageHandler(messageId, message);
    if (CqDpcHook after = self->m_pfnLobbyHook[1]) after(context, messageId, message);
    return hr;
}

HRESULT CqDpc::DirectPlayLobbyMessageHandler(DWORD messageId, PVOID message) {
    if (messageId != DPL_MSGID_CONNECT || !message) return S_OK;
    const auto* m = static_cast<const DPL_MESSAGE_CONNECT*>(message);
    // Kept for ConnectUsingLobbySettings, which fails at once while this is 0.
    m_hLobbyConnection = m->hConnectId;
    // Initialize readies the client before it initializes the lobby object, so a connect message
    // that arrives during that last step already finds a client to register.
    HRESULT hr = m_pDPClient ? m_pDPClient->RegisterLobby(m->hConnectId, m_pLobbiedApp, DPNLOBBY_REGISTER)
                             : DPNERR_UNINITIALIZED;
    if (FAILED(hr)) {
        m_hrLast = hr;
        ErrorBoxPlain("m_pDPClient->RegisterLobby failed (in CqDpc::DirectPlayLobbyMessageHandler)");
        return hr;
    }
    if (const DPL_CONNECTION_SETTINGS* s = m->pdplConnectionSettings) {
        // The lobby's name replaces the current one and goes out with the next SetClientName. A
        // lobby that gives none sets the fixed text, so an earlier name does not linger.
        if (s->pwszPlayerName) WideToMultiByte(m_szPlayerName, s->pwszPlayerName, sizeof m_szPlayerName);
        else CopyText(m_szPlayerName, sizeof m_szPlayerName, "Unknown player name");
        SetBits(DPC_LOBBY_SETTINGS);
    } else {
        ClearBits(DPC_LOBBY_SETTINGS);
    }
    return S_OK;
}

// ---- players

CqDpcPlayer* CqDpc::FindPlayer(DPNID id, CqDpcPlayer* out) {
    // The caller holds m_csPlayer, or the returned entry could be deleted by another thread. The
    // copy in out stays readable afterwards, but its links still point into the list.
    for (CqDpcPlayer* p = m_player.pNext; p != &m_player; p = p->pNext)
        if (p->dpnid == id) {
            if (out) *out = *p;
            return p;
        }
    return nullptr;
}

void CqDpc::AddPlayer(CqDpcPlayer* p) {
    // Inserts at the front, with m_csPlayer held by the caller. The old first entry gets its back
    // link while m_player.pNext still leads to it; in an empty list that entry is the head, which
    // closes the ring.
    p->pNext = m_player.pNext;
    p->pPrev = &m_player;
    m_player.pNext->pPrev = p;
    m_player.pNext = p;
}

void CqDpc::AddRefPlayer(CqDpcPlayer* p) {
    if (p) ++p->nRef;
}

void CqDpc::ReleasePlayer(CqDpcPlayer* p) {
    // Going from 2 to 1 leaves the entry in place; from 1 to 0 it is unlinked and deleted. The
    // neighbours' links change, so callers hold m_csPlayer.
    if (!p || --p->nRef >= 1) return;
    p->pPrev->pNext = p->pNext;
    p->pNext->pPrev = p->pPrev;
    delete p;
}

// ---- the host search

bool CqDpc::StartEnumHosts() {
    // A running search counts as success and is left alone, so a new host name takes effect only
    // after StopEnumHosts.
    if (GetFlags() & DPC_SEARCHING) return true;
    SetBits(DPC_HOSTS_CHANGED);
    IDirectPlay8Address* local = nullptr;
    IDirectPlay8Address* hostAddr = nullptr;
    const char* report = nullptr;
    bool reported = false;
    HRESULT hr = S_OK;
    // The body runs once: break leads to the shared clean-up below, and success returns from
    // inside.
    do {
        if (!m_pDPClient) {
            hr = DPNERR_UNINITIALIZED;
            report = "m_pDPClient->EnumHosts failed (in CqDpc::StartEnumHosts)";
            break;
        }
        if (FAILED(hr = CoCreateInstance(CLSID_DirectPlay8Address, nullptr, CLSCTX_ALL, IID_IDirectPlay8Address,
                                         reinterpret_cast<void**>(&local)))) {
            report = "CoCreateInstance(CLSID_DirectPlay8Address...) failed (in CqDpc::StartEnumHosts)";
            break;
        }
        if (FAILED(hr = local->SetSP(&CLSID_DP8SP_TCPIP))) {
            report = "pDP8AddressLocal->SetSP failed (in CqDpc::StartEnumHosts)";
            break;
        }
        if (FAILED(hr = CoCreateInstance(CLSID_DirectPlay8Address, nullptr, CLSCTX_ALL, IID_IDirectPlay8Address,
                                         reinterpret_cast<void**>(&hostAddr)))) {
            report = "CoCreateInstance(CLSID_DirectPlay8Address...) failed (in CqDpc::StartEnumHosts)";
            break;
        }
        if (FAILED(hr = hostAddr->SetSP(&CLSID_DP8SP_TCPIP))) {
            report = "pDP8AddressHost->SetSP failed (in CqDpc::StartEnumHosts)";
            break;
        }
        // With no host name the address names only the provider, and DirectPlay's TCP/IP provider
        // then looks for hosts on the local network by broadcast.
        if (m_szHostName[0]) {
            DWORD port = 0;
            if (char* colon = std::strchr(m_szHostName, ':')) {
                *colon = 0;
                port = DWORD(std::atoi(colon + 1));
            }
            std::u16string wide = Wide(m_szHostName);
            // The size is in bytes and includes the terminator: "abc" is 4 units, so 8 bytes.
            // WideLen is used because the string itself carries unused units.
            if (FAILED(hr = hostAddr->AddComponent(DPNA_KEY_HOSTNAME, wide.c_str(),
                                                   DWORD((WideLen(wide.c_str()) + 1) * sizeof(WCHAR)),
                                                   DPNA_DATATYPE_STRING))) {
                report = "pDP8AddressHost->AddComponent(DPNA_KEY_HOSTNAME...) failed (in CqDpc::StartEnumHosts)";
                break;
            }
            // Port 0, which atoi also gives for text without digits, is not added and leaves the
            // choice to DirectPlay.
            if (port && FAILED(hr = hostAddr->AddComponent(DPNA_KEY_PORT, &port, sizeof port, DPNA_DATATYPE_DWORD))) {
                report = "pDP8AddressHost->AddComponent(DPNA_KEY_PORT...) failed (in CqDpc::StartEnumHosts)";
                break;
            }
        }
        DPN_APPLICATION_DESC desc;
        std::memset(&desc, 0, sizeof desc);
        desc.dwSize = sizeof desc;
        desc.guidApplication = m_guidApp;
        DPNHANDLE handle = 0;
        // The two INFINITE values, count and duration, keep the search going until it is
        // cancelled. The 0 between them selects the provider's default retry interval. The call is
        // asynchronous, so DPNSUCCESS_PENDING is the usual good result.
        hr = m_pDPClient->EnumHosts(&desc, hostAddr, local, nullptr, 0, INFINITE, 0, INFINITE, nullptr, &handle, 0);
        if (hr != S_OK && hr != DPNSUCCESS_PENDING) {
            report = hr == DPNERR_INVALIDHOSTADDRESS || hr == DPNERR_ADDRESSING
                         ? "m_pDPClient->EnumHosts address error (in CqDpc::StartEnumHosts)"
                         : "m_pDPClient->EnumHosts failed (in CqDpc::StartEnumHosts)";
            break;
        }
        m_hEnum = handle;
        SetBits(DPC_SEARCHING);
        DPN_SP_CAPS caps;
        std::memset(&caps, 0, sizeof caps);
        caps.dwSize = sizeof caps;
        m_pDPClient->GetSPCaps(&CLSID_DP8SP_TCPIP, &caps, 0);
        // A host may miss about three rounds before it is dropped: a retry interval of 1500 ms
        // allows 4500 ms of silence. Set before the thread starts, as the thread reads it.
        m_dwAgeInterval = 3 * caps.dwDefaultEnumRetryInterval;
        if (!StartEnumHostsThread()) {
            // StartEnumHostsThread has already shown its own message, so the one below is held
            // back.
            reported = true;
            break;
        }
        local->Release();
        hostAddr->Release();
        m_hrLast = hr;
        return true;
    } while (false);
    m_hrLast = hr;
    if (report && !reported) ErrorBoxPlain("%s", report);
    StopEnumHostsThread();
    // A search that did start is cancelled, so that no handle outlives the failure.
    DPNHANDLE started = m_hEnum.exchange(0);
    // The handle was zeroed before this cancel, so the completion no longer matches and the
    // message handler leaves the list and flags alone.
    if (started && m_pDPClient) m_pDPClient->CancelAsyncOperation(started, 0);
    if (local) local->Release();
    if (hostAddr) hostAddr->Release();
    ClearBits(DPC_SEARCHING);
    return false;
}

void CqDpc::StopEnumHosts(bool clear) {
    // Without a running search nothing changes, and the list stays even when clear is true.
    if (!(GetFlags() & DPC_SEARCHING)) return;
    StopEnumHostsThread();
    // Cancelled while the handle is still known, so that its completion is taken as ours.
    DPNHANDLE h = m_hEnum.load();
    if (h && m_pDPClient) m_pDPClient->CancelAsyncOperation(h, 0);
    m_hEnum = 0;
    if (clear) ClearHostList();
    ClearBits(DPC_SEARCHING);
    SetBits(DPC_HOSTS_CHANGED);
}

void CqDpc::ResponseEnumHosts(const DPNMSG_ENUM_HOSTS_RESPONSE* r) {
    const DPN_APPLICATION_DESC* d = r ? r->pApplicationDescription : nullptr;
    if (!d || !r->pAddressSender || !r->pAddressDevice) return;
    // Held to the end, so that ageing, clearing and connecting never meet a half-filled entry. An
    // answer goes to the entry with the same instance GUID, else to a dead entry, else to a new
    // one.
    CqLock lock(m_csHost);
    CqDpcHost* e = nullptr;
    for (CqDpcHost* h = m_host.pNext; h != &m_host; h = h->pNext)
        if (h->pAppDesc && h->pAppDesc->guidInstance == d->guidInstance) {
            e = h;
            break;
        }
    if (!e) {
        SetBits(DPC_HOSTS_CHANGED);
        // Entries that aged out stay linked and are reused here. The list therefore does not grow
        // with each host that comes and goes, and pointers to entries stay valid until
        // ClearHostList.
        for (CqDpcHost* h = m_host.pNext; h != &m_host; h = h->pNext)
            if (!h->bAlive) {
                e = h;
                break;
            }
        if (!e) {
            e = new (std::nothrow) CqDpcHost;
            if (!e) {
                ErrorBoxPlain("out of memory (in CqDpc::ResponseEnumHosts)");
                return;
            }
            std::memset(e, 0, sizeof *e);
            e->pNext = m_host.pNext;
            m_host.pNext = e;
        }
    }
    // Taken before bAlive is cleared below; a host that returns must be reported as a change even
    // when its text is the same.
    const bool wasAlive = e->bAlive;
    char session[260] = "";
    if (d->pwszSessionName) WideToMultiByte(session, d->pwszSessionName, sizeof session);
    DescFree(e->pAppDesc);
    e->pAppDesc = nullptr;
    if (e->pHostAddr) e->pHostAddr->Release();
    if (e->pDeviceAddr) e->pDeviceAddr->Release();
    e->pHostAddr = e->pDeviceAddr = nullptr;
    // An entry without its addresses or description is not shown until an answer fills it.
    e->bAlive = 0;
    HRESULT hr;
    // If a copy fails, the entry stays linked but not alive, and whatever it already holds is
    // freed by the next answer that uses it or by FreeHost.
    if (FAILED(hr = r->pAddressSender->Duplicate(&e->pHostAddr))) {
        m_hrLast = hr;
        ErrorBoxPlain("Duplicate(&pDPHostEnum->pHostAddr) failed (in CqDpc::ResponseEnumHosts)");
        return;
    }
    if (FAILED(hr = r->pAddressDevice->Duplicate(&e->pDeviceAddr))) {
        m_hrLast = hr;
        ErrorBoxPlain("Duplicate(&pDPHostEnum->pDeviceAddr) failed (in CqDpc::ResponseEnumHosts)");
        return;
    }
    if (!(e->pAppDesc = DescCopy(d))) {
        ErrorBoxPlain("out of memory (in CqDpc::ResponseEnumHosts)");
        return;
    }
    e->dwLastSeen = timeGetTime();
    char line[400];
    // Both counts are shown one lower than reported: 4 players of at most 5 at 20 ms read "name
    // (3/4) (20ms)". A maximum of 0 means no limit, so it is left out.
    if (d->dwMaxPlayers)
        std::snprintf(line, sizeof line, "%s (%d/%d) (%dms)", session, int(d->dwCurrentPlayers) - 1,
                      int(d->dwMaxPlayers) - 1, int(r->dwRoundTripLatencyMS));
    else
        std::snprintf(line, sizeof line, "%s (%d) (%dms)", session, int(d->dwCurrentPlayers) - 1,
                      int(r->dwRoundTripLatencyMS));
    char text[260];
    CopyText(text, sizeof text, line);
    // Compared after the cut to 260 bytes, so an overlong line does not look new each time. The
    // latency is part of the text, so a different round trip alone sets the flag.
    if (!wasAlive || std::strcmp(e->szText, text) != 0) SetBits(DPC_HOSTS_CHANGED);
    std::memcpy(e->szText, text, sizeof text);
    e->bAlive = 1;
}

void CqDpc::AgeHostList() {
    CqLock lock(m_csHost);
    // Read with the lock held: an answer stored between an earlier reading and the lock would be
    // newer than now, and the unsigned difference would become huge. Across the clock's wrap it
    // stays right: seen at 0xFFFFFF00 and now 0x100 gives 0x200, or 512 ms.
    DWORD now = timeGetTime();
    for (CqDpcHost* h = m_host.pNext; h != &m_host; h = h->pNext)
        // Elapsed time, so that a clock near 0 or past its wrap ages nothing early.
        if (h->bAlive && now - h->dwLastSeen > m_dwAgeInterval) {
            h->bAlive = 0;
            SetBits(DPC_HOSTS_CHANGED);
        }
}

void CqDpc::FreeHost(CqDpcHost* h) {
    // Frees without unlinking, so the caller must mend the ring, as ClearHostList does by
    // resetting the head.
    DescFree(h->pAppDesc);
    if (h->pHostAddr) h->pHostAddr->Release();
    if (h->pDeviceAddr) h->pDeviceAddr->Release();
    delete h;
}

void CqDpc::ClearHostList() {
    // Invalidates every CqDpcHost pointer given out before, which is why ConnectUsingEnumHosts
    // looks its entry up again.
    CqLock lock(m_csHost);
    CqDpcHost* h = m_host.pNext;
    while (h != &m_host) {
        CqDpcHost* next = h->pNext;
        FreeHost(h);
        h = next;
    }
    m_host.pNext = &m_host;
}

DWORD CqDpc::EnumHostsThread(LPVOID param) {
    CqDpc* self = static_cast<CqDpc*>(param);
    for (;;) {
        // Fifty naps of 10 ms put about half a second between two ageing passes, while the stop
        // flag is still noticed within one nap.
        for (int i = 0; i < 50; ++i) {
            if (self->m_bStop) return 0;
            Sleep(10);
        }
        if (self->GetFlags() & DPC_SEARCHING) self->AgeHostList();
    }
}

bool CqDpc::StartEnumHostsThread() {
    // Ends a thread left from an earlier search, since m_hThread holds only one. The flag that
    // call may set has to be cleared before the new thread starts, or the thread would return at
    // once.
    StopEnumHostsThread();
    m_bStop = 0;
    m_hThread = CreateThread(nullptr, 0, EnumHostsThread, this, 0, nullptr);
    if (!m_hThread) {
        ErrorBoxPlain("CreateThread failed (in CqDpc::StartEnumHostsThread)");
        return false;
    }
    return true;
}

void CqDpc::StopEnumHostsThread() {
    // Not to be called from the ageing thread, which would wait for its own end, nor with m_csHost
    // held, which that thread may need to finish its pass.
    if (!m_hThread) return;
    m_bStop = 1;
    bool running = true;
    // Allows about one second, 100 looks 10 ms apart, against a thread that normally ends within
    // one nap.
    for (int i = 0; i < 100 && running; ++i) {
        running = WaitForSingleObject(m_hThread, 0) == WAIT_TIMEOUT;
        if (running) Sleep(10);
    }
    if (running) {
        ErrorBoxPlain("Go ahead with TerminateThread (in CqDpc::StopEnumHostsThread)");
        Sleep(1000);
        TerminateThread(m_hThread, 0);
    }
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

// ---- connecting

bool CqDpc::SetClientName(const char* where) {
    // Callers check m_pDPClient first and call this before Connect, so that the host learns the
    // name with the connection. The text where only names the caller in the error box.
    std::u16string wide = Wide(m_szPlayerName);
    DPN_PLAYER_INFO info;
    std::memset(&info, 0, sizeof info);
    info.dwSize = sizeof info;
    info.dwInfoFlags = DPNINFO_NAME;
    info.pwszName = wide.data();
    // DPNOP_SYNC finishes the operation before the call returns, so the local string may be given
    // by pointer.
    HRESULT hr = m_pDPClient->SetClientInfo(&info, nullptr, nullptr, DPNOP_SYNC);
    m_hrLast = hr;
    if (FAILED(hr)) {
        ErrorBoxPlain("m_pDPClient->SetClientInfo failed (in %s)", where);
        return false;
    }
    return true;
}

bool CqDpc::ConnectUsingEnumHosts(CqDpcHost* entry) {
    if (GetFlags() & DPC_CONNECTED) Close();
    if (!m_pDPClient || !entry) return false;
    // The entry may have gone with the list: take own references while it is held.
    DPN_APPLICATION_DESC* desc = nullptr;
    IDirectPlay8Address* hostAddr = nullptr;
    IDirectPlay8Address* deviceAddr = nullptr;
    {
        CqLock lock(m_csHost);
        // The pointer is only compared, not followed, until it is found in the list; a stale one
        // matches nothing and leaves desc null.
        for (CqDpcHost* h = m_host.pNext; h != &m_host; h = h->pNext)
            if (h == entry && h->bAlive && h->pAppDesc) {
                desc = DescCopy(h->pAppDesc);
                if ((hostAddr = h->pHostAddr)) hostAddr->AddRef();
                if ((deviceAddr = h->pDeviceAddr)) deviceAddr->AddRef();
                break;
            }
    }
    auto release = [&] {
        DescFree(desc);
        if (hostAddr) hostAddr->Release();
        if (deviceAddr) deviceAddr->Release();
    };
    // No match, an aged entry or a failed copy of the description all end here. A missing device
    // address is allowed and goes to Connect as null.
    if (!desc || !hostAddr) {
        release();
        return false;
    }
    if (!SetClientName("CqDpc::ConnectUsingEnumHosts")) {
        release();
        return false;
    }
    // Drops a signal left by an earlier attempt. It has to come before Connect: done afterwards,
    // it could erase a quick completion, and the wait below would never end.
    ResetEvent(m_hConnectEvent);
    DPNHANDLE handle = 0;
    HRESULT hr = m_pDPClient->Connect(desc, hostAddr, deviceAddr, nullptr, nullptr, nullptr, 0, nullptr, &handle,
                                      DPNCONNECT_OKTOQUERYFORADDRESSING);
    m_hConnect = handle;
    release();
    if (hr != S_OK && hr != DPNSUCCESS_PENDING) {
        m_hrLast = hr;
        ErrorBoxPlain("m_pDPClient->Connect failed (in CqDpc::ConnectUsingEnumHosts)");
        return false;
    }
    SetBits(DPC_CONNECTING);
    // Blocks the calling thread until DPN_MSGID_CONNECT_COMPLETE arrives on one of DirectPlay's
    // threads, with no time limit.
    WaitForSingleObject(m_hConnectEvent, INFINITE);
    ClearBits(DPC_CONNECTING);
    if (m_hrConnect == S_OK) {
        SetBits(DPC_CONNECTED);
        return true;
    }
    m_hrLast = m_hrConnect.load();
    ErrorBoxPlain("refuse to connect (in CqDpc::ConnectUsingEnumHosts)");
    return false;
}

bool CqDpc::ConnectUsingLobbySettings() {
    DPNHANDLE connection = m_hLobbyConnection;
    if (!connection || !m_pLobbiedApp || !m_pDPClient) return false;
    DWORD size = 0;
    // With no buffer the call only tells the size needed, so DPNERR_BUFFERTOOSMALL is the one
    // expected answer and even a success counts as failure.
    HRESULT hr = m_pLobbiedApp->GetConnectionSettings(connection, nullptr, &size, 0);
    if (hr != DPNERR_BUFFERTOOSMALL) {
        m_hrLast = hr;
        ErrorBoxPlain("m_pLobbiedApp->GetConnectionSettings is not DPNERR_BUFFERTOOSMALL (in "
                      "CqDpc::ConnectUsingLobbySettings)");
        return false;
    }
    // Checked before the size is cast to int32_t for MemAlloc. The buffer must hold at least the
    // struct, whose strings and address pointers follow in the same block.
    if (size < sizeof(DPL_CONNECTION_SETTINGS) || size > DWORD(MEM_MAX_SIZE)) return false;
    auto* settings = static_cast<DPL_CONNECTION_SETTINGS*>(MemAlloc(int32_t(size), "CqDpc::ConnectUsingLobbySettings"));
    if (!settings) return false;
    std::memset(settings, 0, size);
    bool ok = false;
    bool filled = false;
    do {
        if (FAILED(hr = m_pLobbiedApp->GetConnectionSettings(connection, settings, &size, 0))) {
            ErrorBoxPlain("m_pLobbiedApp->GetConnectionSettings failed (in CqDpc::ConnectUsingLobbySettings)");
            break;
        }
        filled = true;
        if (!SetClientName("CqDpc::ConnectUsingLobbySettings")) break;
        DPNHANDLE handle = 0;
        IDirectPlay8Address* device = settings->cNumDeviceAddresses ? settings->ppdp8DeviceAddresses[0] : nullptr;
        hr = m_pDPClient->Connect(&settings->dpnAppDesc, settings->pdp8HostAddress, device, nullptr, nullptr, nullptr,
                                  0, nullptr, &handle, 0);
        if (hr != S_OK && hr != DPNSUCCESS_PENDING) {
            ErrorBoxPlain("m_pDPClient->Connect failed (in CqDpc::ConnectUsingLobbySettings)");
            break;
        }
        WaitForSingleObject(m_hConnectEvent, INFINITE);
        if ((hr = m_hrConnect) != S_OK) {
            ErrorBoxPlain("refuse to connect (in CqDpc::ConnectUsingLobbySettings)");
            break;
        }
        ok = true;
    } while (false);
    m_hrLast = hr;
    if (filled) {
        // The filled settings carry references to their addresses, which are released before the
        // buffer, because the pointers lie inside it. Without a successful second call there are
        // none to give back.
        if (settings->pdp8HostAddress) settings->pdp8HostAddress->Release();
        for (DWORD i = 0; i < settings->cNumDeviceAddresses; ++i)
            if (settings->ppdp8DeviceAddresses[i]) settings->ppdp8DeviceAddresses[i]->Release();
    }
    MemFree(&settings);
    if (ok) SetBits(DPC_CONNECTED);
    return ok;
}

void CqDpc::Close() {
    // The null pointers make a repeated Close harmless to the objects and let Send answer
    // DPNERR_UNINITIALIZED until Initialize runs again. The host and player lists are not touched.
    if (m_pDPClient) {
        m_pDPClient->Close(0);
        m_pDPClient->Release();
        m_pDPClient = nullptr;
    }
    if (m_pLobbiedApp) {
        m_pLobbiedApp->Close(0);
        m_pLobbiedApp->Release();
        m_pLobbiedApp = nullptr;
    }
    ClearBits(DPC_CONNECTED);
}

HRESULT CqDpc::Send(const void* data, DWORD size, DWORD flags) {
    if (!m_pDPClient) return DPNERR_UNINITIALIZED;
    DPN_BUFFER_DESC b{size, const_cast<BYTE*>(static_cast<const BYTE*>(data))};
    DPNHANDLE handle = 0;
    // One buffer, with a timeout of 0, meaning none. DirectPlay copies the data unless flags hold
    // DPNSEND_NOCOPY; with that flag the caller must keep it until the send completes.
    return m_pDPClient->Send(&b, 1, 0, nullptr, &handle, flags);
}

HRESULT CqDpc::SendHeader(DPNID from, DPNID to, uint32_t command, uint32_t id, DWORD flags) {
    uint8_t m[NETMSG_HEADER_SIZE];
    // The header takes command and id first, then from and to, unlike the parameters. It is built
    // on the stack, so flags must not hold DPNSEND_NOCOPY.
    NetWriteHeader(m, {command, id, from, to});
    return Send(m, sizeof m, flags);
}
