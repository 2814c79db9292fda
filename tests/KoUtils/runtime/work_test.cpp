// Work posting and dispatch: order per target, stop semantics, dead targets, error stack.
#include "RuntimeTestSupport.h"

#include "KoErrorStack.h"
#include "PlatformThread.h"
#include "PlatformWindow.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

intptr_t DispatchingWindowHandler(HWND window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
    MSG m;
    m.window = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    KoDispatchWork(&m);
    return 0;
}

// A started queue thread, stopped and released at the end of the scope.
struct QueueThread {
    CKoQueueThread* thread = new CKoQueueThread;
    QueueThread() { EXPECT_TRUE(thread->Start(INFINITE, 0)); }
    ~QueueThread() {
        thread->Stop(INFINITE);
        thread->Unreference();
    }
    DWORD Id() const { return thread->GetThreadId(); }
};

const char* kWindowClass = "RuntimeTestWorkWindow";

} // namespace

TEST(KoWork, TheWorkMessageIsRegistered) {
    EXPECT_GE(KoCWMWorkDispatcher, 0xC000u);
    EXPECT_EQ(KoCWMWorkDispatcher, platform::RegisterMessageName("kocwmworkdispatcher"));
    EXPECT_EQ(KoRegisterWorkMessage(), KoCWMWorkDispatcher);
}

TEST(KoWork, EightProducersKeepTheirOrderThroughThreadAndWindow) {
    ASSERT_NE(platform::RegisterWindowClass(kWindowClass, DispatchingWindowHandler), 0);
    QueueThread target;
    HWND window = nullptr;
    RunOn(target.thread, [&] { window = platform::CreateWindowOfClass(kWindowClass, "w"); });
    ASSERT_NE(window, nullptr);

    auto* component = new CTestComponent;
    CKoProxyITestSink viaThread, viaWindow;
    viaThread.SetTarget(component->Face(), component->ReferenceFace(), nullptr, target.Id());
    viaWindow.SetTarget(component->Face(), component->ReferenceFace(), window, target.Id());

    constexpr DWORD kProducers = 8, kEach = 2000;
    std::vector<std::thread> producers;
    for (DWORD p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (DWORD i = 0; i < kEach; ++i) {
                // Interleave the two targets; both queue on the same thread.
                if ((i + p) % 2 == 0)
                    viaThread.Note(p, i);
                else
                    viaWindow.Note(p, i);
            }
        });
    }
    for (auto& t : producers)
        t.join();
    RunOn(target.thread, [&] { platform::DestroyWindowHandle(window); });
    target.thread->Stop(INFINITE);

    ASSERT_EQ(component->notes.size(), size_t{kProducers} * kEach);
    std::vector<DWORD> next(kProducers, 0);
    for (const auto& note : component->notes) {
        ASSERT_LT(note.producer, kProducers);
        ASSERT_EQ(note.sequence, next[note.producer]) << "producer " << note.producer;
        ++next[note.producer];
    }
    component->Unreference();
    EXPECT_TRUE(platform::UnregisterWindowClass(kWindowClass));
}

TEST(KoWork, WorkBeforeTheStopRunsWorkAfterItIsFreedUnrun) {
    QueueThread target;
    CountingStub::Counts counts;
    platform::Event gate(true);
    KoPostWork(nullptr, target.Id(), new CountingStub(&counts, &gate), nullptr);
    KoPostWork(nullptr, target.Id(), new CountingStub(&counts), nullptr);
    target.thread->RequestStop();
    KoPostWork(nullptr, target.Id(), new CountingStub(&counts), nullptr);
    KoPostWork(nullptr, target.Id(), new CountingStub(&counts), nullptr);
    gate.Set();
    EXPECT_TRUE(target.thread->Stop(INFINITE));
    EXPECT_EQ(counts.ran.load(), 2);
    EXPECT_EQ(counts.discarded.load(), 2);
    EXPECT_EQ(counts.destroyed.load(), 4);
}

TEST(KoWork, DeadThreadRunsTheStubAtOnceOnThePoster) {
    ScopedRecordedServices recorded;
    CountingStub::Counts counts;
    KoPostWork(nullptr, 0, new CountingStub(&counts), nullptr);
    EXPECT_EQ(counts.ran.load(), 1);
    EXPECT_EQ(counts.lastThread.load(), platform::CurrentThreadId());

    DWORD ended = 0;
    {
        QueueThread target;
        ended = target.Id();
    }
    KoPostWork(nullptr, ended, new CountingStub(&counts), nullptr);
    EXPECT_EQ(counts.ran.load(), 2);
    auto lines = RecordedServices::Get().Copy(&RecordedServices::debugLines);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines)
        EXPECT_EQ(line, ">>> TRYING TO PERFORM WORK ON A DEAD THREAD <<<\n");
    // A null stub is neither posted anywhere useful nor run.
    KoPostWork(nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(RecordedServices::Get().Copy(&RecordedServices::debugLines).size(), 2u);
}

namespace {
// Notes how many debugger lines were out when it ran.
class LineCountingStub final : public IKoStub {
public:
    void Invoke(IKoReference*) override {
        linesWhenRun = RecordedServices::Get().Copy(&RecordedServices::debugLines).size();
    }
    size_t linesWhenRun = 99;
};
} // namespace

