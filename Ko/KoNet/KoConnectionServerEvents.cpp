// The connection server thread's handling of socket events: datagrams and stream bytes
// in, queued bytes out, connects completing, peers closing.
#include "KoAlloc.h"
#include "KoConnectionServerThread.h"

#include <cstring>

namespace {

// Turns what the poll reports about a socket into sink callbacks. HandleSocketEvent finds the
// connection by the event's key, which is the connection id, and passes it to the handler for a
// read, write, connect or close. Incoming bytes are copied into a block that the sink then owns;
// outgoing bytes leave through SendQueued, which the request handlers share. Failures that end a
// connection go through CloseConnection, after which the handler returns without touching the
// connection again.
constexpr uint32_t kDataSelection =
    platform::kSocketEventRead | platform::kSocketEventWrite | platform::kSocketEventClose; // 0x23

} // namespace

// Separates a handle that is itself unusable from trouble with one datagram. The UDP paths here
// and in the request handlers close the connection for the first and carry on after the second.
bool IsDescriptorError(int wsaError) {
    return wsaError == platform::wsa::kEBADF || wsaError == platform::wsa::kENOTSOCK;
}

void CKoConnectionServerThread::HandleSocketEvent(const platform::SocketEvent& event) {
    STConnectionServerConnectionInfo* connection = Find(event.key);
    if (connection == nullptr) {
        STConnectionServerConnectionInfo* draining = nullptr;
        // StartDrain moves a lingering connection from m_connections to m_draining under the same
        // id, so its write events must be looked up here or the rest of its queue would never go
        // out.
        if (m_draining.Lookup(event.key, draining)) HandleDrainEvent(*draining, event);
        return; // otherwise closed since the kernel reported it
    }
    // The handlers below call pSink without testing it.
    if (connection->pSink == nullptr) return;
    switch (event.event) {
    case platform::kSocketEventRead:
        OnRead(*connection);
        break;
    case platform::kSocketEventWrite:
        OnWrite(*connection);
        break;
    case platform::kSocketEventConnect:
        OnConnect(*connection, event.error);
        break;
    case platform::kSocketEventClose:
        LogLine("FD_CLOSE - ID=", connection->dwConnectionId);
        CloseConnection(connection, 0);
        break;
    default:
        break;
    }
}

void CKoConnectionServerThread::OnRead(STConnectionServerConnectionInfo& connection) {
    if (connection.bDatagram)
        OnReadDatagram(connection);
    else
        OnReadStream(connection);
}

void CKoConnectionServerThread::OnReadDatagram(STConnectionServerConnectionInfo& connection) {
    CKoSocket socket(connection.hSocket);
    CKoIPAddress from;
    uint32_t received = 0;
    if (!socket.RecvFrom(reinterpret_cast<char*>(m_pDatagramBuffer),
                         static_cast<int>(kDatagramBufferSize), &received, &from, 0)) {
        if (!IsDescriptorError(platform::SocketLastError())) return; // this datagram only
        LogLine("FD_READ - cSocket.RecvFrom(...) failed for ID=", connection.dwConnectionId);
        CloseConnection(&connection, 0);
        return;
    }
    if (received == 0) return; // an empty datagram, or a reset reported by the stack
    // Two zero bytes follow the data, so a text datagram arrives NUL-terminated.
    auto* block = static_cast<uint8_t*>(KoAlloc(size_t{received} + 2));
    // The datagram has already left the socket, so without memory it is lost; the connection stays
    // open.
    if (block == nullptr) return;
    std::memcpy(block, m_pDatagramBuffer, received);
    // The length leaves out the two extra bytes: 100 received bytes arrive as a 102-byte block
    // with length 100.
    connection.pSink->OnPacketArrivedFrom(connection.dwConnectionId, from, block, received);
}

void CKoConnectionServerThread::OnReadStream(STConnectionServerConnectionInfo& connection) {
    CKoSocketBuffer& buffer = connection.m_cSocketBuffer;
    // Reset first, so that a kEWOULDBLOCK left by an earlier call cannot make a failed read look
    // harmless.
    platform::SetSocketLastError(0);
    if (!buffer.AsyncRecv(connection.hSocket)) {
        // A read that would block leaves the connection as it is.
        if (platform::SocketLastError() == platform::wsa::kEWOULDBLOCK) return;
        LogLine("FD_READ - m_cSocketBuffer.AsyncRecv(...) failed for ID=",
                connection.dwConnectionId);
        CloseConnection(&connection, 0);
        return;
    }
    // Covers the whole buffer, including bytes kept from an earlier event that found no memory for
    // its block.
    const uint32_t length = buffer.GetRecvLength();
    if (length == 0) return;
    auto* block = static_cast<uint8_t*>(KoAlloc(length));
    if (block == nullptr) return; // stays buffered for the next event
    std::memcpy(block, buffer.GetRecvData(), length);
    buffer.ConsumeRecv(length);
    connection.pSink->OnDataArrived(connection.dwConnectionId, block, length);
}

// Sends from the queue without adding to it (null data, length 0). False means the connection has
// been closed here and the caller must not use it again. Bytes still queued ask for another write
// event, which brings control back through OnWrite.
bool CKoConnectionServerThread::SendQueued(STConnectionServerConnectionInfo& connection,
                                           const char* failureLine, bool withSocket) {
    uint32_t sent = 0;
    if (!connection.m_cSocketBuffer.AsyncSend(connection.hSocket, nullptr, 0, &sent)) {
        LogLine(failureLine, connection.dwConnectionId,
                withSocket ? connection.hSocket : INVALID_SOCKET);
        CloseConnection(&connection, 0);
        return false;
    }
    if (sent != 0) connection.bSendReady = 1;
    if (!connection.m_cSocketBuffer.IsSendEmpty()) m_poll.WantWrite(connection.dwConnectionId);
    return true;
}

void CKoConnectionServerThread::OnWrite(STConnectionServerConnectionInfo& connection) {
    // UDP sends bypass this buffer, so a write event on a UDP socket is reported from here.
    // bSendReady is neither read nor cleared in this method.
    if (connection.m_cSocketBuffer.IsSendEmpty()) {
        connection.pSink->OnDataSendReady(connection.dwConnectionId);
        return;
    }
    if (!SendQueued(connection, "FD_WRITE - m_cSocketBuffer.AsyncSend(...) failed for ID=", false))
        return;
    if (connection.m_cSocketBuffer.IsSendEmpty())
        connection.pSink->OnDataSendReady(connection.dwConnectionId);
}

void CKoConnectionServerThread::OnConnect(STConnectionServerConnectionInfo& connection, int error) {
    const uint32_t id = connection.dwConnectionId;
    if (error != 0) {
        LogLine("FD_CONNECT - ID=", id);
        CloseConnection(&connection, 0);
        return;
    }
    // Called before the switch to read events, so the owner hears of the connection ahead of its
    // first data.
    connection.pSink->OnConnection(id);
    // Until now the socket was watched for connect and close only; without this change no arriving
    // data would be reported.
    if (ChangeMonitor(connection.hSocket, id, kDataSelection, false) == platform::kSocketError) {
        LogLine("FD_CONNECT - ChangeMonitor ID=", id);
        CloseConnection(&connection, 0);
    }
}
