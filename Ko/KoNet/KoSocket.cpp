// CKoSocket: each socket call, its special results and the error element of a failure.
#include "KoSocket.h"
#include "KoErrorSink.h"
#include "KoLock.h"
#include "KoNetInternal.h"
#include "KoNetModule.h"

namespace {

using platform::kSocketError;

// Every accept of the process runs under this one lock.
CKoLock& AcceptLock() {
    static CKoLock* lock = new CKoLock;
    return *lock;
}

void LogAcceptException() {
    if (KoErrorSinkIsLogging()) KoErrorSinkLog("WARNING: EXCEPTION FROM ACCEPT!", "", 0);
}

} // namespace

void CKoSocket::ReportError(uint32_t messageId, const char* first, const char* second) const {
    KoNetReportSocketError(messageId, platform::SocketLastError(), first, second);
}

void CKoSocket::ReportErrorWithLocal(uint32_t messageId) const {
    const int error = platform::SocketLastError();
    CKoIPAddress local;
    CKoSocket(m_hSocket).GetLocalAddress(&local);
    platform::SetSocketLastError(error);
    KoNetReportSocketError(messageId, error, local.ToString(true).GetString(), nullptr);
}

bool CKoSocket::Create(uint32_t kind) {
    try {
        if (m_hSocket != INVALID_SOCKET) Close();
        const bool datagram = kind != kStream;
        SOCKET handle = platform::SocketCreate(datagram);
        if (handle == INVALID_SOCKET) {
            ReportError(datagram ? KONET_MSG_CREATE_UDP : KONET_MSG_CREATE_TCP);
            return false;
        }
        // kDatagramNoReset: an unconnected datagram socket here never hears of port
        // unreachable reports, so there is nothing to switch off.
        m_hSocket = handle;
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::Bind(const CKoIPAddress* local) {
    try {
        if (platform::SocketBind(m_hSocket, local != nullptr ? local->GetSockAddr() : nullptr) == 0)
            return true;
        ReportError(KONET_MSG_BIND, local != nullptr ? local->ToString(true).GetString() : "");
        return false;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::Connect(const CKoIPAddress* remote) {
    try {
        if (platform::SocketConnect(m_hSocket,
                                    remote != nullptr ? remote->GetSockAddr() : nullptr) == 0)
            return true;
        const int error = platform::SocketLastError();
        CKoString host = remote != nullptr ? remote->ToHostString(true) : CKoString();
        CKoString address = remote != nullptr ? remote->ToString(true) : CKoString();
        KoNetReportSocketError(KONET_MSG_CONNECT, error, host.GetString(), address.GetString());
        return false;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::Listen(int backlog) {
    try {
        if (platform::SocketListen(m_hSocket, backlog) == 0) return true;
        ReportErrorWithLocal(KONET_MSG_LISTEN);
        return false;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::Accept(CKoSocket* accepted, CKoIPAddress* peer) {
    SOCKET handle = INVALID_SOCKET;
    try {
        CKoSafeLock guard(&AcceptLock());
        handle = platform::SocketAccept(m_hSocket, peer != nullptr ? peer->GetSockAddr() : nullptr);
    } catch (...) {
        LogAcceptException();
        return false;
    }
    try {
        if (handle == INVALID_SOCKET) {
            ReportErrorWithLocal(KONET_MSG_ACCEPT);
            return false;
        }
        if (accepted != nullptr) {
            accepted->m_hSocket = handle;
        } else {
            platform::SocketClose(handle); // nobody to own it
        }
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::Shutdown(int how) {
    try {
        if (platform::SocketShutdown(m_hSocket, how) == 0) return true;
        ReportErrorWithLocal(KONET_MSG_SHUTDOWN);
        return false;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::Close() {
    try {
        if (m_hSocket == INVALID_SOCKET) return true;
        if (platform::SocketClose(m_hSocket) != 0) {
            ReportError(KONET_MSG_CLOSE);
            return false;
        }
        m_hSocket = INVALID_SOCKET;
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::SetOption(int level, int name, const void* value, int length) {
    try {
        if (platform::SocketSetOption(m_hSocket, level, name, value, length) == 0) return true;
        ReportError(KONET_MSG_SET_OPTION);
        return false;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::SetLinger(bool on, uint16_t seconds) {
    // On: zero seconds whatever was asked, so the close that follows completes at once,
    // also on a non-blocking socket.
    platform::WsaLinger linger{static_cast<uint16_t>(on ? 1 : 0),
                               static_cast<uint16_t>(on ? 0 : seconds)};
    return SetOption(platform::sockopt::kSolSocket, platform::sockopt::kSoLinger, &linger,
                     sizeof linger);
}

bool CKoSocket::Recv(void* buffer, uint32_t size, uint32_t* received, int flags) {
    try {
        if (received != nullptr) *received = 0;
        if (buffer == nullptr) return false;
        int n = platform::SocketRecv(m_hSocket, buffer, size, flags);
        if (n == kSocketError) {
            ReportErrorWithLocal(KONET_MSG_READ);
            return false;
        }
        if (received != nullptr) *received = static_cast<uint32_t>(n);
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::RecvFrom(char* buffer, int size, uint32_t* received, CKoIPAddress* from,
                         int flags) {
    try {
        if (received != nullptr) *received = 0;
        if (buffer == nullptr || size < 0) return false;
        int n = platform::SocketRecvFrom(m_hSocket, buffer, static_cast<size_t>(size),
                                         from != nullptr ? from->GetSockAddr() : nullptr, flags);
        if (n == kSocketError) {
            if (platform::SocketLastError() == platform::wsa::kECONNRESET) return true;
            ReportErrorWithLocal(KONET_MSG_READ);
            return false;
        }
        if (received != nullptr) *received = static_cast<uint32_t>(n);
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::Send(const void* buffer, uint32_t size, uint32_t* sent, int flags) {
    try {
        if (sent != nullptr) *sent = 0;
        int n = platform::SocketSend(m_hSocket, buffer, size, flags);
        if (n == kSocketError) {
            if (platform::SocketLastError() == platform::wsa::kEWOULDBLOCK) return true;
            ReportError(KONET_MSG_SEND);
            return false;
        }
        if (sent != nullptr) *sent = static_cast<uint32_t>(n);
        return true;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::SendTo(const char* buffer, uint32_t size, const CKoIPAddress* to, int flags) {
    try {
        int n = platform::SocketSendTo(m_hSocket, buffer, size,
                                       to != nullptr ? to->GetSockAddr() : nullptr, flags);
        if (n == kSocketError && platform::SocketLastError() == platform::wsa::kECONNRESET)
            return true;
        if (n != kSocketError && static_cast<uint32_t>(n) == size) return true;
        if (n != kSocketError) platform::SetSocketLastError(platform::wsa::kEMSGSIZE);
        ReportError(KONET_MSG_SEND_TO, to != nullptr ? to->ToString(true).GetString() : "");
        return false;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::GetLocalAddress(CKoIPAddress* out) {
    try {
        if (out != nullptr && platform::SocketGetName(m_hSocket, out->GetSockAddr()) == 0)
            return true;
        if (out == nullptr) platform::SetSocketLastError(platform::wsa::kEFAULT);
        ReportError(KONET_MSG_LOCAL_ADDRESS);
        return false;
    }
    KONET_CATCH_ALL(false)
}

bool CKoSocket::OpenDatagram(const CKoIPAddress* local) {
    if (Create(kDatagram) && Bind(local)) return true;
    Close();
    return false;
}

bool CKoSocket::OpenListener(const CKoIPAddress* local) {
    return Create(kStream) && Bind(local) && Listen(SOMAXCONN_KO);
}

int KoSocketWaitRead(const CKoSocket* socket, uint32_t timeoutMs) {
    if (socket == nullptr) return -1;
    return platform::SocketWaitRead(socket->GetHandle(), timeoutMs);
}