TEST(KoWork, TheDeadLineComesBeforeTheStubRuns) {
    ScopedRecordedServices recorded;
    LineCountingStub stub;
    KoPostWork(nullptr, 0, &stub, nullptr);
    EXPECT_EQ(stub.linesWhenRun, 1u);
}

TEST(KoWork, DeadWindowRunsTheStubAtOnceOnThePoster) {
    ScopedRecordedServices recorded;
    ASSERT_NE(platform::RegisterWindowClass("RuntimeTestDeadWindow", DispatchingWindowHandler), 0);
    HWND window = platform::CreateWindowOfClass("RuntimeTestDeadWindow", nullptr);
    ASSERT_TRUE(platform::DestroyWindowHandle(window));
    CountingStub::Counts counts;
    KoPostWork(window, 0, new CountingStub(&counts), nullptr);
    EXPECT_EQ(counts.ran.load(), 1);
    auto lines = RecordedServices::Get().Copy(&RecordedServices::debugLines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], ">>> TRYING TO PERFORM WORK ON A DEAD WINDOW <<<\n");
    EXPECT_TRUE(platform::UnregisterWindowClass("RuntimeTestDeadWindow"));
}

TEST(KoWork, DispatchTakesOnlyWorkMessagesWithAStub) {
    CountingStub::Counts counts;
    MSG m;
    m.message = KoCWMWorkDispatcher;
    m.wParam = 0;
    EXPECT_FALSE(KoDispatchWork(&m));
    EXPECT_FALSE(KoDispatchWork(nullptr));
    auto* stub = new CountingStub(&counts);
    m.wParam = reinterpret_cast<WPARAM>(stub);
    m.message = 0x400;
    EXPECT_FALSE(KoDispatchWork(&m));
    m.message = KoCWMWorkDispatcher;
    EXPECT_TRUE(KoDispatchWork(&m));
    EXPECT_EQ(counts.ran.load(), 1);
}

namespace {
class ThrowingStub final : public IKoStub {
public:
    void Invoke(IKoReference*) override { throw 42; }
};
} // namespace

TEST(KoWork, ErrorStackGoesToTheSinksAfterEveryDispatchedStub) {
    ScopedRecordedServices recorded;
    DWORD id = 0;
    {
        QueueThread target;
        id = target.Id();
        CountingStub::Counts counts;
        ThrowingStub thrower;
        for (int i = 0; i < 5; ++i)
            KoPostWork(nullptr, id, new CountingStub(&counts), nullptr);
        KoPostWork(nullptr, id, &thrower, nullptr);
        KoPostWork(nullptr, id, new CountingStub(&counts), nullptr);
        target.thread->Stop(INFINITE);
        EXPECT_EQ(counts.ran.load(), 6);
    }
    auto cleared = RecordedServices::Get().Copy(&RecordedServices::clearedOn);
    // Six stubs that returned, plus the thread's own clear as its loop ends; the stub that
    // threw leaves the stack as it was.
    EXPECT_EQ(cleared.size(), 7u);
    for (uint32_t thread : cleared)
        EXPECT_EQ(thread, id);
    auto lines = RecordedServices::Get().Copy(&RecordedServices::logLines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("FATAL: UNHANDLED EXCEPTION ON ", 0), 0u) << lines[0];
}

TEST(KoWork, FatalLinesAreBuiltOnlyWithASinkLoaded) {
    ScopedRecordedServices recorded;
    RecordedServices::Get().loggingOn = false;
    ThrowingStub thrower;
    MSG m;
    m.message = KoCWMWorkDispatcher;
    m.wParam = reinterpret_cast<WPARAM>(static_cast<IKoStub*>(&thrower));
    EXPECT_TRUE(KoDispatchWork(&m));
    EXPECT_TRUE(RecordedServices::Get().Copy(&RecordedServices::logLines).empty());
}

namespace {
// Pushes one error onto the running thread's stack and notes how many records it then
// held; a second kind only notes the count it finds.
class StackStub final : public IKoStub {
public:
    explicit StackStub(bool push) : m_push(push) {}
    void Invoke(IKoReference*) override {
        if (m_push) CKoErrorStack::Push(false, E_FAIL, "stub failure", 6, nullptr, nullptr, 0);
        CKoErrorStack* stack = CKoErrorStack::GetThreadStack();
        found = stack != nullptr ? stack->m_dwCount : 0;
    }
    DWORD found = 99;

private:
    bool m_push = false;
};
} // namespace

TEST(KoWork, EachDispatchedStubLeavesAnEmptyErrorStackBehind) {
    bool allocated = CKoErrorStack::IsThreadSlotAllocated();
    if (!allocated) CKoErrorStack::AllocThreadSlot();
    {
        QueueThread target;
        StackStub first(true), second(true), look(false);
        KoPostWork(nullptr, target.Id(), &first, nullptr);
        KoPostWork(nullptr, target.Id(), &second, nullptr);
        KoPostWork(nullptr, target.Id(), &look, nullptr);
        target.thread->Stop(INFINITE);
        EXPECT_EQ(first.found, 1u);
        EXPECT_EQ(second.found, 1u); // the first stub's record went with its dispatch
        EXPECT_EQ(look.found, 0u);
    }
    if (!allocated) CKoErrorStack::FreeThreadSlot();
}
