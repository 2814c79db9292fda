// CDovSTUNMessage: parse, checks and encode of RFC 3489 messages, with the alignment,
// ERROR-CODE and XOR-MAPPED-ADDRESS reading of newer servers.
#include "DovSTUNMessage.h"

#include "KoAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// A datagram: header (type, length field, transaction id 0..15), then attributes.
class CDatagram {
public:
    explicit CDatagram(uint16_t type) {
        Put16(type);
        Put16(0);
        for (uint8_t i = 0; i < 16; ++i)
            m_Bytes.push_back(i);
    }
    CDatagram& Attribute(uint16_t type, std::initializer_list<uint8_t> value, size_t padding = 0) {
        Put16(type);
        Put16(static_cast<uint16_t>(value.size()));
        m_Bytes.insert(m_Bytes.end(), value);
        m_Bytes.insert(m_Bytes.end(), padding, 0);
        return *this;
    }
    // The magic cookie of RFC 5389 as the first 4 bytes of the transaction id.
    CDatagram& Cookie() {
        const uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
        std::memcpy(m_Bytes.data() + 4, cookie, sizeof cookie);
        return *this;
    }
    CDatagram& Raw(std::initializer_list<uint8_t> bytes) {
        m_Bytes.insert(m_Bytes.end(), bytes);
        return *this;
    }
    // The length field: the bytes after the header unless given.
    TBytes Bytes(int lengthField = -1) const {
        TBytes bytes = m_Bytes;
        size_t length = lengthField < 0 ? bytes.size() - 20 : static_cast<size_t>(lengthField);
        bytes[2] = static_cast<uint8_t>(length >> 8);
        bytes[3] = static_cast<uint8_t>(length);
        return bytes;
    }

private:
    void Put16(uint16_t value) {
        m_Bytes.push_back(static_cast<uint8_t>(value >> 8));
        m_Bytes.push_back(static_cast<uint8_t>(value));
    }
    TBytes m_Bytes;
};

bool Parse(CDovSTUNMessage& message, const TBytes& bytes, uint32_t* consumed = nullptr) {
    uint32_t count = 0;
    bool ok = message.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), &count);
    if (consumed) *consumed = count;
    return ok;
}

std::vector<uint16_t> Unknown(const CDovSTUNMessage& message) {
    std::vector<uint16_t> types;
    for (uint16_t type : message.m_UnknownAttributes)
        types.push_back(type);
    return types;
}

TBytes Encode(const CDovSTUNMessage& message) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    message.Encode(&data, &length);
    TBytes bytes(data, data + length);
    EXPECT_EQ(length, data ? message.GetEncodedSize() : 0u);
    KoFree(&data);
    return bytes;
}

const std::initializer_list<uint8_t> kAddress = {0, 1, 0x13, 0xC4, 192, 0, 2, 1}; // 192.0.2.1:5060

TEST(StunParse, HeaderRules) {
    CDovSTUNMessage request;
    uint32_t consumed = 0;
    ASSERT_TRUE(Parse(request, CDatagram(0x0001).Bytes(), &consumed));
    EXPECT_EQ(consumed, 20u);
    EXPECT_TRUE(request.IsValid());
    EXPECT_EQ(request.m_TransactionID[15], 15);

    TBytes twelve = CDatagram(0x0001).Attribute(1, kAddress).Bytes(8);
    CDovSTUNMessage shortField;
    EXPECT_FALSE(Parse(shortField, twelve)); // field 8, 12 bytes follow
    TBytes eight = CDatagram(0x0001).Attribute(0x0022, {1, 2, 3, 4}).Bytes(12);
    CDovSTUNMessage longField;
    EXPECT_TRUE(Parse(longField, eight, &consumed)); // field 12, the 8 present are read
    EXPECT_EQ(consumed, 28u);

    TBytes ten(CDatagram(0x0001).Bytes());
    ten.resize(10);
    CDovSTUNMessage tooShort;
    EXPECT_FALSE(Parse(tooShort, ten));
    CDovSTUNMessage badType;
    EXPECT_FALSE(Parse(badType, CDatagram(0x0003).Bytes()));
    EXPECT_EQ(badType.m_dwType, static_cast<uint32_t>(CDovSTUNMessage::eNoMessage));
    CDovSTUNMessage none;
    EXPECT_FALSE(none.Parse(nullptr, 20, &consumed));
    EXPECT_FALSE(none.Parse(twelve.data(), 0, &consumed));
    TBytes one = {0x01};
    EXPECT_FALSE(Parse(none, one));
}

