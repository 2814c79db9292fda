// The proxy registrar and the lifetime base: threads, keyed registrations, lifetime phases
// and their acknowledgements, the window thread and the stop order.
#include "RuntimeTestSupport.h"

#include "KoLifeTime.h"
#include "KoProxyRegistrar.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A component that records its phases; Init may wait for a gate before acknowledging, and
// phases listed in ignore are never acknowledged.
class CTestLifeTime : public CKoLifeTime {
public:
    // The call to CKoLifeTime::Init is the acknowledgement: it lowers the registrar's pending
    // count. Returning S_OK without it leaves a waiting broadcast one short.
    HRESULT Init(int phase) override {
        Record('I', phase);
        if (gate != nullptr) {
            // Set after recording and before blocking: whoever waits for entered knows that the
            // phase has arrived and is not yet acknowledged.
            entered.Set();
            gate->Wait(platform::kWaitForever);
        }
        return phase == ignore ? S_OK : CKoLifeTime::Init(phase);
    }
    HRESULT Done(int phase) override {
        Record('D', phase);
        return phase == ignore ? S_OK : CKoLifeTime::Done(phase);
    }
    // Does not look at ignore, so a phase that is routed here is acknowledged in any case.
    HRESULT Custom(int phase) override {
        Record('C', phase);
        return CKoLifeTime::Custom(phase);
    }
    // Returns a copy made under the lock, since the component's thread may be adding entries.
    std::vector<std::pair<char, int>> Phases() {
        std::lock_guard guard(lock);
        return phases;
    }

    std::mutex lock;
    std::vector<std::pair<char, int>> phases;
    std::vector<uint32_t> threads;
    platform::Event* gate = nullptr;
    platform::Event entered{true};
    // Lies outside the phases used in these tests, -1 to 8, so by default everything is
    // acknowledged.
    int ignore = -1000;
    std::atomic<bool>* destroyed = nullptr;

protected:
    ~CTestLifeTime() override {
        if (destroyed != nullptr) *destroyed = true;
    }

private:
    void Record(char kind, int phase) {
        // One lock covers both lists, so phases[i] and threads[i] describe the same call.
        std::lock_guard guard(lock);
        phases.emplace_back(kind, phase);
        threads.push_back(platform::CurrentThreadId());
    }
};

// A component with one keyed interface proxy (ITestSink) besides its lifetime.
class CTestKeyed : public CTestLifeTime, public ITestSink {
public:
    KO_REFERENCE_FACE()
    HRESULT Note(DWORD, DWORD) override { return S_OK; }
    HRESULT Texts(const char*, BYTE, const char*) override { return S_OK; }
    // The block belongs to the receiver, so it must be freed even though its content is not used.
    HRESULT Block(BYTE* block, DWORD) override {
        KoFree(&block);
        return S_OK;
    }
    HRESULT Ping() override {
        pinged = platform::CurrentThreadId();
        return S_OK;
    }
    IKoReference* SinkFace() { return static_cast<ITestSink*>(this); }
    // Passes the component as its own lifetime, so the first registration with a key also enrols
    // it for phases. With a null key only the proxy is bound.
    void RegisterWith(const char* key, HWND window, DWORD thread) {
        KoGetProxyRegistrar()->Register(key, window, thread, SinkFace(), GetReferenceFace(), &proxy,
                                        proxy.GetInterfaceReference(), this);
    }

    // Embedded in the component it stands for: a reference taken through the proxy also counts on
    // the component and so keeps both alive.
    CKoProxyITestSink proxy;
    // 0 means not pinged yet; afterwards it holds the id of the thread that ran Ping.
    std::atomic<uint32_t> pinged{0};
};

class Registrar : public ::testing::Test {
protected:
    // The tests share one registrar, so threads, registrations and shortened limits would
    // otherwise carry over into the next test.
    void TearDown() override {
        registrar->Shutdown();
        registrar->SetBroadcastLimits(30000, 5000);
    }
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
};

