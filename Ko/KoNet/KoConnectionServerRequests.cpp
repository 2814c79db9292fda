// The connection server thread's handling of each request: open a UDP socket, connect a
// TCP socket, send, ask for a send-ready report, close.
#include "KoConnectionServerThread.h"
#include "KoErrorStack.h"
#include "KoNetInternal.h"
#include "KoNetModule.h"

#include <memory>
#include <new>
#include <string>

namespace {

// Carries out the requests that other threads post, on the server's own thread. HandleRequest owns
// each request and passes it on by type. The two opening requests create a socket, have it watched
// under the connection id and enter it in m_connections; a failure on the way goes to FailRequest.
// The other requests look the id up with Find and do nothing when it is unknown, so an open has to
// be handled before the writes that use its id.
constexpr uint32_t kConnectingSelection =
    platform::kSocketEventConnect | platform::kSocketEventClose; // 0x30
// UDP sockets are watched for these from the start. A TCP socket begins with kConnectingSelection
// and changes over in OnConnect.
constexpr uint32_t kDataSelection =
    platform::kSocketEventRead | platform::kSocketEventWrite | platform::kSocketEventClose; // 0x23

// Level of the connection server's own error elements.
constexpr DWORD kServerErrorLevel = 7;

} // namespace

void CKoConnectionServerThread::HandleRequest(STKoConnectionMessage* posted) {
    if (posted == nullptr) return;
    // Frees the request on every path out, and with it the data block and the request's reference
    // on the sink. A handler that keeps the sink must take its own reference, and no pointer into
    // the data may outlive the call.
    std::unique_ptr<STKoConnectionMessage> request(posted);
    if (request->dwConnectionId == 0) return;
    switch (request->dwType) {
    case KO_CONFIG_CONNECTION_MESSAGE_CONNECT:
        RequestConnect(*request);
        break;
    case KO_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS:
        RequestListenPackets(*request);
        break;
    case KO_CONFIG_CONNECTION_MESSAGE_WRITE_TO:
        RequestWriteTo(*request);
        break;
    case KO_CONFIG_CONNECTION_MESSAGE_WRITE:
        RequestWrite(*request);
        break;
    case KO_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY:
        RequestCheckSendReady(*request);
        break;
    case KO_CONFIG_CONNECTION_MESSAGE_CLOSE:
        RequestClose(*request);
        break;
    default:
        break;
    }
}

// Draining ids count too: events are matched by id and m_connections is searched first, so a new
// connection under a draining id would receive the events of the old socket.
bool CKoConnectionServerThread::IsIdInUse(uint32_t id) const {
    return m_connections.Contains(id) || m_draining.Contains(id);
}

// Enters the socket in m_connections under the request's id. Null means out of memory, with
// nothing entered and the socket still open; the caller passes it to FailRequest.
STConnectionServerConnectionInfo*
CKoConnectionServerThread::AddConnection(STKoConnectionMessage& request, SOCKET socket,
                                         const char* typeName) {
    std::unique_ptr<STConnectionServerConnectionInfo> connection(
        new (std::nothrow) STConnectionServerConnectionInfo);
    if (connection) {
        // A map that cannot grow is treated like a failed new: the unique_ptr still owns the
        // connection, and the reset leads into the shared failure branch below.
        try {
            m_connections.InsertAt(request.dwConnectionId, connection.get());
        } catch (const std::bad_alloc&) {
            connection.reset();
        }
    }
    if (!connection) {
        LogLine((std::string(typeName) + " - new STConnectionServerConnectionInfo failed - ID=")
                    .c_str(),
                request.dwConnectionId);
        return nullptr;
    }
    connection->hSocket = socket;
    connection->dwConnectionId = request.dwConnectionId;
    connection->pSink = request.pSink;
    // The request gives up its own reference when it is deleted, right after this handler; the
    // connection needs one that lasts until it closes.
    connection->pSink->Reference();
    connection->bFlag = request.bFlag;
    connection->bDatagram = request.bDatagram;
    // Starts set, so the first CheckSendReady on an empty queue is answered although nothing has
    // been sent yet.
    connection->bSendReady = 1;
    // The map holds a plain pointer, so from here the connection lives until the closing code
    // deletes it.
    return connection.release();
}

