// CDovSTUNBindingClient: the request schedule over one and two servers, the matching of
// responses, and runs against a STUN responder of the test and against stund on loopback.
#include "../shell/settings/SettingsFixture.h"
#include "../support/StundPeer.h"
#include "DovSTUNBindingClient.h"
#include "DovSTUNMessage.h"
#include "KoAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using stun_test::CStundPeer;
using stun_test::CUdpSocket;
using stun_test::HostAddress;
using TBytes = std::vector<uint8_t>;

const uint32_t kLoopback = HostAddress("127.0.0.1");
constexpr DWORD kConnection = 42;

struct TSent {
    DWORD id;
    std::string to;
    TBytes bytes;
};

// The client with its DNS list given by the test and its datagrams recorded, and sent from a
// test socket when one is attached.
class CTestClient final : public CDovSTUNBindingClient {
public:
    CKoList<CKoIPAddress> dns{10};
    std::vector<TSent> sent;
    CUdpSocket* socket = nullptr;

protected:
    CKoList<CKoIPAddress> GetDNSServers() override { return dns; }
    void SendTo(DWORD id, const CKoIPAddress& to, uint8_t* data, uint32_t length) override {
        sent.push_back({id, to.ToString(true).GetString(), TBytes(data, data + length)});
        if (socket != nullptr) socket->SendTo(to.GetAddress(), to.GetPort(), data, length);
        KoFree(&data);
    }
};

// A Binding Response to request (its transaction id) with the given attributes; mapped port 0
// leaves MAPPED-ADDRESS out.
TBytes Response(const TBytes& request, uint16_t mappedPort, bool changed = true,
                uint32_t type = CDovSTUNMessage::eBindingResponse) {
    CDovSTUNMessage message;
    message.m_dwType = type;
    std::memcpy(message.m_TransactionID, request.data() + 4, 16);
    if (mappedPort != 0)
        message.m_MappedAddress = CKoIPAddress(HostAddress("203.0.113.9"), mappedPort);
    if (changed) message.m_ChangedAddress = CKoIPAddress(HostAddress("198.51.100.2"), 3479);
    if (type == CDovSTUNMessage::eBindingErrorResponse) {
        message.m_dwErrorCode = 400;
        message.m_cReasonPhrase = "Bad Request";
    }
    uint8_t* data = nullptr;
    uint32_t length = 0;
    message.Encode(&data, &length);
    TBytes bytes(data, data + length);
    KoFree(&data);
    return bytes;
}

// A Binding Response to request written by hand: MAPPED-ADDRESS 203.0.113.9 with port (none
// for 0), and with xorPort an XOR-MAPPED-ADDRESS masked with the id's first 4 bytes, as stund
// sends it in answer to a classic request.
TBytes RawResponse(const TBytes& request, uint16_t port, uint16_t xorPort = 0) {
    // The request's header with the type and length of a response.
    TBytes bytes(request.begin(), request.begin() + 20);
    bytes[0] = 0x01;
    bytes[1] = 0x01;
    bytes[2] = 0x00;
    const uint32_t address = HostAddress("203.0.113.9");
    auto attribute = [&](uint16_t type, uint16_t p, uint32_t a) {
        TBytes value = {uint8_t(type >> 8),
                        uint8_t(type),
                        0x00,
                        0x08,
                        0x00,
                        0x01,
                        uint8_t(p >> 8),
                        uint8_t(p),
                        uint8_t(a >> 24),
                        uint8_t(a >> 16),
                        uint8_t(a >> 8),
                        uint8_t(a)};
        bytes.insert(bytes.end(), value.begin(), value.end());
    };
    if (port != 0) attribute(0x0001, port, address);
    if (xorPort != 0) {
        const uint32_t mask = uint32_t(request[4]) << 24 | uint32_t(request[5]) << 16 |
                              uint32_t(request[6]) << 8 | request[7];
        attribute(0x0020, uint16_t(xorPort ^ (mask >> 16)), address ^ mask);
    }
    bytes[3] = uint8_t(bytes.size() - 20);
    return bytes;
}

class STUNBindingClient : public SettingsFixture {
protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        client.dns.AddTail(CKoIPAddress(kLoopback, 53));
    }
    // Ticks at now, now + step, ... count times; the tick times.
    void Ticks(uint64_t first, uint64_t step, int count) {
        for (int i = 0; i < count; ++i)
            client.OnTimer(first + step * uint64_t(i), kConnection);
    }
    bool Offer(const std::string& from, const TBytes& bytes) {
        CKoIPAddress sender;
        sender.Resolve(from.c_str(), 0);
        return client.HandleResponse(sender, bytes.data(), DWORD(bytes.size()));
    }

    CTestClient client;
};

