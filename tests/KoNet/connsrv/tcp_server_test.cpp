// The connection server's TCP connections over loopback, with a recording sink on its own
// thread: refused and made connections, send-ready reports, bulk data out through a
// component's own socket buffer to a slow reader, a peer's data before its close, the
// lingering close, and a send queue past its limit.
#include "ConnServerSinkSupport.h"
#include "KoSocketBuffer.h"

namespace {

class TcpServer : public ::testing::Test {
protected:
    void SetUp() override {
        TestErrorSink::Load();
        ASSERT_TRUE(server->Start(0));
        udp = server->NewConnectionID();
        server->ListenPackets(udp, Loopback(test_support::FreeLoopbackPort()), fixture.proxy);
        ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, udp));
    }
    void TearDown() override {
        server->Stop();
        server->Unreference();
        EXPECT_EQ(fixture.sink->WrongThreadCalls(), 0);
    }

    // Connects to the listener and accepts there; waits for OnConnection and the initial
    // OnDataSendReady.
    uint32_t Connect(TcpListener& listener, CKoSocket* accepted) {
        const uint32_t id = server->NewConnectionID();
        server->Connect(id, listener.address, fixture.proxy);
        *accepted = listener.Accept();
        EXPECT_TRUE(accepted->IsValid());
        EXPECT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, id));
        return id;
    }
    // Every request posted so far has been handled and its callbacks have run.
    void Settle() {
        size_t before = fixture.sink->Count(TSinkEvent::SendReady, udp);
        server->CheckSendReady(udp);
        ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::SendReady, udp, before + 1));
    }
    std::vector<TSinkEvent::Kind> Kinds(uint32_t id) {
        std::vector<TSinkEvent::Kind> kinds;
        for (const TSinkEvent& e : fixture.sink->EventsOf(id))
            kinds.push_back(e.kind);
        return kinds;
    }

    SinkFixture fixture;
    CKoConnectionServer* server = new CKoConnectionServer;
    uint32_t udp = 0; // answers CheckSendReady at once: the marker behind earlier requests
};

// A component that sends a payload through its own CKoSocketBuffer and the server's write
// requests, as the tunnel and audio-message clients do. Runs on the sink thread.
class ExternalSender {
public:
    ExternalSender(CKoConnectionServer* server, const std::string& payload, uint32_t maxChunk)
        : m_pServer(server), m_payload(payload), m_dwMaxChunk(maxChunk) {}

    // Tops the own queue up to a few chunks (pieces as a protocol would produce them), then
    // hands one chunk to the server.
    void Pump(uint32_t id) {
        const uint32_t piece = m_dwMaxChunk;
        while (m_offset < m_payload.size() && m_buffer.CanSend(piece) &&
               m_buffer.GetSendLength() < 4 * piece) {
            uint32_t n =
                static_cast<uint32_t>(std::min<size_t>(piece, m_payload.size() - m_offset));
            EXPECT_TRUE(m_buffer.ExternalAsyncSend(
                m_pServer, id, reinterpret_cast<const uint8_t*>(m_payload.data() + m_offset), n,
                0));
            m_offset += n;
            m_maxQueued = std::max(m_maxQueued, m_buffer.GetSendLength());
        }
        EXPECT_TRUE(m_buffer.ExternalAsyncSend(m_pServer, id, nullptr, 0, m_dwMaxChunk));
    }
    uint32_t MaxQueued() const { return m_maxQueued; }

private:
    CKoConnectionServer* m_pServer = nullptr;
    const std::string& m_payload;
    uint32_t m_dwMaxChunk = 0;
    size_t m_offset = 0;
    CKoSocketBuffer m_buffer;
    uint32_t m_maxQueued = 0;
};

} // namespace

TEST_F(TcpServer, RefusedConnectIsOnCloseAlone) {
    const uint32_t id = server->NewConnectionID();
    ClearSinkLines();
    server->Connect(id, Loopback(test_support::FreeLoopbackPort()), fixture.proxy);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    Settle();
    EXPECT_EQ(Kinds(id), std::vector<TSinkEvent::Kind>{TSinkEvent::Close});
    const std::string idText = std::to_string(id);
    std::vector<std::string> lines = SinkLinesStartingWith("message:FD_CONNECT");
    std::vector<std::string> early =
        SinkLinesStartingWith("message:KO_CONFIG_CONNECTION_MESSAGE_CONNECT");
    EXPECT_TRUE(lines == std::vector<std::string>{"message:FD_CONNECT - ID=" + idText} ||
                early == std::vector<std::string>{
                             "message:KO_CONFIG_CONNECTION_MESSAGE_CONNECT - connect(...) "
                             "failed - ID=" +
                             idText});
}