// Mixed case (435f), so the lookup with an all-uppercase text really tests that case is ignored.
constexpr char kKey[] = "{9254D33B-D979-435f-A58E-9B3844E3B146}";

} // namespace

TEST_F(Registrar, LookupIgnoresCaseAndTheFirstRegistrationWins) {
    DWORD thread = registrar->CreateQueueThread(0, true);
    ASSERT_NE(thread, 0u);
    auto* first = new CTestKeyed;
    auto* second = new CTestKeyed;
    first->RegisterWith(kKey, nullptr, thread);
    // The same key in other letters. It does not replace the first entry but waits behind it, and
    // takes its own references on second.
    second->RegisterWith("{9254d33b-d979-435F-a58e-9b3844e3b146}", nullptr, thread);
    EXPECT_EQ(registrar->LookupProxy("{9254D33B-D979-435F-A58E-9B3844E3B146}"),
              first->proxy.GetInterfaceReference());
    EXPECT_EQ(registrar->LookupProxy(nullptr), nullptr);
    EXPECT_EQ(registrar->LookupProxy("{00000000-0000-0000-0000-000000000000}"), nullptr);
    // Each keyed registration referenced its proxy (and so the component): +1, and the
    // lifetime entry another +1.
    EXPECT_EQ(first->GetReferenceCount(), 3);
    EXPECT_EQ(second->GetReferenceCount(), 3);
    // Unknown and null keys change nothing; the count of 3 below confirms it.
    registrar->Unregister("{never registered}");
    registrar->Unregister(nullptr);
    EXPECT_EQ(first->GetReferenceCount(), 3);
    registrar->Unregister(kKey); // the first node goes; the lookup now finds the second
    EXPECT_EQ(registrar->LookupProxy(kKey), second->proxy.GetInterfaceReference());
    registrar->StopThreads(INFINITE); // the posted releases run before the thread ends
    // The proxy and lifetime references are gone: 3 - 2 = 1. The count is settled only now,
    // because the releases were posted to the thread and StopThreads waited for them.
    EXPECT_EQ(first->GetReferenceCount(), 1);
    first->Unreference();
    registrar->UnregisterAll();
    // Its lifetime reference dropped directly, its proxy release ran at once on this thread
    // after the DEAD THREAD line (the thread is gone).
    EXPECT_EQ(second->GetReferenceCount(), 1);
    second->Unreference();
}

// A registration needs an interface and a window or a thread. If one is missing it is refused as a
// whole: no key, no reference, and the proxy is not bound, so its thread id stays 0 even in the
// call that passes 5.
TEST_F(Registrar, IncompleteRegistrationsDoNothing) {
    auto* component = new CTestKeyed;
    component->RegisterWith(kKey, nullptr, 0); // neither window nor thread
    KoGetProxyRegistrar()->Register(kKey, nullptr, 5, nullptr, component->GetReferenceFace(),
                                    &component->proxy, component->proxy.GetInterfaceReference(),
                                    component);
    EXPECT_EQ(registrar->LookupProxy(kKey), nullptr);
    EXPECT_EQ(component->proxy.GetThreadId(), 0u);
    EXPECT_EQ(component->GetReferenceCount(), 1);
    component->Unreference();
}

TEST_F(Registrar, UnkeyedRegistrationOnlyBindsTheProxy) {
    DWORD thread = registrar->CreateQueueThread(0, true);
    auto* component = new CTestKeyed;
    component->RegisterWith(nullptr, nullptr, thread);
    EXPECT_EQ(component->proxy.GetThreadId(), thread);
    EXPECT_EQ(component->GetReferenceCount(), 1);
    // True without anybody to tell: a broadcast over an empty list counts as done.
    EXPECT_TRUE(registrar->BroadcastLifeTime(1, false));
    component->proxy.Ping();
    registrar->StopThreads(INFINITE);
    // Ping was only posted; reading its result is sound because StopThreads let the queue run out
    // first.
    EXPECT_EQ(component->pinged.load(), thread);
    EXPECT_TRUE(component->Phases().empty()); // not enrolled for lifetime phases
    component->Unreference();
}

