// CKoSocket, the thin wrapper through which every socket call of the program goes: each
// failed call becomes one element on the calling thread's error stack.
#pragma once
#include "KoIpAddress.h"
#include "PlatformSocket.h"

#include <cstdint>

using SOCKET = platform::SocketHandle;
constexpr SOCKET INVALID_SOCKET = platform::kInvalidSocket;
constexpr int SOMAXCONN_KO = 0x7FFFFFFF;

// A socket handle and nothing else: copies copy the handle, and nothing closes it but an
// explicit Close. Sockets are non-blocking. One thread uses a socket at a time.
//
// Every bool is true on success. A failure pushes one element (code 0x83000000 | the
// Windows socket error, level 6, a KoNet message text) onto the calling thread's error
// stack, replacing what it held, and leaves the object as it was.
class CKoSocket {
public:
    static constexpr uint32_t kStream = 0;          // TCP
    static constexpr uint32_t kDatagram = 1;        // UDP
    static constexpr uint32_t kDatagramNoReset = 2; // UDP without connection-reset reports

    explicit CKoSocket(SOCKET handle = INVALID_SOCKET) : m_hSocket(handle) {}

    SOCKET GetHandle() const { return m_hSocket; }
    bool IsValid() const { return m_hSocket != INVALID_SOCKET; }

    // Closes the current socket first.
    bool Create(uint32_t kind);
    bool Bind(const CKoIPAddress* local);
    // Returns once connected or failed, like a blocking connect; the socket stays
    // non-blocking.
    bool Connect(const CKoIPAddress* remote);
    bool Listen(int backlog);
    // accepted receives the new socket, peer its address (the host text is not touched).
    // Every accept of the process runs under one lock.
    bool Accept(CKoSocket* accepted, CKoIPAddress* peer);
    bool Shutdown(int how);
    // Nothing to do (true) without a socket; the handle becomes invalid only on success.
    bool Close();
    // level and name in the Windows numbering (platform::sockopt).
    bool SetOption(int level, int name, const void* value, int length);
    // on: linger on with 0 seconds, so the close that follows ends the connection at once.
    // off: linger off (seconds has no effect then).
    bool SetLinger(bool on, uint16_t seconds);
    // received = bytes read; 0 with true when the peer closed. A null buffer gives false
    // without an error element. Nothing to read fails with 0x83000000 | 10035.
    bool Recv(void* buffer, uint32_t size, uint32_t* received, int flags);
    // One datagram; a connection reset (port unreachable) is success with 0 bytes.
    bool RecvFrom(char* buffer, int size, uint32_t* received, CKoIPAddress* from, int flags);
    // A send that would block is success with 0 bytes sent.
    bool Send(const void* buffer, uint32_t size, uint32_t* sent, int flags);
    // A connection reset is success; a partial send fails with 10040 (WSAEMSGSIZE).
    bool SendTo(const char* buffer, uint32_t size, const CKoIPAddress* to, int flags);
    // The socket's own address into out (its host text is not touched).
    bool GetLocalAddress(CKoIPAddress* out);
    // Create (UDP) and Bind; on any failure the socket is closed again.
    bool OpenDatagram(const CKoIPAddress* local);
    // Create (TCP), Bind and Listen with the largest backlog; on failure the socket that
    // was created stays open for the caller to close.
    bool OpenListener(const CKoIPAddress* local);

private:
    // Pushes the element of a failed call with the thread's last socket error.
    void ReportError(uint32_t messageId, const char* first = nullptr,
                     const char* second = nullptr) const;
    // The same for messages that show the socket's own address.
    void ReportErrorWithLocal(uint32_t messageId) const;

    SOCKET m_hSocket = INVALID_SOCKET;
};

// Waits until the socket is readable: 1 readable, 0 timed out, -1 on error.
// timeoutMs 0xFFFFFFFF waits without limit [ms].
int KoSocketWaitRead(const CKoSocket* socket, uint32_t timeoutMs);
