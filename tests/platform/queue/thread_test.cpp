// Threads, events, priorities, sleeps and the host thread hand-over.
#include "PlatformEvent.h"
#include "PlatformQueue.h"
#include "PlatformThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace platform;

TEST(PlatformEvent, ManualStaysSetAutoIsConsumed) {
    Event manual(true);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(0));

    Event automatic(false, true);
    EXPECT_TRUE(automatic.Wait(0));
    EXPECT_FALSE(automatic.Wait(0));
}

TEST(PlatformEvent, WaitForAllTakesEveryEvent) {
    Event a(false), b(false), c(true);
    std::thread setter([&] {
        c.Set();
        a.Set();
        b.Set();
    });
    EXPECT_TRUE(WaitForAllEvents({&a, &b, &c}, kWaitForever));
    setter.join();
    EXPECT_FALSE(a.Wait(0)); // consumed
    EXPECT_TRUE(c.Wait(0));  // manual
    EXPECT_FALSE(WaitForAllEvents({&a}, 0));
    EXPECT_TRUE(WaitForAllEvents({}, 0));
}

TEST(PlatformThread, TimedWaitThenLetGo) {
    Event release(true);
    ThreadHandle thread = StartThread([&] { release.Wait(kWaitForever); }, 0, false, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(WaitForThread(thread, 0));
    EXPECT_FALSE(ThreadEnded(thread));
    release.Set();
    EXPECT_TRUE(WaitForThread(thread, kWaitForever));
    EXPECT_TRUE(ThreadEnded(thread));
    EXPECT_TRUE(WaitForThread(thread, 0));
}

TEST(PlatformThread, DetachedThreadRunsOnAlone) {
    auto done = std::make_shared<Event>(true);
    auto release = std::make_shared<Event>(true);
    ThreadHandle thread = StartThread(
        [done, release] {
            release->Wait(kWaitForever);
            done->Set();
        },
        0, false, nullptr);
    ASSERT_NE(thread, nullptr);
    DetachThread(thread);
    EXPECT_FALSE(WaitForThread(thread, 0));
    release->Set();
    EXPECT_TRUE(done->Wait(kWaitForever));
}

TEST(PlatformThread, PriorityLevelsMapToNiceValues) {
    struct Row {
        int priority;
        int nice;
    };
    for (Row row :
         {Row{kPriorityIdle, 19}, Row{-100, 19}, Row{kPriorityLowest, 10},
          Row{kPriorityBelowNormal, 5}, Row{kPriorityNormal, 0}, Row{kPriorityAboveNormal, -5},
          Row{kPriorityHighest, -10}, Row{kPriorityTimeCritical, -20}, Row{5, -10}})
        EXPECT_EQ(NiceValueOfPriority(row.priority), row.nice) << row.priority;
}

TEST(PlatformThread, BelowNormalThreadLowersItself) {
    int nice = 0;
    ThreadHandle thread = StartThread(
        [&] {
            errno = 0;
            nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        },
        kPriorityBelowNormal, false, nullptr);
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    EXPECT_EQ(nice, getpriority(PRIO_PROCESS, 0) + 5);
}

TEST(PlatformThread, SleepUntilNeverWakesEarly) {
    uint64_t start = MonotonicNs();
    uint64_t deadline = start + 3000000; // 3 ms
    SleepUntilNs(deadline);
    EXPECT_GE(MonotonicNs(), deadline);
    SleepUntilNs(start); // a deadline in the past returns at once
}

TEST(PlatformThread, HostThreadRunsTheHandedBodyUnderItsOwnId) {
    std::atomic<ThreadId> hostId{0};
    std::atomic<ThreadId> ranOn{0};
    std::atomic<bool> served{false};
    Event declared(true), go(true);
    std::thread host([&] {
        hostId = CurrentThreadId();
        EXPECT_TRUE(DeclareHostThread(nullptr));
        declared.Set();
        go.Wait(kWaitForever);
        served = ServeAsHostThread(nullptr);
    });
    declared.Wait(kWaitForever);
    EXPECT_FALSE(DeclareHostThread(nullptr)); // one host at a time
    // Handed over before the host serves: it runs the body once it does.
    ThreadId id = 0;
    ThreadHandle thread = StartThread([&] { ranOn = CurrentThreadId(); }, 0, true, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(id, hostId.load());
    // A second body finds the host taken and gets a thread of its own.
    ThreadId otherId = 0;
    std::atomic<ThreadId> otherRanOn{0};
    ThreadHandle other = StartThread([&] { otherRanOn = CurrentThreadId(); }, 0, true, &otherId);
    ASSERT_TRUE(WaitForThread(other, kWaitForever));
    EXPECT_NE(otherId, hostId.load());
    EXPECT_EQ(otherRanOn.load(), otherId);
    go.Set();
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    host.join();
    EXPECT_TRUE(served);
    EXPECT_EQ(ranOn.load(), hostId.load());
    EXPECT_FALSE(PostToThread(hostId, Message{})); // the body's end closed the host's queue
}

TEST(PlatformThread, StoppingAnIdleHostReturnsFalse) {
    std::atomic<bool> served{true};
    Event declared(true);
    std::thread host([&] {
        DeclareHostThread(nullptr);
        declared.Set();
        served = ServeAsHostThread(nullptr);
    });
    declared.Wait(kWaitForever);
    StopServingAsHost();
    host.join();
    EXPECT_FALSE(served);
    // With no host declared, a body asking for one runs on a new thread.
    ThreadId id = 0;
    ThreadHandle thread = StartThread([] {}, 0, true, &id);
    EXPECT_TRUE(WaitForThread(thread, kWaitForever));
    EXPECT_NE(id, 0u);
}

TEST(PlatformQueue, WakeThreadRaisesThePostCounterWithoutQueuing) {
    EnsureQueue();
    uint64_t seen = QueuePostCount();
    ThreadId self = CurrentThreadId();
    std::thread waker([self] { EXPECT_TRUE(WakeThread(self)); });
    EXPECT_TRUE(WaitForPostAfter(seen, kWaitForever));
    waker.join();
    EXPECT_EQ(QueuedMessageCount(), 0u);
    EXPECT_FALSE(WakeThread(0));
}