TEST_F(Registrar, LifeTimeIsEnrolledOnceByItsFirstKeyedRegistration) {
    DWORD thread = registrar->CreateQueueThread(0, true);
    auto* component = new CTestKeyed;
    component->RegisterWith("{A}", nullptr, thread);
    component->RegisterWith("{B}", nullptr, thread);
    // Refused because the registration under {A} has already enrolled this object; a second entry
    // would deliver each phase twice.
    EXPECT_FALSE(registrar->RegisterLifeTime(component, nullptr, thread));
    EXPECT_EQ(component->GetReferenceCount(), 4); // two proxy references, one lifetime
    EXPECT_TRUE(registrar->BroadcastLifeTime(1, true));
    EXPECT_EQ(component->Phases(), (std::vector<std::pair<char, int>>{{'I', 1}}));
    registrar->Unregister("{B}"); // carries no lifetime: the object stays enrolled
    EXPECT_TRUE(registrar->BroadcastLifeTime(2, true));
    EXPECT_EQ(component->Phases().size(), 2u);
    // The lifetime entry belongs to {A}, the key that enrolled it, and goes with it. Phase 5
    // therefore reaches nobody and the list stays at 2 entries.
    registrar->Unregister("{A}");
    EXPECT_TRUE(registrar->BroadcastLifeTime(5, true)); // nobody left to tell
    EXPECT_EQ(component->Phases().size(), 2u);
    registrar->StopThreads(INFINITE);
    // One creator reference is left of the 4, after two proxy references and one lifetime
    // reference were given back on the thread.
    EXPECT_EQ(component->GetReferenceCount(), 1);
    component->Unreference();
}

TEST_F(Registrar, PhasesAreRoutedAndRunOnTheComponentsThread) {
    DWORD thread = registrar->CreateQueueThread(0, true);
    auto* component = new CTestKeyed;
    component->RegisterWith(kKey, nullptr, thread);
    // The values sit on the edges of the routing: 0 and 3 go to Init, 4 and 7 to Done, and 8 and
    // -1, outside both ranges, to Custom.
    for (int phase : {0, 3, 4, 7, 8, -1})
        EXPECT_TRUE(registrar->BroadcastLifeTime(phase, true));
    EXPECT_EQ(component->Phases(),
              (std::vector<std::pair<char, int>>{
                  {'I', 0}, {'I', 3}, {'D', 4}, {'D', 7}, {'C', 8}, {'C', -1}}));
    // Read without the lock, which is fine here: the waiting broadcasts have returned, so the
    // component's thread is no longer recording.
    for (uint32_t id : component->threads)
        EXPECT_EQ(id, thread);
    EXPECT_EQ(registrar->GetPendingCount(), 0);
    // Unregister while the thread still runs, so that the component's references are released
    // there and not on this thread.
    registrar->UnregisterAll();
    registrar->StopThreads(INFINITE);
    component->Unreference();
}

TEST_F(Registrar, AWaitingBroadcastReturnsOnlyAfterDelayedAcknowledgements) {
    DWORD thread = registrar->CreateQueueThread(0, true);
    platform::Event gate(true);
    auto* slow = new CTestKeyed;
    // Set before the registration, so no phase can arrive while gate is still null.
    slow->gate = &gate;
    slow->RegisterWith("{slow}", nullptr, thread);
    auto* quick = new CTestKeyed;
    // A thread of its own; on the slow component's thread it would be stuck behind the gate and
    // could not acknowledge.
    quick->RegisterWith("{quick}", nullptr, registrar->CreateQueueThread(0, true));
    std::atomic<bool> returned{false};
    // The broadcast blocks until both have acknowledged, so it needs a separate thread to leave
    // this one free to look at the state and open the gate.
    std::thread broadcaster([&] {
        EXPECT_TRUE(registrar->BroadcastLifeTime(1, true));
        returned = true;
    });
    slow->entered.Wait(platform::kWaitForever);
    platform::SleepMs(100); // the quick one has long acknowledged; the slow one has not
    EXPECT_FALSE(returned);
    // The count started at 2, one for each component, and quick has taken its share.
    EXPECT_EQ(registrar->GetPendingCount(), 1);
    gate.Set();
    broadcaster.join();
    EXPECT_TRUE(returned);
    registrar->UnregisterAll();
    registrar->StopThreads(INFINITE);
    slow->Unreference();
    quick->Unreference();
}

