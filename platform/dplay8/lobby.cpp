// IDirectPlay8LobbiedApplication: the program sees a lobby only when a launch was set.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/dplay8/internal.h"
#include "platform/host/host.h"
#include "platform/win32/internal.h"

namespace {

// Keeps one process-wide launch description and shows it to each lobbied application that
// initializes while it is set. A launcher fills the description from the command line with
// Dp8ParseLobbyArgs and installs it with Dp8SetLobbyLaunch, which has to happen before the
// application's Initialize. Initialize takes a private copy under the lock, gives it a connection
// number and delivers the connect message on the caller's thread. GetConnectionSettings then
// builds its answers from that copy, so later changes to the shared launch do not reach an
// initialized object.
std::mutex g_launchLock;
std::optional<Dp8LobbyLaunch> g_launch;
// Guarded by g_launchLock. The first launch seen gets 0x10000 and the next 0x10001; 0 stays the
// answer for no lobby.
DPNHANDLE g_nextConnection = 0x10000;

// Stops at max, so an array without a terminator is not read past its end.
size_t WideLen(const WCHAR* s, size_t max) {
    size_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

// Rounds up to pointer alignment, which is a power of two: with 8-byte pointers 61 becomes 64, and
// 64 stays 64.
size_t Align(size_t n) { return (n + alignof(void*) - 1) & ~(alignof(void*) - 1); }

class Dp8Lobbied final : public ComObject<IDirectPlay8LobbiedApplication, IID_IDirectPlay8LobbiedApplication> {
public:

    HRESULT Initialize(PVOID context, PFNDPNMESSAGEHANDLER handler, DPNHANDLE* connection, DWORD) override {
        if (!handler) return DPNERR_INVALIDPARAM;
        if (host::ShouldFail("IDirectPlay8LobbiedApplication::Initialize")) return DPNERR_GENERIC;
        if (initialized_) return DPNERR_ALREADYINITIALIZED;
        // Set before the settings are built, because GetConnectionSettings refuses an
        // uninitialized object.
        initialized_ = true;
        if (connection) *connection = 0;
        {
            // The lock covers only the copy and the numbering. It is released before the handler
            // runs, so the handler can call Dp8SetLobbyLaunch without deadlock.
            std::lock_guard g(g_launchLock);
            if (!g_launch) return S_OK;
            launch_ = *g_launch;
            connection_ = g_nextConnection++;
        }
        DPL_CONNECTION_SETTINGS* settings = nullptr;
        std::vector<uint8_t> block;
        if (launch_->withSettings) {
            DWORD size = 0;
            // The first call, without a buffer, only yields the size; the second fills the block.
            GetConnectionSettings(connection_, nullptr, &size, 0);
            block.resize(size);
            settings = reinterpret_cast<DPL_CONNECTION_SETTINGS*>(block.data());
            if (FAILED(GetConnectionSettings(connection_, settings, &size, 0))) settings = nullptr;
        }
        DPL_MESSAGE_CONNECT m;
        std::memset(&m, 0, sizeof m);
        m.dwSize = sizeof m;
        m.hConnectId = connection_;
        m.pdplConnectionSettings = settings;
        handler(context, DPL_MSGID_CONNECT, &m);
        // The filled block holds one reference to each address, dropped here once the handler is
        // done. The block itself is freed on return, so a handler that keeps settings must copy
        // them and take its own references to the addresses.
        if (settings) {
            settings->pdp8HostAddress->Release();
            for (DWORD i = 0; i < settings->cNumDeviceAddresses; ++i) settings->ppdp8DeviceAddresses[i]->Release();
        }
        // The caller's variable still reads 0 while the handler runs; a handler gets the number
        // from hConnectId.
        if (connection) *connection = connection_;
        return S_OK;
    }

    HRESULT GetConnectionSettings(DPNHANDLE connection, DPL_CONNECTION_SETTINGS* buffer, DWORD* size,
                                  DWORD) override {
        if (!size) return DPNERR_INVALIDPARAM;
        if (!initialized_) return DPNERR_UNINITIALIZED;
        if (!launch_ || connection != connection_) return DPNERR_INVALIDHANDLE;
        if (!launch_->withSettings) return DPNERR_DOESNOTEXIST;
        // The layout is the record, an array of one device address, then the name with its
        // terminator. A three-letter name adds (3 + 1) * 2 = 8 bytes; an empty one still takes 2.
        const size_t nameUnits = WideLen(launch_->playerName, std::size(launch_->playerName));
        const size_t arrayAt = Align(sizeof(DPL_CONNECTION_SETTINGS));
        const size_t nameAt = arrayAt + sizeof(IDirectPlay8Address*);
        const size_t need = nameAt + (nameUnits + 1) * sizeof(WCHAR);
        if (!buffer || *size < need) {
            *size = DWORD(need);
            return DPNERR_BUFFERTOOSMALL;
        }
        *size = DWORD(need);
        uint8_t* base = reinterpret_cast<uint8_t*>(buffer);
        // Zeroing supplies the name's terminator and leaves the fields not set below null or 0,
        // including pwszPlayerName when there is no name.
        std::memset(base, 0, need);
        Dp8Address* hostAddr = Dp8NewAddress(launch_->host, uint16_t(launch_->port));
        Dp8Address* device = Dp8NewAddress(nullptr, 0);
        // Either allocation can fail alone, so whichever address exists is released before the
        // error is returned.
        if (!hostAddr || !device) {
            if (hostAddr) hostAddr->Release();
            if (device) device->Release();
            return DPNERR_OUTOFMEMORY;
        }
        buffer->dwSize = sizeof(DPL_CONNECTION_SETTINGS);
        buffer->dpnAppDesc.dwSize = sizeof(DPN_APPLICATION_DESC);
        buffer->dpnAppDesc.dwFlags = DPNSESSION_CLIENT_SERVER;
        buffer->dpnAppDesc.guidApplication = launch_->application;
        buffer->dpnAppDesc.guidInstance = launch_->instance;
        buffer->pdp8HostAddress = hostAddr;
        buffer->ppdp8DeviceAddresses = reinterpret_cast<IDirectPlay8Address**>(base + arrayAt);
        buffer->ppdp8DeviceAddresses[0] = device;
        buffer->cNumDeviceAddresses = 1;
        if (nameUnits) {
            buffer->pwszPlayerName = reinterpret_cast<WCHAR*>(base + nameAt);
            std::memcpy(buffer->pwszPlayerName, launch_->playerName, nameUnits * sizeof(WCHAR));
        }
        return S_OK;
    }

    HRESULT Close(DWORD) override {
        if (!initialized_) return DPNERR_UNINITIALIZED;
        initialized_ = false;
        // Drops only this object's copy. The shared launch stays set, so another Initialize would
        // see it again under a new number.
        launch_.reset();
        connection_ = 0;
        return S_OK;
    }

private:
    bool initialized_ = false;
    std::optional<Dp8LobbyLaunch> launch_;
    DPNHANDLE connection_ = 0;
};

}  // namespace

void Dp8SetLobbyLaunch(const Dp8LobbyLaunch* launch) {
    std::lock_guard g(g_launchLock);
    if (launch) {
        g_launch = *launch;
        // Both strings are cut to fit their arrays, so later readers can rely on a terminator.
        g_launch->host[sizeof g_launch->host - 1] = 0;
        g_launch->playerName[std::size(g_launch->playerName) - 1] = 0;
    } else {
        g_launch.reset();
    }
}

namespace {

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", the braces optional.
bool ParseGuid(std::string text, GUID* out) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return false;
    uint8_t b[16];
    size_t k = 0;
    // Every group has an even number of digits, so a pair never straddles a valid dash and i + 1
    // stays below 36. The 32 digits fill b exactly.
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i++] != '-') return false;
            continue;
        }
        auto nibble = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                  : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b[k++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    // The first three fields are numbers written high digit first: 00112233-4455-6677 gives
    // 0x00112233, 0x4455 and 0x6677. The last eight bytes keep their text order. The output is
    // untouched when parsing fails.
    out->Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    out->Data2 = uint16_t(b[4] << 8 | b[5]);
    out->Data3 = uint16_t(b[6] << 8 | b[7]);
    std::memcpy(out->Data4, b + 8, 8);
    return true;
}

