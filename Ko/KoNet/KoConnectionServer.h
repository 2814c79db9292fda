// CKoConnectionServer: the one socket server of the process. Its thread owns every TCP and
// UDP socket the components use; components post one-way requests under connection ids
// and hear back through their IKoConnectionSink.
#pragma once
#include "KoIpAddress.h"
#include "KoLock.h"
#include "KoReference.h"
#include "KoTypes.h"
#include "PlatformEvent.h"
#include "PlatformThread.h"

#include <atomic>
#include <cstdint>

class IKoConnectionSink;
struct STKoConnectionMessage;
class CKoConnectionServerThread;

// How a component uses the server (every call from any thread, none blocks):
// - take a fresh id with NewConnectionID for each socket it opens;
// - ListenPackets(id, local, sink): a UDP socket bound to local; OnListening(id), then
//   OnPacketArrivedFrom for each datagram and OnDataSendReady when it can send;
//   WriteTo(id, to, data, length) sends one datagram;
// - Connect(id, remote, sink): a TCP connection; OnConnection(id) once made, then
//   OnDataArrived and OnDataSendReady; bytes go out with Write (usually through a
//   CKoSocketBuffer's external send, which also posts CheckSendReady);
// - Close(id, linger) ends either kind; a non-zero linger lets queued TCP bytes reach the
//   peer before the end of the stream.
// OnClose(id) is the last callback of every id, also when the socket could not be opened;
// every failure of a connection shows up as OnClose. Each sink is called on the server's
// thread, so components pass their own IKoConnectionSink proxy: the call then runs on the
// component's thread. A block given to Write or WriteTo (KoAlloc) belongs to the server from
// the call on; a block passed to OnDataArrived or OnPacketArrivedFrom belongs to the sink.
class CKoConnectionServer : public CKoReference {
public:
    static constexpr uint32_t kDefaultBucketCount = 5003;

    explicit CKoConnectionServer(uint32_t bucketCount = kDefaultBucketCount);
    // Stops the server. Public: the application module may hold its server as a member.
    ~CKoConnectionServer() override;

    // Starts the server thread and returns once it runs (true), also when the thread could
    // not set up its socket wait and ended at once (requests are then answered with OnClose
    // on the posting thread). False when no thread could be made. A running server is left
    // as it is; a stopped one may be started again.
    bool Start(int priority);
    // Ends the server thread: queued requests run first, then every open connection gets
    // OnClose in the order it was opened. Returns once the thread has ended; later requests
    // are answered on the posting thread. Not from a sink callback on the server's thread.
    void Stop();

    // 1 first; 0 is never an id. Ids are not reused.
    uint32_t NewConnectionID();

    // The posting operations return at once; the outcome arrives through the sink.
    // A null sink: nothing happens.
    void Connect(uint32_t id, const CKoIPAddress& remote, IKoConnectionSink* sink);
    void ListenPackets(uint32_t id, const CKoIPAddress& local, IKoConnectionSink* sink);
    // Null data or length 0: nothing happens and the data stays the caller's.
    void WriteTo(uint32_t id, const CKoIPAddress& to, uint8_t* data, uint32_t length);
    void Write(uint32_t id, uint8_t* data, uint32_t length);
    // OnDataSendReady once the TCP connection's queue is empty, if it sent since the last
    // report (a UDP connection reports at once).
    void CheckSendReady(uint32_t id);
    // linger [ms]: 0 closes at once; otherwise queued TCP bytes go out first (given up when
    // none has gone out for that long). Callers pass 0, 2000 or 5000.
    void Close(uint32_t id, uint32_t linger);

    // 0 while the server does not run.
    uint32_t GetThreadId() const { return m_dwThreadId.load(std::memory_order_acquire); }
    uint32_t GetBucketCount() const { return m_dwBucketCount; }
    int GetPriority() const { return m_nPriority; }

    // The process-wide number of the request message (0 before the first Start).
    static uint32_t GetRequestMessage();

private:
    friend class CKoConnectionServerThread;

    void Post(STKoConnectionMessage* request);
    // Answers a request that cannot reach the server thread, on the calling thread: OnClose
    // for a request with a sink; the request and its data are freed.
    static void FailMessage(STKoConnectionMessage* request);
    void ThreadBody();
    // Server thread: the start is complete (ok false: the thread ends at once).
    void SignalStarted(bool ok);

    std::atomic<uint32_t> m_dwThreadId{0};
    CKoLock m_lock; // the one-time registration, and the thread handle
    int m_nPriority = 0;
    platform::Event m_readyEvent{true};
    const uint32_t m_dwBucketCount = kDefaultBucketCount;
    std::atomic<uint32_t> m_dwConnectionIdCounter{0};
    platform::ThreadHandle m_hThread;
    std::atomic<bool> m_bThreadFailed{false};
};