TEST_F(Registrar, WaitingBroadcastRunsOnlyWorkAndLeavesOtherMessagesQueued) {
    // A thread must have a message queue before anything can be posted to it.
    platform::EnsureQueue();
    DWORD self = platform::CurrentThreadId();
    CountingStub::Counts counts;
    MSG other;
    other.message = 0x0401;
    ASSERT_TRUE(platform::PostToThread(self, other));
    // Queued behind the other message on purpose of the check: the broadcast has to reach past the
    // first message to find its work.
    KoPostWork(nullptr, self, new CountingStub(&counts), nullptr);
    // No lifetime objects: the queued work runs, then the broadcast returns at once.
    EXPECT_TRUE(registrar->BroadcastLifeTime(1, true));
    EXPECT_EQ(counts.ran.load(), 1);
    MSG left;
    // This takes the message out as well as finding it, which is why the second look comes back
    // empty.
    ASSERT_TRUE(platform::PeekNextMessage(&left));
    EXPECT_EQ(left.message, 0x0401u);
    EXPECT_FALSE(platform::PeekNextMessage(&left));
}

TEST_F(Registrar, ShutdownPhasesGiveUpAndReportWhoIsMissing) {
    ScopedRecordedServices recorded;
    // Far below the 30000 and 5000 that TearDown puts back, so giving up does not hold the test
    // for long.
    registrar->SetBroadcastLimits(300, 100);
    DWORD thread = registrar->CreateQueueThread(0, true);
    auto* stubborn = new CTestKeyed;
    // Phase 5 is routed to Done, which records it and returns S_OK without acknowledging.
    stubborn->ignore = 5;
    stubborn->RegisterWith(kKey, nullptr, thread);
    EXPECT_FALSE(registrar->BroadcastLifeTime(5, true));
    // Copied under the recorder's lock. The first line must be a progress report that names the
    // component's class, the last one the report of giving up.
    auto lines = RecordedServices::Get().Copy(&RecordedServices::debugLines);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines.front().find("Lifetime phase 5: still waiting for"), std::string::npos);
    EXPECT_NE(lines.front().find("CTestKeyed"), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find("Lifetime phase 5: gave up waiting for"), std::string::npos);
    registrar->UnregisterAll();
    registrar->StopThreads(INFINITE);
    stubborn->Unreference();
}

TEST_F(Registrar, APhaseAcknowledgedTwiceLowersTheCountTwice) {
    auto* component = new CTestKeyed;
    registrar->BroadcastLifeTime(1, false); // pending 0
    // The qualified call skips the recording override and reaches the bare acknowledgement. The
    // count goes 0, -1, -2: it is not tied to a phase or an enrolled object and does not stop at
    // 0.
    component->CKoLifeTime::Init(1);
    component->CKoLifeTime::Done(4);
    EXPECT_EQ(registrar->GetPendingCount(), -2);
    component->Unreference();
}

