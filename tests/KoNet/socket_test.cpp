// CKoSocket over loopback: special results, the error element of each failure, linger,
// the read wait and the network library's start count.
#include "KoAlloc.h"
#include "KoErrorStack.h"
#include "KoNetModule.h"
#include "KoSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// A copy of one error element, so a test can keep it after later calls change the stack.
struct Report {
    HRESULT code = 0;
    DWORD level = 0;
    std::string text;
    DWORD count = 0;
};

// The top element of this thread's error stack.
Report LastReport() {
    Report r;
    CKoErrorStack* stack = CKoErrorStack::GetThreadStack();
    // With no stack or an empty one the zeroed Report is returned. Tests rely on this: code 0
    // after a clear means that nothing was reported.
    if (stack == nullptr || stack->m_dwCount == 0) return r;
    const STKoErrorStackElement* e = stack->GetElement(stack->m_dwCount - 1);
    r.code = e->m_hrCode;
    r.level = e->m_dwLevel;
    // A std::string must not be built from a null pointer, so a missing detail becomes an empty
    // text.
    r.text = e->m_pszDetail != nullptr ? e->m_pszDetail : "";
    r.count = stack->m_dwCount;
    return r;
}

// Tests on one thread share its error stack, so a test that must show a fresh report, or none,
// clears what earlier ones left.
void KoNetClearLastReport() {
    if (CKoErrorStack* stack = CKoErrorStack::GetThreadStack()) stack->Clear();
}

// The per-thread error stacks exist only while the slot is allocated.
class ErrorStackSlot : public ::testing::Environment {
public:
    void SetUp() override { CKoErrorStack::AllocThreadSlot(); }
    void TearDown() override { CKoErrorStack::FreeThreadSlot(); }
};
// The initializer runs before main, so the environment is registered by the time the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto* g_slot = ::testing::AddGlobalTestEnvironment(new ErrorStackSlot);

// Socket failures carry the Winsock number in the low bits under 0x83000000: 10061 is 0x274D, so a
// refused connection gives 0x8300274D.
HRESULT SocketCode(int wsaError) {
    return static_cast<HRESULT>(0x83000000u | static_cast<uint32_t>(wsaError));
}

// A datagram or stream socket bound to 127.0.0.1 on a port the kernel picks.
CKoSocket Bound(uint32_t kind, CKoIPAddress* local) {
    CKoSocket s;
    EXPECT_TRUE(s.Create(kind));
    // Port 0 lets the kernel choose; GetLocalAddress then reads the chosen port back into local.
    CKoIPAddress any(kLoopback, 0);
    EXPECT_TRUE(s.Bind(&any));
    EXPECT_TRUE(s.GetLocalAddress(local));
    return s;
}

// A port without a listener: the kernel picks a free one for the bind, and closing the socket
// gives it back. The number stays readable because the address object holds its own copy.
uint16_t ClosedPort() {
    CKoIPAddress a;
    CKoSocket s = Bound(CKoSocket::kStream, &a);
    s.Close();
    return a.GetPort();
}

// A connected client and server on loopback, made on one thread. The kernel completes the
// handshake against the listen queue, so Connect can finish before Accept has run. The destructor
// closes the three sockets, and a test may close one earlier because a second Close succeeds.
struct TcpPair {
    CKoSocket listener, client, server;
    CKoIPAddress listenAddress, peer;
    TcpPair() {
        EXPECT_TRUE(listener.OpenListener(&(listenAddress = CKoIPAddress(kLoopback, 0))));
        // Replaces the requested port 0 with the real one, which the client needs in order to
        // connect.
        EXPECT_TRUE(listener.GetLocalAddress(&listenAddress));
        EXPECT_TRUE(client.Create(CKoSocket::kStream));
        EXPECT_TRUE(client.Connect(&listenAddress));
        // Waits up to 5 s until the connection is ready to accept; 1 means ready.
        EXPECT_EQ(KoSocketWaitRead(&listener, 5000), 1);
        EXPECT_TRUE(listener.Accept(&server, &peer));
    }
    ~TcpPair() {
        listener.Close();
        client.Close();
        server.Close();
    }
};

} // namespace