bool ParseHost(const std::string& text, Dp8LobbyLaunch* launch) {
    std::string host = text;
    launch->port = 0;
    // Splits at the last colon: "server:2400" gives host "server" and port 2400. Without a colon
    // the port stays 0, meaning the default. An empty port, trailing characters as in "80x", or a
    // value above 65535 is rejected.
    if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string port = text.substr(colon + 1);
        char* end = nullptr;
        unsigned long v = port.empty() ? 0 : std::strtoul(port.c_str(), &end, 10);
        if (port.empty() || *end || v > 0xffff) return false;
        launch->port = DWORD(v);
    }
    if (host.empty() || host.size() >= sizeof launch->host) return false;
    std::memcpy(launch->host, host.c_str(), host.size() + 1);
    return true;
}

bool ParsePlayer(const std::string& text, Dp8LobbyLaunch* launch) {
    std::string wide;
    if (!win32::Convert("UTF-16LE", "UTF-8", text.data(), text.size(), &wide)) return false;
    const size_t units = wide.size() / 2;
    // Counts UTF-16 units, not characters: 63 fit beside the terminator, and a character outside
    // the basic plane uses two.
    if (units >= std::size(launch->playerName)) return false;
    for (size_t i = 0; i < units; ++i)
        launch->playerName[i] = WCHAR(uint8_t(wide[2 * i]) | uint8_t(wide[2 * i + 1]) << 8);
    launch->playerName[units] = 0;
    return true;
}

}  // namespace