TEST_F(Registrar, StopThreadsStopsInStartOrderEachCompletely) {
    // Static because member functions of a local class cannot use the automatic variables around
    // it.
    static std::mutex lock;
    static std::vector<int> order;
    class Ordered : public CKoQueueThread {
    public:
        explicit Ordered(int n) : m_n(n) {}
        void OnExit() override {
            // Sleeping before taking the lock leaves room for threads that were stopped together
            // to overtake one another, so the order 1 to 4 shows that each stop is complete before
            // the next.
            platform::SleepMs(5); // a later thread must not overtake
            std::lock_guard guard(lock);
            order.push_back(m_n);
        }

    private:
        int m_n;
    };
    // The list is static and would keep the entries of an earlier run in the same process.
    order.clear();
    for (int n = 1; n <= 4; ++n) {
        auto* thread = new Ordered(n);
        EXPECT_NE(registrar->AddThread(thread, 0, true), 0u);
        // The registrar holds its own reference, so the creator's can go right away and the thread
        // lives on until it is stopped.
        thread->Unreference();
    }
    registrar->WaitForThreadsReady();
    registrar->StopThreads(INFINITE);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Registrar, WindowThreadRunsWorkPostedToItsWindow) {
    DWORD windowThread = 0;
    HWND window = registrar->CreateWindowThread(&windowThread, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(windowThread, 0u);
    EXPECT_EQ(platform::WindowThreadId(window), windowThread);
    auto* component = new CTestKeyed;
    component->RegisterWith(kKey, window, windowThread);
    // Called from a third thread, so that neither the caller's nor the test's thread id can pass
    // for the window thread's.
    std::thread poster([&] { component->proxy.Ping(); });
    poster.join();
    // Waiting also settles the Ping posted earlier to the same window, so pinged can be read next.
    EXPECT_TRUE(registrar->BroadcastLifeTime(2, true)); // through the window too
    EXPECT_EQ(component->pinged.load(), windowThread);
    EXPECT_EQ(component->Phases(), (std::vector<std::pair<char, int>>{{'I', 2}}));
    registrar->UnregisterAll();
    registrar->StopThreads(INFINITE);
    // The window ends together with the thread that owns it.
    EXPECT_FALSE(platform::IsLiveWindow(window));
    component->Unreference();
}

TEST_F(Registrar, ReleaseLifeTimesDropsTheirReferencesOnTheirThreads) {
    DWORD thread = registrar->CreateQueueThread(0, true);
    auto* component = new CTestKeyed;
    // Enrolled directly, without a key or a proxy registration, so there is a single extra
    // reference: 1 + 1 = 2.
    EXPECT_TRUE(registrar->RegisterLifeTime(component, nullptr, thread));
    EXPECT_EQ(component->GetReferenceCount(), 2);
    registrar->ReleaseLifeTimes();
    // Lets the thread run the release posted to it; before this the count could still be 2.
    registrar->StopThreads(INFINITE);
    EXPECT_EQ(component->GetReferenceCount(), 1);
    component->Unreference();
}

TEST(CKoLifeTime, QueryInterfaceGivesTheLifeTimeFaceUnreferenced) {
    auto* component = new CTestKeyed;
    void* out = nullptr;
    EXPECT_EQ(component->QueryInterface(IID_IKoLifeTime, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(component->GetLifeTimeFace()));
    EXPECT_EQ(component->GetReferenceCount(), 1);
    EXPECT_EQ(component->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(component->GetReferenceFace()));
    // The embedded proxy answers for IKoLifeTime with its own face.
    EXPECT_EQ(component->GetLifeTimeProxy()->QueryInterface(IID_IKoLifeTime, &out), S_OK);
    // The proxy gives its own face, not the component's, so a caller who asks the proxy keeps
    // going through it.
    EXPECT_EQ(out, static_cast<void*>(component->GetLifeTimeProxy()->GetInterfaceFace()));
    component->Unreference();
}

TEST(CKoLifeTime, ItsDeclarationBindsTheLifeTimeProxyWithoutAKey) {
    auto* component = new CTestKeyed;
    IKoRegisterProxyDeclare* declaration = component->GetLifeTimeDeclarations();
    ASSERT_NE(declaration, nullptr);
    EXPECT_EQ(declaration->m_pNext, nullptr);
    // 77 is just a number here, as nothing is posted to it. Without a key the proxy is bound but
    // no reference is taken, so the count stays 1 and Unregister has nothing to give back.
    declaration->Register(nullptr, 77, component);
    EXPECT_EQ(component->GetLifeTimeProxy()->GetThreadId(), 77u);
    EXPECT_EQ(component->GetReferenceCount(), 1);
    declaration->Unregister(); // nothing to remove
    component->Unreference();
}
