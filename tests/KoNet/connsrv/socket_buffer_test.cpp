// CKoSocketBuffer: consuming without copying and compaction, the limits, the growth of the
// read size, sends that would block, and what may still be queued.
#include "ConnServerTestSupport.h"
#include "KoSocketBuffer.h"

namespace {

// A connected pair over loopback: the buffer side (client) and the test's peer.
struct TcpPair {
    TcpListener listener;
    CKoSocket client;
    CKoSocket peer;
    explicit TcpPair(int clientSendBuffer = 0) {
        EXPECT_TRUE(client.Create(CKoSocket::kStream));
        if (clientSendBuffer != 0) {
            EXPECT_TRUE(client.SetOption(platform::sockopt::kSolSocket,
                                         platform::sockopt::kSoSndBuf, &clientSendBuffer,
                                         sizeof clientSendBuffer));
        }
        EXPECT_TRUE(client.Connect(&listener.address));
        peer = listener.Accept();
    }
    ~TcpPair() {
        client.Close();
        peer.Close();
    }
};

CKoSocketBuffer* Holding(const std::string& bytes) {
    auto* buffer = new CKoSocketBuffer;
    EXPECT_TRUE(buffer->ExternalAsyncRecv(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size())));
    return buffer;
}

std::string Unread(CKoSocketBuffer& buffer) {
    return std::string(buffer.GetRecvData(), buffer.GetRecvLength());
}

} // namespace

TEST(SocketBuffer, NewBufferHoldsAnEmptyText) {
    CKoSocketBuffer buffer;
    EXPECT_EQ(buffer.GetRecvLength(), 0u);
    ASSERT_NE(buffer.GetRecvData(), nullptr);
    EXPECT_EQ(buffer.GetRecvData()[0], '\0');
    EXPECT_TRUE(buffer.IsSendEmpty());
    EXPECT_EQ(buffer.GetRecvChunk(), 0u);
    buffer.ConsumeRecv(10); // no block: nothing happens
    EXPECT_EQ(buffer.GetRecvAllocated(), 0u);
    EXPECT_TRUE(buffer.ExternalAsyncRecv(nullptr, 5));
    EXPECT_TRUE(buffer.ExternalAsyncRecv(reinterpret_cast<const uint8_t*>("x"), 0));
    EXPECT_EQ(buffer.GetRecvAllocated(), 0u);
}

TEST(SocketBuffer, ConsumingTheWholeLengthOrMoreResetsAndKeepsTheBlock) {
    for (uint32_t n : {300u, 301u, 100000u}) {
        CKoSocketBuffer* buffer = Holding(Payload(300, 1));
        buffer->ConsumeRecv(n);
        EXPECT_EQ(buffer->GetRecvLength(), 0u) << n;
        EXPECT_EQ(buffer->GetRecvPosition(), 0u) << n;
        EXPECT_EQ(buffer->GetRecvAllocated(), 300u) << n;
        EXPECT_STREQ(buffer->GetRecvData(), "");
        buffer->Unreference();
    }
}

TEST(SocketBuffer, ConsumeMovesThePositionOrCompacts) {
    struct Case {
        uint32_t held, skipFirst, consume;
        uint32_t position, allocated; // afterwards
    };
    const Case cases[] = {
        // 100 of 300 at position 0: the position moves, nothing is copied.
        {300, 0, 100, 100, 300},
        // 100 of 300 at position 12000: the 200 left move to the front, and the block
        // shrinks since more than 10240 bytes of it are free.
        {12300, 12000, 100, 0, 200},
        // 0 bytes: compaction of the 300 unread bytes at position 5000.
        {5300, 5000, 0, 0, 5300},
        // Consuming 0 at a position past 10240 compacts and shrinks.
        {20300, 20000, 0, 0, 300},
    };
    for (const Case& c : cases) {
        const std::string bytes = Payload(c.held, c.held);
        CKoSocketBuffer* buffer = Holding(bytes);
        buffer->ConsumeRecv(c.skipFirst);
        const char* before = buffer->GetRecvData();
        buffer->ConsumeRecv(c.consume);
        EXPECT_EQ(buffer->GetRecvPosition(), c.position) << c.held;
        EXPECT_EQ(buffer->GetRecvAllocated(), c.allocated) << c.held;
        EXPECT_EQ(Unread(*buffer), bytes.substr(c.skipFirst + c.consume)) << c.held;
        if (c.position != 0) {
            EXPECT_EQ(buffer->GetRecvData(), before + c.consume); // no copy
        }
        EXPECT_EQ(buffer->GetRecvData()[buffer->GetRecvLength()], '\0');
        buffer->Unreference();
    }
}