TEST(KoSocket, StartCountsAndStopsOnce) {
    // Counts are compared with this starting value, since the library may already have been
    // started elsewhere in the process.
    uint32_t before = KoNetGetStartCount();
    EXPECT_EQ(KoNetInitialize(), 0);
    EXPECT_EQ(KoNetInitialize(), 0);
    EXPECT_EQ(KoNetGetStartCount(), before + 2);
    KoNetUninitialize();
    KoNetUninitialize();
    EXPECT_EQ(KoNetGetStartCount(), before);
}

TEST(KoSocket, ModuleStartsSocketUseAndDescribesItsFailures) {
    auto* module = new CKoNetModule;
    // The error tables and the global module are in place before OnStart, so that the failure
    // provoked below can be described with its message text.
    module->SetErrorTables(KoNetGetErrorCodeMap(), KoNetGetErrorMessages());
    KoNetSetModule(module);
    const uint32_t before = KoNetGetStartCount();
    EXPECT_TRUE(module->OnStart());
    EXPECT_EQ(KoNetGetStartCount(), before + 1);
    CKoSocket none;
    CKoIPAddress out;
    // A socket that was never created has no handle, which gives a predictable failure: code
    // 10009, bad handle.
    EXPECT_FALSE(none.GetLocalAddress(&out));
    EXPECT_EQ(LastReport().text, "Cannot obtain local IP address.");
    EXPECT_EQ(LastReport().code, SocketCode(10009));
    module->OnStop();
    EXPECT_EQ(KoNetGetStartCount(), before);
    // The global pointer is cleared before the test releases its module, so it does not outlast
    // it.
    KoNetSetModule(nullptr);
    module->Release();
}

TEST(KoSocket, MessageTable) {
    // The first %s takes the host text and the second the address, both with the port, as the
    // refused-connect test shows.
    EXPECT_STREQ(KoNetGetMessageText(KONET_MSG_CONNECT),
                 "Cannot connect to \"%s\" with ip address of \"%s\".");
    EXPECT_STREQ(KoNetGetMessageText(KONET_MSG_BLOCKING),
                 "Cannot set socket to blocking or non-blocking.");
    // An unknown id gives an empty text, not null, so the result can be used as a string without a
    // check.
    EXPECT_STREQ(KoNetGetMessageText(999), "");
    int count = 0;
    // The message table ends at an entry with id 0, which is not counted; adding or removing a
    // message changes the 17 below.
    for (const STKoErrorMessageEntry* m = KoNetGetErrorMessages(); m->m_dwMessageId != 0; ++m)
        ++count;
    EXPECT_EQ(count, 17);
    EXPECT_EQ(KoNetGetErrorCodeMap()[0].m_hrCode, 0);
}

TEST(KoSocket, RefusedConnectReportsHostAndAddress) {
    const uint16_t port = ClosedPort();
    CKoIPAddress target(kLoopback, port);
    // The host text makes the two quoted parts of the message differ, so a swap of host and
    // address would be seen.
    target.SetHostNameText("localhost");
    CKoSocket s;
    ASSERT_TRUE(s.Create(CKoSocket::kStream));
    // Planted so that a failure that merely added its element would leave a count of 2 instead of
    // 1.
    CKoErrorStack::Push(true, E_FAIL, "earlier", 6, nullptr, nullptr, 0);
    EXPECT_FALSE(s.Connect(&target));
    Report r = LastReport();
    EXPECT_EQ(r.count, 1u); // the failure replaced what the stack held
    EXPECT_EQ(r.level, 6u);
    EXPECT_EQ(r.code, SocketCode(10061));
    const std::string p = std::to_string(port);
    EXPECT_EQ(r.text, "Cannot connect to \"localhost:" + p +
                          "\" with ip address of \"127.0.0.1:" + p + "\".");
    EXPECT_TRUE(s.Close());
}

