// Private to the connection server: the request record, the connection record and the
// server thread's own state with the handlers of requests and socket events.
#pragma once
#include "KoConnectionServer.h"
#include "KoConnectionSink.h"
#include "KoConnectionSocketCloseThread.h"
#include "KoIpAddress.h"
#include "KoListMap.h"
#include "KoSocketBuffer.h"
#include "PlatformSocketPoll.h"

#include <cstdint>
#include <vector>

enum : uint32_t {
    KO_CONFIG_CONNECTION_MESSAGE_CONNECT = 2,
    KO_CONFIG_CONNECTION_MESSAGE_CLOSE = 4,
    KO_CONFIG_CONNECTION_MESSAGE_WRITE_TO = 5,
    KO_CONFIG_CONNECTION_MESSAGE_WRITE = 6,
    KO_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY = 8,
    KO_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS = 10,
};

// One request: made by the posting operation, owned by the server once posted.
struct STKoConnectionMessage {
    STKoConnectionMessage() = default;
    STKoConnectionMessage(const STKoConnectionMessage&) = delete;
    STKoConnectionMessage& operator=(const STKoConnectionMessage&) = delete;
    // Releases the sink and frees the data.
    ~STKoConnectionMessage();

    uint32_t dwType = 0;
    uint32_t dwConnectionId = 0;
    CKoIPAddress cAddress;              // remote end of CONNECT, local end of LISTEN_PACKETS
    CKoIPAddress cDestination;          // WRITE_TO
    IKoConnectionSink* pSink = nullptr; // one reference (CONNECT, LISTEN_PACKETS)
    uint8_t* pData = nullptr;           // KoAlloc block (WRITE, WRITE_TO)
    uint32_t dwDataLength = 0;
    uint32_t dwLinger = 0; // CLOSE [ms]
    SOCKET hSocket = INVALID_SOCKET;
    uint8_t bFlag = 0;
    uint8_t bDatagram = 0; // 1 for LISTEN_PACKETS
};

// One live connection; made and destroyed by the server thread only.
struct STConnectionServerConnectionInfo {
    STConnectionServerConnectionInfo() = default;
    STConnectionServerConnectionInfo(const STConnectionServerConnectionInfo&) = delete;
    STConnectionServerConnectionInfo& operator=(const STConnectionServerConnectionInfo&) = delete;
    // Releases the sink; the socket is the close thread's business.
    ~STConnectionServerConnectionInfo();

    SOCKET hSocket = INVALID_SOCKET;
    uint32_t dwConnectionId = 0;
    // TCP: received bytes waiting for delivery and bytes the socket has not taken yet.
    CKoSocketBuffer m_cSocketBuffer{CKoSocketBuffer::kReceiveLimit, CKoSocketBuffer::kSendLimit};
    IKoConnectionSink* pSink = nullptr; // one reference; null once a lingering close began
    uint8_t bFlag = 0;
    uint8_t bDatagram = 0;
    uint8_t bSendReady = 1; // a send moved bytes since the last CHECK_SEND_READY report
    // A lingering close under way: the owner has had OnClose and the queued bytes still go
    // out; given up when none has gone out for dwLinger [ms].
    uint32_t dwLinger = 0;
    uint64_t qwDrainDeadline = 0; // [ms] of KoGetTickCount64
};

using TConnectionMap = CKoListMap<uint32_t, STConnectionServerConnectionInfo*>;

// The server thread's state: the socket wait, the connections by id (in opening order),
// the lingering closes, the one datagram buffer and the close thread. Touched by the
// server thread alone, so nothing here takes a lock.
class CKoConnectionServerThread {
public:
    static constexpr uint32_t kDatagramBufferSize = 65536;
    // Requests handled before the sockets get their turn again.
    static constexpr uint32_t kRequestsPerRound = 256;

    explicit CKoConnectionServerThread(CKoConnectionServer* server);
    ~CKoConnectionServerThread();
    CKoConnectionServerThread(const CKoConnectionServerThread&) = delete;
    CKoConnectionServerThread& operator=(const CKoConnectionServerThread&) = delete;

