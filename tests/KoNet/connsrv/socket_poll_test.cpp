// The platform's socket wait: events keyed by the caller's key, one write event after
// selection and after each WantWrite, stream bytes before the close, connect outcomes, the
// queue's wake-up, and keys that were deselected.
#include "ConnServerTestSupport.h"
#include "PlatformSocketPoll.h"

using platform::SocketEvent;
using platform::SocketPoll;

namespace {

constexpr uint32_t kData =
    platform::kSocketEventRead | platform::kSocketEventWrite | platform::kSocketEventClose;
constexpr uint32_t kConnecting = platform::kSocketEventConnect | platform::kSocketEventClose;

std::vector<SocketEvent> WaitOnce(SocketPoll& poll, uint32_t timeoutMs, bool* queueNews = nullptr) {
    std::vector<SocketEvent> events;
    bool news = poll.Wait(timeoutMs, &events);
    if (queueNews != nullptr) *queueNews = news;
    return events;
}

// Waits (bounded) until an event of that kind comes for key; collects all events seen.
bool WaitForEvent(SocketPoll& poll, uint32_t key, uint32_t kind, std::vector<SocketEvent>* seen,
                  int* error = nullptr) {
    uint64_t deadline = platform::MonotonicMs() + kWaitMs;
    while (platform::MonotonicMs() < deadline) {
        for (const SocketEvent& e : WaitOnce(poll, 100)) {
            seen->push_back(e);
            if (e.key == key && e.event == kind) {
                if (error != nullptr) *error = e.error;
                return true;
            }
        }
    }
    return false;
}

size_t CountOf(const std::vector<SocketEvent>& events, uint32_t key, uint32_t kind) {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(),
                      [&](const SocketEvent& e) { return e.key == key && e.event == kind; }));
}

} // namespace

TEST(SocketPoll, DatagramWritesOnceAfterSelectionAndReadsWhileDataWaits) {
    SocketPoll poll;
    ASSERT_TRUE(poll.IsOpen());
    UdpPeer server, peer;
    ASSERT_EQ(poll.Select(server.socket.GetHandle(), 7, kData, true), 0);

    std::vector<SocketEvent> seen;
    ASSERT_TRUE(WaitForEvent(poll, 7, platform::kSocketEventWrite, &seen));
    // Still writable, but no second write event: nothing had to wait.
    EXPECT_TRUE(WaitOnce(poll, 0).empty());

    peer.SendTo("ping", server.address);
    ASSERT_TRUE(WaitForEvent(poll, 7, platform::kSocketEventRead, &seen));
    // Not read yet: reported again.
    ASSERT_TRUE(WaitForEvent(poll, 7, platform::kSocketEventRead, &seen));
    EXPECT_EQ(server.Receive(), "ping");
    EXPECT_TRUE(WaitOnce(poll, 0).empty());

    // A send had to wait: one more write event.
    ASSERT_EQ(poll.WantWrite(7), 0);
    seen.clear();
    ASSERT_TRUE(WaitForEvent(poll, 7, platform::kSocketEventWrite, &seen));
    EXPECT_TRUE(WaitOnce(poll, 0).empty());
    EXPECT_EQ(CountOf(seen, 7, platform::kSocketEventWrite), 1u);
}

TEST(SocketPoll, StreamDeliversEveryByteBeforeTheClose) {
    SocketPoll poll;
    TcpListener listener;
    CKoSocket client;
    ASSERT_TRUE(client.Create(CKoSocket::kStream));
    ASSERT_EQ(poll.Select(client.GetHandle(), 9, kConnecting, false), 0);
    int r = platform::SocketConnectStart(client.GetHandle(), listener.address.GetSockAddr());
    ASSERT_TRUE(r == 0 || platform::SocketLastError() == platform::wsa::kEWOULDBLOCK);

    std::vector<SocketEvent> seen;
    int error = -1;
    ASSERT_TRUE(WaitForEvent(poll, 9, platform::kSocketEventConnect, &seen, &error));
    EXPECT_EQ(error, 0);
    // Quiet until selected again for data.
    EXPECT_TRUE(WaitOnce(poll, 0).empty());
    ASSERT_EQ(poll.Select(client.GetHandle(), 9, kData, false), 0);
    ASSERT_TRUE(WaitForEvent(poll, 9, platform::kSocketEventWrite, &seen));

    CKoSocket accepted = listener.Accept();
    ASSERT_TRUE(accepted.IsValid());
    ASSERT_TRUE(WriteAll(accepted, "abc", 3));
    ASSERT_TRUE(accepted.Shutdown(platform::kShutdownSend));
    accepted.Close();

    // The peer has ended the stream, yet its bytes come first: read, not close.
    seen.clear();
    ASSERT_TRUE(WaitForEvent(poll, 9, platform::kSocketEventRead, &seen));
    EXPECT_EQ(CountOf(seen, 9, platform::kSocketEventClose), 0u);
    char buffer[8] = {};
    uint32_t got = 0;
    ASSERT_TRUE(client.Recv(buffer, sizeof buffer, &got, 0));
    EXPECT_EQ(std::string(buffer, got), "abc");
    ASSERT_TRUE(WaitForEvent(poll, 9, platform::kSocketEventClose, &seen, &error));
    EXPECT_EQ(error, 0);
    poll.Deselect(9);
    client.Close();
}

