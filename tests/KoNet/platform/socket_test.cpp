// The socket stand-ins over loopback: Windows error numbers, refused and reset peers,
// datagram truncation, options and the read wait.
#include "PlatformSocket.h"
#include "PlatformTime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

constexpr uint32_t kLoopback = 0x0100007F; // 127.0.0.1 in network byte order

// The port is swapped into network order by hand, while kLoopback already has that order: 5060 is
// 0x13C4 and is stored as 0xC413. This assumes a little-endian machine, as the constant does.
SockAddrIn Loopback(uint16_t port) {
    SockAddrIn a;
    a.address = kLoopback;
    a.port = static_cast<uint16_t>((port >> 8) | (port << 8));
    return a;
}

// The inverse of the swap in Loopback.
uint16_t PortOf(const SockAddrIn& a) {
    return static_cast<uint16_t>((a.port >> 8) | (a.port << 8));
}

// A socket bound to 127.0.0.1 on a port the kernel picks.
SocketHandle BoundSocket(bool datagram, SockAddrIn* bound) {
    SocketHandle s = SocketCreate(datagram);
    EXPECT_NE(s, kInvalidSocket);
    // Port 0 lets the kernel choose, so tests don't collide on a fixed number. SocketGetName must
    // follow the bind, as the chosen port is known only then.
    SockAddrIn any = Loopback(0);
    EXPECT_EQ(SocketBind(s, &any), 0);
    EXPECT_EQ(SocketGetName(s, bound), 0);
    return s;
}

// A loopback port with nothing listening: bound, never listened on, then closed.
uint16_t ClosedPort() {
    SockAddrIn a;
    SocketHandle s = BoundSocket(false, &a);
    SocketClose(s);
    // The address was filled in before the close, so the number is still at hand although the
    // socket is gone.
    return PortOf(a);
}

// A connected TCP pair made in one thread. This works because the kernel completes the handshake
// for a listening socket before accept is called. The pair owns its three handles and closes them
// at the end of the test.
struct TcpPair {
    SocketHandle listener = kInvalidSocket;
    SocketHandle client = kInvalidSocket;
    SocketHandle server = kInvalidSocket;
    TcpPair() {
        SockAddrIn a;
        listener = BoundSocket(false, &a);
        EXPECT_EQ(SocketListen(listener, 0x7FFFFFFF), 0);
        client = SocketCreate(false);
        EXPECT_EQ(SocketConnect(client, &a), 0);
        // Waits until the connection is queued, so that the accept finds one.
        EXPECT_EQ(SocketWaitRead(listener, 5000), 1);
        server = SocketAccept(listener, nullptr);
        EXPECT_NE(server, kInvalidSocket);
    }
    ~TcpPair() {
        // Skips handles set to kInvalidSocket; a test that closes one itself must set it so, or it
        // would be closed twice.
        for (SocketHandle s : {listener, client, server})
            if (s != kInvalidSocket) SocketClose(s);
    }
};

} // namespace

// The mapping isn't one to one: EPIPE and ECONNRESET both become 10054, so callers see one number
// for a lost peer. 0 stays 0, so "no error" survives the translation.
TEST(PlatformSocket, ErrnoMapsToWindowsNumbers) {
    struct Row {
        int errnoValue;
        int wsaValue;
    };
    const Row rows[] = {
        {EAGAIN, 10035},        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},   {EALREADY, 10037},
        {ENOTSOCK, 10038},      {EMSGSIZE, 10040},
        {ENOPROTOOPT, 10042},   {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051},
        {ECONNABORTED, 10053},  {ECONNRESET, 10054},
        {EPIPE, 10054},         {ENOBUFS, 10055},
        {EISCONN, 10056},       {ENOTCONN, 10057},
        {ETIMEDOUT, 10060},     {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},  {EINTR, 10004},
        {EBADF, 10009},         {EACCES, 10013},
        {EFAULT, 10014},        {EINVAL, 10022},
        {EMFILE, 10024},        {0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WsaErrorFromErrno(r.errnoValue), r.wsaValue) << r.errnoValue;
}

TEST(PlatformSocket, RefusedConnectToClosedLoopbackPort) {
    SockAddrIn target = Loopback(ClosedPort());
    SocketHandle s = SocketCreate(false);
    ASSERT_NE(s, kInvalidSocket);
    // Clears the last error, so that the number read below must come from this connect.
    SetSocketLastError(0);
    EXPECT_EQ(SocketConnect(s, &target), kSocketError);
    EXPECT_EQ(SocketLastError(), wsa::kECONNREFUSED);
    EXPECT_EQ(SocketClose(s), 0);
}

