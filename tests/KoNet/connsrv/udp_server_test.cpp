// The connection server's UDP connections over loopback, with a recording sink on its own
// thread: listening, the one initial send-ready, sending and receiving datagrams, a port in
// use, network errors that leave the socket open, and requests the server discards.
#include "ConnServerSinkSupport.h"

namespace {

class UdpServer : public ::testing::Test {
protected:
    void SetUp() override {
        TestErrorSink::Load();
        ASSERT_TRUE(server->Start(0));
    }
    void TearDown() override {
        server->Stop();
        server->Unreference();
        EXPECT_EQ(fixture.sink->WrongThreadCalls(), 0);
    }

    // Opens a UDP connection on a free port and waits for OnListening and the initial
    // OnDataSendReady.
    uint32_t Listen(CKoIPAddress* local) {
        *local = Loopback(test_support::FreeLoopbackPort());
        uint32_t id = server->NewConnectionID();
        server->ListenPackets(id, *local, fixture.proxy);
        EXPECT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, id));
        return id;
    }
    // Every request posted so far has been handled and its callbacks have run: a UDP
    // send-ready check is answered at once, behind them.
    void Settle(uint32_t udpId) {
        size_t before = fixture.sink->Count(TSinkEvent::SendReady, udpId);
        server->CheckSendReady(udpId);
        ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, udpId, before + 1));
    }

    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
};

std::vector<TSinkEvent::Kind> Kinds(const std::vector<TSinkEvent>& events) {
    std::vector<TSinkEvent::Kind> kinds;
    for (const TSinkEvent& e : events)
        kinds.push_back(e.kind);
    return kinds;
}

} // namespace

TEST_F(UdpServer, ListensThenReportsOneSendReadyThenCarriesDatagramsBothWays) {
    CKoIPAddress local;
    const uint32_t id = Listen(&local);
    UdpPeer peer;

    server->WriteTo(id, peer.address, Block("hello"), 5);
    CKoIPAddress source;
    EXPECT_EQ(peer.Receive(&source), "hello");
    EXPECT_EQ(source, local);

    peer.SendTo("world!", local);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::PacketArrived, id));
    const std::vector<TSinkEvent> events = fixture.sink->EventsOf(id);
    // A round trip later there is still exactly one send-ready: no flood while writable.
    EXPECT_EQ(Kinds(events),
              (std::vector<TSinkEvent::Kind>{TSinkEvent::Listening, TSinkEvent::SendReady,
                                             TSinkEvent::PacketArrived}));
    EXPECT_EQ(events[2].data, "world!");
    EXPECT_EQ(events[2].from, peer.address);
    EXPECT_TRUE(events[2].zeroTail);

    server->Close(id, 0);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
}

TEST_F(UdpServer, DatagramsOfEverySizeArriveWholeAndEmptyOnesAreSkipped) {
    CKoIPAddress local;
    const uint32_t id = Listen(&local);
    UdpPeer peer;
    // 65507 bytes: the largest datagram IPv4 carries.
    const std::vector<size_t> sizes = {0, 1, 172, 1500, 9000, 65507};
    for (size_t size : sizes)
        peer.SendTo(Payload(size, static_cast<uint32_t>(size)), local);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::PacketArrived, id, sizes.size() - 1));
    std::vector<TSinkEvent> packets;
    for (const TSinkEvent& e : fixture.sink->EventsOf(id))
        if (e.kind == TSinkEvent::PacketArrived) packets.push_back(e);
    ASSERT_EQ(packets.size(), sizes.size() - 1);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].data, Payload(sizes[i + 1], static_cast<uint32_t>(sizes[i + 1])));
        EXPECT_TRUE(packets[i].zeroTail);
    }
}