struct TAttributeCase {
    const char* name;
    TBytes bytes;
    bool ok;
};

TEST(StunParse, MalformedAttributesFailTheMessage) {
    const TAttributeCase cases[] = {
        {"past the end",
         CDatagram(0x0101).Raw({0, 1, 0, 12, 0, 1, 0x13, 0xC4, 192, 0, 2, 1}).Bytes(), false},
        {"3 bytes left", CDatagram(0x0101).Raw({0, 1, 0}).Bytes(), false},
        {"port 0", CDatagram(0x0101).Attribute(1, {0, 1, 0, 0, 192, 0, 2, 1}).Bytes(), false},
        {"address 0", CDatagram(0x0101).Attribute(1, {0, 1, 0x13, 0xC4, 0, 0, 0, 0}).Bytes(),
         false},
        {"family 2", CDatagram(0x0101).Attribute(1, {0, 2, 0x13, 0xC4, 192, 0, 2, 1}).Bytes(),
         false},
        {"short address", CDatagram(0x0101).Attribute(5, {0, 1, 0x13, 0xC4, 192, 0, 2}, 1).Bytes(),
         false},
        {"change request 0", CDatagram(0x0001).Attribute(3, {0, 0, 0, 0}).Bytes(), false},
        {"short change request", CDatagram(0x0001).Attribute(3, {0, 6}, 2).Bytes(), false},
        {"empty username", CDatagram(0x0001).Attribute(6, {}).Bytes(), false},
        {"integrity of 16",
         CDatagram(0x0001)
             .Attribute(8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
             .Bytes(),
         false},
        {"error class 7", CDatagram(0x0111).Attribute(9, {0, 0, 7, 20}).Bytes(), false},
        {"error number 100", CDatagram(0x0111).Attribute(9, {0, 0, 4, 100}).Bytes(), false},
        {"short error", CDatagram(0x0111).Attribute(9, {0, 0, 4}, 1).Bytes(), false},
        {"odd unknown list", CDatagram(0x0111).Attribute(10, {0, 10, 0}, 1).Bytes(), false},
        {"unknown types skipped",
         CDatagram(0x0001)
             .Attribute(0, {1}, 3)
             .Attribute(0x8022, {1, 2, 3, 4})
             .Attribute(12, {})
             .Bytes(),
         true},
    };
    for (const auto& c : cases) {
        CDovSTUNMessage message;
        EXPECT_EQ(Parse(message, c.bytes), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(message.m_dwType, static_cast<uint32_t>(CDovSTUNMessage::eNoMessage))
                << c.name;
        }
    }
}

TEST(StunParse, BindingResponses) {
    CDovSTUNMessage mappedOnly;
    ASSERT_TRUE(Parse(mappedOnly, CDatagram(0x0101).Attribute(1, kAddress).Bytes()));
    EXPECT_FALSE(mappedOnly.IsValid()); // RFC 3489 also wants CHANGED-ADDRESS
    EXPECT_EQ(mappedOnly.m_MappedAddress.GetAddress(), 0xC0000201u);
    EXPECT_EQ(mappedOnly.m_MappedAddress.GetPort(), 5060);

    CDovSTUNMessage full;
    ASSERT_TRUE(Parse(full, CDatagram(0x0101)
                                .Attribute(1, kAddress)
                                .Attribute(4, {0, 1, 0x0D, 0x96, 198, 51, 100, 1})
                                .Attribute(5, {0, 1, 0x0D, 0x97, 198, 51, 100, 2})
                                .Attribute(11, {0xFF, 1, 0x13, 0xC5, 10, 0, 0, 1})
                                .Bytes()));
    EXPECT_TRUE(full.IsValid());
    EXPECT_EQ(full.m_SourceAddress.GetPort(), 3478);
    EXPECT_EQ(full.m_ChangedAddress.GetAddress(), 0xC6336402u);
    EXPECT_EQ(full.m_ReflectedFrom.GetAddress(), 0x0A000001u);
    EXPECT_EQ(full.m_ReflectedFrom.GetPort(), 5061);
    EXPECT_FALSE(full.IsErrorResponse());
}

// RFC 5389 section 15.2 and the IPv4 response of RFC 5769 section 2.2: 192.0.2.1 port 32853.
TEST(StunParse, XorMappedAddressIsReadAsTheMappedAddress) {
    CDovSTUNMessage response;
    ASSERT_TRUE(
        Parse(response, CDatagram(0x0101)
                            .Cookie()
                            .Attribute(1, {0, 1, 0x13, 0xC4, 10, 1, 1, 1}) // rewritten by a NAT
                            .Attribute(0x0020, {0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43})
                            .Bytes()));
    EXPECT_EQ(response.m_MappedAddress.GetAddress(), 0xC0000201u);
    EXPECT_EQ(response.m_MappedAddress.GetPort(), 32853);
    EXPECT_EQ(response.m_XorMappedAddress.GetAddress(), 0xC0000201u);
    EXPECT_TRUE(response.IsValid()); // a server of RFC 5389 sends no CHANGED-ADDRESS
    CDovSTUNMessage zero;
    EXPECT_FALSE(Parse(zero, CDatagram(0x0101)
                                 .Cookie()
                                 .Attribute(0x0020, {0, 1, 0x21, 0x12, 0x21, 0x12, 0xa4, 0x42})
                                 .Bytes()));
}

// stund answers a classic request (no cookie) with MAPPED-ADDRESS and an XOR-MAPPED-ADDRESS
// masked with the id's first 4 bytes (here ab cd 12 34): both give 127.0.0.1 port 37215.
TEST(StunParse, XorMappedAddressOfAClassicIdIsMaskedWithTheIdsLeadingBytes) {
    CDatagram datagram(0x0101);
    datagram.Attribute(1, {0, 1, 0x91, 0x5f, 127, 0, 0, 1})
        .Attribute(0x0020, {0, 1, 0x3a, 0x92, 0xd4, 0xcd, 0x12, 0x35});
    TBytes bytes = datagram.Bytes();
    const uint8_t id[4] = {0xab, 0xcd, 0x12, 0x34};
    std::memcpy(bytes.data() + 4, id, sizeof id);
    CDovSTUNMessage response;
    ASSERT_TRUE(Parse(response, bytes));
    EXPECT_EQ(response.m_MappedAddress.GetAddress(), 0x7F000001u);
    EXPECT_EQ(response.m_MappedAddress.GetPort(), 37215);
}

TEST(StunParse, AttributesStartAtFourByteBoundaries) {
    CDovSTUNMessage message;
    ASSERT_TRUE(Parse(message, CDatagram(0x0001)
                                   .Attribute(6, {'a', 'l', 'i', 'c', 'e'}, 3) // RFC 5389 length
                                   .Attribute(2, kAddress)
                                   .Bytes()));
    EXPECT_EQ(message.m_dwUsernameLength, 5u);
    EXPECT_EQ(std::memcmp(message.m_pUsername, "alice", 5), 0);
    EXPECT_EQ(message.m_ResponseAddress.GetPort(), 5060);
    CDovSTUNMessage last; // padding cut short at the end of the datagram
    EXPECT_TRUE(Parse(last, CDatagram(0x0001).Attribute(7, {'p', 'w'}).Bytes()));
    EXPECT_EQ(last.m_dwPasswordLength, 2u);
}

TEST(StunParse, ErrorCodesAndUnknownAttributes) {
    CDovSTUNMessage error;
    ASSERT_TRUE(
        Parse(error, CDatagram(0x0111)
                         .Attribute(9, {0, 0, 0x0C, 20, 'U', 'n', 'k', 'n', 'o', 'w', 'n'}, 1)
                         .Attribute(10, {0, 10, 0, 10, 0, 11, 0, 11})
                         .Bytes()));
    EXPECT_EQ(error.m_dwErrorCode, 420u); // only the low three bits of the class count
    EXPECT_STREQ(error.m_cReasonPhrase.GetString(), "Unknown"); // read by its length
    EXPECT_EQ(Unknown(error), (std::vector<uint16_t>{10, 11}));
    EXPECT_TRUE(error.IsErrorResponse());
    EXPECT_TRUE(error.IsValid());

    CDovSTUNMessage repeat;
    ASSERT_TRUE(Parse(
        repeat,
        CDatagram(0x0111).Attribute(9, {0, 0, 4, 0}).Attribute(10, {0, 5, 0, 6, 0, 5}, 2).Bytes()));
    EXPECT_EQ(Unknown(repeat), (std::vector<uint16_t>{5, 6, 5}));
    EXPECT_STREQ(repeat.m_cReasonPhrase.GetString(), "");
    EXPECT_EQ(repeat.m_dwErrorCode, 400u);

    CDovSTUNMessage noList;
    ASSERT_TRUE(Parse(noList, CDatagram(0x0111).Attribute(9, {0, 0, 4, 20}).Bytes()));
    EXPECT_FALSE(noList.IsValid()); // 420 needs the list
    noList.m_dwErrorCode = 700;
    EXPECT_FALSE(noList.IsValid());
    noList.m_dwErrorCode = 99;
    EXPECT_FALSE(noList.IsValid());
    noList.m_dwErrorCode = 600;
    EXPECT_TRUE(noList.IsValid());
}

TEST(StunEncode, TableOfEncodings) {
    CDovSTUNMessage empty;
    EXPECT_TRUE(Encode(empty).empty());
    EXPECT_EQ(empty.GetEncodedSize(), 20u);

    CDovSTUNMessage change;
    change.m_dwType = CDovSTUNMessage::eBindingRequest;
    change.m_bChangeIP = change.m_bChangePort = true;
    TBytes bytes = Encode(change);
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 4), (TBytes{0, 1, 0, 8}));
    EXPECT_EQ(std::memcmp(bytes.data() + 4, change.m_TransactionID, 16), 0);
    EXPECT_EQ(TBytes(bytes.begin() + 20, bytes.end()), (TBytes{0, 3, 0, 4, 0, 0, 0, 6}));

    CDovSTUNMessage user;
    user.m_dwType = CDovSTUNMessage::eBindingRequest;
    user.m_pUsername = static_cast<uint8_t*>(KoAlloc(5));
    std::memcpy(user.m_pUsername, "alice", 5);
    user.m_dwUsernameLength = 5;
    user.m_ResponseAddress.SetAddress(0x7F000001, 5062);
    bytes = Encode(user);
    ASSERT_EQ(bytes.size(), 20u + 12 + 12);
    EXPECT_EQ(TBytes(bytes.begin() + 20, bytes.begin() + 32),
              (TBytes{0, 2, 0, 8, 0, 1, 0x13, 0xC6, 127, 0, 0, 1}));
    EXPECT_EQ(TBytes(bytes.begin() + 32, bytes.end()),
              (TBytes{0, 6, 0, 8, 'a', 'l', 'i', 'c', 'e', 0, 0, 0}));
    CDovSTUNMessage back;
    ASSERT_TRUE(Parse(back, bytes));
    EXPECT_EQ(back.m_dwUsernameLength, 8u); // the value with its padding
    EXPECT_EQ(back.m_ResponseAddress, user.m_ResponseAddress);
}

