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
    for (Row row : {Row{kPriorityIdle, 19}, Row{-100, 19}, Row{kPriorityLowest, 10},
                    Row{kPriorityBelowNormal, 5}, Row{kPriorityNormal, 0},
                    Row{kPriorityAboveNormal, -5}, Row{kPriorityHighest, -10},
                    Row{kPriorityTimeCritical, -20}, Row{5, -10}})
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
    Event serving(true);
    std::thread host([&] {
        hostId = CurrentThreadId();
        serving.Set();
        served = ServeAsHostThread(nullptr);
    });
    serving.Wait(kWaitForever);
    // Give the host time to start waiting is not needed: a body handed before it waits is
    // refused and runs on a new thread, so retry until the host takes it.
    ThreadHandle thread;
    ThreadId id = 0;
    for (;;) {
        id = 0;
        thread = StartThread([&] { ranOn = CurrentThreadId(); }, 0, true, &id);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(WaitForThread(thread, kWaitForever));
        if (ranOn == hostId) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(id, hostId.load());
    host.join();
    EXPECT_TRUE(served);
}

TEST(PlatformThread, StoppingAnIdleHostReturnsFalse) {
    std::atomic<bool> served{true};
    std::thread host([&] { served = ServeAsHostThread(nullptr); });
    // Stop may come before the host starts serving; then keep asking.
    while (host.joinable()) {
        StopServingAsHost();
        std::this_thread::yield();
        if (!served) break;
    }
    host.join();
    EXPECT_FALSE(served);
}
