// DirectPlay 8 substitute: the client, the lobbied application and addresses, over the TCP/IP
// service provider of wire.h (TCP for the session, UDP for the host search). Handlers are
// called on the substitute's own threads: one per host search and one per connection.
#pragma once
#include <string>
#include "platform/win32/ole.h"
#include "platform/win32/types.h"

using DPNID = DWORD;
using DPNHANDLE = DWORD;
using PFNDPNMESSAGEHANDLER = HRESULT (*)(PVOID context, DWORD messageId, PVOID message);

// ---- classes and interfaces
extern const CLSID CLSID_DirectPlay8Client;
extern const CLSID CLSID_DirectPlay8LobbiedApplication;
extern const CLSID CLSID_DirectPlay8Address;
extern const IID IID_IDirectPlay8Client;
extern const IID IID_IDirectPlay8LobbiedApplication;
extern const IID IID_IDirectPlay8Address;
extern const GUID CLSID_DP8SP_TCPIP;

// ---- results
#define DPN_OK S_OK
#define DPNSUCCESS_PENDING ((HRESULT)0x0015800EL)
#define DPNERR_ADDRESSING ((HRESULT)0x80158040L)
#define DPNERR_INVALIDHOSTADDRESS ((HRESULT)0x80158320L)
#define DPNERR_ALREADYCONNECTED ((HRESULT)0x80158050L)
#define DPNERR_ALREADYINITIALIZED ((HRESULT)0x80158070L)
#define DPNERR_BUFFERTOOSMALL ((HRESULT)0x80158080L)
#define DPNERR_CONNECTIONLOST ((HRESULT)0x801580A0L)
#define DPNERR_DOESNOTEXIST ((HRESULT)0x80158100L)
#define DPNERR_HOSTREJECTEDCONNECTION ((HRESULT)0x80158200L)
#define DPNERR_INVALIDFLAGS ((HRESULT)0x80158280L)
#define DPNERR_INVALIDHANDLE ((HRESULT)0x80158300L)
#define DPNERR_INVALIDPARAM E_INVALIDARG
#define DPNERR_NOCONNECTION ((HRESULT)0x80158400L)
#define DPNERR_NOTREADY ((HRESULT)0x80158450L)
#define DPNERR_OUTOFMEMORY E_OUTOFMEMORY
#define DPNERR_SENDTOOLARGE ((HRESULT)0x801584C0L)
#define DPNERR_TIMEDOUT ((HRESULT)0x80158500L)
#define DPNERR_UNINITIALIZED ((HRESULT)0x80158550L)
#define DPNERR_USERCANCEL ((HRESULT)0x80158570L)
#define DPNERR_GENERIC E_FAIL

// ---- client messages
#define DPN_MSGID_ASYNC_OP_COMPLETE 0xFFFF0001u
#define DPN_MSGID_CONNECT_COMPLETE 0xFFFF0005u
#define DPN_MSGID_ENUM_HOSTS_RESPONSE 0xFFFF000Cu
#define DPN_MSGID_RECEIVE 0xFFFF0011u
#define DPN_MSGID_SEND_COMPLETE 0xFFFF0014u
#define DPN_MSGID_TERMINATE_SESSION 0xFFFF0016u
// ---- lobby messages
#define DPL_MSGID_CONNECT 0x80000002u
#define DPL_MSGID_DISCONNECT 0x80000003u

// ---- flags
#define DPNOP_SYNC 0x80000000u
#define DPNCONNECT_SYNC DPNOP_SYNC
#define DPNCONNECT_OKTOQUERYFORADDRESSING 0x1u
#define DPNENUMHOSTS_SYNC DPNOP_SYNC
#define DPNSEND_SYNC DPNOP_SYNC
#define DPNSEND_NOCOMPLETE 0x2u
#define DPNINFO_NAME 0x1u
#define DPNINFO_DATA 0x2u
#define DPNLOBBY_REGISTER 0x1u
#define DPNLOBBY_UNREGISTER 0x2u
#define DPNSESSION_CLIENT_SERVER 0x1u

// ---- addresses
#define DPNA_DATATYPE_STRING 0x1u
#define DPNA_DATATYPE_DWORD 0x2u
#define DPNA_DATATYPE_GUID 0x3u
#define DPNA_DATATYPE_BINARY 0x4u
#define DPNA_DATATYPE_STRING_ANSI 0x5u
#define DPNA_KEY_HOSTNAME u"hostname"
#define DPNA_KEY_PORT u"port"
// The port of an address without a port component, and the one the local-network search asks.
#define DPNA_DEFAULT_PORT 2302u