TEST(StunEncode, EveryAttributeReadsBack) {
    CDovSTUNMessage error;
    error.m_dwType = CDovSTUNMessage::eBindingErrorResponse;
    error.m_dwErrorCode = 420;
    error.m_cReasonPhrase = "Unknown Attribute";
    for (uint16_t type : {0x0021, 0x0022, 0x0023})
        error.m_UnknownAttributes.AddTail(type);
    error.m_ReflectedFrom.SetAddress(0x0A000002, 6000);
    error.m_pPassword = static_cast<uint8_t*>(KoAlloc(4));
    std::memcpy(error.m_pPassword, "pass", 4);
    error.m_dwPasswordLength = 4;
    TBytes bytes = Encode(error);
    ASSERT_EQ(bytes.size(), 20u + 8 + (8 + 20) + (4 + 8) + 12);
    CDovSTUNMessage back;
    ASSERT_TRUE(Parse(back, bytes));
    EXPECT_EQ(back.m_dwErrorCode, 420u);
    EXPECT_STREQ(back.m_cReasonPhrase.GetString(), "Unknown Attribute");
    EXPECT_EQ(Unknown(back),
              (std::vector<uint16_t>{0x21, 0x22, 0x23})); // the repeat is folded away
    EXPECT_EQ(back.m_ReflectedFrom, error.m_ReflectedFrom);
    EXPECT_EQ(std::memcmp(back.m_pPassword, "pass", 4), 0);
    EXPECT_TRUE(back.IsValid());

    CDovSTUNMessage response;
    response.m_dwType = CDovSTUNMessage::eBindingResponse;
    response.m_MappedAddress.SetAddress(0xCB007107, 40123);
    EXPECT_TRUE(Encode(response).empty()); // no CHANGED-ADDRESS: not valid
    response.m_ChangedAddress.SetAddress(0xC6336402, 3479);
    response.m_SourceAddress.SetAddress(0xC6336401, 3478);
    bytes = Encode(response);
    ASSERT_EQ(bytes.size(), 20u + 36);
    // CHANGED-ADDRESS (5) is written before SOURCE-ADDRESS (4).
    EXPECT_EQ(bytes[33], 5);
    EXPECT_EQ(bytes[45], 4);
    CDovSTUNMessage read;
    ASSERT_TRUE(Parse(read, bytes));
    EXPECT_EQ(read.m_MappedAddress, response.m_MappedAddress);
    EXPECT_EQ(read.m_ChangedAddress, response.m_ChangedAddress);
    EXPECT_EQ(read.m_SourceAddress, response.m_SourceAddress);
}