TEST(SocketBuffer, TheReceiveLimitBoundsGrowth) {
    TestErrorSink::Load();
    // A block of 92000 bytes holding 91500 unread bytes at position 0.
    CKoSocketBuffer* buffer = Holding(Payload(92000, 7));
    buffer->ConsumeRecv(500);
    buffer->ConsumeRecv(0);
    ASSERT_EQ(buffer->GetRecvAllocated(), 92000u);
    ASSERT_EQ(buffer->GetRecvPosition(), 0u);
    ASSERT_EQ(buffer->GetRecvLength(), 91500u);
    const std::string more = Payload(1000, 8);
    const auto* data = reinterpret_cast<const uint8_t*>(more.data());

    ClearSinkLines();
    EXPECT_FALSE(buffer->ExternalAsyncRecv(data, 1000)); // 92500 > 92160
    EXPECT_EQ(buffer->GetRecvLength(), 91500u);
    EXPECT_EQ(buffer->GetRecvAllocated(), 92000u);
    EXPECT_EQ(SinkLinesStartingWith("message:CKoSocketBuffer"),
              std::vector<std::string>{
                  "message:CKoSocketBuffer::ExternalAsyncRecv(...) failed - HUGE BUFFER -  "
                  "ALLOC=92000 SEND=1000 POS=0 FILL=91500"});

    EXPECT_TRUE(buffer->ExternalAsyncRecv(data, 600)); // grows to 92100
    EXPECT_EQ(buffer->GetRecvAllocated(), 92100u);
    EXPECT_EQ(buffer->GetRecvLength(), 92100u);
    buffer->ConsumeRecv(400);
    buffer->ConsumeRecv(0);
    EXPECT_TRUE(buffer->ExternalAsyncRecv(data, 400)); // fits: no growth
    EXPECT_EQ(buffer->GetRecvAllocated(), 92100u);
    buffer->Unreference();
}

TEST(SocketBuffer, ReadSizeGrowsWhileDataPilesUp) {
    TcpPair pair;
    const std::string bytes = Payload(1 << 20, 3);
    std::thread writer([&] { EXPECT_TRUE(WriteAll(pair.peer, bytes.data(), bytes.size())); });
    CKoSocketBuffer buffer;
    std::string got;
    std::vector<uint32_t> chunks;
    while (got.size() < bytes.size()) {
        ASSERT_EQ(KoSocketWaitRead(&pair.client, kWaitMs), 1);
        ASSERT_TRUE(buffer.AsyncRecv(pair.client.GetHandle()));
        if (chunks.empty() || chunks.back() != buffer.GetRecvChunk())
            chunks.push_back(buffer.GetRecvChunk());
        got += Unread(buffer);
        buffer.ConsumeRecv(buffer.GetRecvLength());
    }
    writer.join();
    EXPECT_EQ(got, bytes);
    // 500, 1524, 2548, ... each step +1024, and never past 20000.
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_TRUE(chunks.front() == 500u || chunks.front() == 1524u);
    for (size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i], std::min(chunks[i - 1] + 1024u, 20000u));
    }
    EXPECT_EQ(chunks.back(), 20000u);
}

TEST(SocketBuffer, ReadFailuresAndTheEndOfTheStream) {
    TcpPair pair;
    CKoSocketBuffer buffer;
    uint32_t received = 1;
    // Nothing to read: a read that would block is a failure.
    EXPECT_FALSE(buffer.AsyncRecv(pair.client.GetHandle(), 0, &received));
    EXPECT_EQ(platform::SocketLastError(), platform::wsa::kEWOULDBLOCK);
    EXPECT_EQ(received, 0u);
    ASSERT_TRUE(WriteAll(pair.peer, "tail", 4));
    pair.peer.Close();
    ASSERT_EQ(KoSocketWaitRead(&pair.client, kWaitMs), 1);
    ASSERT_TRUE(buffer.AsyncRecv(pair.client.GetHandle(), 0, &received));
    EXPECT_EQ(received, 4u);
    EXPECT_STREQ(buffer.GetRecvData(), "tail");
    // The peer's end: true with 0 bytes.
    ASSERT_TRUE(buffer.AsyncRecv(pair.client.GetHandle(), 0, &received));
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(buffer.GetRecvLength(), 4u);
}

