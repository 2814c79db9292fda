// Shared pieces of the runtime tests: a recording service hook, a counting stub and a small
// test interface with its component and proxy.
#pragma once
#include "KoProxy.h"
#include "KoReference.h"
#include "KoRuntimeServices.h"
#include "KoStub.h"
#include "KoThread.h"
#include "KoWork.h"
#include "PlatformEvent.h"
#include "PlatformQueue.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

// Records what the runtime hands to the error stack, the sinks and the debugger output.
struct RecordedServices {
    static RecordedServices& Get() {
        static RecordedServices recorded;
        return recorded;
    }
    std::mutex lock;
    std::vector<uint32_t> clearedOn; // thread ids of ClearThreadStack calls
    std::vector<std::string> logLines;
    std::vector<std::string> debugLines;
    bool loggingOn = true;

    void Reset() {
        std::lock_guard guard(lock);
        clearedOn.clear();
        logLines.clear();
        debugLines.clear();
        loggingOn = true;
    }
    template <class T> T Copy(T RecordedServices::*member) {
        std::lock_guard guard(lock);
        return this->*member;
    }
};

// Installs the recording hooks for the lifetime of the object.
class ScopedRecordedServices {
public:
    ScopedRecordedServices() {
        RecordedServices::Get().Reset();
        m_hooks.clearThreadStack = [] {
            auto& r = RecordedServices::Get();
            std::lock_guard guard(r.lock);
            r.clearedOn.push_back(platform::CurrentThreadId());
        };
        m_hooks.loggingOn = [] {
            auto& r = RecordedServices::Get();
            std::lock_guard guard(r.lock);
            return r.loggingOn;
        };
        m_hooks.log = [](const char* text) {
            auto& r = RecordedServices::Get();
            std::lock_guard guard(r.lock);
            r.logLines.emplace_back(text);
        };
        m_hooks.debugOutput = [](const char* text) {
            auto& r = RecordedServices::Get();
            std::lock_guard guard(r.lock);
            r.debugLines.emplace_back(text);
        };
        KoSetRuntimeHooks(&m_hooks);
    }
    ~ScopedRecordedServices() { KoSetRuntimeHooks(nullptr); }
    ScopedRecordedServices(const ScopedRecordedServices&) = delete;
    ScopedRecordedServices& operator=(const ScopedRecordedServices&) = delete;

private:
    KoRuntimeHooks m_hooks;
};

// A per-call stub that counts how it ends.
class CountingStub final : public IKoStub {
public:
    struct Counts {
        std::atomic<int> ran{0};
        std::atomic<int> discarded{0};
        std::atomic<int> destroyed{0};
        std::atomic<uint32_t> lastThread{0};
    };
    explicit CountingStub(Counts* counts, platform::Event* block = nullptr)
        : m_counts(counts), m_block(block) {}
    void Invoke(IKoReference*) override {
        m_counts->lastThread = platform::CurrentThreadId();
        if (m_block != nullptr) m_block->Wait(platform::kWaitForever);
        ++m_counts->ran;
        delete this;
    }
    void Discard() override {
        ++m_counts->discarded;
        delete this;
    }

private:
    ~CountingStub() { ++m_counts->destroyed; }
    Counts* m_counts = nullptr;
    platform::Event* m_block = nullptr;
};

// A small interface with the argument kinds the proxies carry.
class ITestSink : public IKoReference {
public:
    virtual HRESULT Note(DWORD producer, DWORD sequence) = 0;
    virtual HRESULT Texts(const char* first, BYTE flag, const char* second) = 0;
    virtual HRESULT Block(BYTE* block, DWORD size) = 0;
    virtual HRESULT Ping() = 0;

protected:
    ~ITestSink() = default;
};

// Buffers of ITestSink::Block are handed over (BYTE* is a handed-over block everywhere).
// Records calls; touched only on the thread it is bound to.
class CTestComponent : public ITestSink, public CKoReference {
public:
    KO_REFERENCE_FACE()

    HRESULT Note(DWORD producer, DWORD sequence) override {
        notes.push_back({producer, sequence});
        threads.push_back(platform::CurrentThreadId());
        return S_OK;
    }
    HRESULT Texts(const char* first, BYTE flag, const char* second) override {
        texts.push_back({first ? first : "<null>", flag, second ? second : "<null>"});
        return S_OK;
    }
    HRESULT Block(BYTE* block, DWORD size) override {
        blockSizes.push_back(size);
        KoFree(&block);
        return S_OK;
    }
    HRESULT Ping() override {
        ++pings;
        threads.push_back(platform::CurrentThreadId());
        return S_OK;
    }

    IKoReference* Face() { return static_cast<IKoReference*>(static_cast<ITestSink*>(this)); }
    IKoReference* ReferenceFace() { return static_cast<CKoReference*>(this); }

    struct NoteCall {
        DWORD producer;
        DWORD sequence;
    };
    struct TextCall {
        std::string first;
        BYTE flag;
        std::string second;
    };
    std::vector<NoteCall> notes;
    std::vector<TextCall> texts;
    std::vector<DWORD> blockSizes;
    std::vector<uint32_t> threads;
    int pings = 0;
    std::atomic<bool>* destroyed = nullptr;

    ~CTestComponent() override {
        if (destroyed != nullptr) *destroyed = true;
    }
};

// The proxy of ITestSink, written the way the generated proxies are.
inline constexpr char IIDTEXT_ITestSink[] = "{1B2C3D4E-5F60-4718-9A2B-3C4D5E6F7081}";

class CKoProxyITestSink : public CKoProxyOf<ITestSink> {
public:
    CKoProxyITestSink() : CKoProxyOf<ITestSink>(IIDTEXT_ITestSink) {}
    HRESULT Note(DWORD producer, DWORD sequence) override {
        return PostCall<&ITestSink::Note>(producer, sequence);
    }
    HRESULT Texts(const char* first, BYTE flag, const char* second) override {
        return PostCall<&ITestSink::Texts>(first, flag, second);
    }
    HRESULT Block(BYTE* block, DWORD size) override {
        return PostCall<&ITestSink::Block>(block, size);
    }
    HRESULT Ping() override {
        PostStub(&m_stubPing);
        return S_OK;
    }

private:
    CKoEmbeddedStub<&ITestSink::Ping> m_stubPing;
};

// Runs fn on the thread of a CKoQueueThread and waits for it.
template <class Fn> void RunOn(CKoThread* thread, Fn fn) {
    class Once final : public IKoStub {
    public:
        Once(Fn& f, platform::Event* done) : m_fn(f), m_done(done) {}
        void Invoke(IKoReference*) override {
            m_fn();
            m_done->Set();
        }

    private:
        Fn& m_fn;
        platform::Event* m_done;
    };
    platform::Event done(true);
    Once once(fn, &done);
    KoPostWork(nullptr, thread->GetThreadId(), &once, nullptr);
    done.Wait(platform::kWaitForever);
}
