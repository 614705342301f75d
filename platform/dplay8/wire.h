// The TCP/IP service provider's own protocol, spoken by the client here and by game servers.
// Every number is little-endian; every received field is read one by one with its size checked.
//
// A frame, on the TCP session and as one UDP datagram:
//   +0  u32 magic     0x38504450 ("PDP8")
//   +4  u16 type      one of FrameType
//   +6  u16 reserved  0 (ignored on receipt)
//   +8  u32 length    payload bytes that follow, at most DP8_MAX_PAYLOAD
//   +12 payload
// A GUID travels as u32 Data1, u16 Data2, u16 Data3, 8 bytes Data4 (16 bytes). Names are UTF-16LE
// code units preceded by a u16 count, without a terminator, at most DP8_MAX_NAME units.
//
// TCP session (the client connects to the server's port):
//   CONNECT        client -> server  GUID application, GUID instance (null: any), name (player name)
//   CONNECT_REPLY  server -> client  i32 result (0 accepted, else the failure code), u32 the
//                                    client's DPNID at the server, u32 the server's DPNID
//   DATA           both ways         one application message, 1 to DP8_MAX_PAYLOAD bytes
//   DISCONNECT     both ways         i32 reason; the sender closes the connection after it
// The first frame each side sends is CONNECT and CONNECT_REPLY; a frame of another type before
// them, a bad magic, a payload length over the limit or a payload that does not hold its fields
// ends the session.
//
// UDP host search (datagrams to the server's port, which equals its TCP port):
//   ENUM_QUERY     u32 stamp (the asker's clock, ms), GUID application (null: any)
//   ENUM_RESPONSE  u32 stamp (echoed), GUID application, GUID instance, u32 maximum players
//                  (0: no maximum), u32 current players, u16 TCP port, name (session name)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/ole.h"

constexpr uint32_t DP8_MAGIC = 0x38504450u;
constexpr size_t DP8_FRAME_HEADER = 12;
constexpr uint32_t DP8_MAX_PAYLOAD = 65536;
constexpr uint32_t DP8_MAX_NAME = 256;

enum class Dp8Frame : uint16_t {
    Connect = 1,
    ConnectReply = 2,
    Data = 3,
    Disconnect = 4,
    EnumQuery = 16,
    EnumResponse = 17,
};

// Appends fields little-endian.
class Dp8Writer {
public:
    void U8(uint8_t v) { b_.push_back(v); }
    void U16(uint16_t v) {
        U8(uint8_t(v));
        U8(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void Guid(const GUID& g);
    void Bytes(const void* p, size_t n);
    // At most DP8_MAX_NAME units of a zero-terminated text (null: empty).
    void Name(const char16_t* text);
    std::vector<uint8_t>& Data() { return b_; }

private:
    std::vector<uint8_t> b_;
};

// Reads fields from a bounded buffer; once a read runs past the end every later read fails
// and Ok() stays false.
class Dp8Reader {
public:
    Dp8Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool U16(uint16_t* v);
    bool U32(uint32_t* v);
    bool I32(int32_t* v);
    bool Guid(GUID* g);
    // A name of at most DP8_MAX_NAME units into out, terminated.
    bool Name(std::u16string* out);
    bool Ok() const { return ok_; }
    size_t Left() const { return ok_ ? n_ - pos_ : 0; }

private:
    const uint8_t* Take(size_t n);
    const uint8_t* p_;
    size_t n_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// A whole frame: header and payload.
std::vector<uint8_t> Dp8MakeFrame(Dp8Frame type, const std::vector<uint8_t>& payload);
std::vector<uint8_t> Dp8MakeFrame(Dp8Frame type, const void* payload, size_t size);

struct Dp8FrameHeader {
    uint16_t type;
    uint32_t length;
};
// Checks the magic and the length limit of the 12 header bytes.
bool Dp8ParseHeader(const uint8_t* p, size_t n, Dp8FrameHeader* out);

// Payloads.
struct Dp8Connect {
    GUID application;
    GUID instance;
    std::u16string name;
};
std::vector<uint8_t> Dp8EncodeConnect(const Dp8Connect& c);
bool Dp8DecodeConnect(const uint8_t* p, size_t n, Dp8Connect* out);

struct Dp8ConnectReply {
    int32_t result;
    uint32_t clientId;
    uint32_t serverId;
};
std::vector<uint8_t> Dp8EncodeConnectReply(const Dp8ConnectReply& r);
bool Dp8DecodeConnectReply(const uint8_t* p, size_t n, Dp8ConnectReply* out);

struct Dp8EnumQuery {
    uint32_t stamp;
    GUID application;
};
std::vector<uint8_t> Dp8EncodeEnumQuery(const Dp8EnumQuery& q);
bool Dp8DecodeEnumQuery(const uint8_t* p, size_t n, Dp8EnumQuery* out);

struct Dp8EnumResponse {
    uint32_t stamp;
    GUID application;
    GUID instance;
    uint32_t maxPlayers;
    uint32_t currentPlayers;
    uint16_t port;
    std::u16string name;
};
std::vector<uint8_t> Dp8EncodeEnumResponse(const Dp8EnumResponse& r);
bool Dp8DecodeEnumResponse(const uint8_t* p, size_t n, Dp8EnumResponse* out);
