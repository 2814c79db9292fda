// CKoConnectionServer: start and stop of the server thread, connection ids, and the six
// operations that post requests to it.
#include "KoConnectionServer.h"

#include "KoAlloc.h"
#include "KoConnectionServerThread.h"
#include "KoErrorSink.h"
#include "KoNetInternal.h"
#include "KoRuntimeServices.h"
#include "PlatformQueue.h"
#include "PlatformWindow.h"

#include <memory>
#include <new>

namespace {

// The request message number, registered by the first Start.
std::atomic<uint32_t> g_requestMessage{0};
bool g_registrationPending = true; // under the first server's lock

CKoLock& RegistrationLock() {
    static CKoLock* lock = new CKoLock;
    return *lock;
}

using TRequest = std::unique_ptr<STKoConnectionMessage>;

TRequest NewRequest(uint32_t type, uint32_t id) {
    TRequest request(new (std::nothrow) STKoConnectionMessage);
    if (request) {
        request->dwType = type;
        request->dwConnectionId = id;
    }
    return request;
}

} // namespace

STKoConnectionMessage::~STKoConnectionMessage() {
    if (pSink != nullptr) pSink->Unreference();
    KoFree(&pData);
}

CKoConnectionServer::CKoConnectionServer(uint32_t bucketCount) : m_dwBucketCount(bucketCount) {}

CKoConnectionServer::~CKoConnectionServer() {
    Stop();
}

uint32_t CKoConnectionServer::GetRequestMessage() {
    return g_requestMessage.load(std::memory_order_acquire);
}

// ---- start and stop

bool CKoConnectionServer::Start(int priority) {
    try {
        if (KoErrorSinkIsLogging()) KoErrorSinkLog("Socket server is starting", "", 0);
        {
            CKoSafeLock guard(&RegistrationLock());
            if (g_registrationPending) {
                uint32_t number = platform::RegisterMessageName("CKoConnectionServer Class");
                if (number == 0) return false;
                g_requestMessage.store(number, std::memory_order_release);
                g_registrationPending = false;
            }
        }
        CKoSafeLock guard(&m_lock);
        if (m_hThread) {
            if (!platform::ThreadEnded(m_hThread)) return true;
            platform::WaitForThread(m_hThread, platform::kWaitForever); // ended at its start
            m_hThread.reset();
        }
        m_readyEvent.Reset();
        m_bThreadFailed.store(false, std::memory_order_release);
        m_nPriority = priority; // the new thread reads it for its close thread
        uint32_t id = 0;
        platform::ThreadHandle thread = platform::StartThread(
            [this] {
                ThreadBody();
                KoRuntimeReleaseThreadStack();
            },
            priority, false, &id);
        if (!thread || id == 0) return false;
        m_hThread = thread;
        m_dwThreadId.store(id, std::memory_order_release);
        m_readyEvent.Wait(platform::kWaitForever);
        // A thread that could not set up has ended: posts must fail from now on.
        if (m_bThreadFailed.load(std::memory_order_acquire))
            m_dwThreadId.store(0, std::memory_order_release);
        return true;
    }
    KONET_CATCH_ALL(false)
}

void CKoConnectionServer::Stop() {
    try {
        platform::ThreadHandle thread;
        {
            CKoSafeLock guard(&m_lock);
            thread = m_hThread;
            m_hThread.reset();
        }
        if (!thread) return;
        // First, so that every later post fails and is answered on the poster's side.
        const uint32_t id = m_dwThreadId.exchange(0, std::memory_order_acq_rel);
        if (id != 0) {
            platform::Message quit;
            quit.message = platform::kMessageQuit;
            platform::PostToThread(id, quit);
        }
        // Waiting on the thread itself: a thread that ended early is not waited for, and
        // nothing of the server is touched by it after this returns.
        if (id != 0 && id == platform::CurrentThreadId())
            platform::DetachThread(thread);
        else
            platform::WaitForThread(thread, platform::kWaitForever);
    }
    KONET_CATCH_ALL()
}

void CKoConnectionServer::SignalStarted(bool ok) {
    if (!ok) m_bThreadFailed.store(true, std::memory_order_release);
    m_readyEvent.Set();
}

