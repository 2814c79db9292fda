// The connection server's thread: set-up, the loop that waits on the sockets and the
// request queue at once, the ends of connections, and the shutdown.
#include "KoConnectionServerThread.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoNetInternal.h"
#include "KoWork.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <memory>
#include <string>

namespace {

using TConnectionOwner = std::unique_ptr<STConnectionServerConnectionInfo>;

} // namespace

STConnectionServerConnectionInfo::~STConnectionServerConnectionInfo() {
    // pSink is null when a lingering close has already given the reference up, hence the check.
    // The record never closes hSocket, so whoever destroys it must have disposed of the socket
    // first.
    if (pSink != nullptr) pSink->Unreference();
}

void KoConnectionServerLogCaught(const char* file, int line) {
    if (!KoErrorSinkIsLogging()) return;
    std::string text =
        std::string("FATAL: FATAL EXCEPTION CAUGHT ON ") + file + " " + std::to_string(line);
    KoErrorSinkLog(text.c_str(), "", 0);
}

// Must run on the server thread, because constructing m_poll ties it to the queue of the
// constructing thread.
CKoConnectionServerThread::CKoConnectionServerThread(CKoConnectionServer* server)
    : m_pServer(server), m_connections(server->GetBucketCount(), 10),
      m_draining(server->GetBucketCount(), 10) {}

CKoConnectionServerThread::~CKoConnectionServerThread() {
    // Normally empty by now (Shutdown); after an exception nothing may stay open.
    for (TConnectionMap* map : {&m_connections, &m_draining}) {
        // The loop deletes the records but leaves their nodes in place, so the iteration stays
        // valid; RemoveAll then drops the nodes with their stale pointers. The sinks get no
        // OnClose on this path, only the release of their reference.
        for (auto& node : *map) {
            m_poll.Deselect(node.key);
            CKoConnectionSocketCloseThread::CloseSocket(node.value->hSocket, 0);
            delete node.value;
        }
        map->RemoveAll();
    }
    // Shutdown sets this pointer to null, so the thread is stopped here only when Shutdown did not
    // get that far.
    if (m_pCloseThread != nullptr) {
        m_pCloseThread->Stop(platform::kWaitForever);
        m_pCloseThread->Unreference();
    }
    KoFree(&m_pDatagramBuffer);
}

// ---- the run

void CKoConnectionServerThread::Run() {
    if (KoErrorSinkIsLogging()) KoErrorSinkLog("CONNECTION SERVER THREAD RUNNING", "", 0);
    if (!SetUp()) {
        // The start result is signalled on both paths. After a failed set-up no loop will read the
        // queue, so requests already posted are failed here.
        m_pServer->SignalStarted(false);
        FailLeftovers();
        return;
    }
    m_pServer->SignalStarted(true);
    Loop();
    Shutdown();
    FailLeftovers();
}

bool CKoConnectionServerThread::SetUp() {
    if (!m_poll.IsOpen()) return false;
    m_pDatagramBuffer = static_cast<uint8_t*>(KoAlloc(kDatagramBufferSize));
    // A false return may leave SetUp half done; the destructor frees whatever was made.
    if (m_pDatagramBuffer == nullptr) return false;
    m_events.reserve(64);
    m_pCloseThread = new (std::nothrow) CKoConnectionSocketCloseThread;
    // Without a close thread the sockets are closed right here (no lingering close then).
    if (m_pCloseThread != nullptr &&
        !m_pCloseThread->Start(platform::kWaitForever, m_pServer->GetPriority())) {
        m_pCloseThread->Unreference();
        m_pCloseThread = nullptr;
    }
    return true;
}

void CKoConnectionServerThread::Loop() {
    bool backlog = false;
    for (;;) {
        m_events.clear();
        // With a backlog the timeout is 0, so the wait only collects events that are ready;
        // otherwise it lasts at most until the first drain deadline.
        const bool queueNews = m_poll.Wait(backlog ? 0 : WaitTimeout(), &m_events);
        for (const platform::SocketEvent& event : m_events) {
            // Each event has its own try block, so an exception costs that one event and neither
            // the rest of the round nor the thread.
            try {
                HandleSocketEvent(event);
            } catch (...) {
                KoConnectionServerLogCaught(__FILE__, __LINE__);
            }
        }
        try {
            ExpireDrains();
        } catch (...) {
            KoConnectionServerLogCaught(__FILE__, __LINE__);
        }
        // The backlog has to count as well as queueNews: the messages left over from the last
        // round may bring no new wake-up.
        if ((queueNews || backlog) && HandleQueue(&backlog)) return;
    }
}

bool CKoConnectionServerThread::HandleQueue(bool* backlog) {
    platform::BeginQueueDrain();
    platform::Message message;
    // With 600 messages queued, three rounds handle 256, 256 and 88, with socket events in
    // between. With exactly 256, backlog is still set, and the next round finds the queue empty
    // and clears it.
    for (uint32_t handled = 0; handled < kRequestsPerRound; ++handled) {
        if (!platform::PeekNextMessage(&message)) {
            *backlog = false;
            return false;
        }
        // Messages behind the quit message stay in the queue for FailLeftovers.
        if (message.message == platform::kMessageQuit) return true;
        try {
            HandleMessage(message);
        } catch (...) {
            KoConnectionServerLogCaught(__FILE__, __LINE__);
        }
    }
    // More is queued: the sockets get their turn, then the queue again without waiting.
    *backlog = true;
    return false;
}