TEST(PlatformSocket, ConnectStartReportsWouldBlockThenTheOutcome) {
    SockAddrIn target = Loopback(ClosedPort());
    SocketHandle s = SocketCreate(false);
    int r = SocketConnectStart(s, &target);
    // Both outcomes are valid: the refusal may arrive while the connect is still pending or be
    // reported at once. A pending connect has to read as would-block, not as the 10036 that
    // EINPROGRESS maps to in the table above.
    if (r == kSocketError && SocketLastError() == wsa::kEWOULDBLOCK) {
        EXPECT_EQ(SocketWaitRead(s, 5000), 1); // an error makes the socket readable
        // The result of a pending connect is kept on the socket, not in the last error, and has to
        // be fetched from there.
        EXPECT_EQ(SocketGetError(s), wsa::kECONNREFUSED);
    } else {
        EXPECT_EQ(SocketLastError(), wsa::kECONNREFUSED);
    }
    SocketClose(s);
}

TEST(PlatformSocket, RecvOnEmptySocketWouldBlock) {
    TcpPair pair;
    char buffer[16];
    // Nothing was sent, so the read must return at once with an error instead of waiting; a return
    // of 0 would mean that the peer had closed.
    EXPECT_EQ(SocketRecv(pair.client, buffer, sizeof buffer, 0), kSocketError);
    EXPECT_EQ(SocketLastError(), wsa::kEWOULDBLOCK);
}

