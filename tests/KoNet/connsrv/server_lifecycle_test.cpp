// The connection server's life: ids, requests before the start and after the stop, id 0,
// the stop with connections open, a second start, posts from many threads, and a thousand
// connect/close cycles that leave no descriptor behind.
#include "ConnServerSinkSupport.h"

namespace {

uint32_t ListenUdp(CKoConnectionServer* server, SinkFixture& fixture) {
    const uint32_t id = server->NewConnectionID();
    server->ListenPackets(id, Loopback(test_support::FreeLoopbackPort()), fixture.proxy);
    EXPECT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, id));
    return id;
}

void Settle(CKoConnectionServer* server, SinkFixture& fixture, uint32_t udpId) {
    size_t before = fixture.sink->Count(TSinkEvent::SendReady, udpId);
    server->CheckSendReady(udpId);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, udpId, before + 1));
}

} // namespace

TEST(ConnectionServer, IdsStartAtOneAndAreNeverReused) {
    CKoConnectionServer* server = new CKoConnectionServer;
    EXPECT_EQ(server->NewConnectionID(), 1u);
    EXPECT_EQ(server->NewConnectionID(), 2u);
    std::vector<uint32_t> ids(4000);
    std::vector<std::thread> takers;
    for (int t = 0; t < 4; ++t) {
        takers.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                ids[static_cast<size_t>(t * 1000 + i)] = server->NewConnectionID();
        });
    }
    for (std::thread& taker : takers)
        taker.join();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.front(), 3u);
    EXPECT_EQ(ids.back(), 4002u);
    server->Unreference();
}

TEST(ConnectionServer, RequestsWithoutARunningServerAreAnsweredOnThePostersSide) {
    TestErrorSink::Load();
    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
    EXPECT_EQ(server->GetThreadId(), 0u);
    // Before the start: OnClose for the opening requests; data is freed (the leak check).
    const uint32_t a = server->NewConnectionID(), b = server->NewConnectionID(),
                   c = server->NewConnectionID();
    server->ListenPackets(a, Loopback(test_support::FreeLoopbackPort()), fixture.proxy);
    server->Connect(b, Loopback(9), fixture.proxy);
    server->WriteTo(a, Loopback(9), Block("dropped"), 7);
    server->Write(b, Block("dropped"), 7);
    server->CheckSendReady(a);
    server->Close(a, 0);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, a));
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, b));

    ASSERT_TRUE(server->Start(0));
    EXPECT_NE(server->GetThreadId(), 0u);
    const uint32_t udp = ListenUdp(server, fixture);
    server->Stop();
    EXPECT_EQ(server->GetThreadId(), 0u);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, udp));
    // After the stop the same holds.
    server->Connect(c, Loopback(9), fixture.proxy);
    server->Write(c, Block("dropped"), 7);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, c));
    server->Stop(); // stopped already: nothing
    fixture.thread.Run([] {});
    for (uint32_t id : {a, b, c})
        EXPECT_EQ(fixture.sink->EventsOf(id).size(), 1u) << id;
    EXPECT_EQ(fixture.sink->WrongThreadCalls(), 0);
    server->Unreference();
}

TEST(ConnectionServer, IdZeroAndNullSinksDoNothing) {
    TestErrorSink::Load();
    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
    ASSERT_TRUE(server->Start(0));
    const uint32_t udp = ListenUdp(server, fixture);
    server->ListenPackets(0, Loopback(test_support::FreeLoopbackPort()), fixture.proxy);
    server->Connect(0, Loopback(9), fixture.proxy);
    server->ListenPackets(server->NewConnectionID(), Loopback(0), nullptr);
    server->Connect(server->NewConnectionID(), Loopback(9), nullptr);
    server->Write(0, Block("freed"), 5);
    server->Close(0, 0);
    Settle(server, fixture, udp);
    EXPECT_TRUE(fixture.sink->EventsOf(0).empty());
    // The requests' references on the sink are gone again; the connection holds one.
    EXPECT_EQ(fixture.sink->GetReferenceCount(), 2);
    server->Stop();
    server->Unreference();
    EXPECT_EQ(fixture.sink->WrongThreadCalls(), 0);
}

