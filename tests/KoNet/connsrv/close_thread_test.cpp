// CKoConnectionSocketCloseThread: closes at once, lingering closes that deliver every queued
// byte and then the end of the stream, and sockets queued after the thread stopped.
#include "ConnServerTestSupport.h"
#include "KoConnectionSocketCloseThread.h"

namespace {

struct TcpPair {
    TcpListener listener;
    CKoSocket client;
    CKoSocket peer;
    TcpPair() {
        EXPECT_TRUE(client.Create(CKoSocket::kStream));
        EXPECT_TRUE(client.Connect(&listener.address));
        peer = listener.Accept();
    }
    ~TcpPair() { peer.Close(); } // the client belongs to the close thread
};

CKoConnectionSocketCloseThread* StartedCloseThread() {
    auto* thread = new CKoConnectionSocketCloseThread;
    EXPECT_TRUE(thread->Start(INFINITE, 0));
    return thread;
}

void StopAndDrop(CKoConnectionSocketCloseThread* thread) {
    thread->Stop(INFINITE);
    thread->Unreference();
}

// Fills the client's send queue as far as the kernel takes it without the peer reading.
std::string FillSendQueue(CKoSocket& client) {
    std::string sent;
    const std::string piece = Payload(16384, 11);
    for (;;) {
        uint32_t n = 0;
        EXPECT_TRUE(client.Send(piece.data(), static_cast<uint32_t>(piece.size()), &n, 0));
        if (n == 0) return sent;
        sent.append(piece, 0, n);
    }
}

} // namespace

TEST(CloseThread, NoSocketNothingQueued) {
    CKoConnectionSocketCloseThread* thread = StartedCloseThread();
    thread->QueueClose(INVALID_SOCKET, 0);
    thread->QueueClose(INVALID_SOCKET, 2000);
    EXPECT_EQ(thread->GetQueuedCount(), 0u);
    StopAndDrop(thread);
}

TEST(CloseThread, LingerZeroClosesAtOnce) {
    TcpPair pair;
    CKoConnectionSocketCloseThread* thread = StartedCloseThread();
    thread->QueueClose(pair.client.GetHandle(), 0);
    EXPECT_EQ(ReadStream(pair.peer, [](const char*, uint32_t) {}), ReadEnd::EndOfStream);
    StopAndDrop(thread);
}

TEST(CloseThread, LingeringCloseDeliversQueuedBytesThenTheEnd) {
    for (uint32_t linger : {2000u, 5000u}) {
        TcpPair pair;
        // Input the client never reads: closing over it would reset the connection.
        ASSERT_TRUE(WriteAll(pair.peer, "unread", 6));
        ASSERT_EQ(KoSocketWaitRead(&pair.client, kWaitMs), 1);
        const std::string queued = FillSendQueue(pair.client);
        ASSERT_FALSE(queued.empty());

        CKoConnectionSocketCloseThread* thread = StartedCloseThread();
        thread->QueueClose(pair.client.GetHandle(), linger);
        std::string got;
        EXPECT_EQ(ReadStream(pair.peer, [&](const char* d, uint32_t n) { got.append(d, n); }),
                  ReadEnd::EndOfStream)
            << linger;
        EXPECT_EQ(got.size(), queued.size());
        EXPECT_EQ(Sha1Of(got), Sha1Of(queued));
        StopAndDrop(thread);
    }
}

TEST(CloseThread, OneWakeUpClosesEverythingQueued) {
    TcpPair a, b, c;
    CKoConnectionSocketCloseThread* thread = StartedCloseThread();
    thread->QueueClose(a.client.GetHandle(), 0);
    thread->QueueClose(b.client.GetHandle(), 2000);
    thread->QueueClose(c.client.GetHandle(), 0);
    for (TcpPair* pair : {&a, &b, &c})
        EXPECT_EQ(ReadStream(pair->peer, [](const char*, uint32_t) {}), ReadEnd::EndOfStream);
    EXPECT_EQ(thread->GetQueuedCount(), 0u);
    StopAndDrop(thread);
}

TEST(CloseThread, SocketsQueuedAfterTheStopAreClosedByTheDestructor) {
    TcpPair pair;
    CKoConnectionSocketCloseThread* thread = StartedCloseThread();
    ASSERT_TRUE(thread->Stop(INFINITE));
    const size_t before = OpenDescriptorCount();
    thread->QueueClose(pair.client.GetHandle(), 2000);
    EXPECT_EQ(thread->GetQueuedCount(), 1u);
    EXPECT_EQ(OpenDescriptorCount(), before); // still open
    thread->Unreference();
    EXPECT_EQ(OpenDescriptorCount(), before - 1);
    EXPECT_NE(ReadStream(pair.peer, [](const char*, uint32_t) {}), ReadEnd::Timeout);
}
