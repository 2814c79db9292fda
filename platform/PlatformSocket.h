// IPv4 sockets for the network library: BSD sockets behind calls that speak the Windows
// socket error numbers, option numbers and address layout the network library expects.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// A socket handle; kInvalidSocket when there is none.
using SocketHandle = int32_t;
constexpr SocketHandle kInvalidSocket = -1;
constexpr int kSocketError = -1;

// The 16-byte IPv4 endpoint the socket calls take as it stands: family 2, then port and
// address in network byte order, then eight zero bytes.
struct SockAddrIn {
    uint16_t family = 2;
    uint16_t port = 0;
    uint32_t address = 0;
    uint8_t zero[8] = {};
};
static_assert(sizeof(SockAddrIn) == 16);

// Windows socket error numbers that socket calls leave as the calling thread's last error.
namespace wsa {
constexpr int kEINTR = 10004;
constexpr int kEBADF = 10009;
constexpr int kEACCES = 10013;
constexpr int kEFAULT = 10014;
constexpr int kEINVAL = 10022;
constexpr int kEMFILE = 10024;
constexpr int kEWOULDBLOCK = 10035;
constexpr int kEINPROGRESS = 10036;
constexpr int kEALREADY = 10037;
constexpr int kENOTSOCK = 10038;
constexpr int kEDESTADDRREQ = 10039;
constexpr int kEMSGSIZE = 10040;
constexpr int kEPROTOTYPE = 10041;
constexpr int kENOPROTOOPT = 10042;
constexpr int kEPROTONOSUPPORT = 10043;
constexpr int kESOCKTNOSUPPORT = 10044;
constexpr int kEOPNOTSUPP = 10045;
constexpr int kEPFNOSUPPORT = 10046;
constexpr int kEAFNOSUPPORT = 10047;
constexpr int kEADDRINUSE = 10048;
constexpr int kEADDRNOTAVAIL = 10049;
constexpr int kENETDOWN = 10050;
constexpr int kENETUNREACH = 10051;
constexpr int kENETRESET = 10052;
constexpr int kECONNABORTED = 10053;
constexpr int kECONNRESET = 10054;
constexpr int kENOBUFS = 10055;
constexpr int kEISCONN = 10056;
constexpr int kENOTCONN = 10057;
constexpr int kESHUTDOWN = 10058;
constexpr int kETOOMANYREFS = 10059;
constexpr int kETIMEDOUT = 10060;
constexpr int kECONNREFUSED = 10061;
constexpr int kELOOP = 10062;
constexpr int kENAMETOOLONG = 10063;
constexpr int kEHOSTDOWN = 10064;
constexpr int kEHOSTUNREACH = 10065;
constexpr int kVERNOTSUPPORTED = 10092;
} // namespace wsa

// Socket option levels and names in their Windows numbering; SocketSetOption maps them.
namespace sockopt {
constexpr int kSolSocket = 0xFFFF;
constexpr int kSoReuseAddr = 0x0004;
constexpr int kSoKeepAlive = 0x0008;
constexpr int kSoBroadcast = 0x0020;
constexpr int kSoLinger = 0x0080;
constexpr int kSoSndBuf = 0x1001;
constexpr int kSoRcvBuf = 0x1002;
constexpr int kIpProtoIp = 0;
constexpr int kIpTos = 3;
constexpr int kIpTtl = 4;
constexpr int kIpProtoTcp = 6;
constexpr int kTcpNoDelay = 0x0001;
} // namespace sockopt

// The Windows linger record: two 16-bit fields.
struct WsaLinger {
    uint16_t onoff = 0;
    uint16_t seconds = 0;
};

// Message flags in their Windows numbering (the same bits as on Linux for these).
constexpr int kMsgOob = 0x1;
constexpr int kMsgPeek = 0x2;
constexpr int kMsgDontRoute = 0x4;

// shutdown() directions.
constexpr int kShutdownReceive = 0;
constexpr int kShutdownSend = 1;
constexpr int kShutdownBoth = 2;

// The Windows socket error of the last failed socket call on this thread; 0 when none.
int SocketLastError();
void SetSocketLastError(int error);
// The Windows socket error number for a Linux errno value.
int WsaErrorFromErrno(int error);

// Process-wide start of socket use: SIGPIPE is ignored from here on, so a write to a
// reset peer comes back as an error and never ends the process.
void SocketsStart();

// Every call below returns kSocketError (or kInvalidSocket) on failure and leaves the
// Windows error number as the thread's last error. Sockets are created non-blocking and
// close-on-exec.
SocketHandle SocketCreate(bool datagram);
int SocketBind(SocketHandle socket, const SockAddrIn* address);
// Connects the way a blocking Windows socket does: returns once the connection is made,
// refused or has timed out (after kConnectTimeoutMs at most); the socket stays
// non-blocking.
constexpr uint32_t kConnectTimeoutMs = 21000;
int SocketConnect(SocketHandle socket, const SockAddrIn* address);
// Starts a connect and returns at once; a connect under way fails with kEWOULDBLOCK, as on
// a non-blocking Windows socket. SocketGetError tells the outcome once it is writable.
int SocketConnectStart(SocketHandle socket, const SockAddrIn* address);
// The pending error of a socket (SO_ERROR) as a Windows number, 0 when none; clears it.
int SocketGetError(SocketHandle socket);
int SocketListen(SocketHandle socket, int backlog);
// The new socket is non-blocking and close-on-exec; peer may be null.
SocketHandle SocketAccept(SocketHandle socket, SockAddrIn* peer);
int SocketShutdown(SocketHandle socket, int how);
int SocketClose(SocketHandle socket);
// level and name in the Windows numbering above; SO_LINGER takes a 4-byte WsaLinger.
int SocketSetOption(SocketHandle socket, int level, int name, const void* value, int length);
// Bytes received, 0 when a stream peer closed.
int SocketRecv(SocketHandle socket, void* buffer, size_t size, int flags);
// One datagram. A datagram larger than size fails with kEMSGSIZE (its head is kept in the
// buffer); a port-unreachable report on a datagram socket fails with kECONNRESET, as
// Windows reports it. from may be null.
int SocketRecvFrom(SocketHandle socket, void* buffer, size_t size, SockAddrIn* from, int flags);
// Sends never raise SIGPIPE.
int SocketSend(SocketHandle socket, const void* buffer, size_t size, int flags);
int SocketSendTo(SocketHandle socket, const void* buffer, size_t size, const SockAddrIn* to,
                 int flags);
int SocketGetName(SocketHandle socket, SockAddrIn* out);
// Waits until the socket is readable (data, a closed peer or a pending error). timeoutMs
// 0xFFFFFFFF waits without limit [ms]. Returns 1 readable, 0 timed out, -1 on error.
int SocketWaitRead(SocketHandle socket, uint32_t timeoutMs);

// A listening Unix-domain stream socket at path (non-blocking, close-on-exec), mode 0600 so
// only its user may connect; a socket file left at path by an earlier run is replaced,
// anything else there is not. Accepted with SocketAccept (peer null). kInvalidSocket when the
// path is too long or the socket cannot be made.
SocketHandle SocketListenLocal(const char* path, int backlog);
// True when the peer of an accepted Unix-domain socket runs as this process's user.
bool SocketPeerIsSameUser(SocketHandle socket);

} // namespace platform