TEST_F(STUNBindingClient, OneServerFiveTriesThenFailure) {
    Load("[STUN]\nPrimarySTUNServer=127.0.0.1:3478\n");
    client.Start();
    ASSERT_TRUE(client.m_bActive);
    Ticks(1000, 250, 5);
    ASSERT_EQ(client.sent.size(), 5u);
    for (const TSent& s : client.sent) {
        EXPECT_EQ(s.id, kConnection);
        EXPECT_EQ(s.to, "127.0.0.1:3478");
        ASSERT_EQ(s.bytes.size(), 20u); // a bare Binding Request
        EXPECT_EQ(s.bytes[1], 1);
        EXPECT_EQ(TBytes(s.bytes.begin() + 4, s.bytes.end()),
                  TBytes(client.sent[0].bytes.begin() + 4, client.sent[0].bytes.end()));
    }
    EXPECT_TRUE(client.m_bActive);
    client.OnTimer(1000 + 5 * 250, kConnection);
    EXPECT_EQ(client.sent.size(), 5u);
    EXPECT_FALSE(client.m_bActive);
    EXPECT_TRUE(client.m_bFailed);
    EXPECT_EQ(client.m_wMappedPort, 0);
}

TEST_F(STUNBindingClient, TwoServersTakeTurnsAndThePeriodIsALowerBound) {
    Load("[STUN]\nPrimarySTUNServer=127.0.0.1:4001\nSecondarySTUNServer=127.0.0.2:4002\n"
         "MaxSTUNMessageRetries=2\nResendSTUNMessagesFrequencyInMilliseconds=300\n");
    client.Start();
    client.OnTimer(5000, kConnection);
    client.OnTimer(5299, kConnection); // before the period: nothing
    client.OnTimer(5300, kConnection);
    client.OnTimer(5600, kConnection);
    client.OnTimer(5950, kConnection);
    std::vector<std::string> to;
    for (const TSent& s : client.sent)
        to.push_back(s.to);
    EXPECT_EQ(to, (std::vector<std::string>{"127.0.0.1:4001", "127.0.0.2:4002", "127.0.0.1:4001",
                                            "127.0.0.2:4002"}));
    client.OnTimer(6249, kConnection);
    EXPECT_TRUE(client.m_bActive);
    client.OnTimer(6250, kConnection); // the fifth due tick
    EXPECT_TRUE(client.m_bFailed);
    EXPECT_EQ(client.sent.size(), 4u);
}

TEST_F(STUNBindingClient, StartAndTickEdges) {
    struct TCase {
        const char* settings;
        bool dns;
        bool activeAfterStart;
        size_t sentOnFirstTick;
        bool failedAfterFirstTick;
    } cases[] = {
        {"[STUN]\nPrimarySTUNServer=127.0.0.1:3478\n", false, false, 0, false}, // no DNS
        {"[STUN]\nPrimarySTUNServer=\n", true, true, 0, true},                  // no server
        {"[STUN]\nPrimarySTUNServer=127.0.0.1:3478\nMaxSTUNMessageRetries=0\n", true, true, 0,
         true},
        {"[STUN]\nPrimarySTUNServer=127.0.0.1:3478\n", true, true, 1, false},
        {"[burrow]\nBurrowHost=127.0.0.3:5000\n", true, true, 1, false}, // the tunnel host
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.settings);
        Load(c.settings, true);
        CTestClient fresh;
        if (c.dns) fresh.dns.AddTail(CKoIPAddress(kLoopback, 53));
        fresh.Start();
        EXPECT_EQ(fresh.m_bActive, c.activeAfterStart);
        EXPECT_FALSE(fresh.m_bFailed);
        fresh.OnTimer(1000, 0); // connection id 0: nothing
        EXPECT_TRUE(fresh.sent.empty());
        fresh.OnTimer(1000, kConnection);
        EXPECT_EQ(fresh.sent.size(), c.sentOnFirstTick);
        EXPECT_EQ(fresh.m_bFailed, c.failedAfterFirstTick);
    }
}

TEST_F(STUNBindingClient, AnUnusableServerEntryUsesUpATry) {
    Load("[STUN]\nPrimarySTUNServer=127.0.0.1:0\nSecondarySTUNServer=127.0.0.2:4002\n"
         "MaxSTUNMessageRetries=2\n");
    client.Start();
    Ticks(1000, 200, 4);
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[1].to, "127.0.0.2:4002");
    client.OnTimer(1800, kConnection);
    EXPECT_TRUE(client.m_bFailed);
}

