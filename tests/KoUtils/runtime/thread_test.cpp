// CKoThread and CKoEvent: start and stop, the initialisation handshake, let-go threads,
// the host thread, and the steps' order.
#include "RuntimeTestSupport.h"

#include "PlatformThread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Records its steps; OnRun waits for a gate, then for the stop request.
class StepThread : public CKoThread {
public:
    bool initResult = true;
    bool endOnGate = false; // OnRun returns at the gate instead of waiting for a stop
    platform::Event gate{true};
    platform::Event exited{true};
    std::atomic<int> inits{0}, runs{0}, exits{0};
    std::atomic<bool>* destroyed = nullptr;

    bool OnInit() override {
        ++inits;
        return initResult;
    }
    int32_t OnRun() override {
        ++runs;
        gate.Wait(platform::kWaitForever);
        if (endOnGate) return 0;
        while (!IsStopRequested())
            platform::SleepMs(1);
        return GetStopCount();
    }
    void OnExit() override {
        ++exits;
        exited.Set();
    }
    ~StepThread() override {
        if (destroyed != nullptr) *destroyed = true;
    }
};

class HostQueueThread : public CKoQueueThread {
public:
    bool RunsOnHostThread() override { return true; }
};

} // namespace

TEST(CKoEvent, CreateWaitSetClose) {
    auto* event = new CKoEvent;
    EXPECT_EQ(event->Wait(0), -1);
    ASSERT_TRUE(event->Create());
    EXPECT_EQ(event->Wait(0), 1);
    event->Set();
    EXPECT_EQ(event->Wait(0), 0);
    EXPECT_EQ(event->Wait(0), 0); // manual reset
    event->Close();
    EXPECT_EQ(event->Wait(0), -1);
    event->Unreference();
}

TEST(CKoThread, StopWithoutStartChangesNothing) {
    auto* thread = new CKoQueueThread;
    EXPECT_TRUE(thread->Stop(0));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_FALSE(thread->PostMessage(0x400, 0, 0));
    EXPECT_EQ(thread->WaitForInit(0), WAIT_FAILED);
    EXPECT_EQ(thread->GetThreadId(), 0u);
    thread->Unreference();
}

TEST(CKoThread, StartWaitsForInitAndTheSignalIsConsumedOnce) {
    auto* thread = new StepThread;
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_NE(thread->GetThreadId(), 0u);
    EXPECT_TRUE(thread->IsInitialized());  // Start set it again
    EXPECT_FALSE(thread->IsInitialized()); // and that look consumed it
    EXPECT_EQ(thread->WaitForInit(0), WAIT_TIMEOUT);
    thread->gate.Set();
    thread->RequestStop();
    thread->exited.Wait(platform::kWaitForever);
    // ExitInternal set it once more, so a late waiter does not block.
    EXPECT_EQ(thread->WaitForInit(INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(thread->Stop(INFINITE));
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->GetStopCount(), 0);
    EXPECT_EQ(thread->inits.load(), 1);
    EXPECT_EQ(thread->runs.load(), 1);
    EXPECT_EQ(thread->exits.load(), 1);
    thread->Unreference();
}

TEST(CKoThread, FailedInitEndsTheThreadWithoutRunOrExit) {
    auto* thread = new StepThread;
    thread->initResult = false;
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    EXPECT_TRUE(thread->Stop(INFINITE));
    EXPECT_EQ(thread->inits.load(), 1);
    EXPECT_EQ(thread->runs.load(), 0);
    EXPECT_EQ(thread->exits.load(), 0);
    thread->Unreference();
}

TEST(CKoThread, TimedOutStopLetsTheThreadGoAndItEndsByItself) {
    std::atomic<bool> destroyed{false};
    auto* thread = new StepThread;
    thread->destroyed = &destroyed;
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    EXPECT_FALSE(thread->Stop(0)); // busy in OnRun: not killed, let go
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(thread->GetThreadId(), 0u);
    EXPECT_FALSE(thread->Start(0, 0)); // the let-go run still goes on
    thread->gate.Set();                // it sees its stop request and ends
    thread->exited.Wait(platform::kWaitForever);
    thread->Unreference(); // the thread's own reference may outlive this one
    while (!destroyed)
        platform::SleepMs(1);
}

TEST(CKoThread, StartAgainStopsTheEarlierRun) {
    auto* thread = new CKoQueueThread;
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    DWORD first = thread->GetThreadId();
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    DWORD second = thread->GetThreadId();
    EXPECT_NE(first, second);
    EXPECT_FALSE(platform::PostToThread(first, MSG{}));
    EXPECT_TRUE(thread->Stop(INFINITE));
    thread->Unreference();
}

TEST(CKoThread, PostedMessagesGoThroughPreTranslate) {
    class Counting : public CKoQueueThread {
    public:
        std::atomic<int> seen{0};
        bool PreTranslateMessage(MSG* message) override {
            if (message->message == 0x401) ++seen;
            return true;
        }
    };
    auto* thread = new Counting;
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    EXPECT_TRUE(thread->PostMessage(0x401, 0, 0));
    EXPECT_TRUE(thread->PostMessage(0x401, 0, 0));
    EXPECT_TRUE(thread->Stop(INFINITE));
    EXPECT_EQ(thread->seen.load(), 2);
    thread->Unreference();
}

TEST(CKoThread, LastReleaseOnTheThreadItselfDoesNotDeadlock) {
    std::atomic<bool> destroyed{false};
    auto* thread = new StepThread;
    thread->destroyed = &destroyed;
    thread->endOnGate = true;
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    thread->Unreference(); // the running thread now holds the only reference
    thread->gate.Set();    // OnRun returns; the thread drops the last reference itself
    while (!destroyed)
        platform::SleepMs(1);
}

TEST(CKoThread, WindowThreadBindsToTheHostThread) {
    std::atomic<platform::ThreadId> hostId{0};
    platform::Event declared(true);
    std::thread host([&] {
        hostId = platform::CurrentThreadId();
        platform::DeclareHostThread(nullptr);
        declared.Set();
        platform::ServeAsHostThread(nullptr);
    });
    declared.Wait(platform::kWaitForever);
    auto* thread = new HostQueueThread;
    ASSERT_TRUE(thread->Start(INFINITE, 0));
    EXPECT_EQ(thread->GetThreadId(), hostId.load());
    CountingStub::Counts counts;
    KoPostWork(nullptr, thread->GetThreadId(), new CountingStub(&counts), nullptr);
    EXPECT_TRUE(thread->Stop(INFINITE)); // ends the host's run, so it returns
    host.join();
    EXPECT_EQ(counts.ran.load(), 1);
    EXPECT_EQ(counts.lastThread.load(), hostId.load());
    thread->Unreference();
}