// Starts a TCP connect without waiting for it. Success is not reported here: the connect event
// reaches OnConnect, which calls the sink.
void CKoConnectionServerThread::RequestConnect(STKoConnectionMessage& request) {
    if (request.pSink == nullptr) return;
    const uint32_t id = request.dwConnectionId;
    if (IsIdInUse(id)) {
        // A second open under a live id would orphan the first connection.
        LogLine("KO_CONFIG_CONNECTION_MESSAGE_CONNECT - ID already in use - ID=", id);
        FailRequest(request, INVALID_SOCKET);
        return;
    }
    CKoSocket socket;
    if (!socket.Create(CKoSocket::kStream)) {
        LogLine("KO_CONFIG_CONNECTION_MESSAGE_CONNECT - Create(...) failed - ID=", id);
        FailRequest(request, INVALID_SOCKET);
        return;
    }
    // Watching starts before the connect, so its outcome cannot slip by unnoticed. The event is
    // handled on this same thread, hence after this handler has entered the id in m_connections.
    if (AddMonitor(socket.GetHandle(), id, kConnectingSelection, false) == platform::kSocketError) {
        LogLine("KO_CONFIG_CONNECTION_MESSAGE_CONNECT - AddMonitor(...) failed - ID=", id);
        FailRequest(request, socket.GetHandle());
        return;
    }
    // A connect under way is the normal outcome; its end comes as a connect event.
    if (platform::SocketConnectStart(socket.GetHandle(), request.cAddress.GetSockAddr()) != 0 &&
        platform::SocketLastError() != platform::wsa::kEWOULDBLOCK) {
        LogLine("KO_CONFIG_CONNECTION_MESSAGE_CONNECT - connect(...) failed - ID=", id);
        FailRequest(request, socket.GetHandle());
        return;
    }
    if (AddConnection(request, socket.GetHandle(), "KO_CONFIG_CONNECTION_MESSAGE_CONNECT") ==
        nullptr)
        FailRequest(request, socket.GetHandle());
}

void CKoConnectionServerThread::RequestListenPackets(STKoConnectionMessage& request) {
    if (request.pSink == nullptr) return;
    const uint32_t id = request.dwConnectionId;
    if (IsIdInUse(id)) {
        LogLine("KO_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS - ID already in use - ID=", id);
        FailRequest(request, INVALID_SOCKET);
        return;
    }
    CKoSocket socket;
    // Opens and binds in one step. On failure the address goes onto the error stack, since the
    // OnClose callback carries nothing but the id.
    if (!socket.OpenDatagram(&request.cAddress)) {
        CKoString text = "FATAL: Failed to bind to ";
        text += request.cAddress.ToHostString(true);
        CKoErrorStack::Push(true, E_FAIL, text.GetString(), kServerErrorLevel, KoNetGetModule(),
                            nullptr, 0);
        FailRequest(request, INVALID_SOCKET);
        return;
    }
    // UDP has no connect phase, so reads and writes are watched at once.
    if (AddMonitor(socket.GetHandle(), id, kDataSelection, true) == platform::kSocketError) {
        LogLine("KO_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS - AddMonitor(...) failed - ID=", id);
        FailRequest(request, socket.GetHandle());
        return;
    }
    STConnectionServerConnectionInfo* connection =
        AddConnection(request, socket.GetHandle(), "KO_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS");
    if (connection == nullptr) {
        FailRequest(request, socket.GetHandle());
        return;
    }
    // Comes last, when the id is already in m_connections, so a WriteTo that the sink posts in
    // reply finds its connection.
    connection->pSink->OnListening(id);
}

void CKoConnectionServerThread::RequestWriteTo(STKoConnectionMessage& request) {
    STConnectionServerConnectionInfo* connection = Find(request.dwConnectionId);
    // A datagram for an unknown id or for a TCP connection is dropped without telling the owner.
    if (connection == nullptr || !connection->bDatagram) return;
    CKoSocket socket(connection->hSocket);
    if (socket.SendTo(reinterpret_cast<const char*>(request.pData), request.dwDataLength,
                      &request.cDestination, 0))
        return;
    // Fetched at once, before another call can replace the thread's last error.
    const int error = platform::SocketLastError();
    if (!IsDescriptorError(error)) {
        // This datagram is lost; the socket stays, as it does for a datagram lost on the way.
        if (error == platform::wsa::kEWOULDBLOCK) m_poll.WantWrite(connection->dwConnectionId);
        return;
    }
    LogLine("KO_CONFIG_CONNECTION_MESSAGE_WRITE_TO - SendTo(...) failed - ID=",
            connection->dwConnectionId);
    CloseConnection(connection, 0);
}