TEST_F(TcpServer, ConnectionReportsOnceThenCheckSendReadyOncePerStretchOfSending) {
    TcpListener listener;
    CKoSocket peer;
    const uint32_t id = Connect(listener, &peer);
    ASSERT_TRUE(WriteAll(peer, "ping", 4));
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::DataArrived, id));
    EXPECT_EQ(Kinds(id),
              (std::vector<TSinkEvent::Kind>{TSinkEvent::Connection, TSinkEvent::SendReady,
                                             TSinkEvent::DataArrived}));
    EXPECT_EQ(fixture.sink->EventsOf(id)[2].data, "ping");

    // The flag starts set: the first check reports, the next does not.
    server->CheckSendReady(id);
    server->CheckSendReady(id);
    Settle();
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::SendReady, id), 2u);
    // Bytes went out since: one more report.
    server->Write(id, Block("pong"), 4);
    server->CheckSendReady(id);
    server->CheckSendReady(id);
    Settle();
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::SendReady, id), 3u);
    std::string got;
    EXPECT_EQ(ReadStream(
                  peer, [&](const char* d, uint32_t n) { got.append(d, n); }, 4),
              ReadEnd::Enough);
    EXPECT_EQ(got, "pong");

    server->Close(id, 0);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    EXPECT_EQ(ReadStream(peer, [](const char*, uint32_t) {}), ReadEnd::EndOfStream);
    server->CheckSendReady(id); // the id is gone
    Settle();
    EXPECT_EQ(Kinds(id).back(), TSinkEvent::Close);
    peer.Close();
}

TEST_F(TcpServer, SixteenMegabytesThroughTheExternalSendPathToASlowReader) {
    const std::string payload = Payload(16u << 20, 16);
    TcpListener listener;
    ExternalSender sender(server, payload, 30720);
    fixture.thread.Run([&] {
        fixture.sink->onConnection = [&](uint32_t id) { sender.Pump(id); };
        fixture.sink->onSendReady = [&](uint32_t id) {
            if (id != udp) sender.Pump(id);
        };
    });
    ClearSinkLines();
    const uint32_t id = server->NewConnectionID();
    server->Connect(id, listener.address, fixture.proxy);
    CKoSocket peer = listener.Accept();
    ASSERT_TRUE(peer.IsValid());
    Sha1 received;
    size_t total = 0;
    EXPECT_EQ(ReadStream(
                  peer,
                  [&](const char* d, uint32_t n) {
                      received.Add(d, n);
                      total += n;
                  },
                  payload.size(), 65536, 16384),
              ReadEnd::Enough);
    EXPECT_EQ(total, payload.size());
    EXPECT_EQ(received.Hex(), Sha1Of(payload));
    fixture.thread.Run([&] { EXPECT_LE(sender.MaxQueued(), CKoSocketBuffer::kSendLimit); });
    EXPECT_TRUE(SinkLinesStartingWith("message:CKoSocketBuffer").empty());
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::Close, id), 0u);
    fixture.thread.Run([&] {
        fixture.sink->onConnection = nullptr;
        fixture.sink->onSendReady = nullptr;
    });
    server->Close(id, 0);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    peer.Close();
}

TEST_F(TcpServer, PeerDataArrivesCompleteBeforeItsClose) {
    TcpListener listener;
    CKoSocket peer;
    const uint32_t id = Connect(listener, &peer);
    const std::string payload = Payload(1u << 20, 1);
    ASSERT_TRUE(WriteAll(peer, payload.data(), payload.size()));
    peer.Close();
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    Settle();
    std::string got;
    const std::vector<TSinkEvent> events = fixture.sink->EventsOf(id);
    for (const TSinkEvent& e : events)
        if (e.kind == TSinkEvent::DataArrived) got += e.data;
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_EQ(Sha1Of(got), Sha1Of(payload));
    EXPECT_EQ(events.back().kind, TSinkEvent::Close);
    EXPECT_EQ(fixture.sink->Count(TSinkEvent::Close, id), 1u);
}