TEST_F(STUNBindingClient, OnlyTheRunsResponseFromAListedServerMatches) {
    Load("[STUN]\nPrimarySTUNServer=127.0.0.1:3478\n");
    CTestClient earlier;
    earlier.dns.AddTail(CKoIPAddress(kLoopback, 53));
    earlier.Start();
    earlier.OnTimer(1000, kConnection);
    client.Start();
    client.OnTimer(1000, kConnection);
    const TBytes& request = client.sent[0].bytes;

    struct TCase {
        const char* name;
        std::string from;
        TBytes bytes;
    } refused[] = {
        {"other port", "127.0.0.1:3479", Response(request, 40000)},
        {"other address", "127.0.0.9:3478", Response(request, 40000)},
        {"earlier run", "127.0.0.1:3478", Response(earlier.sent[0].bytes, 40000)},
        {"error response", "127.0.0.1:3478",
         Response(request, 0, false, CDovSTUNMessage::eBindingErrorResponse)},
        {"no mapped address", "127.0.0.1:3478", RawResponse(request, 0)},
        {"a request", "127.0.0.1:3478", request},
        {"truncated", "127.0.0.1:3478", TBytes(request.begin(), request.begin() + 10)},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Offer(c.from, c.bytes));
        EXPECT_TRUE(client.m_bActive);
        EXPECT_EQ(client.m_wMappedPort, 0);
    }

    // MAPPED-ADDRESS without CHANGED-ADDRESS is enough for the port.
    EXPECT_TRUE(Offer("127.0.0.1:3478", RawResponse(request, 40000)));
    EXPECT_FALSE(client.m_bActive);
    EXPECT_FALSE(client.m_bFailed);
    EXPECT_EQ(client.m_wMappedPort, 40000);
    EXPECT_FALSE(Offer("127.0.0.1:3478", RawResponse(request, 40000))); // a second copy
    client.OnTimer(10000, kConnection);
    EXPECT_EQ(client.sent.size(), 1u);
    client.Clear();
    EXPECT_EQ(client.m_wMappedPort, 0);
}

TEST_F(STUNBindingClient, XorMappedAddressAloneGivesThePort) {
    Load("[STUN]\nPrimarySTUNServer=127.0.0.1:3478\n");
    client.Start();
    client.OnTimer(1000, kConnection);
    EXPECT_TRUE(Offer("127.0.0.1:3478", RawResponse(client.sent[0].bytes, 0, 51234)));
    EXPECT_EQ(client.m_wMappedPort, 51234);
}

// A responder of the test on a loopback socket answers with the source it saw.
TEST_F(STUNBindingClient, LearnsThePortFromALoopbackResponder) {
    CUdpSocket responder("127.0.0.1", 0);
    CUdpSocket sipSocket("127.0.0.1", 0);
    ASSERT_TRUE(responder.IsOpen() && sipSocket.IsOpen());
    Load(
        ("[STUN]\nPrimarySTUNServer=127.0.0.1:" + std::to_string(responder.Port()) + "\n").c_str());
    client.socket = &sipSocket;
    client.Start();
    client.OnTimer(1000, kConnection);
    TBytes request;
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(responder.Receive(&request, &address, &port, 2000));
    EXPECT_EQ(port, sipSocket.Port());
    TBytes answer = Response(request, port);
    responder.SendTo(address, port, answer.data(), answer.size());
    TBytes received;
    ASSERT_TRUE(sipSocket.Receive(&received, &address, &port, 2000));
    EXPECT_TRUE(client.HandleResponse(CKoIPAddress(address, port), received.data(),
                                      DWORD(received.size())));
    EXPECT_EQ(client.m_wMappedPort, sipSocket.Port());
}

// Debian's stund on 127.0.0.1 and 127.0.0.2: the primary server here is silent, so the client
// learns its port from the secondary one.
TEST_F(STUNBindingClient, LearnsThePortFromStund) {
    CStundPeer stund("127.0.0.2", "127.0.0.1");
    if (!stund.WaitReady()) GTEST_SKIP() << "stund (Debian package stun-server) is not available";
    CUdpSocket silent("127.0.0.1", 0);
    CUdpSocket sipSocket("127.0.0.1", 0);
    Load(("[STUN]\nPrimarySTUNServer=127.0.0.1:" + std::to_string(silent.Port()) +
          "\nSecondarySTUNServer=127.0.0.2:" + std::to_string(stund.Port()) + "\n")
             .c_str());
    client.socket = &sipSocket;
    client.Start();
    uint64_t now = 1000;
    bool matched = false;
    for (int tick = 0; tick < 10 && !matched && client.m_bActive; ++tick, now += 250) {
        client.OnTimer(now, kConnection);
        TBytes received;
        uint32_t address = 0;
        uint16_t port = 0;
        while (!matched && sipSocket.Receive(&received, &address, &port, 100))
            matched = client.HandleResponse(CKoIPAddress(address, port), received.data(),
                                            DWORD(received.size()));
    }
    ASSERT_TRUE(matched);
    EXPECT_EQ(client.m_wMappedPort, sipSocket.Port());
    ASSERT_GE(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[0].to, "127.0.0.1:" + std::to_string(silent.Port()));
}

} // namespace