TEST_F(UdpServer, PortInUseIsAnErrorElementAndOnCloseWithoutListening) {
    CKoIPAddress local;
    const uint32_t first = Listen(&local);
    ClearSinkLines();
    const uint32_t second = server->NewConnectionID();
    server->ListenPackets(second, local, fixture.proxy);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, second));
    std::vector<TSinkEvent> events = fixture.sink->EventsOf(second);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, TSinkEvent::Close);
    const std::string expected = std::string("element:80004005|7|FATAL: Failed to bind to ") +
                                 local.ToString(true).GetString();
    EXPECT_EQ(SinkLinesStartingWith("element:80004005"), std::vector<std::string>{expected});
    // The first connection is untouched.
    UdpPeer peer;
    peer.SendTo("still here", local);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::PacketArrived, first));
}

TEST_F(UdpServer, NetworkErrorsCostADatagramNotTheSocket) {
    CKoIPAddress local;
    const uint32_t id = Listen(&local);
    // Nothing listens there: the port-unreachable report comes back to this socket.
    CKoIPAddress nobody = Loopback(test_support::FreeLoopbackPort());
    for (int i = 0; i < 3; ++i)
        server->WriteTo(id, nobody, Block("lost"), 4);
    // A destination the kernel refuses outright.
    server->WriteTo(id, CKoIPAddress(0, 0), Block("bad"), 3);
    // A send without a destination on a datagram socket.
    server->Write(id, Block("no destination"), 14);
    Settle(id);
    UdpPeer peer;
    peer.SendTo("after", local);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::PacketArrived, id));
    server->WriteTo(id, peer.address, Block("alive"), 5);
    EXPECT_EQ(peer.Receive(), "alive");
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::Close, id), 0u);
}

TEST_F(UdpServer, RequestsForUnknownOrWrongConnectionsAreDiscarded) {
    CKoIPAddress local;
    const uint32_t id = Listen(&local);
    UdpPeer peer;
    TcpListener listener;
    const uint32_t tcp = server->NewConnectionID();
    server->Connect(tcp, listener.address, fixture.proxy);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Connection, tcp));

    ClearSinkLines();
    server->Close(9999, 0);
    server->WriteTo(9999, peer.address, Block("x"), 1);
    server->Write(9999, Block("x"), 1);
    server->CheckSendReady(9999);
    server->WriteTo(tcp, peer.address, Block("not on TCP"), 10);
    server->WriteTo(0, peer.address, Block("id 0"), 4);
    // Null data or length 0: nothing is posted and the block stays the caller's.
    uint8_t* kept = Block("kept");
    server->WriteTo(id, peer.address, kept, 0);
    server->WriteTo(id, peer.address, nullptr, 4);
    server->Write(id, kept, 0);
    KoFree(&kept);
    Settle(id);

    EXPECT_TRUE(fixture.sink->EventsOf(9999).empty());
    EXPECT_TRUE(fixture.sink->EventsOf(0).empty());
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::Close, tcp), 0u);
    EXPECT_TRUE(SinkLinesStartingWith("message:KO_CONFIG").empty());
    EXPECT_EQ(KoSocketWaitRead(&peer.socket, 0), 0); // nothing was sent
}

TEST_F(UdpServer, CloseWithLingerClosesAUdpConnectionAtOnce) {
    CKoIPAddress local;
    const uint32_t id = Listen(&local);
    ClearSinkLines();
    server->Close(id, 2000);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    EXPECT_EQ(SinkLinesStartingWith("message:KO_CONFIG_CONNECTION_MESSAGE_CLOSE"),
              std::vector<std::string>{"message:KO_CONFIG_CONNECTION_MESSAGE_CLOSE - ID=" +
                                       std::to_string(id)});
    // The close thread closes the socket right after OnClose: the port is free again soon.
    bool free = false;
    const uint64_t deadline = platform::MonotonicMs() + kWaitMs;
    while (!free && platform::MonotonicMs() < deadline) {
        CKoSocket probe;
        free = probe.OpenDatagram(&local);
        probe.Close();
        if (!free) platform::SleepMs(1);
    }
    ASSERT_TRUE(free);
    // And the id is gone: a second close brings nothing.
    const uint32_t again = server->NewConnectionID();
    server->ListenPackets(again, local, fixture.proxy);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Listening, again));
    server->Close(id, 0);
    Settle(again);
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::Close, id), 1u);
}