    // The thread's whole run: set-up, loop until the quit message, shutdown.
    void Run();

private:
    bool SetUp();
    void Loop();
    // Handles the queued messages (at most kRequestsPerRound); true at the quit message.
    bool HandleQueue(bool* backlog);
    void HandleMessage(const platform::Message& message);
    void Shutdown();
    void FailLeftovers();

    // ---- selection (the socket's events come under its connection id)
    int AddMonitor(SOCKET socket, uint32_t id, uint32_t selection, bool datagram);
    int ChangeMonitor(SOCKET socket, uint32_t id, uint32_t selection, bool datagram);
    void RemoveMonitor(SOCKET socket, uint32_t id);

    // ---- requests (KoConnectionServerRequests.cpp)
    void HandleRequest(STKoConnectionMessage* request);
    void RequestConnect(STKoConnectionMessage& request);
    void RequestListenPackets(STKoConnectionMessage& request);
    void RequestWriteTo(STKoConnectionMessage& request);
    void RequestWrite(STKoConnectionMessage& request);
    void RequestCheckSendReady(STKoConnectionMessage& request);
    void RequestClose(STKoConnectionMessage& request);
    // A new record for the request's socket, entered in the connection map; null (and
    // the line logged) when memory ran out.
    STConnectionServerConnectionInfo* AddConnection(STKoConnectionMessage& request, SOCKET socket,
                                                    const char* typeName);
    bool IsIdInUse(uint32_t id) const;

    // ---- socket events (KoConnectionServerEvents.cpp)
    void HandleSocketEvent(const platform::SocketEvent& event);
    void OnRead(STConnectionServerConnectionInfo& connection);
    void OnReadDatagram(STConnectionServerConnectionInfo& connection);
    void OnReadStream(STConnectionServerConnectionInfo& connection);
    void OnWrite(STConnectionServerConnectionInfo& connection);
    void OnConnect(STConnectionServerConnectionInfo& connection, int error);
    // Sends what the TCP queue holds; false after a failure (the connection is closed then,
    // with the line logged).
    bool SendQueued(STConnectionServerConnectionInfo& connection, const char* failureLine,
                    bool withSocket);

    // ---- ends of connections
    // Ends a connection: its socket goes to the close thread, OnClose goes to its sink, the
    // record goes. A TCP close with a linger value and unsent bytes drains first.
    void CloseConnection(STConnectionServerConnectionInfo* connection, uint32_t linger);
    // Ends a request that got no record: its socket (if any) to the close thread, OnClose.
    void FailRequest(STKoConnectionMessage& request, SOCKET socket);
    // Hands a socket to the close thread, or closes it here (without linger) when that
    // thread could not be started.
    void DisposeSocket(SOCKET socket, uint32_t linger);

    // ---- lingering closes (KoConnectionServerDrain.cpp)
    void StartDrain(STConnectionServerConnectionInfo* connection, uint32_t linger);
    void HandleDrainEvent(STConnectionServerConnectionInfo& connection,
                          const platform::SocketEvent& event);
    void FinishDrain(STConnectionServerConnectionInfo* connection, uint32_t linger);
    void ExpireDrains();
    // How long the socket wait may last: until the first drain deadline [ms].
    uint32_t WaitTimeout() const;

    STConnectionServerConnectionInfo* Find(uint32_t id) const;
    void LogLine(const char* text, uint32_t id, SOCKET socket = INVALID_SOCKET) const;

    CKoConnectionServer* m_pServer = nullptr;
    platform::SocketPoll m_poll; // made on the server thread: it takes that thread's queue wake
    TConnectionMap m_connections;
    TConnectionMap m_draining;
    uint8_t* m_pDatagramBuffer = nullptr;
    CKoConnectionSocketCloseThread* m_pCloseThread = nullptr;
    std::vector<platform::SocketEvent> m_events;
};

// Only these socket errors end a connection on a failed datagram send or receive: every
// other one concerns a single datagram (would block, no buffer space, unreachable, refused,
// a firewall's EPERM, truncated), which is dropped while the socket stays.
bool IsDescriptorError(int wsaError);

// Logs "FATAL: FATAL EXCEPTION CAUGHT ON <file> <line>" (with a sink loaded).
void KoConnectionServerLogCaught(const char* file, int line);