TEST(StunEncode, OversizedValuesAreNotEncoded) {
    CDovSTUNMessage message;
    message.m_dwType = CDovSTUNMessage::eBindingRequest;
    message.m_dwUsernameLength = 70000;
    message.m_pUsername = static_cast<uint8_t*>(KoAlloc(message.m_dwUsernameLength));
    EXPECT_TRUE(Encode(message).empty());
}

TEST(StunIntegrity, EncodedDigestChecksAndTamperingFails) {
    CDovSTUNMessage request;
    request.m_dwType = CDovSTUNMessage::eBindingRequest;
    request.m_bChangePort = true;
    request.m_bIntegrity = true;
    TBytes bytes = Encode(request);
    ASSERT_EQ(bytes.size(), 20u + 8 + 24);
    EXPECT_EQ(TBytes(bytes.begin() + 28, bytes.begin() + 32), (TBytes{0, 8, 0, 20}));
    CDovSTUNMessage good;
    ASSERT_TRUE(Parse(good, bytes));
    EXPECT_TRUE(good.m_bIntegrity);
    EXPECT_EQ(std::memcmp(good.m_Integrity, bytes.data() + 32, 20), 0);
    for (size_t i = 0; i < 28; ++i) {
        TBytes tampered = bytes;
        tampered[i] ^= 0x01;
        CDovSTUNMessage bad;
        EXPECT_FALSE(Parse(bad, tampered)) << i;
    }
    // Every party must hold the same key.
    CDovSTUNMessage::SetIntegrityKey("Qwerty");
    CDovSTUNMessage otherKey;
    EXPECT_FALSE(Parse(otherKey, bytes));
    EXPECT_STREQ(CDovSTUNMessage::GetIntegrityKey().GetString(), "Qwerty");
    CDovSTUNMessage::SetIntegrityKey(nullptr);
    EXPECT_STREQ(CDovSTUNMessage::GetIntegrityKey().GetString(),
                 CDovSTUNMessage::DefaultIntegrityKey());
    EXPECT_EQ(std::strlen(CDovSTUNMessage::DefaultIntegrityKey()), 6u);
    CDovSTUNMessage again;
    EXPECT_TRUE(Parse(again, bytes));
}

TEST(StunMessage, FreshTransactionIdsAndReset) {
    CDovSTUNMessage first;
    CDovSTUNMessage second;
    EXPECT_NE(std::memcmp(first.m_TransactionID, second.m_TransactionID, 16), 0);
    first.m_pUsername = static_cast<uint8_t*>(KoAlloc(3));
    first.m_dwUsernameLength = 3;
    first.m_dwErrorCode = 400;
    first.m_UnknownAttributes.AddTail(7);
    first.Reset();
    EXPECT_EQ(first.m_pUsername, nullptr);
    EXPECT_EQ(first.m_dwErrorCode, 0u);
    EXPECT_TRUE(first.m_UnknownAttributes.IsEmpty());
    EXPECT_EQ(std::memcmp(first.m_Integrity, "hmac-not-implemented", 20), 0);
    EXPECT_FALSE(first.IsValid());
    EXPECT_FALSE(first.IsErrorResponse());
    EXPECT_FALSE(first.HasChangeRequest());
}

} // namespace
