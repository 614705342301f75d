// What the DirectPlay 8 objects share inside the module.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dplay8/dplay8.h"

class Dp8Address final : public ComObject<IDirectPlay8Address, IID_IDirectPlay8Address> {
public:
    HRESULT SetSP(const GUID* sp) override;
    HRESULT GetSP(GUID* sp) override;
    HRESULT AddComponent(LPCWSTR key, const void* data, DWORD size, DWORD type) override;
    HRESULT GetComponentByName(LPCWSTR key, void* buffer, DWORD* size, DWORD* type) override;
    HRESULT Duplicate(IDirectPlay8Address** out) override;
    HRESULT Clear() override;
    HRESULT GetNumComponents(DWORD* count) override;

    // The host name (as UTF-16 or ANSI) and the port of an address; false without a host name.
    bool HostAndPort(std::string* host, uint16_t* port);

private:
    struct Component {
        std::u16string key;
        DWORD type;
        std::vector<uint8_t> data;
    };
    std::mutex lock_;
    GUID sp_ = GUID_NULL;
    bool hasSp_ = false;
    std::vector<Component> components_;
};

// A new address with the TCP/IP provider and, when given, a host name and a port component.
Dp8Address* Dp8NewAddress(const char* host, uint16_t port);

HRESULT Dp8NewClient(REFIID iid, void** out);
HRESULT Dp8NewLobbiedApplication(REFIID iid, void** out);

// UTF-16 to UTF-8 and back for host names.
std::string Dp8Utf8(const std::u16string& text);
std::u16string Dp8Utf16(const std::string& text);
