// DNS message primitives: the SRV query bytes and the bounded number and name readers.
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoNetTestDns.h"

#include <gtest/gtest.h>

#include <string>

using konet_test::Bytes;

namespace {

Bytes Query(uint16_t id, const char* name, bool* ok) {
    uint8_t* packet = nullptr;
    uint32_t length = 0;
    *ok = CKoDns::BuildSRVQuery(id, CKoString(name), &packet, &length);
    Bytes out(packet, packet + length);
    if (!*ok) {
        EXPECT_EQ(packet, nullptr);
        EXPECT_EQ(length, 0u);
    }
    KoFree(&packet);
    return out;
}

struct NameResult {
    std::string name;
    uint32_t consumed = 0;
};

// Reads the name at offset of message.
NameResult ReadAt(const Bytes& message, uint32_t offset) {
    const uint8_t* pos = message.data() + offset;
    uint32_t remaining = static_cast<uint32_t>(message.size()) - offset;
    CKoString name =
        CKoDns::ReadName(message.data(), static_cast<uint32_t>(message.size()), &pos, &remaining);
    NameResult r;
    r.name = name.GetString();
    r.consumed = static_cast<uint32_t>(pos - (message.data() + offset));
    EXPECT_EQ(remaining, message.size() - offset - r.consumed);
    return r;
}

} // namespace

TEST(KoDnsWire, SrvQueryLayout) {
    bool ok = false;
    Bytes q = Query(0x1234, "_sip._udp.example.com", &ok);
    ASSERT_TRUE(ok);
    Bytes expected = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    konet_test::PutName(&expected, "_sip._udp.example.com");
    konet_test::PutU16(&expected, 33);
    konet_test::PutU16(&expected, 1);
    EXPECT_EQ(q, expected);
    EXPECT_EQ(q.size(), std::string("_sip._udp.example.com").size() + 18);
}

TEST(KoDnsWire, SrvQueryRefusesUnwritableNames) {
    struct Row {
        std::string name;
        bool ok;
    };
    const std::string label63(63, 'a');
    const std::string label64(64, 'a');
    std::string long255; // 4 x 63-byte labels: 256 wire bytes with the terminator
    for (int i = 0; i < 4; ++i)
        long255 += (i ? "." : "") + label63;
    const Row rows[] = {
        {"_sip._udp." + label63 + ".com", true},
        {"_sip._udp." + label64 + ".com", false},
        {"_sip._udp..example.com", false}, // empty label would end the name early
        {"_sip._udp.example.com.", false},
        {".example.com", false},
        {"", false},
        {long255, false},
        {"a", true},
    };
    for (const Row& r : rows) {
        bool ok = false;
        Query(1, r.name.c_str(), &ok);
        EXPECT_EQ(ok, r.ok) << r.name;
    }
}

TEST(KoDnsWire, NumbersNeedTheirBytes) {
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    const uint8_t* p = data;
    uint32_t left = 1;
    uint16_t v16 = 7;
    EXPECT_FALSE(CKoDns::ReadU16(&p, &left, &v16));
    EXPECT_EQ(v16, 7);
    EXPECT_EQ(p, data);
    left = 5;
    EXPECT_TRUE(CKoDns::ReadU16(&p, &left, &v16));
    EXPECT_EQ(v16, 0x1234);
    uint32_t v32 = 0;
    EXPECT_FALSE(CKoDns::ReadU32(&p, &(left = 3), &v32));
    EXPECT_EQ(p, data + 2);
    left = 3;
    EXPECT_TRUE(CKoDns::ReadU16(&p, &left, &v16));
    left = 4;
    p = data;
    EXPECT_TRUE(CKoDns::ReadU32(&p, &left, &v32));
    EXPECT_EQ(v32, 0x12345678u);
    EXPECT_EQ(left, 0u);
}

TEST(KoDnsWire, NamesPlainCompressedAndMalformed) {
    // 0: "example.com" ; 13: "sip" + pointer to 0 ; 19: pointer to 13 ; 21: pointer to 21
    // (itself) ; 23: pointer past the end ; 25: label of 01 top bits ; 26: "ab" cut short.
    Bytes m;
    konet_test::PutName(&m, "example.com"); // 13 bytes
    m.insert(m.end(), {3, 's', 'i', 'p', 0xC0, 0x00});
    m.insert(m.end(), {0xC0, 13});
    m.insert(m.end(), {0xC0, 21});
    m.insert(m.end(), {0xFF, 0xFF});
    m.insert(m.end(), {0x40});
    m.insert(m.end(), {5, 'a', 'b'});
    struct Row {
        uint32_t offset;
        const char* name;
        uint32_t consumed;
    };
    const Row rows[] = {
        {0, "example.com", 13},
        {13, "sip.example.com", 6},
        {19, "sip.example.com", 2},
        {21, "", 2}, // pointer loop: ends after 255 steps
        {23, "", 2}, // pointer past the end of the message: refused
        {25, "", 0}, // reserved label type
        {26, "", 2}, // label longer than what is left; the last byte is not a terminator
        {28, "", 0}, // one byte left that is not zero
    };
    for (const Row& r : rows) {
        NameResult got = ReadAt(m, r.offset);
        EXPECT_EQ(got.name, r.name) << r.offset;
        EXPECT_EQ(got.consumed, r.consumed) << r.offset;
    }
}

TEST(KoDnsWire, NameEdgeCases) {
    // The root alone; a single zero byte at the end of the message.
    EXPECT_EQ(ReadAt(Bytes{0}, 0).name, "");
    EXPECT_EQ(ReadAt(Bytes{0}, 0).consumed, 1u);
    // A zero byte inside a label ends the label and then the name.
    NameResult early = ReadAt(Bytes{3, 'a', 0, 'x', 9}, 0);
    EXPECT_EQ(early.name, "a");
    EXPECT_EQ(early.consumed, 3u);
    // A pointer with one byte missing.
    EXPECT_EQ(ReadAt(Bytes{1, 'a', 0xC0}, 0).name, "");
    // Two pointers chained backwards and a loop between two pointers.
    Bytes chain = {1, 'a', 0, 0xC0, 0, 0xC0, 3};
    EXPECT_EQ(ReadAt(chain, 5).name, "a");
    Bytes pingpong = {0xC0, 2, 0xC0, 0};
    EXPECT_EQ(ReadAt(pingpong, 0).name, "");
}

TEST(KoDnsWire, LabelLoopStopsAtTheStepLimitAndLengthCap) {
    // A label followed by a pointer back to itself: the name would grow without end.
    Bytes m = {1, 'x', 0xC0, 0};
    EXPECT_EQ(ReadAt(m, 0).name, "");
    // 127 one-byte labels give a 253-byte name, the longest a message may hold.
    Bytes ok;
    std::string expect;
    for (int i = 0; i < 127; ++i) {
        ok.insert(ok.end(), {1, 'a'});
        expect += i ? ".a" : "a";
    }
    ok.push_back(0);
    EXPECT_EQ(ReadAt(ok, 0).name, expect);
}
