// BSD socket calls with Windows socket error numbers, Windows option numbers and the
// 16-byte IPv4 address layout; select() of the Windows design becomes poll().
#include "PlatformSocket.h"
#include "PlatformTime.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

static_assert(sizeof(sockaddr_in) == sizeof(SockAddrIn));
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(SockAddrIn, port));
static_assert(offsetof(sockaddr_in, sin_addr) == offsetof(SockAddrIn, address));
static_assert(AF_INET == 2);

namespace {

thread_local int t_lastError = 0;

struct ErrnoMap {
    int errnoValue;
    int wsaValue;
};

constexpr ErrnoMap kErrnoMap[] = {
    {EINTR, wsa::kEINTR},
    {EBADF, wsa::kEBADF},
    {EACCES, wsa::kEACCES},
    {EPERM, wsa::kEACCES},
    {EFAULT, wsa::kEFAULT},
    {EINVAL, wsa::kEINVAL},
    {EMFILE, wsa::kEMFILE},
    {ENFILE, wsa::kEMFILE},
    {EAGAIN, wsa::kEWOULDBLOCK},
    {EINPROGRESS, wsa::kEINPROGRESS},
    {EALREADY, wsa::kEALREADY},
    {ENOTSOCK, wsa::kENOTSOCK},
    {EDESTADDRREQ, wsa::kEDESTADDRREQ},
    {EMSGSIZE, wsa::kEMSGSIZE},
    {EPROTOTYPE, wsa::kEPROTOTYPE},
    {ENOPROTOOPT, wsa::kENOPROTOOPT},
    {EPROTONOSUPPORT, wsa::kEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, wsa::kESOCKTNOSUPPORT},
    {EOPNOTSUPP, wsa::kEOPNOTSUPP},
    {EPFNOSUPPORT, wsa::kEPFNOSUPPORT},
    {EAFNOSUPPORT, wsa::kEAFNOSUPPORT},
    {EADDRINUSE, wsa::kEADDRINUSE},
    {EADDRNOTAVAIL, wsa::kEADDRNOTAVAIL},
    {ENETDOWN, wsa::kENETDOWN},
    {ENETUNREACH, wsa::kENETUNREACH},
    {ENETRESET, wsa::kENETRESET},
    {ECONNABORTED, wsa::kECONNABORTED},
    {ECONNRESET, wsa::kECONNRESET},
    // A stream whose peer is gone: Windows reports the reset.
    {EPIPE, wsa::kECONNRESET},
    {ENOBUFS, wsa::kENOBUFS},
    {ENOMEM, wsa::kENOBUFS},
    {EISCONN, wsa::kEISCONN},
    {ENOTCONN, wsa::kENOTCONN},
    {ESHUTDOWN, wsa::kESHUTDOWN},
    {ETOOMANYREFS, wsa::kETOOMANYREFS},
    {ETIMEDOUT, wsa::kETIMEDOUT},
    {ECONNREFUSED, wsa::kECONNREFUSED},
    {ELOOP, wsa::kELOOP},
    {ENAMETOOLONG, wsa::kENAMETOOLONG},
    {EHOSTDOWN, wsa::kEHOSTDOWN},
    {EHOSTUNREACH, wsa::kEHOSTUNREACH},
};

// Records errno as the thread's Windows error and gives the failure value.
int Fail() {
    t_lastError = WsaErrorFromErrno(errno);
    return kSocketError;
}

int FailWith(int wsaError) {
    t_lastError = wsaError;
    return kSocketError;
}

void CopyOut(const sockaddr_in& in, SockAddrIn* out) {
    out->family = in.sin_family;
    out->port = in.sin_port;
    out->address = in.sin_addr.s_addr;
    std::memset(out->zero, 0, sizeof out->zero);
}

sockaddr_in CopyIn(const SockAddrIn& in) {
    sockaddr_in out{};
    out.sin_family = in.family;
    out.sin_port = in.port;
    out.sin_addr.s_addr = in.address;
    return out;
}

bool IsDatagram(SocketHandle socket) {
    int type = 0;
    socklen_t length = sizeof type;
    return getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

int LinuxFlags(int flags) {
    int out = 0;
    if (flags & kMsgOob) out |= MSG_OOB;
    if (flags & kMsgPeek) out |= MSG_PEEK;
    if (flags & kMsgDontRoute) out |= MSG_DONTROUTE;
    return out;
}

// A send never raises SIGPIPE, whatever the process's signal setting.
int SendFlags(int flags) {
    return LinuxFlags(flags) | MSG_NOSIGNAL;
}

int ToInt(ssize_t n) {
    return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

// On a datagram socket Linux reports an ICMP port-unreachable as ECONNREFUSED; Windows
// reports it as a connection reset, which the network library treats as 0 bytes.
int FailDatagram() {
    if (errno == ECONNREFUSED) return FailWith(wsa::kECONNRESET);
    return Fail();
}

int SetLinger(SocketHandle socket, const void* value, int length) {
    if (value == nullptr || length < static_cast<int>(sizeof(WsaLinger)))
        return FailWith(wsa::kEFAULT);
    WsaLinger in{};
    std::memcpy(&in, value, sizeof in);
    linger out{};
    out.l_onoff = in.onoff != 0 ? 1 : 0;
    out.l_linger = in.seconds;
    if (setsockopt(socket, SOL_SOCKET, SO_LINGER, &out, sizeof out) != 0) return Fail();
    return 0;
}

// Maps a Windows level and option name; false when there is no Linux counterpart.
bool MapOption(int level, int name, int* linuxLevel, int* linuxName) {
    struct Row {
        int level, name, linuxLevel, linuxName;
    };
    static constexpr Row kRows[] = {
        {sockopt::kSolSocket, sockopt::kSoReuseAddr, SOL_SOCKET, SO_REUSEADDR},
        {sockopt::kSolSocket, sockopt::kSoKeepAlive, SOL_SOCKET, SO_KEEPALIVE},
        {sockopt::kSolSocket, sockopt::kSoBroadcast, SOL_SOCKET, SO_BROADCAST},
        {sockopt::kSolSocket, sockopt::kSoSndBuf, SOL_SOCKET, SO_SNDBUF},
        {sockopt::kSolSocket, sockopt::kSoRcvBuf, SOL_SOCKET, SO_RCVBUF},
        {sockopt::kIpProtoIp, sockopt::kIpTos, IPPROTO_IP, IP_TOS},
        {sockopt::kIpProtoIp, sockopt::kIpTtl, IPPROTO_IP, IP_TTL},
        {sockopt::kIpProtoTcp, sockopt::kTcpNoDelay, IPPROTO_TCP, TCP_NODELAY},
    };
    for (const Row& row : kRows) {
        if (row.level == level && row.name == name) {
            *linuxLevel = row.linuxLevel;
            *linuxName = row.linuxName;
            return true;
        }
    }
    return false;
}

} // namespace

int SocketLastError() {
    return t_lastError;
}
void SetSocketLastError(int error) {
    t_lastError = error;
}

int WsaErrorFromErrno(int error) {
    if (error == 0) return 0;
    if (error == EWOULDBLOCK) return wsa::kEWOULDBLOCK;
    for (const ErrnoMap& row : kErrnoMap) {
        if (row.errnoValue == error) return row.wsaValue;
    }
    return wsa::kEINVAL;
}

void SocketsStart() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

SocketHandle SocketCreate(bool datagram) {
    int type = (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return Fail();
    return fd;
}

int SocketBind(SocketHandle socket, const SockAddrIn* address) {
    if (address == nullptr) return FailWith(wsa::kEFAULT);
    sockaddr_in in = CopyIn(*address);
    if (bind(socket, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) return Fail();
    return 0;
}

int SocketConnectStart(SocketHandle socket, const SockAddrIn* address) {
    if (address == nullptr) return FailWith(wsa::kEFAULT);
    sockaddr_in in = CopyIn(*address);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&in), sizeof in) == 0) return 0;
    // An interrupted connect goes on in the background, as one in progress does.
    if (errno == EINPROGRESS || errno == EINTR) return FailWith(wsa::kEWOULDBLOCK);
    return Fail();
}

int SocketConnect(SocketHandle socket, const SockAddrIn* address) {
    if (SocketConnectStart(socket, address) == 0) return 0;
    if (t_lastError != wsa::kEWOULDBLOCK) return kSocketError;
    const uint64_t deadline = MonotonicMs() + kConnectTimeoutMs;
    for (;;) {
        uint64_t now = MonotonicMs();
        if (now >= deadline) return FailWith(wsa::kETIMEDOUT);
        pollfd entry{socket, POLLOUT, 0};
        int r = poll(&entry, 1, static_cast<int>(deadline - now));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Fail();
        if (r == 0) return FailWith(wsa::kETIMEDOUT);
        int error = SocketGetError(socket);
        if (error != 0) return FailWith(error);
        return 0;
    }
}

int SocketGetError(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return WsaErrorFromErrno(errno);
    return WsaErrorFromErrno(error);
}

int SocketListen(SocketHandle socket, int backlog) {
    if (listen(socket, backlog) != 0) return Fail();
    return 0;
}

SocketHandle SocketAccept(SocketHandle socket, SockAddrIn* peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int fd = -1;
    do {
        fd = accept4(socket, reinterpret_cast<sockaddr*>(&address), &length,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail();
    if (peer != nullptr) CopyOut(address, peer);
    return fd;
}

int SocketShutdown(SocketHandle socket, int how) {
    if (how < kShutdownReceive || how > kShutdownBoth) return FailWith(wsa::kEINVAL);
    int linuxHow = how == kShutdownReceive ? SHUT_RD : how == kShutdownSend ? SHUT_WR : SHUT_RDWR;
    if (shutdown(socket, linuxHow) != 0) return Fail();
    return 0;
}

int SocketClose(SocketHandle socket) {
    if (socket < 0) return FailWith(wsa::kENOTSOCK);
    // The descriptor is released even when close reports EINTR; retrying could close a
    // descriptor another thread has just been given.
    if (close(socket) != 0 && errno != EINTR) return Fail();
    return 0;
}

int SocketSetOption(SocketHandle socket, int level, int name, const void* value, int length) {
    if (level == sockopt::kSolSocket && name == sockopt::kSoLinger)
        return SetLinger(socket, value, length);
    int linuxLevel = 0;
    int linuxName = 0;
    if (!MapOption(level, name, &linuxLevel, &linuxName)) return FailWith(wsa::kENOPROTOOPT);
    if (value == nullptr || length < 0) return FailWith(wsa::kEFAULT);
    int number = 0;
    if (length >= static_cast<int>(sizeof number)) {
        std::memcpy(&number, value, sizeof number);
    } else if (length >= 1) {
        // Windows takes a one-byte BOOL for some options; Linux wants an int.
        number = *static_cast<const uint8_t*>(value);
    } else {
        return FailWith(wsa::kEFAULT);
    }
    if (setsockopt(socket, linuxLevel, linuxName, &number, sizeof number) != 0) return Fail();
    return 0;
}

int SocketRecv(SocketHandle socket, void* buffer, size_t size, int flags) {
    ssize_t n = 0;
    do {
        n = recv(socket, buffer, size, LinuxFlags(flags));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    return ToInt(n);
}

int SocketRecvFrom(SocketHandle socket, void* buffer, size_t size, SockAddrIn* from, int flags) {
    // The kernel marks a datagram cut to fit in msg_flags, so no socket-type query is needed
    // on the receive path (stream sockets are never marked).
    sockaddr_in address{};
    iovec part{buffer, size};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t n = 0;
    do {
        n = recvmsg(socket, &message, LinuxFlags(flags));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return IsDatagram(socket) ? FailDatagram() : Fail();
    if (from != nullptr) CopyOut(address, from);
    if ((message.msg_flags & MSG_TRUNC) != 0) return FailWith(wsa::kEMSGSIZE);
    return ToInt(n);
}

int SocketSend(SocketHandle socket, const void* buffer, size_t size, int flags) {
    ssize_t n = 0;
    do {
        n = send(socket, buffer, size, SendFlags(flags));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    return ToInt(n);
}

int SocketSendTo(SocketHandle socket, const void* buffer, size_t size, const SockAddrIn* to,
                 int flags) {
    if (to == nullptr) return FailWith(wsa::kEFAULT);
    sockaddr_in in = CopyIn(*to);
    ssize_t n = 0;
    do {
        n = sendto(socket, buffer, size, SendFlags(flags), reinterpret_cast<const sockaddr*>(&in),
                   sizeof in);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return IsDatagram(socket) ? FailDatagram() : Fail();
    return ToInt(n);
}

int SocketGetName(SocketHandle socket, SockAddrIn* out) {
    if (out == nullptr) return FailWith(wsa::kEFAULT);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return Fail();
    if (address.sin_family != AF_INET) return FailWith(wsa::kEAFNOSUPPORT);
    CopyOut(address, out);
    return 0;
}

int SocketWaitRead(SocketHandle socket, uint32_t timeoutMs) {
    if (socket < 0) {
        t_lastError = wsa::kENOTSOCK;
        return -1;
    }
    const bool forever = timeoutMs == 0xFFFFFFFFu;
    const uint64_t deadline = MonotonicMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (!forever) {
            uint64_t now = MonotonicMs();
            uint64_t left = now >= deadline ? 0 : deadline - now;
            wait = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
        }
        pollfd entry{socket, POLLIN, 0};
        int r = poll(&entry, 1, wait);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            Fail();
            return -1;
        }
        if (r == 0) return 0;
        if (entry.revents & POLLNVAL) {
            t_lastError = wsa::kENOTSOCK;
            return -1;
        }
        // Like select(): readable also covers a closed peer and a pending error, which
        // the following receive reports.
        return 1;
    }
}

SocketHandle SocketListenLocal(const char* path, int backlog) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path == nullptr || std::strlen(path) >= sizeof address.sun_path) {
        SetSocketLastError(wsa::kEINVAL);
        return kInvalidSocket;
    }
    std::strcpy(address.sun_path, path);
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail();
        return kInvalidSocket;
    }
    // The mode is set right after the bind; until then the socket is reachable only through
    // its folder, which the callers keep private.
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!bound || chmod(path, 0600) != 0 || listen(fd, backlog) != 0) {
        Fail();
        close(fd);
        if (bound) unlink(path);
        return kInvalidSocket;
    }
    return fd;
}

bool SocketPeerIsSameUser(SocketHandle socket) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return false;
    return credentials.uid == geteuid();
}

} // namespace platform