struct IDirectPlay8Address : IUnknown {
    virtual HRESULT SetSP(const GUID* sp) = 0;
    virtual HRESULT GetSP(GUID* sp) = 0;
    // size in bytes; a string's size counts its terminating zero.
    virtual HRESULT AddComponent(LPCWSTR key, const void* data, DWORD size, DWORD type) = 0;
    // DPNERR_DOESNOTEXIST for a missing key; DPNERR_BUFFERTOOSMALL (size set) when it does not fit.
    virtual HRESULT GetComponentByName(LPCWSTR key, void* buffer, DWORD* size, DWORD* type) = 0;
    virtual HRESULT Duplicate(IDirectPlay8Address** out) = 0;
    virtual HRESULT Clear() = 0;
    virtual HRESULT GetNumComponents(DWORD* count) = 0;

protected:
    ~IDirectPlay8Address() = default;
};

struct DPN_APPLICATION_DESC {
    DWORD dwSize;
    DWORD dwFlags;
    GUID guidInstance;
    GUID guidApplication;
    DWORD dwMaxPlayers;
    DWORD dwCurrentPlayers;
    WCHAR* pwszSessionName;
    WCHAR* pwszPassword;
    PVOID pvReservedData;
    DWORD dwReservedDataSize;
    PVOID pvApplicationReservedData;
    DWORD dwApplicationReservedDataSize;
};

struct DPN_BUFFER_DESC {
    DWORD dwBufferSize;
    BYTE* pBufferData;
};

struct DPN_PLAYER_INFO {
    DWORD dwSize;
    DWORD dwInfoFlags;
    WCHAR* pwszName;
    PVOID pvData;
    DWORD dwDataSize;
    DWORD dwPlayerFlags;
};

struct DPN_SP_CAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwNumThreads;
    DWORD dwDefaultEnumCount;
    DWORD dwDefaultEnumRetryInterval;
    DWORD dwDefaultEnumTimeout;
    DWORD dwMaxEnumPayloadSize;
    DWORD dwBuffersPerThread;
    DWORD dwSystemBufferSize;
};

struct DPN_SECURITY_DESC;
struct DPN_SECURITY_CREDENTIALS;

struct DPNMSG_ASYNC_OP_COMPLETE {
    DWORD dwSize;
    DPNHANDLE hAsyncOp;
    PVOID pvUserContext;
    HRESULT hResultCode;
};

struct DPNMSG_CONNECT_COMPLETE {
    DWORD dwSize;
    DPNHANDLE hAsyncOp;
    PVOID pvUserContext;
    HRESULT hResultCode;
    PVOID pvApplicationReplyData;
    DWORD dwApplicationReplyDataSize;
};

// The addresses and the description belong to the substitute: a handler that keeps them
// duplicates or copies them.
struct DPNMSG_ENUM_HOSTS_RESPONSE {
    DWORD dwSize;
    IDirectPlay8Address* pAddressSender;
    IDirectPlay8Address* pAddressDevice;
    const DPN_APPLICATION_DESC* pApplicationDescription;
    PVOID pvResponseData;
    DWORD dwResponseDataSize;
    PVOID pvUserContext;
    DWORD dwRoundTripLatencyMS;
};

// pReceiveData is valid until the handler returns.
struct DPNMSG_RECEIVE {
    DWORD dwSize;
    DPNID dpnidSender;
    PVOID pvPlayerContext;
    BYTE* pReceiveData;
    DWORD dwReceiveDataSize;
    DPNHANDLE hBufferHandle;
    DWORD dwReceiveFlags;
};

struct DPNMSG_SEND_COMPLETE {
    DWORD dwSize;
    DPNHANDLE hAsyncOp;
    PVOID pvUserContext;
    HRESULT hResultCode;
    DWORD dwSendTime;
};

struct DPNMSG_TERMINATE_SESSION {
    DWORD dwSize;
    HRESULT hResultCode;
    PVOID pvTerminateData;
    DWORD dwTerminateDataSize;
};

struct IDirectPlay8LobbiedApplication;