// TCP data goes through the connection's send buffer and UDP data straight to the socket. If an
// idle TCP socket takes 600 of 1000 bytes, bSendReady is set and a write event is requested;
// OnWrite then sends the other 400 and reports OnDataSendReady.
void CKoConnectionServerThread::RequestWrite(STKoConnectionMessage& request) {
    STConnectionServerConnectionInfo* connection = Find(request.dwConnectionId);
    if (connection == nullptr) return;
    const uint32_t id = connection->dwConnectionId;
    if (!connection->bDatagram) {
        uint32_t sent = 0;
        if (!connection->m_cSocketBuffer.AsyncSend(connection->hSocket, request.pData,
                                                   request.dwDataLength, &sent)) {
            LogLine("KO_CONFIG_CONNECTION_MESSAGE_WRITE - AsyncSend(...) failed - ID=", id,
                    connection->hSocket);
            CloseConnection(connection, 0);
            return;
        }
        // Arms the next CheckSendReady report, which is given once per stretch of sending.
        if (sent != 0) connection->bSendReady = 1;
        // The socket took only part: it reports when it can take the rest.
        if (!connection->m_cSocketBuffer.IsSendEmpty()) m_poll.WantWrite(id);
        return;
    }
    CKoSocket socket(connection->hSocket);
    uint32_t sent = 0;
    if (socket.Send(request.pData, request.dwDataLength, &sent, 0)) {
        // The write event requested here ends in OnDataSendReady, which tells the owner that it
        // can send again.
        if (sent == 0) m_poll.WantWrite(id); // would have blocked: the datagram is lost
        return;
    }
    // Other errors cost this one datagram and leave the socket open.
    if (!IsDescriptorError(platform::SocketLastError())) return;
    LogLine("KO_CONFIG_CONNECTION_MESSAGE_WRITE - UDP - AsyncSend(...) failed - ID=", id);
    CloseConnection(connection, 0);
}

void CKoConnectionServerThread::RequestCheckSendReady(STKoConnectionMessage& request) {
    STConnectionServerConnectionInfo* connection = Find(request.dwConnectionId);
    if (connection == nullptr) return;
    const uint32_t id = connection->dwConnectionId;
    // No UDP bytes wait in a queue here, so the answer is immediate and does not depend on
    // bSendReady.
    if (connection->bDatagram) {
        connection->pSink->OnDataSendReady(id);
        return;
    }
    // Pushes waiting bytes first, so a queue that empties now is reported in this call. If bytes
    // remain, the report comes from OnWrite later.
    if (!SendQueued(
            *connection,
            "KO_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY - AsyncSend(...) failed - ID=", true))
        return;
    // One report per stretch of sending; FD_WRITE reports whenever the queue is empty.
    if (connection->m_cSocketBuffer.IsSendEmpty() && connection->bSendReady) {
        // Two checks in a row with nothing sent between them give one report; SendQueued or
        // RequestWrite sets the flag again once bytes go out.
        connection->bSendReady = 0;
        connection->pSink->OnDataSendReady(id);
    }
}

void CKoConnectionServerThread::RequestClose(STKoConnectionMessage& request) {
    STConnectionServerConnectionInfo* connection = Find(request.dwConnectionId);
    // The id is already closed or draining, so a repeated Close has no effect.
    if (connection == nullptr) return;
    if (request.dwLinger != 0 && !connection->bDatagram) {
        uint32_t sent = 0;
        // A last push before the close, to leave less for the linger time. The result is not
        // looked at because the connection is closed next either way.
        connection->m_cSocketBuffer.AsyncSend(connection->hSocket, nullptr, 0, &sent);
    }
    LogLine("KO_CONFIG_CONNECTION_MESSAGE_CLOSE - ID=", connection->dwConnectionId);
    // UDP always closes with linger 0, as it has no queued bytes to wait for.
    CloseConnection(connection, connection->bDatagram ? 0 : request.dwLinger);
}