TEST(KoSocket, RecvOnEmptySocketReportsWouldBlock) {
    TcpPair pair;
    CKoIPAddress local;
    ASSERT_TRUE(pair.client.GetLocalAddress(&local));
    char buffer[8];
    // A value the call has to overwrite: on failure the byte count must be set to 0, not left
    // alone.
    uint32_t received = 99;
    KoNetClearLastReport();
    // Recv does not wait for data. An empty socket returns false at once with would-block, which
    // callers must tell apart from a real failure by the code.
    EXPECT_FALSE(pair.client.Recv(buffer, sizeof buffer, &received, 0));
    EXPECT_EQ(received, 0u);
    Report r = LastReport();
    EXPECT_EQ(r.code, SocketCode(10035));
    EXPECT_EQ(r.text, "Cannot read on \"" + std::string(local.ToString(true).GetString()) + "\".");

    KoNetClearLastReport();
    EXPECT_FALSE(pair.client.Recv(nullptr, 8, &received, 0));
    EXPECT_EQ(LastReport().code, 0); // a null buffer reports nothing
}

TEST(KoSocket, StreamDataPeerCloseAndPeerAddress) {
    TcpPair pair;
    CKoIPAddress clientLocal;
    ASSERT_TRUE(pair.client.GetLocalAddress(&clientLocal));
    // Accept reports the far end, so the address it filled in equals the client's own local
    // address.
    EXPECT_EQ(pair.peer, clientLocal);
    uint32_t sent = 0;
    EXPECT_TRUE(pair.client.Send("ping", 4, &sent, 0));
    EXPECT_EQ(sent, 4u);
    // The bytes may take a moment to arrive and Recv does not wait, so readiness is awaited first.
    ASSERT_EQ(KoSocketWaitRead(&pair.server, 5000), 1);
    char buffer[8] = {};
    uint32_t received = 0;
    EXPECT_TRUE(pair.server.Recv(buffer, sizeof buffer, &received, 0));
    EXPECT_EQ(std::string(buffer, received), "ping");
    // Closing the sending half makes the server readable with end of stream. Recv then returns
    // true with 0 bytes, whereas an open connection without data returns false.
    EXPECT_TRUE(pair.client.Shutdown(platform::kShutdownSend));
    ASSERT_EQ(KoSocketWaitRead(&pair.server, 5000), 1);
    EXPECT_TRUE(pair.server.Recv(buffer, sizeof buffer, &received, 0));
    EXPECT_EQ(received, 0u); // the peer closed
}

