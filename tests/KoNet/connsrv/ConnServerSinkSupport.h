// The sink side of the connection server tests: a recording component on a queue thread
// of its own, reached through its IKoConnectionSink proxy as every component is.
#pragma once
#include "ConnServerTestSupport.h"
#include "KoConnectionServer.h"
#include "KoConnectionSink.h"
#include "KoWork.h"

// ---- a component thread and its sink

// One piece of work for the sink thread; a discarded one runs its clean-up instead.
class CLambdaStub final : public IKoStub {
public:
    CLambdaStub(std::function<void()> run, std::function<void()> discard)
        : m_run(std::move(run)), m_discard(std::move(discard)) {}
    void Invoke(IKoReference*) override {
        m_run();
        delete this;
    }
    void Discard() override {
        if (m_discard) m_discard();
        delete this;
    }

private:
    std::function<void()> m_run;
    std::function<void()> m_discard;
};

class SinkThread {
public:
    SinkThread() : m_thread(new CKoQueueThread) { EXPECT_TRUE(m_thread->Start(INFINITE, 0)); }
    ~SinkThread() {
        m_thread->Stop(INFINITE);
        m_thread->Unreference();
    }
    SinkThread(const SinkThread&) = delete;
    SinkThread& operator=(const SinkThread&) = delete;

    DWORD Id() const { return m_thread->GetThreadId(); }
    void Post(std::function<void()> run, std::function<void()> discard = {}) {
        KoPostWork(nullptr, Id(), new CLambdaStub(std::move(run), std::move(discard)), nullptr);
    }
    // Runs fn on the sink thread and waits for it.
    void Run(const std::function<void()>& fn) {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Post([&] {
            fn();
            std::lock_guard guard(lock);
            finished = true;
            done.notify_all();
        });
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return finished; });
    }

private:
    CKoQueueThread* m_thread = nullptr;
};

struct TSinkEvent {
    enum Kind { Listening, Connection, DataArrived, PacketArrived, SendReady, Close, Unexpected };
    Kind kind = Unexpected;
    uint32_t id = 0;
    std::string data;
    CKoIPAddress from;
    bool zeroTail = false; // two zero bytes followed the datagram in its block

    static TSinkEvent Of(Kind kind, uint32_t id) {
        TSinkEvent event;
        event.kind = kind;
        event.id = id;
        return event;
    }
};

// The component: records every callback, on the thread it must run on.
class RecordingSink : public IKoConnectionSink, public CKoReference {
public:
    KO_REFERENCE_FACE()

    explicit RecordingSink(DWORD threadId) : m_dwThreadId(threadId) {}

    HRESULT OnListening(DWORD id) override {
        return Note(TSinkEvent::Of(TSinkEvent::Listening, id));
    }
    HRESULT OnConnection(DWORD id) override {
        Note(TSinkEvent::Of(TSinkEvent::Connection, id));
        if (onConnection) onConnection(id);
        return S_OK;
    }
    HRESULT OnAccept(DWORD id, DWORD, CKoIPAddress, DWORD) override {
        return Note(TSinkEvent::Of(TSinkEvent::Unexpected, id));
    }
    HRESULT OnDataArrived(DWORD id, BYTE* data, DWORD length) override {
        TSinkEvent event = TSinkEvent::Of(TSinkEvent::DataArrived, id);
        event.data.assign(reinterpret_cast<const char*>(data), length);
        KoFree(&data);
        return Note(std::move(event));
    }
    HRESULT OnPacketArrivedFrom(DWORD id, CKoIPAddress from, BYTE* data, DWORD length) override {
        TSinkEvent event = TSinkEvent::Of(TSinkEvent::PacketArrived, id);
        event.data.assign(reinterpret_cast<const char*>(data), length);
        event.from = from;
        event.zeroTail = data[length] == 0 && data[length + 1] == 0;
        KoFree(&data);
        return Note(std::move(event));
    }
    HRESULT OnDataSendReady(DWORD id) override {
        Note(TSinkEvent::Of(TSinkEvent::SendReady, id));
        if (onSendReady) onSendReady(id);
        return S_OK;
    }
    HRESULT OnClose(DWORD id) override { return Note(TSinkEvent::Of(TSinkEvent::Close, id)); }
    HRESULT OnAdoptSocket(DWORD id, DWORD) override {
        return Note(TSinkEvent::Of(TSinkEvent::Unexpected, id));
    }

    // Run on the sink thread after the event is noted; set before the server may call.
    std::function<void(uint32_t)> onConnection;
    std::function<void(uint32_t)> onSendReady;

    std::vector<TSinkEvent> Events() {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    std::vector<TSinkEvent> EventsOf(uint32_t id) {
        std::vector<TSinkEvent> out;
        for (TSinkEvent& e : Events())
            if (e.id == id) out.push_back(std::move(e));
        return out;
    }
    size_t Count(TSinkEvent::Kind kind, uint32_t id) {
        std::lock_guard guard(m_lock);
        return static_cast<size_t>(
            std::count_if(m_events.begin(), m_events.end(),
                          [&](const TSinkEvent& e) { return e.kind == kind && e.id == id; }));
    }
    // Waits (bounded) until done holds for the events so far.
    bool WaitFor(const std::function<bool(const std::vector<TSinkEvent>&)>& done) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                  [&] { return done(m_events); });
    }
    bool WaitForCount(TSinkEvent::Kind kind, uint32_t id, size_t count = 1) {
        return WaitFor([&](const std::vector<TSinkEvent>& events) {
            return static_cast<size_t>(
                       std::count_if(events.begin(), events.end(), [&](const TSinkEvent& e) {
                           return e.kind == kind && e.id == id;
                       })) >= count;
        });
    }
    size_t Bytes(uint32_t id) {
        size_t total = 0;
        for (const TSinkEvent& e : EventsOf(id))
            if (e.kind == TSinkEvent::DataArrived) total += e.data.size();
        return total;
    }
    int WrongThreadCalls() const { return m_wrongThread.load(); }

private:
    HRESULT Note(TSinkEvent event) {
        if (platform::CurrentThreadId() != m_dwThreadId) ++m_wrongThread;
        std::lock_guard guard(m_lock);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
        return S_OK;
    }

    const DWORD m_dwThreadId;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<TSinkEvent> m_events;
    std::atomic<int> m_wrongThread{0};
};

// A sink thread, its component and the component's proxy; the proxy is what the server
// gets. Destroyed after the server has stopped, so nothing calls it any more.
struct SinkFixture {
    SinkThread thread;
    RecordingSink* sink = new RecordingSink(thread.Id());
    CKoProxyIKoConnectionSink* binding = Bind(sink, thread.Id());
    IKoConnectionSink* proxy = binding->GetInterfaceFace(); // what the server gets

    SinkFixture() = default;
    SinkFixture(const SinkFixture&) = delete;
    SinkFixture& operator=(const SinkFixture&) = delete;
    ~SinkFixture() {
        thread.Run([] {}); // every posted callback and release has run
        EXPECT_EQ(sink->GetReferenceCount(), 1) << "the server still holds the sink";
        delete binding;
        sink->Unreference();
    }

    static CKoProxyIKoConnectionSink* Bind(RecordingSink* component, DWORD threadId) {
        auto* proxy = new CKoProxyIKoConnectionSink;
        proxy->SetTarget(static_cast<IKoConnectionSink*>(component),
                         static_cast<CKoReference*>(component), nullptr, threadId);
        return proxy;
    }
};