TEST(SocketBuffer, SendThatWouldBlockKeepsEverythingQueued) {
    TcpPair pair(4096); // the peer reads nothing
    CKoSocketBuffer buffer;
    uint32_t sent = 1;
    EXPECT_TRUE(buffer.AsyncSend(pair.client.GetHandle(), nullptr, 0, &sent)); // no block, no data
    EXPECT_EQ(sent, 0u);
    const std::string bytes = Payload(1 << 20, 5);
    // The first block is not held to the limit: all of it is queued.
    ASSERT_TRUE(buffer.AsyncSend(pair.client.GetHandle(),
                                 reinterpret_cast<const uint8_t*>(bytes.data()),
                                 static_cast<uint32_t>(bytes.size()), &sent));
    ASSERT_GT(buffer.GetSendLength(), 0u);
    EXPECT_EQ(sent + buffer.GetSendLength(), bytes.size());
    // Sooner or later the socket takes nothing more: true, 0 sent, the bytes stay queued.
    uint32_t queued = 0;
    int attempts = 0;
    do {
        queued = buffer.GetSendLength();
        ASSERT_TRUE(buffer.AsyncSend(pair.client.GetHandle(), nullptr, 0, &sent));
    } while (sent != 0 && ++attempts < 1000);
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(buffer.GetSendLength(), queued);
    // Appending past the send limit fails and changes nothing.
    EXPECT_FALSE(buffer.AsyncSend(pair.client.GetHandle(),
                                  reinterpret_cast<const uint8_t*>(bytes.data()), 600000, &sent));
    EXPECT_EQ(buffer.GetSendLength(), queued);

    // The peer reads: everything arrives in order.
    std::string got;
    std::thread reader([&] {
        ReadStream(
            pair.peer, [&](const char* d, uint32_t n) { got.append(d, n); }, bytes.size());
    });
    while (!buffer.IsSendEmpty()) {
        ASSERT_TRUE(buffer.AsyncSend(pair.client.GetHandle(), nullptr, 0, &sent));
        if (sent == 0) platform::SleepMs(1);
    }
    reader.join();
    EXPECT_EQ(Sha1Of(got), Sha1Of(bytes));
}

TEST(SocketBuffer, CanSendTellsWhatMayBeQueued) {
    CKoSocketBuffer buffer;
    EXPECT_TRUE(buffer.CanSend(CKoSocketBuffer::kSendLimit));
    EXPECT_FALSE(buffer.CanSend(CKoSocketBuffer::kSendLimit + 1));
    const std::string bytes = Payload(100000, 9);
    ASSERT_TRUE(buffer.ExternalAsyncSend(nullptr, 1, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         100000, 0));
    EXPECT_EQ(buffer.GetSendLength(), 100000u);
    EXPECT_TRUE(buffer.CanSend(400000));
    EXPECT_FALSE(buffer.CanSend(400001));
    // A whole message frame (102400 bytes) may be queued behind an emptied area, though
    // it is larger than the receive limit.
    buffer.ConsumeSend(100000);
    EXPECT_TRUE(buffer.IsSendEmpty());
    EXPECT_TRUE(buffer.CanSend(102400));
    // Without a server the buffered bytes cannot be handed over.
    ASSERT_TRUE(buffer.ExternalAsyncSend(nullptr, 1, reinterpret_cast<const uint8_t*>(bytes.data()),
                                         10, 0));
    EXPECT_FALSE(buffer.ExternalAsyncSend(nullptr, 1, nullptr, 0, 100));
    EXPECT_FALSE(buffer.ExternalFlushSend(nullptr, 1));
    buffer.Clear();
    EXPECT_TRUE(buffer.ExternalFlushSend(nullptr, 1)); // nothing to hand over
}
