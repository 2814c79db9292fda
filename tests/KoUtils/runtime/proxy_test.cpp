// The proxy and stub base: binding, references through a proxy, argument copies, embedded
// stubs, handed-over buffers and the shared reference stubs.
#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A running thread, a component holding its creator's reference and a proxy that posts to that
// thread. The proxy and the flag are members, so they outlive the thread, which the destructor
// body stops first; queued calls may still use the stub embedded in the proxy.
struct BoundComponent {
    CKoQueueThread* thread = new CKoQueueThread;
    CTestComponent* component = new CTestComponent;
    CKoProxyITestSink proxy;
    std::atomic<bool> destroyed{false};

    BoundComponent() {
        // The thread has to run before SetTarget, which takes its id. With a null window the proxy
        // posts to the thread itself.
        EXPECT_TRUE(thread->Start(INFINITE, 0));
        component->destroyed = &destroyed;
        proxy.SetTarget(component->Face(), component->ReferenceFace(), nullptr,
                        thread->GetThreadId());
    }
    ~BoundComponent() {
        // Stopping comes first, so that posted releases are settled before destroyed is read. A
        // test may have given up the creator's reference through the proxy; releasing again would
        // then touch a deleted component.
        thread->Stop(INFINITE);
        thread->Unreference();
        if (!destroyed) component->Unreference();
    }
    // Waits until everything posted so far has run.
    void Drain() {
        // Work runs in posting order, so once this empty function has run, everything queued
        // before it has too. The wait has no time limit: do not call this after a stop request.
        RunOn(thread, [] {});
    }
};

} // namespace

