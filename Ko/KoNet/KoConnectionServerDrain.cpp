// Lingering closes: a TCP connection closed with a linger value while bytes of its send
// queue are still waiting keeps sending them after its owner has had OnClose, then ends
// with an orderly end of the stream.
#include "KoAlloc.h"
#include "KoConnectionServerThread.h"

#include <memory>
#include <new>

void CKoConnectionServerThread::StartDrain(STConnectionServerConnectionInfo* connection,
                                           uint32_t linger) {
    const uint32_t id = connection->dwConnectionId;
    try {
        m_draining.InsertAt(id, connection);
    } catch (const std::bad_alloc&) {
        // No room to keep it: end it at once, unsent bytes and all.
        connection->m_cSocketBuffer.Clear();
        CloseConnection(connection, 0);
        return;
    }
    m_connections.Remove(id);
    connection->dwLinger = linger;
    connection->qwDrainDeadline = KoGetTickCount64() + linger;
    m_poll.WantWrite(id);
    IKoConnectionSink* sink = connection->pSink;
    connection->pSink = nullptr;
    // The owner is done with the id: nothing of it reaches the sink after this.
    sink->OnClose(id);
    sink->Unreference();
}

void CKoConnectionServerThread::HandleDrainEvent(STConnectionServerConnectionInfo& connection,
                                                 const platform::SocketEvent& event) {
    CKoSocketBuffer& buffer = connection.m_cSocketBuffer;
    switch (event.event) {
    case platform::kSocketEventWrite: {
        uint32_t sent = 0;
        if (!buffer.AsyncSend(connection.hSocket, nullptr, 0, &sent)) {
            FinishDrain(&connection, 0);
            return;
        }
        if (sent != 0) connection.qwDrainDeadline = KoGetTickCount64() + connection.dwLinger;
        if (buffer.IsSendEmpty())
            FinishDrain(&connection, connection.dwLinger);
        else
            m_poll.WantWrite(connection.dwConnectionId);
        return;
    }
    case platform::kSocketEventRead:
        // Input nobody will read: thrown away, since unread input turns the close into a
        // reset.
        platform::SetSocketLastError(0);
        if (!buffer.AsyncRecv(connection.hSocket) &&
            platform::SocketLastError() != platform::wsa::kEWOULDBLOCK) {
            FinishDrain(&connection, 0);
            return;
        }
        buffer.ConsumeRecv(buffer.GetRecvLength());
        return;
    default:
        // The peer has gone: what is left cannot reach it.
        FinishDrain(&connection, 0);
        return;
    }
}

void CKoConnectionServerThread::FinishDrain(STConnectionServerConnectionInfo* connection,
                                            uint32_t linger) {
    std::unique_ptr<STConnectionServerConnectionInfo> owner(connection);
    const uint32_t id = connection->dwConnectionId;
    RemoveMonitor(connection->hSocket, id);
    // Given up: a reset tells the peer that the stream was cut, where an orderly end would
    // pass the bytes it got for all of them.
    if (linger == 0) CKoSocket(connection->hSocket).SetLinger(true, 0);
    DisposeSocket(connection->hSocket, linger);
    m_draining.Remove(id);
}

void CKoConnectionServerThread::ExpireDrains() {
    if (m_draining.IsEmpty()) return;
    const uint64_t now = KoGetTickCount64();
    auto* position = m_draining.GetHeadPosition();
    while (position != nullptr) {
        STConnectionServerConnectionInfo* connection = m_draining.GetNext(position);
        // Nothing went out for the linger time: the peer does not read; give up with a reset.
        if (now >= connection->qwDrainDeadline) FinishDrain(connection, 0);
    }
}

uint32_t CKoConnectionServerThread::WaitTimeout() const {
    if (m_draining.IsEmpty()) return platform::kWaitForever;
    const uint64_t now = KoGetTickCount64();
    uint64_t first = UINT64_MAX;
    for (const auto& node : m_draining)
        first = node.value->qwDrainDeadline < first ? node.value->qwDrainDeadline : first;
    if (first <= now) return 0;
    const uint64_t wait = first - now;
    return wait >= platform::kWaitForever ? platform::kWaitForever - 1
                                          : static_cast<uint32_t>(wait);
}
