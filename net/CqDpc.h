// The network client: a DirectPlay 8 client and lobbied application over TCP/IP. It searches for
// game servers (with a thread that ages the host list), connects from the host list or with a
// lobby's settings, keeps the players the server announces and sends application messages.
// DirectPlay calls MessageHandler and LobbyMessageHandler on its own threads.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/CqCriticalSection.h"
#include "platform/dplay8/dplay8.h"
#include "platform/win32/kernel.h"

// State flags.
constexpr uint32_t DPC_LOBBY_LAUNCHED = 0x10000;
constexpr uint32_t DPC_LOBBY_SETTINGS = 0x20000;
constexpr uint32_t DPC_SEARCHING = 0x40000;
constexpr uint32_t DPC_HOSTS_CHANGED = 0x80000;
constexpr uint32_t DPC_CONNECTING = 0x100000;
constexpr uint32_t DPC_CONNECTED = 0x200000;

// The game's identity in DirectPlay; game servers answer searches for it.
extern const GUID DPC_APPLICATION_GUID;

// One player the server announced; freed when a release brings the count below 1.
struct CqDpcPlayer {
    int32_t nRef;
    DPNID dpnid;
    char szName[16];
    CqDpcPlayer* pNext;
    CqDpcPlayer* pPrev;
};

// One server that answered the search.
struct CqDpcHost {
    DPN_APPLICATION_DESC* pAppDesc;  // own copy; its session name is an own copy too
    IDirectPlay8Address* pHostAddr;
    IDirectPlay8Address* pDeviceAddr;
    char szText[260];  // the connect dialog's line
    DWORD dwLastSeen;  // timeGetTime of the latest answer
    uint8_t bAlive;
    CqDpcHost* pNext;
};

// Called with (context, message id, message) around the client's own handling.
using CqDpcHook = HRESULT (*)(PVOID context, DWORD messageId, PVOID message);

class CqDpc {
public:
    CqDpc();
    virtual ~CqDpc();
    CqDpc(const CqDpc&) = delete;
    CqDpc& operator=(const CqDpc&) = delete;

    bool Initialize();
    // The 260-byte fields themselves; copied into out when it is not null.
    char* GetPlayerName(char* out);
    char* GetHostName(char* out);
    // The hook field of index 0 (before) or 1 (after), written by the owner; null for other indices.
    CqDpcHook* GetHook(int index);
    CqDpcHook* GetLobbyHook(int index);

    bool StartEnumHosts();
    void StopEnumHosts(bool clear);
    bool ConnectUsingEnumHosts(CqDpcHost* host);
    bool ConnectUsingLobbySettings();
    void Close();
    HRESULT SendHeader(DPNID from, DPNID to, uint32_t command, uint32_t id, DWORD flags);
    // Send of one buffer, no time-out; DPNERR_UNINITIALIZED once closed.
    HRESULT Send(const void* data, DWORD size, DWORD flags);

    // The caller holds the player lock.
    CqDpcPlayer* FindPlayer(DPNID id, CqDpcPlayer* out);
    void AddPlayer(CqDpcPlayer* player);
    void AddRefPlayer(CqDpcPlayer* player);
    void ReleasePlayer(CqDpcPlayer* player);
    // The sentinel of the player list (next is the newest); walk it under the player lock.
    CqDpcPlayer* Players() { return &m_player; }
    // The sentinel of the host list; walk it under the host lock.
    CqDpcHost* Hosts() { return &m_host; }
    CqCriticalSection& PlayerLock() { return m_csPlayer; }
    CqCriticalSection& HostLock() { return m_csHost; }

    void ResponseEnumHosts(const DPNMSG_ENUM_HOSTS_RESPONSE* response);
    void AgeHostList();
    void ClearHostList();
    bool StartEnumHostsThread();
    void StopEnumHostsThread();
    static DWORD EnumHostsThread(LPVOID param);

    static HRESULT MessageHandler(PVOID context, DWORD messageId, PVOID message);
    static HRESULT LobbyMessageHandler(PVOID context, DWORD messageId, PVOID message);

    uint32_t GetFlags() const { return m_dwFlags.load(); }
    void SetFlags(uint32_t flags) { m_dwFlags.store(flags); }
    int32_t GetPlayerCount() const { return m_nPlayers.load(); }
    DPNID GetOwnId() const { return m_dpnidOwn.load(); }
    HRESULT GetLastResult() const { return m_hrLast.load(); }
    DWORD GetAgeInterval() const { return m_dwAgeInterval; }

private:
    HRESULT DirectPlayMessageHandler(DWORD messageId, PVOID message);
    HRESULT DirectPlayLobbyMessageHandler(DWORD messageId, PVOID message);
    void OnReceive(const DPNMSG_RECEIVE* message);
    void SetBits(uint32_t bits) { m_dwFlags.fetch_or(bits); }
    void ClearBits(uint32_t bits) { m_dwFlags.fetch_and(~bits); }
    bool SetClientName(const char* where);
    static void FreeHost(CqDpcHost* host);

    IDirectPlay8Client* m_pDPClient;
    IDirectPlay8LobbiedApplication* m_pLobbiedApp;
    std::atomic<HRESULT> m_hrLast;
    std::atomic<uint32_t> m_dwFlags;
    std::atomic<int32_t> m_nPlayers;
    std::atomic<DPNID> m_dpnidOwn;
    char m_szPlayerName[260];
    GUID m_guidApp;
    CqDpcHook m_pfnHook[2];
    CqDpcHook m_pfnLobbyHook[2];
    CqDpcPlayer m_player;
    CqCriticalSection m_csPlayer;
    CqDpcHost m_host;
    CqCriticalSection m_csHost;
    std::atomic<DPNHANDLE> m_hEnum;
    DWORD m_dwAgeInterval;
    char m_szHostName[260];
    HANDLE m_hThread;
    std::atomic<uint8_t> m_bStop;
    DPNHANDLE m_hConnect;
    HANDLE m_hConnectEvent;
    std::atomic<HRESULT> m_hrConnect;
    std::atomic<DPNHANDLE> m_hLobbyConnection;
};