void CKoConnectionServerThread::HandleMessage(const platform::Message& message) {
    // The test against 0 keeps a message numbered 0 from matching a request message id of 0, which
    // would turn its lParam into a record pointer.
    if (message.message != 0 && message.message == CKoConnectionServer::GetRequestMessage()) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a request message carries its record
        HandleRequest(reinterpret_cast<STKoConnectionMessage*>(message.lParam));
        return;
    }
    if (KoDispatchWork(&message)) return;
    platform::DispatchToWindow(message);
}

void CKoConnectionServerThread::Shutdown() {
    // Each pass must remove the head entry, since the loop ends only when the map is empty. The
    // owner frees the record at the end of the pass, even when OnClose throws.
    while (STConnectionServerConnectionInfo* connection =
               m_connections.GetValueAt(m_connections.GetHeadPosition())) {
        TConnectionOwner owner(connection);
        m_connections.Remove(connection->dwConnectionId);
        LogLine("Socket closed because thread close - ID=", connection->dwConnectionId);
        RemoveMonitor(connection->hSocket, connection->dwConnectionId);
        DisposeSocket(connection->hSocket, 0);
        try {
            if (connection->pSink != nullptr)
                connection->pSink->OnClose(connection->dwConnectionId);
        } catch (...) {
            KoConnectionServerLogCaught(__FILE__, __LINE__);
        }
    }
    // Lingering closes still under way lose their unsent bytes (and end with a reset).
    while (STConnectionServerConnectionInfo* connection =
               m_draining.GetValueAt(m_draining.GetHeadPosition()))
        FinishDrain(connection, 0);
    // Stopped only after both loops, because they still hand sockets to this thread. The null
    // pointer afterwards keeps the destructor from releasing it a second time.
    if (m_pCloseThread != nullptr) {
        m_pCloseThread->Stop(platform::kWaitForever);
        m_pCloseThread->Unreference(); // closes at once what was queued too late
        m_pCloseThread = nullptr;
    }
}

void CKoConnectionServerThread::FailLeftovers() {
    // Requests that reached the queue behind the quit message (their posters read the
    // thread id just before Stop cleared it) are answered as failed posts.
    for (const platform::Message& left : platform::CloseQueue()) {
        if (left.message != 0 && left.message == CKoConnectionServer::GetRequestMessage()) {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): a request message carries its record
            CKoConnectionServer::FailMessage(reinterpret_cast<STKoConnectionMessage*>(left.lParam));
        } else {
            KoDiscardWork(&left);
        }
    }
}

// ---- selection

int CKoConnectionServerThread::AddMonitor(SOCKET socket, uint32_t id, uint32_t selection,
                                          bool datagram) {
    // Adding and changing are the same Select call, which takes the complete new selection for the
    // id.
    return m_poll.Select(socket, id, selection, datagram);
}

int CKoConnectionServerThread::ChangeMonitor(SOCKET socket, uint32_t id, uint32_t selection,
                                             bool datagram) {
    return m_poll.Select(socket, id, selection, datagram);
}

void CKoConnectionServerThread::RemoveMonitor(SOCKET socket, uint32_t id) {
    if (socket != INVALID_SOCKET) m_poll.Deselect(id);
}

// ---- ends of connections

STConnectionServerConnectionInfo* CKoConnectionServerThread::Find(uint32_t id) const {
    // Stays null when the id is unknown. Only m_connections is searched, so a connection held in
    // m_draining is not found.
    STConnectionServerConnectionInfo* connection = nullptr;
    m_connections.Lookup(id, connection);
    return connection;
}

void CKoConnectionServerThread::CloseConnection(STConnectionServerConnectionInfo* connection,
                                                uint32_t linger) {
    // Only bytes still in the record's own send buffer need a drain. With linger 5000 and an empty
    // buffer the socket goes straight to the close thread, which shuts down the sending side
    // before closing.
    if (linger != 0 && !connection->bDatagram && !connection->m_cSocketBuffer.IsSendEmpty()) {
        StartDrain(connection, linger);
        return;
    }
    TConnectionOwner owner(connection);
    const uint32_t id = connection->dwConnectionId;
    // Deselect before the socket is handed over: the close thread may close it at once, and the
    // system can then reuse its number.
    RemoveMonitor(connection->hSocket, id);
    DisposeSocket(connection->hSocket, linger);
    connection->hSocket = INVALID_SOCKET;
    // The entry leaves the map before OnClose, so if the sink throws, the owner frees the record
    // and no stale pointer stays behind.
    m_connections.Remove(id);
    if (connection->pSink != nullptr) connection->pSink->OnClose(id);
    connection->m_cSocketBuffer.Clear();
}

void CKoConnectionServerThread::FailRequest(STKoConnectionMessage& request, SOCKET socket) {
    if (socket != INVALID_SOCKET) {
        RemoveMonitor(socket, request.dwConnectionId);
        DisposeSocket(socket, 0);
    }
    // The sink's reference is not released here; the request's destructor does that.
    if (request.pSink != nullptr) request.pSink->OnClose(request.dwConnectionId);
}

void CKoConnectionServerThread::DisposeSocket(SOCKET socket, uint32_t linger) {
    // Without a close thread the linger value is dropped and the close is immediate.
    if (m_pCloseThread != nullptr)
        m_pCloseThread->QueueClose(socket, linger);
    else
        CKoConnectionSocketCloseThread::CloseSocket(socket, 0);
}

void CKoConnectionServerThread::LogLine(const char* text, uint32_t id, SOCKET socket) const {
    if (!KoErrorSinkIsLogging()) return;
    std::string line = text + std::to_string(id);
    // For id 7 and socket 12 the line ends in "7 SOCKET=12"; without a socket it ends after the
    // id.
    if (socket != INVALID_SOCKET) line += " SOCKET=" + std::to_string(socket);
    KoErrorSinkLog(line.c_str(), "", 0);
}
