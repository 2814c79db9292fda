// The tunnel client's relay services: the NAT-mode table, public ports lent for SIP and RTP,
// datagrams relayed both ways over loopback, the UDP redirect and bind tests that move the
// relay onto UDP, and the Sealwire answers.
#include "BurrowFixture.h"

#include <cstring>

namespace burrow_test {
namespace {

// A UDP socket on 127.0.0.1 standing for a SIP or RTP peer on the far side of the server.
class UdpPeer {
public:
    UdpPeer() {
        m_socket = platform::SocketCreate(true);
        platform::SockAddrIn local = Loopback(0);
        platform::SocketBind(m_socket, &local);
        platform::SocketGetName(m_socket, &local);
        m_wPort = HostPort(local);
    }
    ~UdpPeer() { platform::SocketClose(m_socket); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t Port() const { return m_wPort; }
    void SendTo(uint16_t port, const std::string& text) {
        platform::SockAddrIn to = Loopback(port);
        platform::SocketSendTo(m_socket, text.data(), text.size(), &to, 0);
    }
    // The next datagram and its source port; "" after 5 s.
    std::string Receive(uint16_t* fromPort) {
        if (platform::SocketWaitRead(m_socket, 5000) != 1) return "";
        char buffer[2048];
        platform::SockAddrIn from;
        int n = platform::SocketRecvFrom(m_socket, buffer, sizeof buffer, &from, 0);
        if (n <= 0) return "";
        if (fromPort != nullptr) *fromPort = HostPort(from);
        return std::string(buffer, size_t(n));
    }

private:
    platform::SocketHandle m_socket = platform::kInvalidSocket;
    uint16_t m_wPort = 0;
};

BYTE* Block(const std::string& text) {
    auto* block = static_cast<BYTE*>(KoAlloc(text.size()));
    std::memcpy(block, text.data(), text.size());
    return block;
}

} // namespace

using BurrowRelay = BurrowFixture;

// The mode in force for a discovered mode under UseBurrow (U) and ForceRTPBurrow (F).
TEST_F(BurrowRelay, NATModeTable) {
    Start("[burrow]\nBurrowHost=127.0.0.1:9\n", false); // a server is known; no sockets
    struct Row {
        int u, f;
        DWORD given, inForce;
    };
    const Row rows[] = {
        {-1, -1, 0, 0}, {-1, -1, 1, 1},   {-1, -1, 2, 9}, {-1, -1, 4, 9}, {-1, -1, 14, 9},
        {-1, -1, 5, 9}, {-1, -1, 8, 9},   {-1, -1, 7, 9}, {-1, 0, 4, 8},  {-1, 0, 2, 9},
        {-1, 0, 9, 8},  {-1, 1, 3, 9},    {1, -1, 0, 9},  {1, -1, 1, 9},  {1, 0, 1, 9},
        {1, 0, 6, 8},   {1, 1, 6, 9},     {0, -1, 4, 4},  {0, -1, 2, 2},  {2, -1, 4, 4},
        {-1, 2, 4, 4},  {-1, -1, 15, 15}, {1, -2, 0, 0},
    };
    for (const Row& row : rows) {
        // Settings hold unsigned numbers: -1 is written 4294967295, as the built-in one is.
        Load(("[burrow]\nUseBurrow=" + std::to_string(uint32_t(row.u)) +
              "\nForceRTPBurrow=" + std::to_string(uint32_t(row.f)) + "\n")
                 .c_str());
        DWORD inForce = 99;
        Run([&] {
            burrow->NotifyReloadSettings();
            burrow->NotifyDiscoverNAT(); // the mode is unknown again
            burrow->NotifyNATMode(row.given);
            inForce = burrow->GetNATModeInForce();
        });
        EXPECT_EQ(inForce, row.inForce) << "U " << row.u << " F " << row.f << " m " << row.given;
    }
    EXPECT_TRUE(Contains(sip->Texts(), "NotifyNATMode(8)"));
}

// Without a server the discovered mode stays; UseBurrow 1 says why. The same mode twice does
// nothing the second time; a forced type is announced.
TEST_F(BurrowRelay, NoServerRepeatsAndForcedTypes) {
    Start("[burrow]\nUseBurrow=1\n[STUN]\nForceFirewallType=4\n"
          "[ui_messages]\nFirewallRestrictedConeNAT=RestrictedCone\n",
          false);
    Run([&] { burrow->NotifyNATMode(2); });
    DWORD inForce = 0;
    Run([&] { inForce = burrow->GetNATModeInForce(); });
    EXPECT_EQ(inForce, 2u);
    const std::vector<std::string> first = ui->Texts();
    EXPECT_TRUE(Contains(first, "Burrow is disabled since an Burrow server could not be located."
                                "\r\n\r\n"));
    EXPECT_TRUE(Contains(first, "NAT firewall type discovered is forced.\r\n\r\n"));
    EXPECT_TRUE(Contains(first, "\"RestrictedCone\r\n\r\n\""));

    EXPECT_TRUE(Contains(first, "NotifyBurrow(0)"));
    EXPECT_EQ(burrow->Published(), "127.0.0.1"); // no mapped address: the first socket's
    ui->Clear();
    Run([&] { burrow->NotifyNATMode(2); });
    EXPECT_EQ(ui->CallCount(), 0u);
}

// A configured public address wins when detection is off.
TEST_F(BurrowRelay, ConfiguredPublicAddress) {
    Start("[hosts]\nAutoDetectNetworkSettings=0\nNATFirewallAddress=198.51.100.4\n", false);
    Run([&] { burrow->NotifyFirewallType(1, CKoIPAddress(0xCB007107, 3478)); });
    EXPECT_EQ(burrow->Published(), "198.51.100.4");
}

// SIP both ways through the port the server lends: out from that port to a peer, and the
// peer's answer back to the SIP protocol with its source.
TEST_F(BurrowRelay, SIPDatagramsBothWays) {
    BurrowTestServer server;
    StartTunnel(server);
    const uint16_t port = GrantSIPPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(Contains(sip->Texts(), "NotifyBurrowSIPPort(" + std::to_string(port) + ")"));
    EXPECT_TRUE(Contains(sip->Texts(), "NotifyBurrow(2)"));

    UdpPeer peer;
    Run([&] {
        burrow->NotifySendPacket(port, kLoopbackHost, peer.Port(), Block("INVITE"), 6);
        burrow->NotifySendPacket(uint16_t(port + 100), kLoopbackHost, peer.Port(), Block("x"),
                                 1); // not a port of ours: dropped
    });
    uint16_t from = 0;
    EXPECT_EQ(peer.Receive(&from), "INVITE");
    EXPECT_EQ(from, port);

    peer.SendTo(port, "SIP/2.0 200 OK");
    ASSERT_TRUE(Until([&] { return !sip->Packets().empty(); }));
    EXPECT_EQ(sip->Packets()[0], "SIP/2.0 200 OK");
    EXPECT_TRUE(Contains(sip->Texts(), "NotifyPacketArrivedFromBurrow(2130706433, " +
                                           std::to_string(peer.Port())));

    Run([&] { burrow->NotifyRequestClosePort(port); });
    EXPECT_EQ(burrow->GetSIPPort(), 0);
    ASSERT_TRUE(server.WaitFor([&] { return server.CountOf(eBurrowClientRequestClosePort) == 1; }));
}

// An RTP pair for line 3: both ports of the pair lead to line 3; closing the base removes
// both and gives the pair back with one message.
TEST_F(BurrowRelay, RTPPairForALine) {
    BurrowTestServer server;
    StartTunnel(server);
    ASSERT_TRUE(UntilReady());
    Run([&] { burrow->NotifyRequestRTPPorts(3); });
    ASSERT_TRUE(Until([&] { return burrow->GetRTPPortCount() == 2; }));
    WORD base = 0;
    for (uint16_t p : server.LentPorts())
        if (p % 2 == 0) base = p;
    ASSERT_NE(base, 0);
    DWORD line = 0, line2 = 0;
    Run([&] {
        burrow->LookupRTPPort(base, &line);
        burrow->LookupRTPPort(WORD(base + 1), &line2);
    });
    EXPECT_EQ(line, 3u);
    EXPECT_EQ(line2, 3u);
    EXPECT_TRUE(Contains(rtp->Texts(), "NotifyBurrowRTPPorts(3, " + std::to_string(base) + ")"));

    UdpPeer peer;
    peer.SendTo(WORD(base + 1), "rtcp");
    ASSERT_TRUE(Until([&] { return !rtp->Packets().empty(); }));
    EXPECT_EQ(rtp->Packets()[0], "rtcp");
    EXPECT_TRUE(Contains(rtp->Texts(), "NotifyPacketArrivedFromBurrow(" + std::to_string(base + 1) +
                                           ", 3, 2130706433"));
    Run([&] { burrow->NotifySendPacket(base, kLoopbackHost, peer.Port(), Block("rtp"), 3); });
    uint16_t from = 0;
    EXPECT_EQ(peer.Receive(&from), "rtp");
    EXPECT_EQ(from, base);

    Run([&] { burrow->NotifyRequestClosePort(base); });
    EXPECT_EQ(burrow->GetRTPPortCount(), 0u);
    ASSERT_TRUE(server.WaitFor([&] { return server.CountOf(eBurrowClientRequestClosePort) == 1; }));
}

// A pair must start at an even port below 65535: any other base is no grant.
TEST_F(BurrowRelay, OddOrTopPortPairBasesAreNoGrant) {
    for (uint16_t base : {uint16_t(40001), uint16_t(65535)}) {
        ServerOptions options;
        options.forcedPortBase = base;
        BurrowTestServer server(options);
        if (burrow == nullptr) {
            StartTunnel(server);
        } else {
            Load(Settings(server).c_str());
            Run([&] { burrow->NotifyReloadSettings(); });
        }
        // The tunnel is still ready on the last server until it moves: wait for this one.
        ASSERT_TRUE(server.WaitFor([&] { return server.CountOf(eBurrowClientReady) == 1; }));
        ASSERT_TRUE(UntilReady());
        rtp->Clear();
        Run([&] { burrow->NotifyRequestRTPPorts(2); });
        ASSERT_TRUE(Until([&] { return rtp->CallCount() > 0; }));
        EXPECT_EQ(rtp->Texts()[0], "NotifyBurrowRTPPorts(2, 0)") << base;
        EXPECT_EQ(burrow->GetRTPPortCount(), 0u);
    }
}

// Port requests before the tunnel is ready are answered with no port at once.
TEST_F(BurrowRelay, RequestsBeforeReadyAndSealwire) {
    Start("", false);
    GUID conversation{};
    conversation.Data1 = 0x12345678;
    Run([&] {
        burrow->NotifyRequestSIPPort();
        burrow->NotifyRequestRTPPorts(4);
        burrow->RequestEngageSealwire("bob@example.org", conversation);
    });
    EXPECT_TRUE(Contains(sip->Texts(), "NotifyBurrowSIPPort(0)"));
    EXPECT_TRUE(Contains(rtp->Texts(), "NotifyBurrowRTPPorts(4, 0)"));
    EXPECT_TRUE(Contains(sip->Texts(), "NotifyEngagedSealwire(\"bob@example.org\", "
                                       "{12345678-0000-0000-0000-000000000000}, 1, "
                                       "\"Sealwire not supported on this server\", \"\")"));
    EXPECT_EQ(burrow->Pauses(), (std::vector<DWORD>{200, 200}));
}

// The redirect test goes by UDP, its answer by TCP binds the redirect port to our source; the
// bind test goes by TCP and its answer by UDP; from then on datagrams travel by UDP both ways.
TEST_F(BurrowRelay, UDPRedirectAndBindPath) {
    BurrowTestServer server;
    StartTunnel(server);
    const uint16_t port = GrantSIPPort();
    ASSERT_NE(port, 0);
    Tick(1);
    ASSERT_TRUE(server.WaitFor(
        [&] { return server.CountOf(eBurrowClientRequestTestUDPRedirectPortCheck, true) == 1; }));
    ASSERT_TRUE(Until([&] { return burrow->HasRedirectTestPassed(); }));
    ASSERT_TRUE(server.WaitFor(
        [&] { return server.CountOf(eBurrowClientRequestBindRedirectPortUDPToIP) == 1; }));
    Tick(1500); // not more than 1500 ms since the last test: nothing yet
    EXPECT_EQ(server.CountOf(eBurrowClientRequestBindTestUDPRedirectPortReply), 0u);
    Tick(1);
    ASSERT_TRUE(Until([&] { return burrow->HasBindTestPassed(); }));
    ASSERT_TRUE(server.WaitFor(
        [&] { return server.CountOf(eBurrowClientRequestBindUDPRedirectPortPacketForward) == 1; }));

    UdpPeer peer;
    Run([&] { burrow->NotifySendPacket(port, kLoopbackHost, peer.Port(), Block("by udp"), 6); });
    EXPECT_EQ(peer.Receive(nullptr), "by udp");
    EXPECT_EQ(server.CountOf(eBurrowClientRequestSendPacket, true), 1u);
    EXPECT_EQ(server.CountOf(eBurrowClientRequestSendPacket, false), 0u);
    peer.SendTo(port, "back by udp");
    ASSERT_TRUE(Until([&] { return !sip->Packets().empty(); }));
    EXPECT_EQ(sip->Packets()[0], "back by udp");
}

// A server that never answers the redirect test gets ten of them, more than 1500 ms apart;
// the relay stays on TCP.
TEST_F(BurrowRelay, RedirectTestsGiveUpAfterTen) {
    ServerOptions options;
    options.answerRedirectTest = false;
    BurrowTestServer server(options);
    StartTunnel(server);
    ASSERT_TRUE(UntilReady());
    Tick(1);
    ASSERT_TRUE(server.WaitFor(
        [&] { return server.CountOf(eBurrowClientRequestTestUDPRedirectPortCheck, true) == 1; }));
    Tick(1500);
    for (int i = 0; i < 14; ++i)
        Tick(1501);
    ASSERT_TRUE(server.WaitFor(
        [&] { return server.CountOf(eBurrowClientRequestTestUDPRedirectPortCheck, true) == 10; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.CountOf(eBurrowClientRequestTestUDPRedirectPortCheck, true), 10u);
    EXPECT_FALSE(burrow->HasRedirectTestPassed());
}

// A Ready without a redirect port gets no redirect test and no UDP ping; the TCP ping goes
// when 30 s have passed since the last TCP send.
TEST_F(BurrowRelay, NoRedirectPortNoUDP) {
    ServerOptions options;
    options.redirectPortOverride = 1; // the Ready names no redirect port
    BurrowTestServer server(options);
    StartTunnel(server);
    ASSERT_TRUE(UntilReady());
    Tick(29999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.CountOf(eBurrowPing), 0u); // 29 999 ms after the client's Ready
    const int arrived = burrow->arrivals;
    Tick(1);
    ASSERT_TRUE(server.WaitFor([&] { return server.CountOf(eBurrowPing) == 1; }));
    // The server answers the ping; the client hears it before the clock moves on.
    ASSERT_TRUE(Until([&] { return burrow->arrivals > arrived; }));
    const size_t pings = 1;
    Tick(29999);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.CountOf(eBurrowPing), pings);
    Tick(1);
    ASSERT_TRUE(server.WaitFor([&] { return server.CountOf(eBurrowPing) == pings + 1; }));
    EXPECT_EQ(server.CountOf(eBurrowClientRequestTestUDPRedirectPortCheck, true), 0u);
    EXPECT_EQ(server.CountOf(eBurrowPing, true), 0u);
}

} // namespace burrow_test