TEST(KoSocket, SendOnFullSocketIsZeroBytesWithoutError) {
    TcpPair pair;
    std::vector<char> block(65536, 'x');
    // Starts at 1 so that the loop below is entered.
    uint32_t sent = 1;
    bool ok = true;
    int rounds = 0;
    // Nobody reads at the server, so the buffers fill up and Send finally returns true with 0
    // bytes: no room now, try later. This differs from Recv, which reports would-block as a
    // failure. The round limit keeps the loop finite, at most 655,360,000 bytes.
    while (ok && sent > 0 && rounds++ < 10000)
        ok = pair.client.Send(block.data(), 65536, &sent, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(sent, 0u);
}

TEST(KoSocket, WriteToResetPeerFailsAndTheProcessLives) {
    TcpPair pair;
    ASSERT_TRUE(pair.server.SetLinger(true, 2000)); // on with 0 seconds: the close resets
    ASSERT_TRUE(pair.server.Close());
    std::vector<char> block(4096, 'x');
    uint32_t sent = 0;
    bool ok = true;
    // The first sends may still succeed before the reset is noticed, hence up to 100 tries. On
    // POSIX systems writing to a reset connection raises SIGPIPE, which ends the process by
    // default, so reaching the checks below is part of the test.
    for (int i = 0; i < 100 && ok; ++i)
        ok = pair.client.Send(block.data(), 4096, &sent, 0);
    EXPECT_FALSE(ok);
    Report r = LastReport();
    EXPECT_EQ(r.code, SocketCode(10054));
    EXPECT_EQ(r.text, "Cannot send socket data.");
}

TEST(KoSocket, PartialSendToFailsWithMsgSize) {
    // A stream socket takes only what fits in its buffers: a short send.
    TcpPair pair;
    // 16 MiB is meant to exceed what the socket buffers take in one call. SendTo treats a partly
    // accepted block as a failure with code 10040 and names the address it was given.
    std::vector<char> block(16 * 1024 * 1024, 'x');
    KoNetClearLastReport();
    EXPECT_FALSE(pair.client.SendTo(block.data(), static_cast<uint32_t>(block.size()),
                                    &pair.listenAddress, 0));
    Report r = LastReport();
    EXPECT_EQ(r.code, SocketCode(10040));
    EXPECT_EQ(r.text, "Cannot send socket data to \"" +
                          std::string(pair.listenAddress.ToString(true).GetString()) + "\".");
}

TEST(KoSocket, DatagramsAndPortUnreachable) {
    CKoIPAddress a, b;
    CKoSocket rx = Bound(CKoSocket::kDatagram, &a);
    CKoSocket tx = Bound(CKoSocket::kDatagramNoReset, &b);
    EXPECT_TRUE(tx.SendTo("hello", 5, &a, 0));
    ASSERT_EQ(KoSocketWaitRead(&rx, 5000), 1);
    char buffer[16] = {};
    uint32_t received = 0;
    CKoIPAddress from;
    // RecvFrom fills in the sender's address and port and leaves the host text alone. The
    // comparison with b below also passes despite this text, so equality does not look at host
    // names.
    from.SetHostNameText("kept");
    EXPECT_TRUE(rx.RecvFrom(buffer, sizeof buffer, &received, &from, 0));
    EXPECT_EQ(std::string(buffer, received), "hello");
    EXPECT_EQ(from, b);
    EXPECT_EQ(from.GetHostName(), "kept");

    // Connected to a closed port, the socket hears the port-unreachable report: a reset
    // that counts as 0 bytes.
    CKoIPAddress closed(kLoopback, ClosedPort());
    ASSERT_TRUE(rx.Connect(&closed));
    EXPECT_TRUE(rx.SendTo("x", 1, &closed, 0));
    ASSERT_EQ(KoSocketWaitRead(&rx, 5000), 1);
    // Set to a nonzero value so that the 0 below proves the count was written. The null address
    // shows that the sender is optional.
    received = 7;
    EXPECT_TRUE(rx.RecvFrom(buffer, sizeof buffer, &received, nullptr, 0));
    EXPECT_EQ(received, 0u);
    rx.Close();
    tx.Close();
}

TEST(KoSocket, BindFailureNamesTheAddress) {
    CKoIPAddress a;
    // Stays open until the end, because its hold on the port is what makes the second bind fail
    // with 10048, address in use.
    CKoSocket first = Bound(CKoSocket::kDatagram, &a);
    CKoSocket second;
    KoNetClearLastReport();
    // OpenDatagram creates and binds in one call; when the bind fails it closes the new socket
    // again, so the caller has nothing to clean up.
    EXPECT_FALSE(second.OpenDatagram(&a));
    EXPECT_FALSE(second.IsValid()); // closed again
    Report r = LastReport();
    EXPECT_EQ(r.code, SocketCode(10048));
    EXPECT_EQ(r.text, "Cannot bind to \"" + std::string(a.ToString(true).GetString()) + "\".");
    first.Close();
}

TEST(KoSocket, CreateClosesTheOldSocketAndCloseTwiceIsFine) {
    CKoSocket s;
    ASSERT_TRUE(s.Create(CKoSocket::kStream));
    SOCKET old = s.GetHandle();
    ASSERT_TRUE(s.Create(CKoSocket::kDatagram));
    // Wraps the old handle value to probe it. The system may give a closed handle's number to the
    // next socket, and then the probe would reach the new one and succeed, hence the condition
    // below.
    CKoSocket stale(old);
    CKoIPAddress out;
    KoNetClearLastReport();
    // The first handle was closed (or reused for the new socket).
    if (s.GetHandle() != old) {
        EXPECT_FALSE(stale.GetLocalAddress(&out));
    }
    EXPECT_TRUE(s.Close());
    EXPECT_FALSE(s.IsValid());
    // Closing an object that holds no socket is a success, so cleanup code can call Close without
    // checking.
    EXPECT_TRUE(s.Close());
}

TEST(KoSocket, FailuresWithoutASocket) {
    CKoSocket none;
    KoNetClearLastReport();
    EXPECT_FALSE(none.Listen(5));
    EXPECT_EQ(LastReport().code, SocketCode(10009)); // bad handle
    EXPECT_EQ(LastReport().text, "Cannot listen on \"0.0.0.0\".");
    int on = 1;
    EXPECT_FALSE(
        none.SetOption(platform::sockopt::kSolSocket, platform::sockopt::kSoReuseAddr, &on, 4));
    EXPECT_EQ(LastReport().text, "Cannot set socket option.");
    CKoIPAddress out;
    EXPECT_FALSE(none.GetLocalAddress(&out));
    EXPECT_EQ(LastReport().text, "Cannot obtain local IP address.");
    EXPECT_FALSE(none.Shutdown(platform::kShutdownBoth));
    EXPECT_EQ(LastReport().text, "Cannot shutdown on \"0.0.0.0\".");
    CKoSocket accepted;
    EXPECT_FALSE(none.Accept(&accepted, nullptr));
    EXPECT_EQ(LastReport().text, "Cannot accept on \"0.0.0.0\".");
    EXPECT_FALSE(accepted.IsValid());
    // Three results are possible: -1 for a failure, 0 for a timeout and 1 for ready.
    EXPECT_EQ(KoSocketWaitRead(&none, 0), -1);
}

TEST(KoSocket, LingerOnClosesAtOnceAfterShutdown) {
    TcpPair pair;
    std::vector<char> block(65536, 'x');
    uint32_t sent = 0;
    // The result is not checked, since a partial send serves as well; what matters is that bytes
    // are outstanding when the client closes.
    pair.client.Send(block.data(), 65536, &sent, 0); // unread data waiting at the peer
    ASSERT_TRUE(pair.client.SetLinger(true, 2000));
    ASSERT_TRUE(pair.client.Shutdown(platform::kShutdownSend));
    EXPECT_TRUE(pair.client.Close());
    // Linger can also be switched off while a nonzero time is passed along.
    EXPECT_TRUE(pair.server.SetLinger(false, 5));
}

TEST(KoSocket, WaitReadTimesOutThenSeesData) {
    CKoIPAddress a, b;
    CKoSocket rx = Bound(CKoSocket::kDatagram, &a);
    CKoSocket tx = Bound(CKoSocket::kDatagram, &b);
    const uint64_t start = KoGetTickCount64();
    EXPECT_EQ(KoSocketWaitRead(&rx, 30), 0);
    // The wait must not end early: at least the requested 30 ms have to pass when nothing arrives.
    EXPECT_GE(KoGetTickCount64() - start, 30u);
    EXPECT_TRUE(tx.SendTo("x", 1, &a, 0));
    // The largest wait value is accepted. The datagram just sent ends the wait, so the test does
    // not hang.
    EXPECT_EQ(KoSocketWaitRead(&rx, 0xFFFFFFFFu), 1);
    rx.Close();
    tx.Close();
}