TEST_F(TcpServer, LingeringCloseDeliversEverythingQueuedThenTheEndOfTheStream) {
    // 8 MiB: more than the kernel takes without the peer reading, so the server's own queue
    // still holds bytes when the close comes.
    for (uint32_t size : {1u << 20, 8u << 20}) {
        TcpListener listener(4096);
        CKoSocket peer;
        const uint32_t id = Connect(listener, &peer);
        const std::string payload = Payload(size, size);
        server->Write(id, Block(payload), size);
        server->Close(id, 2000);
        // The owner hears of the close at once, while the peer has read nothing yet.
        ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
        std::string got;
        EXPECT_EQ(ReadStream(peer, [&](const char* d, uint32_t n) { got.append(d, n); }),
                  ReadEnd::EndOfStream);
        EXPECT_EQ(got.size(), payload.size());
        EXPECT_EQ(Sha1Of(got), Sha1Of(payload));
        Settle();
        EXPECT_EQ(Kinds(id).back(), TSinkEvent::Close);
        peer.Close();
    }
}

TEST_F(TcpServer, ExternalSendHandsOverChunksOfTheBufferedBytes) {
    TcpListener listener;
    CKoSocket peer;
    const uint32_t id = Connect(listener, &peer);
    const std::string payload = Payload(100000, 4);
    CKoSocketBuffer buffer;
    ASSERT_TRUE(buffer.ExternalAsyncSend(
        server, id, reinterpret_cast<const uint8_t*>(payload.data()), 100000, 0));
    // 100000 buffered, at most 30720 handed over: one write of 30720, and a send-ready check.
    const size_t reportsBefore = fixture.sink->Count(TSinkEvent::SendReady, id);
    ASSERT_TRUE(buffer.ExternalAsyncSend(server, id, nullptr, 0, 30720));
    EXPECT_EQ(buffer.GetSendLength(), 100000u - 30720u);
    std::string got;
    auto take = [&](const char* d, uint32_t n) { got.append(d, n); };
    EXPECT_EQ(ReadStream(peer, take, 30720), ReadEnd::Enough);
    // maxChunk 0 hands over a single byte.
    ASSERT_TRUE(buffer.ExternalAsyncSend(server, id, nullptr, 0, 0));
    EXPECT_EQ(buffer.GetSendLength(), 100000u - 30721u);
    EXPECT_EQ(ReadStream(peer, take, 1), ReadEnd::Enough);
    Settle();
    EXPECT_EQ(got, payload.substr(0, 30721));
    EXPECT_EQ(KoSocketWaitRead(&peer, 0), 0); // nothing more went out
    EXPECT_GT(fixture.sink->Count(TSinkEvent::SendReady, id), reportsBefore);
    // The rest in one write.
    ASSERT_TRUE(buffer.ExternalFlushSend(server, id));
    EXPECT_TRUE(buffer.IsSendEmpty());
    EXPECT_EQ(ReadStream(peer, take, 100000 - 30721), ReadEnd::Enough);
    EXPECT_EQ(got, payload);
    peer.Close();
}

TEST_F(TcpServer, ASendQueuePastItsLimitEndsTheConnection) {
    TcpListener listener(4096);
    CKoSocket peer;
    const uint32_t id = Connect(listener, &peer);
    ClearSinkLines();
    // The peer reads nothing: much of the first 8 MiB stays queued in the server.
    server->Write(id, Block(Payload(8u << 20, 5)), 8u << 20);
    server->Write(id, Block(Payload(600000, 6)), 600000);
    ASSERT_TRUE(fixture.sink->WaitForCount(TSinkEvent::Close, id));
    const std::vector<std::string> huge =
        SinkLinesStartingWith("message:CKoSocketBuffer::AsyncSend(...) failed - HUGE");
    EXPECT_EQ(huge.size(), 1u);
    const std::vector<std::string> write =
        SinkLinesStartingWith("message:KO_CONFIG_CONNECTION_MESSAGE_WRITE - ");
    ASSERT_EQ(write.size(), 1u);
    EXPECT_EQ(
        write[0].rfind("message:KO_CONFIG_CONNECTION_MESSAGE_WRITE - AsyncSend(...) failed - ID=" +
                           std::to_string(id) + " SOCKET=",
                       0),
        0u);
    peer.Close();
}
