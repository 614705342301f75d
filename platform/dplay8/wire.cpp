/*
 * Turns frames and payload structs into little-endian bytes and back, independent of the host's
 * byte order and struct padding. Encoders append fields through a Dp8Writer; decoders pull them
 * from a Dp8Reader, whose reads rest on the bounds check in Take. A decoder must read fields in
 * the order its encoder wrote them, since nothing in the payload marks them. A decoder that
 * returns false may have filled part of its output.
 */
#include "platform/dplay8/wire.h"

void Dp8Writer::Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    Bytes(g.Data4, 8);
}

void Dp8Writer::Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), b, b + n);
}

void Dp8Writer::Name(const char16_t* text) {
    // Counted first because the length precedes the text; a text without a terminator is read no
    // further than DP8_MAX_NAME units.
    size_t n = 0;
    if (text)
        while (n < DP8_MAX_NAME && text[n]) ++n;
    U16(uint16_t(n));
    for (size_t i = 0; i < n; ++i) U16(uint16_t(text[i]));
}

const uint8_t* Dp8Reader::Take(size_t n) {
    // pos_ never exceeds n_, so the subtraction cannot wrap, while pos_ + n could. With 12 bytes
    // and pos_ at 10, a read of 4 fails because 4 > 2.
    if (!ok_ || n > n_ - pos_) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = p_ + pos_;
    pos_ += n;
    return p;
}

bool Dp8Reader::U16(uint16_t* v) {
    const uint8_t* b = Take(2);
    if (!b) return false;
    *v = uint16_t(b[0] | b[1] << 8);
    return true;
}

// Lowest byte first: hex 50 44 50 38 gives 0x38504450. The casts before the shifts keep the top
// byte out of an int's sign bit.
bool Dp8Reader::U32(uint32_t* v) {
    const uint8_t* b = Take(4);
    if (!b) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool Dp8Reader::I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u)) return false;
    *v = int32_t(u);
    return true;
}

bool Dp8Reader::Guid(GUID* g) {
    if (!U32(&g->Data1) || !U16(&g->Data2) || !U16(&g->Data3)) return false;
    const uint8_t* b = Take(8);
    if (!b) return false;
    for (int i = 0; i < 8; ++i) g->Data4[i] = b[i];
    return true;
}

bool Dp8Reader::Name(std::u16string* out) {
    uint16_t n;
    if (!U16(&n)) return false;
    // Marks the reader as failed too, so later reads and Ok() agree with this refusal.
    if (n > DP8_MAX_NAME) return ok_ = false;
    out->clear();
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t c;
        if (!U16(&c)) return false;
        out->push_back(char16_t(c));
    }
    return true;
}

std::vector<uint8_t> Dp8MakeFrame(Dp8Frame type, const void* payload, size_t size) {
    Dp8Writer w;
    w.U32(DP8_MAGIC);
    w.U16(uint16_t(type));
    w.U16(0);
    w.U32(uint32_t(size));
    if (size) w.Bytes(payload, size);
    // Data() returns a reference to the member, so without the move the buffer would be copied.
    return std::move(w.Data());
}

std::vector<uint8_t> Dp8MakeFrame(Dp8Frame type, const std::vector<uint8_t>& payload) {
    return Dp8MakeFrame(type, payload.data(), payload.size());
}

bool Dp8ParseHeader(const uint8_t* p, size_t n, Dp8FrameHeader* out) {
    Dp8Reader r(p, n);
    uint32_t magic, length;
    uint16_t type, reserved;
    // The reserved field is read only to step over it to the length.
    if (!r.U32(&magic) || !r.U16(&type) || !r.U16(&reserved) || !r.U32(&length)) return false;
    if (magic != DP8_MAGIC || length > DP8_MAX_PAYLOAD) return false;
    out->type = type;
    out->length = length;
    return true;
}

std::vector<uint8_t> Dp8EncodeConnect(const Dp8Connect& c) {
    Dp8Writer w;
    w.Guid(c.application);
    w.Guid(c.instance);
    w.Name(c.name.c_str());
    return std::move(w.Data());
}

bool Dp8DecodeConnect(const uint8_t* p, size_t n, Dp8Connect* out) {
    Dp8Reader r(p, n);
    return r.Guid(&out->application) && r.Guid(&out->instance) && r.Name(&out->name);
}

std::vector<uint8_t> Dp8EncodeConnectReply(const Dp8ConnectReply& c) {
    Dp8Writer w;
    w.U32(uint32_t(c.result));
    w.U32(c.clientId);
    w.U32(c.serverId);
    return std::move(w.Data());
}

bool Dp8DecodeConnectReply(const uint8_t* p, size_t n, Dp8ConnectReply* out) {
    Dp8Reader r(p, n);
    return r.I32(&out->result) && r.U32(&out->clientId) && r.U32(&out->serverId);
}

std::vector<uint8_t> Dp8EncodeEnumQuery(const Dp8EnumQuery& q) {
    Dp8Writer w;
    w.U32(q.stamp);
    w.Guid(q.application);
    return std::move(w.Data());
}

bool Dp8DecodeEnumQuery(const uint8_t* p, size_t n, Dp8EnumQuery* out) {
    Dp8Reader r(p, n);
    return r.U32(&out->stamp) && r.Guid(&out->application);
}

std::vector<uint8_t> Dp8EncodeEnumResponse(const Dp8EnumResponse& e) {
    Dp8Writer w;
    w.U32(e.stamp);
    w.Guid(e.application);
    w.Guid(e.instance);
    w.U32(e.maxPlayers);
    w.U32(e.currentPlayers);
    w.U16(e.port);
    w.Name(e.name.c_str());
    return std::move(w.Data());
}

bool Dp8DecodeEnumResponse(const uint8_t* p, size_t n, Dp8EnumResponse* out) {
    Dp8Reader r(p, n);
    // The chain stops at the first field that does not fit; bytes left after the name are ignored.
    return r.U32(&out->stamp) && r.Guid(&out->application) && r.Guid(&out->instance) &&
           r.U32(&out->maxPlayers) && r.U32(&out->currentPlayers) && r.U16(&out->port) &&
           r.Name(&out->name);
}
