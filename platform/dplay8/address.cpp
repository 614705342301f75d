/*
 * Keeps a network address as a provider GUID plus a list of typed, named byte values, and creates
 * the library's objects by class id. AddComponent checks a value's size and ending against its
 * type, and HostAndPort relies on that when it turns the bytes back into a host name and port.
 * Each address guards its fields with its own lock. Text conversion between UTF-16 and UTF-8 sits
 * here as well, since keys and names are UTF-16 while the host name is handed out as a byte
 * string.
 */
#include <cstring>
#include <new>

#include "platform/dplay8/internal.h"

const CLSID CLSID_DirectPlay8Client = {0x5e8a1a11, 0x3c07, 0x4a39, {0x9b, 0x51, 0x60, 0x70, 0x0a, 0x17, 0x2e, 0x01}};
const CLSID CLSID_DirectPlay8LobbiedApplication = {0x5e8a1a11, 0x3c07, 0x4a39, {0x9b, 0x51, 0x60, 0x70, 0x0a, 0x17, 0x2e, 0x02}};
const CLSID CLSID_DirectPlay8Address = {0x5e8a1a11, 0x3c07, 0x4a39, {0x9b, 0x51, 0x60, 0x70, 0x0a, 0x17, 0x2e, 0x03}};
const IID IID_IDirectPlay8Client = {0x5e8a1a12, 0x3c07, 0x4a39, {0x9b, 0x51, 0x60, 0x70, 0x0a, 0x17, 0x2e, 0x01}};
const IID IID_IDirectPlay8LobbiedApplication = {0x5e8a1a12, 0x3c07, 0x4a39, {0x9b, 0x51, 0x60, 0x70, 0x0a, 0x17, 0x2e, 0x02}};
const IID IID_IDirectPlay8Address = {0x5e8a1a12, 0x3c07, 0x4a39, {0x9b, 0x51, 0x60, 0x70, 0x0a, 0x17, 0x2e, 0x03}};
const GUID CLSID_DP8SP_TCPIP = {0x5e8a1a13, 0x3c07, 0x4a39, {0x9b, 0x51, 0x60, 0x70, 0x0a, 0x17, 0x2e, 0x10}};

namespace {

// A null string counts as length 0.
size_t WideLen(LPCWSTR s) {
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

}  // namespace

std::string Dp8Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate joined with the low one after it makes one code point, and the extra
        // ++i skips the second unit. d83d de00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600, written
        // as f0 9f 98 80. The i + 1 test stops a high surrogate at the end from reading past the
        // text.
        if (c >= 0xd800 && c < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000)
            c = 0x10000 + ((c - 0xd800) << 10) + (text[++i] - 0xdc00);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // Six low bits go in the last byte and the rest in the first: 0xe9 becomes c3 a9.
            out += char(0xc0 | c >> 6), out += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += char(0xe0 | c >> 12), out += char(0x80 | ((c >> 6) & 0x3f)), out += char(0x80 | (c & 0x3f));
        } else {
            out += char(0xf0 | c >> 18), out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f)), out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::u16string Dp8Utf16(const std::string& text) {
    std::u16string out;
    // The loop variable is unsigned so that bytes from 0x80 up don't compare as negative. Each
    // such byte gives its own question mark.
    for (unsigned char c : text) out += char16_t(c < 0x80 ? c : u'?');  // host names are ASCII
    return out;
}

HRESULT Dp8Address::SetSP(const GUID* sp) {
    if (!sp) return E_POINTER;
    std::lock_guard g(lock_);
    sp_ = *sp;
    hasSp_ = true;
    return S_OK;
}

HRESULT Dp8Address::GetSP(GUID* sp) {
    if (!sp) return E_POINTER;
    std::lock_guard g(lock_);
    if (!hasSp_) return DPNERR_DOESNOTEXIST;
    *sp = sp_;
    return S_OK;
}

// Stores a copy of the value under key, replacing an earlier value and its type, so a key occurs
// at most once. The type decides which sizes and endings are accepted.
HRESULT Dp8Address::AddComponent(LPCWSTR key, const void* data, DWORD size, DWORD type) {
    // Null data is let through only with size 0. The string cases test the size before they read
    // the last unit, so null is not dereferenced there.
    if (!key || !*key || (!data && size)) return DPNERR_INVALIDPARAM;
    switch (type) {
    case DPNA_DATATYPE_STRING:
        // Whole UTF-16 units, ending in the terminating zero.
        if (size < 2 || size % 2 || static_cast<const WCHAR*>(data)[size / 2 - 1] != 0) return DPNERR_INVALIDPARAM;
        break;
    case DPNA_DATATYPE_STRING_ANSI:
        if (size < 1 || static_cast<const char*>(data)[size - 1] != 0) return DPNERR_INVALIDPARAM;
        break;
    case DPNA_DATATYPE_DWORD:
        if (size != 4) return DPNERR_INVALIDPARAM;
        break;
    case DPNA_DATATYPE_GUID:
        if (size != sizeof(GUID)) return DPNERR_INVALIDPARAM;
        break;
    case DPNA_DATATYPE_BINARY: break;
    default: return DPNERR_INVALIDPARAM;
    }
    // The copy is built before the lock is taken, which keeps the allocations out of the locked
    // part.
    Component c{std::u16string(key, WideLen(key)), type, {}};
    const uint8_t* b = static_cast<const uint8_t*>(data);
    if (size) c.data.assign(b, b + size);
    std::lock_guard g(lock_);
    for (Component& old : components_)
        if (old.key == c.key) {
            old = std::move(c);
            return S_OK;
        }
    components_.push_back(std::move(c));
    return S_OK;
}