void CKoConnectionServer::ThreadBody() {
    try {
        CKoConnectionServerThread thread(this);
        thread.Run();
    } catch (...) {
        KoNetUnhandledException(__FILE__, __LINE__);
        SignalStarted(false);
    }
}

// ---- ids and requests

uint32_t CKoConnectionServer::NewConnectionID() {
    uint32_t id = m_dwConnectionIdCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    // After 2^32 ids the counter would give 0, which names no connection.
    if (id == 0) id = m_dwConnectionIdCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    return id;
}

void CKoConnectionServer::Post(STKoConnectionMessage* request) {
    const uint32_t thread = m_dwThreadId.load(std::memory_order_acquire);
    platform::Message message;
    message.message = g_requestMessage.load(std::memory_order_acquire);
    message.lParam = reinterpret_cast<intptr_t>(request);
    if (thread == 0 || message.message == 0 || !platform::PostToThread(thread, message))
        FailMessage(request);
}

void CKoConnectionServer::FailMessage(STKoConnectionMessage* request) {
    if (!request) return;
    // Id 0 names no connection: nothing to answer.
    if (request->pSink != nullptr && request->dwConnectionId != 0) {
        try {
            request->pSink->OnClose(request->dwConnectionId);
        } catch (...) {
            KoNetUnhandledException(__FILE__, __LINE__);
        }
    }
    delete request;
}

void CKoConnectionServer::Connect(uint32_t id, const CKoIPAddress& remote,
                                  IKoConnectionSink* sink) {
    if (sink == nullptr) return;
    try {
        TRequest request = NewRequest(KO_CONFIG_CONNECTION_MESSAGE_CONNECT, id);
        if (!request) {
            // Without a request the owner would wait for ever: answer as a failed connect.
            if (id != 0) sink->OnClose(id);
            return;
        }
        request->cAddress = remote;
        sink->Reference();
        request->pSink = sink;
        Post(request.release());
    }
    KONET_CATCH_ALL()
}

void CKoConnectionServer::ListenPackets(uint32_t id, const CKoIPAddress& local,
                                        IKoConnectionSink* sink) {
    if (sink == nullptr) return;
    try {
        TRequest request = NewRequest(KO_CONFIG_CONNECTION_MESSAGE_LISTEN_PACKETS, id);
        if (!request) {
            if (id != 0) sink->OnClose(id);
            return;
        }
        request->cAddress = local;
        request->bDatagram = 1;
        sink->Reference();
        request->pSink = sink;
        Post(request.release());
    }
    KONET_CATCH_ALL()
}

void CKoConnectionServer::WriteTo(uint32_t id, const CKoIPAddress& to, uint8_t* data,
                                  uint32_t length) {
    if (data == nullptr || length == 0) return;
    try {
        TRequest request = NewRequest(KO_CONFIG_CONNECTION_MESSAGE_WRITE_TO, id);
        if (!request) {
            KoFree(&data); // handed over by the caller: it is ours to free
            return;
        }
        request->pData = data;
        request->dwDataLength = length;
        request->cDestination = to;
        Post(request.release());
    }
    KONET_CATCH_ALL()
}

void CKoConnectionServer::Write(uint32_t id, uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return;
    try {
        TRequest request = NewRequest(KO_CONFIG_CONNECTION_MESSAGE_WRITE, id);
        if (!request) {
            KoFree(&data);
            return;
        }
        request->pData = data;
        request->dwDataLength = length;
        Post(request.release());
    }
    KONET_CATCH_ALL()
}

void CKoConnectionServer::CheckSendReady(uint32_t id) {
    try {
        TRequest request = NewRequest(KO_CONFIG_CONNECTION_MESSAGE_CHECK_SEND_READY, id);
        if (request) Post(request.release());
    }
    KONET_CATCH_ALL()
}

void CKoConnectionServer::Close(uint32_t id, uint32_t linger) {
    try {
        TRequest request = NewRequest(KO_CONFIG_CONNECTION_MESSAGE_CLOSE, id);
        if (!request) return;
        request->dwLinger = linger;
        Post(request.release());
    }
    KONET_CATCH_ALL()
}