// Null pointers and thread id 0 mean "leave as it is", so the interface, the reference and thread
// 7 survive the second call. The window has no such rule: null replaces 0x40.
TEST(CKoProxy, SetTargetKeepsWhatNullArgumentsLeaveAndAlwaysTakesTheWindow) {
    CKoProxyITestSink proxy;
    EXPECT_EQ(proxy.GetProxyCount(), 1);
    // The component can live on the stack because nothing here drops a reference, so its count
    // never reaches 0.
    CTestComponent component;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is a number, never dereferenced
    HWND window = reinterpret_cast<HWND>(uintptr_t{0x40});
    EXPECT_EQ(proxy.SetTarget(component.Face(), component.ReferenceFace(), window, 7), S_OK);
    EXPECT_EQ(proxy.SetTarget(nullptr, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(proxy.GetTargetInterface(), component.Face());
    EXPECT_EQ(proxy.GetTargetReference(), component.ReferenceFace());
    EXPECT_EQ(proxy.GetThreadId(), 7u);
    EXPECT_EQ(proxy.GetWindow(), nullptr);
}

TEST(CKoProxy, QueryInterfaceForIUnknownGivesTheProxyNotTheComponent) {
    CKoProxyITestSink proxy;
    CTestComponent component;
    proxy.SetTarget(component.Face(), component.ReferenceFace(), nullptr, 1);
    void* out = nullptr;
    EXPECT_EQ(proxy.QueryInterface(IID_IUnknown, &out), S_OK);
    // A proxy has several bases, so the identity pointer is pinned to its CKoProxy part; both
    // faces must give this same address.
    EXPECT_EQ(out, static_cast<void*>(static_cast<CKoProxy*>(&proxy)));
    // Through the interface face too.
    ITestSink* face = proxy.GetInterfaceFace();
    out = nullptr;
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<CKoProxy*>(&proxy)));
    void* untouched = &proxy;
    GUID other{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(proxy.QueryInterface(other, &untouched), E_NOINTERFACE);
    EXPECT_EQ(untouched, &proxy);
    EXPECT_EQ(proxy.QueryInterface(IID_IUnknown, nullptr), E_NOINTERFACE);
}

TEST(CKoProxy, ReleaseThroughTheProxyRunsOnTheComponentsThread) {
    BoundComponent bound;
    platform::Event gate(true);
    CountingStub::Counts counts;
    // Taking a reference acts at once on both counts, proxy and component, without a trip to the
    // component's thread.
    EXPECT_EQ(bound.proxy.Reference(), 2);
    EXPECT_EQ(bound.component->GetReferenceCount(), 2);
    // Hold the component's thread so the posted release waits in its queue.
    KoPostWork(nullptr, bound.thread->GetThreadId(), new CountingStub(&counts, &gate), nullptr);
    // The result is a fixed 1, not a count: the proxy count goes 2, 1, 0 while the component stays
    // at 2 until its thread runs the two posted releases.
    EXPECT_EQ(bound.proxy.Unreference(), 1);
    EXPECT_EQ(bound.proxy.Unreference(), 1); // whatever the proxy count
    EXPECT_EQ(bound.proxy.GetProxyCount(), 0);
    EXPECT_EQ(bound.component->GetReferenceCount(), 2);
    gate.Set();
    // Draining also ends the blocking stub's use of gate and counts, which are destroyed before
    // bound stops its thread.
    bound.Drain();
    // The creator's reference went too: the component is gone, on its own thread.
    EXPECT_TRUE(bound.destroyed);
}

TEST(CKoProxy, SelfDeleteThroughTheProxyDeletesWhateverTheCount) {
    BoundComponent bound;
    bound.component->Reference();
    bound.component->Reference();
    // The 0 comes back before anything is deleted; the component, with a count of 3, goes when its
    // thread runs the posted stub.
    EXPECT_EQ(bound.proxy.SelfDelete(), 0);
    bound.Drain();
    EXPECT_TRUE(bound.destroyed);
}

TEST(CKoProxy, TextsAreCopiedNullStaysNullEmptyStaysEmpty) {
    BoundComponent bound;
    char mutableText[] = "first";
    bound.proxy.Texts(mutableText, 0xFE, "");
    // Same length as "first", so it fits the array. The posted call may not have run yet, so the
    // copy must have been made inside Texts.
    std::strcpy(mutableText, "xxxxx"); // the caller may change its text at once
    bound.proxy.Texts(nullptr, 1, "second");
    bound.Drain();
    ASSERT_EQ(bound.component->texts.size(), 2u);
    EXPECT_EQ(bound.component->texts[0].first, "first");
    EXPECT_EQ(bound.component->texts[0].flag, 0xFE);
    EXPECT_EQ(bound.component->texts[0].second, "");
    EXPECT_EQ(bound.component->texts[1].first, "<null>");
    EXPECT_EQ(bound.component->texts[1].second, "second");
}

// Ping posts the one stub embedded in the proxy, so the same object stands in the queue three
// times. The gate holds the thread until all three are queued, and each entry must still give its
// own call.
TEST(CKoProxy, EmbeddedStubQueuedTwiceRunsTwice) {
    BoundComponent bound;
    platform::Event gate(true);
    CountingStub::Counts counts;
    KoPostWork(nullptr, bound.thread->GetThreadId(), new CountingStub(&counts, &gate), nullptr);
    bound.proxy.Ping();
    bound.proxy.Ping();
    bound.proxy.Ping();
    gate.Set();
    bound.Drain();
    EXPECT_EQ(bound.component->pings, 3);
    for (uint32_t id : bound.component->threads)
        EXPECT_EQ(id, bound.thread->GetThreadId());
}

TEST(CKoProxy, HandedBlocksBelongToTheReceiverOrAreFreedWhenNeverDelivered) {
    BoundComponent bound;
    auto* block = static_cast<BYTE*>(KoAlloc(64));
    bound.proxy.Block(block, 64); // the receiver frees it
    bound.Drain();
    ASSERT_EQ(bound.component->blockSizes.size(), 1u);
    // Posted after the stop request: never delivered, freed by the discarded stub (a leak
    // here fails the test under LeakSanitizer).
    platform::Event gate(true);
    CountingStub::Counts counts;
    KoPostWork(nullptr, bound.thread->GetThreadId(), new CountingStub(&counts, &gate), nullptr);
    // The thread is still held at the gate, so the two calls below are certain to be posted behind
    // the stop request.
    bound.thread->RequestStop();
    bound.proxy.Block(static_cast<BYTE*>(KoAlloc(32)), 32);
    bound.proxy.Texts("never", 0, "delivered");
    // Open the gate before Stop, or the unlimited wait for the held thread would never end.
    gate.Set();
    bound.thread->Stop(INFINITE);
    EXPECT_EQ(bound.component->blockSizes.size(), 1u);
}

TEST(CKoProxy, SharedReferenceStubsIgnoreANullTarget) {
    CKoStubCKoReference_Unreference::Instance()->Invoke(nullptr);
    auto* component = new CTestComponent;
    std::atomic<bool> destroyed{false};
    component->destroyed = &destroyed;
    component->Reference();
    // Invoke runs directly on this thread. The count goes from 2 to 1, so the component lives on
    // until SelfDelete. The instances are shared, so unlike a per-call stub they do not delete
    // themselves.
    CKoStubCKoReference_Unreference::Instance()->Invoke(component->ReferenceFace());
    EXPECT_FALSE(destroyed);
    CKoStubCKoReference_SelfDelete::Instance()->Invoke(component->ReferenceFace());
    EXPECT_TRUE(destroyed);
}