TEST(PlatformSocket, StreamRoundTripPeekAndPeerClose) {
    TcpPair pair;
    EXPECT_EQ(SocketSend(pair.client, "hello", 5, 0), 5);
    ASSERT_EQ(SocketWaitRead(pair.server, 5000), 1);
    char buffer[16] = {};
    // A peek leaves the bytes queued, so the plain read that follows gets the same five.
    EXPECT_EQ(SocketRecv(pair.server, buffer, sizeof buffer, kMsgPeek), 5);
    EXPECT_EQ(SocketRecv(pair.server, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
    // Closes only the sending direction. The server's wait then reports readable with no data, and
    // its read returns 0, which is how an orderly close is told from an error.
    EXPECT_EQ(SocketShutdown(pair.client, kShutdownSend), 0);
    ASSERT_EQ(SocketWaitRead(pair.server, 5000), 1);
    EXPECT_EQ(SocketRecv(pair.server, buffer, sizeof buffer, 0), 0);
}

TEST(PlatformSocket, WriteToResetPeerFailsWithoutSignal) {
    TcpPair pair;
    // Linger on with 0 seconds: the close resets the connection.
    WsaLinger hard{1, 0};
    ASSERT_EQ(
        SocketSetOption(pair.server, sockopt::kSolSocket, sockopt::kSoLinger, &hard, sizeof hard),
        0);
    ASSERT_EQ(SocketClose(pair.server), 0);
    // Keeps the destructor from closing this handle a second time.
    pair.server = kInvalidSocket;
    std::vector<char> data(4096, 'x');
    int result = 0;
    // A send may succeed before the reset is noticed, so it is repeated up to 100 times. Writing
    // to a broken connection would normally raise SIGPIPE and end the process; reaching the checks
    // below shows that SocketSend prevents this. Whether the kernel says EPIPE or ECONNRESET, the
    // number is the same.
    for (int i = 0; i < 100 && result != kSocketError; ++i)
        result = SocketSend(pair.client, data.data(), data.size(), 0);
    EXPECT_EQ(result, kSocketError);
    EXPECT_EQ(SocketLastError(), wsa::kECONNRESET);
}

TEST(PlatformSocket, DatagramLargerThanBufferFailsWithMsgSize) {
    SockAddrIn a, b;
    SocketHandle rx = BoundSocket(true, &a);
    SocketHandle tx = BoundSocket(true, &b);
    char big[2000] = {};
    EXPECT_EQ(SocketSendTo(tx, big, sizeof big, &a, 0), 2000);
    ASSERT_EQ(SocketWaitRead(rx, 5000), 1);
    char small[1024];
    SockAddrIn from;
    // A POSIX read would cut the datagram to 1024 bytes and report success; here the Windows
    // behaviour is expected, an error for the truncated message.
    EXPECT_EQ(SocketRecvFrom(rx, small, sizeof small, &from, 0), kSocketError);
    EXPECT_EQ(SocketLastError(), wsa::kEMSGSIZE);
    // The sender is filled in even though the call fails, so a caller can still tell who sent the
    // oversized datagram. Both ports are in network order and compare without a swap.
    EXPECT_EQ(from.address, kLoopback);
    EXPECT_EQ(from.port, b.port);
    SocketClose(rx);
    SocketClose(tx);
}

TEST(PlatformSocket, DatagramPortUnreachableIsAReset) {
    SockAddrIn a;
    SocketHandle s = BoundSocket(true, &a);
    SockAddrIn closed = Loopback(ClosedPort());
    // Connected, so that the kernel reports the ICMP port-unreachable to this socket.
    ASSERT_EQ(SocketConnectStart(s, &closed), 0);
    // The send only hands the datagram over, so it succeeds; the refusal comes back later and is
    // reported by the next read.
    EXPECT_EQ(SocketSend(s, "x", 1, 0), 1);
    ASSERT_EQ(SocketWaitRead(s, 5000), 1);
    char buffer[8];
    EXPECT_EQ(SocketRecvFrom(s, buffer, sizeof buffer, nullptr, 0), kSocketError);
    // The POSIX error for this is ECONNREFUSED, which the general table maps to 10061. Windows
    // reports a reset on datagram sockets, so the receive call has to differ from the table here.
    EXPECT_EQ(SocketLastError(), wsa::kECONNRESET);
    SocketClose(s);
}

TEST(PlatformSocket, BindTwiceGivesAddressInUse) {
    SockAddrIn a;
    SocketHandle first = BoundSocket(true, &a);
    SocketHandle second = SocketCreate(true);
    // The address in a carries the port the kernel gave to the first socket, so this asks for
    // exactly the one in use.
    EXPECT_EQ(SocketBind(second, &a), kSocketError);
    EXPECT_EQ(SocketLastError(), wsa::kEADDRINUSE);
    SocketClose(first);
    SocketClose(second);
}

TEST(PlatformSocket, OptionsMapOrRefuse) {
    SocketHandle s = SocketCreate(false);
    int on = 1;
    EXPECT_EQ(SocketSetOption(s, sockopt::kSolSocket, sockopt::kSoReuseAddr, &on, sizeof on), 0);
    EXPECT_EQ(SocketSetOption(s, sockopt::kIpProtoTcp, sockopt::kTcpNoDelay, &on, sizeof on), 0);
    int size = 65536;
    EXPECT_EQ(SocketSetOption(s, sockopt::kSolSocket, sockopt::kSoRcvBuf, &size, sizeof size), 0);
    // A level and option pair without a counterpart must fail with an error, not be ignored, so
    // that the caller learns it had no effect.
    EXPECT_EQ(SocketSetOption(s, 0x1234, 0x99, &on, sizeof on), kSocketError);
    EXPECT_EQ(SocketLastError(), wsa::kENOPROTOOPT);
    // Linger is off here, so the 2000 seconds have no effect.
    WsaLinger soft{0, 2000};
    EXPECT_EQ(SocketSetOption(s, sockopt::kSolSocket, sockopt::kSoLinger, &soft, sizeof soft), 0);
    // A length of 2 is too short for the structure and must be refused before its fields are read.
    EXPECT_EQ(SocketSetOption(s, sockopt::kSolSocket, sockopt::kSoLinger, &soft, 2), kSocketError);
    SocketClose(s);
}

TEST(PlatformSocket, CloseOfInvalidHandleFails) {
    EXPECT_EQ(SocketClose(kInvalidSocket), kSocketError);
    // The expected number is "not a socket", not the 10009 that EBADF maps to in the table above.
    EXPECT_EQ(SocketLastError(), wsa::kENOTSOCK);
    // The wait has three results: 1 for readable, 0 for a timeout and -1 for a failure, so a test
    // for non-zero alone would take a bad handle for data.
    EXPECT_EQ(SocketWaitRead(kInvalidSocket, 0), -1);
}

TEST(PlatformSocket, WaitReadTimesOutAndSeesData) {
    SockAddrIn a, b;
    SocketHandle rx = BoundSocket(true, &a);
    SocketHandle tx = BoundSocket(true, &b);
    uint64_t start = MonotonicMs();
    EXPECT_EQ(SocketWaitRead(rx, 50), 0);
    // A wait must not end early. The clock is monotonic, so a change of the system time can't
    // disturb the difference.
    EXPECT_GE(MonotonicMs() - start, 50u);
    EXPECT_EQ(SocketSendTo(tx, "x", 1, &a, 0), 1);
    // The largest 32-bit timeout must work too, neither overflowing into a failure nor into a zero
    // wait. The datagram is already sent, so the call returns 1 without waiting long.
    EXPECT_EQ(SocketWaitRead(rx, 0xFFFFFFFFu), 1);
    SocketClose(rx);
    SocketClose(tx);
}