bool Dp8ParseLobbyArgs(int* argc, char** argv, Dp8LobbyLaunch* launch, bool* given, std::string* error) {
    std::memset(launch, 0, sizeof *launch);
    launch->withSettings = true;
    *given = false;
    // Arguments that are not the lobby's are moved down in place. kept never exceeds i, so no
    // unread argument is overwritten.
    int kept = 1;
    bool ok = true;
    for (int i = 1; i < *argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* key, std::string* out) {
            // The equals sign is part of the match, so a bare "--lobby-host" is left in argv as an
            // ordinary argument.
            const std::string k = std::string(key) + "=";
            if (arg.compare(0, k.size(), k) != 0) return false;
            *out = arg.substr(k.size());
            return true;
        };
        std::string v;
        bool good = true;
        if (value("--lobby-host", &v)) {
            good = ParseHost(v, launch);
            *given = true;
        } else if (value("--lobby-application", &v)) {
            good = ParseGuid(v, &launch->application);
        } else if (value("--lobby-instance", &v)) {
            good = ParseGuid(v, &launch->instance);
        } else if (value("--lobby-player", &v)) {
            good = ParsePlayer(v, launch);
        } else if (arg == "--lobby-no-settings") {
            launch->withSettings = false;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        // Only the first error is reported, but the loop goes on so that the remaining lobby
        // arguments are still taken out.
        if (!good && ok) {
            *error = "malformed lobby argument: " + arg;
            ok = false;
        }
    }
    // Needs the slot at argv[argc] that main's argument array has, since kept equals argc when
    // nothing was removed.
    argv[kept] = nullptr;
    *argc = kept;
    // Settings that differ from the defaults make no sense without a host. A malformed host
    // already cleared ok, so its message is not replaced.
    if (ok && !*given && (launch->application != GUID_NULL || launch->instance != GUID_NULL ||
                          launch->playerName[0] || !launch->withSettings)) {
        *error = "lobby arguments without --lobby-host";
        ok = false;
    }
    return ok;
}

HRESULT Dp8NewLobbiedApplication(REFIID iid, void** out) {
    Dp8Lobbied* a = new (std::nothrow) Dp8Lobbied;
    if (!a) return E_OUTOFMEMORY;
    HRESULT hr = a->QueryInterface(iid, out);
    // Gives up the creation reference: after a successful query the caller's reference keeps the
    // object alive, and after a failed one this destroys it.
    a->Release();
    return hr;
}