struct IDirectPlay8Client : IUnknown {
    virtual HRESULT Initialize(PVOID context, PFNDPNMESSAGEHANDLER handler, DWORD flags) = 0;
    // Asks the host address (or, without a host name, the local network) for servers of the
    // description's application every retryInterval ms (0: the provider's default) until
    // enumCount queries went out and timeOut ms passed (INFINITE: until cancelled).
    virtual HRESULT EnumHosts(DPN_APPLICATION_DESC* desc, IDirectPlay8Address* host,
                              IDirectPlay8Address* device, PVOID userData, DWORD userDataSize,
                              DWORD enumCount, DWORD retryInterval, DWORD timeOut, PVOID userContext,
                              DPNHANDLE* handle, DWORD flags) = 0;
    // The operation ends with DPN_MSGID_ASYNC_OP_COMPLETE (DPNERR_USERCANCEL) before this returns.
    virtual HRESULT CancelAsyncOperation(DPNHANDLE handle, DWORD flags) = 0;
    virtual HRESULT Connect(const DPN_APPLICATION_DESC* desc, IDirectPlay8Address* host,
                            IDirectPlay8Address* device, const DPN_SECURITY_DESC* security,
                            const DPN_SECURITY_CREDENTIALS* credentials, const void* userData,
                            DWORD userDataSize, void* context, DPNHANDLE* handle, DWORD flags) = 0;
    // With DPNSEND_SYNC: writes the message before it returns. Otherwise: queues it for the
    // session's sender thread (DPNSUCCESS_PENDING) and, unless DPNSEND_NOCOMPLETE, reports the
    // end with DPN_MSGID_SEND_COMPLETE. A full queue (a server that stopped reading) ends the
    // session: DPNERR_TIMEDOUT here and as the reason of DPN_MSGID_TERMINATE_SESSION.
    virtual HRESULT Send(const DPN_BUFFER_DESC* buffers, DWORD count, DWORD timeOut, void* context,
                         DPNHANDLE* handle, DWORD flags) = 0;
    virtual HRESULT SetClientInfo(const DPN_PLAYER_INFO* info, PVOID context, DPNHANDLE* handle,
                                  DWORD flags) = 0;
    virtual HRESULT GetSPCaps(const GUID* sp, DPN_SP_CAPS* caps, DWORD flags) = 0;
    // Ends every operation and the session; no handler runs once it has returned.
    virtual HRESULT Close(DWORD flags) = 0;
    virtual HRESULT RegisterLobby(DPNHANDLE connection, IDirectPlay8LobbiedApplication* app, DWORD flags) = 0;

protected:
    ~IDirectPlay8Client() = default;
};

// One block: the record, then the strings and the device-address array it points at.
struct DPL_CONNECTION_SETTINGS {
    DWORD dwSize;
    DWORD dwFlags;
    DPN_APPLICATION_DESC dpnAppDesc;
    IDirectPlay8Address* pdp8HostAddress;
    IDirectPlay8Address** ppdp8DeviceAddresses;
    DWORD cNumDeviceAddresses;
    WCHAR* pwszPlayerName;
};

struct DPL_MESSAGE_CONNECT {
    DWORD dwSize;
    DPNHANDLE hConnectId;
    DPL_CONNECTION_SETTINGS* pdplConnectionSettings;
    PVOID pvLobbyConnectData;
    DWORD dwLobbyConnectDataSize;
    PVOID pvConnectionContext;
};

struct IDirectPlay8LobbiedApplication : IUnknown {
    // connection: the lobby's connection when a lobby launched the program, else 0; the lobby's
    // DPL_MSGID_CONNECT reaches the handler before this returns.
    virtual HRESULT Initialize(PVOID context, PFNDPNMESSAGEHANDLER handler, DPNHANDLE* connection,
                               DWORD flags) = 0;
    // buffer null or *size too small: DPNERR_BUFFERTOOSMALL with *size set. The caller releases
    // the addresses in a filled block.
    virtual HRESULT GetConnectionSettings(DPNHANDLE connection, DPL_CONNECTION_SETTINGS* buffer,
                                          DWORD* size, DWORD flags) = 0;
    virtual HRESULT Close(DWORD flags) = 0;

protected:
    ~IDirectPlay8LobbiedApplication() = default;
};

// CoCreateInstance's way into this module: REGDB_E_CLASSNOTREG for a class it does not make.
HRESULT Dp8CreateInstance(REFCLSID clsid, REFIID iid, void** out);

// How a lobby launched the program (none unless one is set): the session to join.
struct Dp8LobbyLaunch {
    GUID application;
    GUID instance;
    char host[256];     // host name or address
    DWORD port;         // 0: the default port
    WCHAR playerName[64];  // empty: the lobby names no player
    bool withSettings;  // false: the connect message carries no settings
};
// Sets (or, with null, clears) the launch that later lobbied applications see.
void Dp8SetLobbyLaunch(const Dp8LobbyLaunch* launch);

// The command line by which a launcher plays the lobby client's role:
//   --lobby-host=HOST[:PORT]    the game server (a launch only when this is given)
//   --lobby-application=GUID    the application, {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx} (default null)
//   --lobby-instance=GUID       the session (default null: any)
//   --lobby-player=NAME         the player name, UTF-8 (default none)
//   --lobby-no-settings         the connect message carries no settings
// Takes these arguments out of argv (argc follows). *given tells whether a launch was asked
// for; false with a message in *error when an argument is malformed.
bool Dp8ParseLobbyArgs(int* argc, char** argv, Dp8LobbyLaunch* launch, bool* given, std::string* error);