// Works in two calls: the first, with a null or short buffer, reports the type and the needed size
// in bytes, and the second copies. A null buffer gives DPNERR_BUFFERTOOSMALL even for an empty
// value.
HRESULT Dp8Address::GetComponentByName(LPCWSTR key, void* buffer, DWORD* size, DWORD* type) {
    if (!key || !size || !type) return E_POINTER;
    std::u16string k(key, WideLen(key));
    std::lock_guard g(lock_);
    for (const Component& c : components_)
        if (c.key == k) {
            *type = c.type;
            if (!buffer || *size < c.data.size()) {
                *size = DWORD(c.data.size());
                return DPNERR_BUFFERTOOSMALL;
            }
            *size = DWORD(c.data.size());
            // An empty vector may return a null pointer, which memcpy must not be given.
            if (!c.data.empty()) std::memcpy(buffer, c.data.data(), c.data.size());
            return S_OK;
        }
    return DPNERR_DOESNOTEXIST;
}

HRESULT Dp8Address::Duplicate(IDirectPlay8Address** out) {
    if (!out) return E_POINTER;
    Dp8Address* a = new (std::nothrow) Dp8Address;
    if (!a) return E_OUTOFMEMORY;
    {
        // Only the source is locked, as no other thread can know the copy yet.
        std::lock_guard g(lock_);
        a->sp_ = sp_;
        a->hasSp_ = hasSp_;
        a->components_ = components_;
    }
    *out = a;
    return S_OK;
}

HRESULT Dp8Address::Clear() {
    std::lock_guard g(lock_);
    // The provider goes too, so GetSP reports DPNERR_DOESNOTEXIST until SetSP is called again.
    hasSp_ = false;
    sp_ = GUID_NULL;
    components_.clear();
    return S_OK;
}

HRESULT Dp8Address::GetNumComponents(DWORD* count) {
    if (!count) return E_POINTER;
    std::lock_guard g(lock_);
    *count = DWORD(components_.size());
    return S_OK;
}

// Returns whether a host name was found, and leaves *host alone if not. A port of 0 means it is
// missing or doesn't fit 16 bits, and the client then uses its default.
bool Dp8Address::HostAndPort(std::string* host, uint16_t* port) {
    std::lock_guard g(lock_);
    bool found = false;
    *port = 0;
    for (const Component& c : components_) {
        if (c.key == u"hostname") {
            if (c.type == DPNA_DATATYPE_STRING) {
                std::u16string s;
                // Joins byte pairs, low byte first, since the value is stored as bytes. The stored
                // terminating zero is stripped before the conversion.
                for (size_t i = 0; i + 1 < c.data.size(); i += 2) s += char16_t(c.data[i] | c.data[i + 1] << 8);
                while (!s.empty() && s.back() == 0) s.pop_back();
                *host = Dp8Utf8(s);
                found = true;
            } else if (c.type == DPNA_DATATYPE_STRING_ANSI) {
                // Reads up to the first zero byte, which AddComponent has made sure exists.
                host->assign(reinterpret_cast<const char*>(c.data.data()));
                found = true;
            }
        } else if (c.key == u"port" && c.type == DPNA_DATATYPE_DWORD) {
            // AddComponent accepts this type only with 4 bytes, so data[3] is there. e8 03 00 00
            // gives 1000, while 65536 would be reported as 0.
            uint32_t v = uint32_t(c.data[0]) | uint32_t(c.data[1]) << 8 | uint32_t(c.data[2]) << 16 |
                         uint32_t(c.data[3]) << 24;
            *port = v <= 0xffff ? uint16_t(v) : 0;
        }
    }
    return found;
}

// Returns an address that the caller must release, or null when memory runs out.
Dp8Address* Dp8NewAddress(const char* host, uint16_t port) {
    Dp8Address* a = new (std::nothrow) Dp8Address;
    if (!a) return nullptr;
    a->SetSP(&CLSID_DP8SP_TCPIP);
    if (host && *host) {
        std::u16string h = Dp8Utf16(host);
        // The size counts bytes and includes the terminating zero AddComponent insists on: a name
        // of 3 letters takes (3 + 1) * 2 = 8.
        a->AddComponent(DPNA_KEY_HOSTNAME, h.c_str(), DWORD((h.size() + 1) * 2), DPNA_DATATYPE_STRING);
    }
    // Port 0 adds no component, which HostAndPort reads back as 0.
    if (port) {
        DWORD p = port;
        a->AddComponent(DPNA_KEY_PORT, &p, 4, DPNA_DATATYPE_DWORD);
    }
    return a;
}

HRESULT Dp8CreateInstance(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == CLSID_DirectPlay8Address) {
        Dp8Address* a = new (std::nothrow) Dp8Address;
        if (!a) return E_OUTOFMEMORY;
        HRESULT hr = a->QueryInterface(iid, out);
        // Drops the creation reference. After a successful query the caller's reference keeps the
        // object alive; after a failed one this deletes it.
        a->Release();
        return hr;
    }
    if (clsid == CLSID_DirectPlay8Client) return Dp8NewClient(iid, out);
    if (clsid == CLSID_DirectPlay8LobbiedApplication) return Dp8NewLobbiedApplication(iid, out);
    return REGDB_E_CLASSNOTREG;
}
