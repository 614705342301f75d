// The provider's framing and the address object, without a network.
#include <gtest/gtest.h>

#include <functional>

#include "platform/dplay8/dplay8.h"
#include "platform/dplay8/wire.h"

namespace {

TEST(Wire, HeaderIsCheckedForMagicAndLength) {
    std::vector<uint8_t> ok = Dp8MakeFrame(Dp8Frame::Data, "abc", 3);
    Dp8FrameHeader h;
    ASSERT_TRUE(Dp8ParseHeader(ok.data(), ok.size(), &h));
    EXPECT_EQ(h.type, uint16_t(Dp8Frame::Data));
    EXPECT_EQ(h.length, 3u);
    EXPECT_EQ(ok.size(), DP8_FRAME_HEADER + 3);

    EXPECT_FALSE(Dp8ParseHeader(ok.data(), DP8_FRAME_HEADER - 1, &h));
    std::vector<uint8_t> bad = ok;
    // One flipped bit in the first byte is enough to spoil the magic.
    bad[0] ^= 1;
    EXPECT_FALSE(Dp8ParseHeader(bad.data(), bad.size(), &h));
    std::vector<uint8_t> big = Dp8MakeFrame(Dp8Frame::Data, nullptr, 0);
    uint32_t over = DP8_MAX_PAYLOAD + 1;
    // Writes DP8_MAX_PAYLOAD + 1 over the length, which sits in bytes 8 to 11, lowest byte first.
    for (int i = 0; i < 4; ++i) big[8 + size_t(i)] = uint8_t(over >> (8 * i));
    EXPECT_FALSE(Dp8ParseHeader(big.data(), big.size(), &h));
}

// Every payload decodes whole, and no prefix of it decodes.
struct PayloadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // True when the decoder accepts the bytes and the compared fields hold, so false means either
    // a refusal or a wrong value.
    std::function<bool(const uint8_t*, size_t)> decode;
};

// Encodes known values and pairs them with a lambda that decodes them and compares a few fields. A
// new payload type needs one more entry here to go through both checks of the test below. Data4[7]
// is the last byte of the GUID, so 11 there shows that it came across to its end.
std::vector<PayloadCase> Payloads() {
    GUID g = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    return {
        {"connect", Dp8EncodeConnect({g, GUID_NULL, u"player"}),
         [](const uint8_t* p, size_t n) {
             Dp8Connect c;
             return Dp8DecodeConnect(p, n, &c) && c.name == u"player" && c.application.Data4[7] == 11;
         }},
        {"reply", Dp8EncodeConnectReply({-5, 0x1001, 1}),
         [](const uint8_t* p, size_t n) {
             Dp8ConnectReply r;
             return Dp8DecodeConnectReply(p, n, &r) && r.result == -5 && r.clientId == 0x1001;
         }},
        {"query", Dp8EncodeEnumQuery({77, g}),
         [](const uint8_t* p, size_t n) {
             Dp8EnumQuery q;
             return Dp8DecodeEnumQuery(p, n, &q) && q.stamp == 77;
         }},
        {"response", Dp8EncodeEnumResponse({9, g, g, 4, 2, 2302, u"table"}),
         [](const uint8_t* p, size_t n) {
             Dp8EnumResponse r;
             return Dp8DecodeEnumResponse(p, n, &r) && r.port == 2302 && r.name == u"table" && r.maxPlayers == 4;
         }},
    };
}

TEST(Wire, PayloadsDecodeWholeAndNoPrefixDoes) {
    for (const PayloadCase& c : Payloads()) {
        EXPECT_TRUE(c.decode(c.bytes.data(), c.bytes.size())) << c.name;
        for (size_t n = 0; n < c.bytes.size(); ++n) {
            // The prefix gets a vector of its own, so a decoder that reads past n doesn't find the
            // rest of the payload there. At n = 0 the pointer may be null, and the answer must
            // still be false.
            std::vector<uint8_t> prefix(c.bytes.begin(), c.bytes.begin() + ptrdiff_t(n));
            EXPECT_FALSE(c.decode(prefix.data(), n)) << c.name << " " << n;
        }
    }
}

TEST(Wire, NamesOverTheLimitAreRefused) {
    std::vector<uint8_t> p = {0x01, 0x01};  // 257 units
    // All 2 + 2 x 257 = 516 bytes that the count calls for are present, so the refusal comes from
    // the limit and not from running out of data.
    p.resize(2 + 2 * 257, 'a');
    Dp8Reader r(p.data(), p.size());
    std::u16string name;
    EXPECT_FALSE(r.Name(&name));
    EXPECT_FALSE(r.Ok());
    uint16_t v;
    EXPECT_FALSE(r.U16(&v));  // once failed, every later read fails
}

// The caller owns the returned reference and must Release it. ASSERT macros can't be used in a
// function that returns a value, so a failure is only recorded here and the caller has to check
// for null.
IDirectPlay8Address* NewAddress() {
    IDirectPlay8Address* a = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DirectPlay8Address, nullptr, CLSCTX_ALL, IID_IDirectPlay8Address,
                               reinterpret_cast<void**>(&a)),
              S_OK);
    return a;
}

TEST(Address, ComponentsAreCheckedKeptAndDuplicated) {
    IDirectPlay8Address* a = NewAddress();
    ASSERT_NE(a, nullptr);
    const char16_t host[] = u"example";
    const char16_t unterminated[3] = {u'a', u'b', u'c'};
    DWORD port = 80;
    EXPECT_EQ(a->AddComponent(DPNA_KEY_HOSTNAME, unterminated, sizeof unterminated, DPNA_DATATYPE_STRING),
              DPNERR_INVALIDPARAM);
    EXPECT_EQ(a->AddComponent(DPNA_KEY_PORT, &port, 2, DPNA_DATATYPE_DWORD), DPNERR_INVALIDPARAM);
    EXPECT_EQ(a->AddComponent(DPNA_KEY_HOSTNAME, host, sizeof host, DPNA_DATATYPE_STRING), S_OK);
    EXPECT_EQ(a->AddComponent(DPNA_KEY_PORT, &port, sizeof port, DPNA_DATATYPE_DWORD), S_OK);

    IDirectPlay8Address* copy = nullptr;
    ASSERT_EQ(a->Duplicate(&copy), S_OK);
    // The original changes after the copy is made; a duplicate that shared its components would
    // answer 81 below.
    port = 81;
    a->AddComponent(DPNA_KEY_PORT, &port, sizeof port, DPNA_DATATYPE_DWORD);

    // A size of 2 is too small for a DWORD. The refused call writes the needed 4 into size, which
    // lets the same variables serve for the second call.
    DWORD value = 0, size = 2, type = 0;
    EXPECT_EQ(copy->GetComponentByName(DPNA_KEY_PORT, &value, &size, &type), DPNERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(copy->GetComponentByName(DPNA_KEY_PORT, &value, &size, &type), S_OK);
    EXPECT_EQ(value, 80u);  // the duplicate keeps its own components
    EXPECT_EQ(type, DPNA_DATATYPE_DWORD);
    DWORD count = 0;
    copy->GetNumComponents(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(copy->GetComponentByName(u"missing", &value, &size, &type), DPNERR_DOESNOTEXIST);
    copy->Release();
    a->Release();
}

TEST(Address, UnknownClassIsNotMade) {
    // Starts non-null, so the null found below must have been written by the failed call.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