TEST(ConnectionServer, StopClosesEveryConnectionInOpeningOrder) {
    TestErrorSink::Load();
    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
    ASSERT_TRUE(server->Start(0));
    TcpListener listener;
    const uint32_t first = ListenUdp(server, fixture);
    const uint32_t second = server->NewConnectionID();
    server->Connect(second, listener.address, fixture.proxy);
    CKoSocket peer = listener.Accept();
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Connection, second));
    const uint32_t third = ListenUdp(server, fixture);
    // A lingering close still under way when the server stops.
    const uint32_t fourth = server->NewConnectionID();
    TcpListener slow(4096);
    server->Connect(fourth, slow.address, fixture.proxy);
    CKoSocket slowPeer = slow.Accept();
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Connection, fourth));
    server->Write(fourth, Block(Payload(8u << 20, 1)), 8u << 20);
    server->Close(fourth, 5000);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, fourth));

    ClearSinkLines();
    server->Stop();
    fixture.thread.Run([] {});
    std::vector<uint32_t> closed;
    for (const TSinkEvent& e : fixture.sink->Events())
        if (e.kind == TSinkEvent::Close && e.id != fourth) closed.push_back(e.id);
    EXPECT_EQ(closed, (std::vector<uint32_t>{first, second, third}));
    std::vector<std::string> expected;
    for (uint32_t id : {first, second, third})
        expected.push_back("message:Socket closed because thread close - ID=" + std::to_string(id));
    EXPECT_EQ(SinkLinesStartingWith("message:Socket closed"), expected);
    for (uint32_t id : {first, second, third, fourth})
        EXPECT_EQ(fixture.sink->EventsOf(id).back().kind, TSinkEvent::Close);
    EXPECT_EQ(ReadStream(peer, [](const char*, uint32_t) {}), ReadEnd::EndOfStream);
    // The cut-off lingering close ends with a reset, never an end of stream that would
    // pass the cut-off data for complete.
    EXPECT_EQ(ReadStream(slowPeer, [](const char*, uint32_t) {}), ReadEnd::Reset);
    peer.Close();
    slowPeer.Close();
    server->Unreference();
    EXPECT_EQ(fixture.sink->WrongThreadCalls(), 0);
}

TEST(ConnectionServer, StartsAgainAfterAStop) {
    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(server->Start(0));
        ASSERT_TRUE(server->Start(0)); // running: left as it is
        UdpPeer peer;
        const uint32_t id = ListenUdp(server, fixture);
        server->WriteTo(id, peer.address, Block("round"), 5);
        EXPECT_EQ(peer.Receive(), "round");
        server->Stop();
        ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    }
    server->Unreference();
}

TEST(ConnectionServer, PostsFromManyThreadsAreAllHandled) {
    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
    ASSERT_TRUE(server->Start(0));
    const uint32_t udp = ListenUdp(server, fixture);
    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                server->CheckSendReady(udp);
        });
    }
    for (std::thread& poster : posters)
        poster.join();
    // One report for each check, behind the first one after the selection.
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, udp, 1 + kThreads * kEach));
    server->Stop();
    server->Unreference();
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::SendReady, udp), size_t{1 + kThreads * kEach});
    EXPECT_EQ(fixture.sink->WrongThreadCalls(), 0);
}

TEST(ConnectionServer, AThousandConnectCloseCyclesLeaveNoDescriptorBehind) {
    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
    ASSERT_TRUE(server->Start(0));
    TcpListener listener;
    const size_t before = OpenDescriptorCount();
    constexpr int kBatch = 50;
    for (int batch = 0; batch < 1000 / kBatch; ++batch) {
        std::vector<uint32_t> ids;
        for (int i = 0; i < kBatch; ++i) {
            ids.push_back(server->NewConnectionID());
            server->Connect(ids.back(), listener.address, fixture.proxy);
        }
        for (uint32_t id : ids) {
            CKoSocket accepted = listener.Accept();
            ASSERT_TRUE(accepted.IsValid());
            accepted.Close();
            ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Connection, id));
            server->Close(id, batch % 2 == 0 ? 0 : 2000);
        }
        for (uint32_t id : ids)
            ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    }
    // The close thread closes after OnClose: wait (bounded) until it has caught up.
    const uint64_t deadline = platform::MonotonicMs() + kWaitMs;
    while (OpenDescriptorCount() != before && platform::MonotonicMs() < deadline)
        platform::SleepMs(5);
    EXPECT_EQ(OpenDescriptorCount(), before);
    server->Stop();
    server->Unreference();
}