TEST(SocketPoll, RefusedConnectReportsItsError) {
    SocketPoll poll;
    CKoSocket client;
    ASSERT_TRUE(client.Create(CKoSocket::kStream));
    ASSERT_EQ(poll.Select(client.GetHandle(), 11, kConnecting, false), 0);
    CKoIPAddress closed = Loopback(test_support::FreeLoopbackPort());
    int r = platform::SocketConnectStart(client.GetHandle(), closed.GetSockAddr());
    if (r != 0 && platform::SocketLastError() == platform::wsa::kECONNREFUSED) {
        poll.Deselect(11);
        client.Close();
        GTEST_SKIP() << "refused at once; nothing for the wait to report";
    }
    std::vector<SocketEvent> seen;
    int error = 0;
    ASSERT_TRUE(WaitForEvent(poll, 11, platform::kSocketEventConnect, &seen, &error));
    EXPECT_EQ(error, platform::wsa::kECONNREFUSED);
    poll.Deselect(11);
    client.Close();
}

TEST(SocketPoll, QueueMessagesWakeTheWait) {
    SocketPoll poll;
    platform::Message message;
    message.message = 0x8123;
    ASSERT_TRUE(platform::PostToThread(platform::CurrentThreadId(), message));
    bool news = false;
    EXPECT_TRUE(WaitOnce(poll, kWaitMs, &news).empty());
    EXPECT_TRUE(news);
    platform::BeginQueueDrain();
    platform::Message taken;
    ASSERT_TRUE(platform::PeekNextMessage(&taken));
    EXPECT_EQ(taken.message, 0x8123u);
    EXPECT_FALSE(platform::PeekNextMessage(&taken));
    WaitOnce(poll, 0, &news);
    EXPECT_FALSE(news);

    // A post from another thread while this one waits without a time limit.
    std::thread poster(
        [id = platform::CurrentThreadId(), message] { platform::PostToThread(id, message); });
    EXPECT_TRUE(WaitOnce(poll, platform::kWaitForever, &news).empty());
    EXPECT_TRUE(news);
    poster.join();
    platform::BeginQueueDrain();
    while (platform::PeekNextMessage(&taken)) {
    }
}

TEST(SocketPoll, DeselectedKeysAreNeverReported) {
    SocketPoll poll;
    UdpPeer first, second, peer;
    ASSERT_EQ(poll.Select(first.socket.GetHandle(), 21, platform::kSocketEventRead, true), 0);
    ASSERT_EQ(poll.Select(second.socket.GetHandle(), 22, platform::kSocketEventRead, true), 0);
    EXPECT_EQ(poll.GetSelectedCount(), 2u);
    peer.SendTo("one", first.address);
    peer.SendTo("two", second.address);
    poll.Deselect(21);
    poll.Deselect(99); // unknown: nothing
    std::vector<SocketEvent> seen;
    ASSERT_TRUE(WaitForEvent(poll, 22, platform::kSocketEventRead, &seen));
    EXPECT_EQ(CountOf(seen, 21, platform::kSocketEventRead), 0u);
    EXPECT_EQ(poll.GetSelectedCount(), 1u);
    EXPECT_EQ(poll.WantWrite(21), platform::kSocketError);
    // Keys are not descriptors: 0 is refused, and selecting a key again replaces it.
    EXPECT_EQ(poll.Select(first.socket.GetHandle(), 0, platform::kSocketEventRead, true),
              platform::kSocketError);
    ASSERT_EQ(poll.Select(first.socket.GetHandle(), 22, platform::kSocketEventRead, true), 0);
    EXPECT_EQ(poll.GetSelectedCount(), 1u);
    ASSERT_TRUE(WaitForEvent(poll, 22, platform::kSocketEventRead, &seen)); // "one" waits there
    EXPECT_EQ(first.Receive(), "one");
}
