// Thread queues: order, filters, quit, refusal by ended threads, and the pluggable wakes.
#include "PlatformEvent.h"
#include "PlatformQueue.h"
#include "PlatformThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <poll.h>
#include <thread>
#include <vector>

using namespace platform;

namespace {

Message Make(uint32_t number, uintptr_t w = 0, intptr_t l = 0) {
    Message m;
    m.message = number;
    m.wParam = w;
    m.lParam = l;
    return m;
}

// Starts a thread that runs body; the handle is waited for by the caller.
ThreadHandle Start(std::function<void()> body, ThreadId* id) {
    ThreadHandle handle = StartThread(std::move(body), 0, false, id);
    EXPECT_NE(handle, nullptr);
    return handle;
}

} // namespace

TEST(PlatformQueue, ThreadIdsAreNonZeroAndDistinct) {
    ThreadId mine = CurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(CurrentThreadId(), mine);
    ThreadId other = 0;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST(PlatformQueue, PostRightAfterStartIsNotLostAndKeepsOrder) {
    std::vector<uintptr_t> seen;
    ThreadId id = 0;
    ThreadHandle thread = Start(
        [&] {
            Message m;
            while (GetNextMessage(&m))
                seen.push_back(m.wParam);
        },
        &id);
    ASSERT_NE(id, 0u);
    for (uintptr_t i = 1; i <= 100; ++i)
        ASSERT_TRUE(PostToThread(id, Make(0x400, i)));
    ASSERT_TRUE(PostToThread(id, Make(kMessageQuit)));
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    ASSERT_EQ(seen.size(), 100u);
    for (uintptr_t i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], i + 1);
}

TEST(PlatformQueue, PostsToMissingOrEndedThreadsFail) {
    EXPECT_FALSE(PostToThread(0, Make(0x400)));
    EXPECT_FALSE(PostToThread(0x7FFFFFF0u, Make(0x400)));
    ThreadId id = 0;
    ThreadHandle thread = Start([] {}, &id);
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    EXPECT_FALSE(PostToThread(id, Make(0x400)));
    // A thread that never looked at its queue has none.
    std::atomic<ThreadId> plain{0};
    Event looked(true), done(true);
    std::thread t([&] {
        plain = CurrentThreadId();
        looked.Set();
        done.Wait(kWaitForever);
    });
    looked.Wait(kWaitForever);
    EXPECT_FALSE(PostToThread(plain, Make(0x400)));
    done.Set();
    t.join();
}

TEST(PlatformQueue, FilteredPeekLeavesOtherMessagesInOrder) {
    EnsureQueue();
    ThreadId self = CurrentThreadId();
    for (uint32_t n : {0x400u, 0xC123u, 0x401u, 0xC123u, 0x402u})
        ASSERT_TRUE(PostToThread(self, Make(n, n)));
    Message m;
    MessageFilter onlyWork{nullptr, 0xC123, 0xC123};
    EXPECT_TRUE(PeekNextMessage(&m, onlyWork, false));
    EXPECT_EQ(QueuedMessageCount(), 5u); // not removed
    int taken = 0;
    while (PeekNextMessage(&m, onlyWork, true)) {
        EXPECT_EQ(m.message, 0xC123u);
        ++taken;
    }
    EXPECT_EQ(taken, 2);
    for (uint32_t n : {0x400u, 0x401u, 0x402u}) {
        ASSERT_TRUE(PeekNextMessage(&m));
        EXPECT_EQ(m.message, n);
    }
    EXPECT_FALSE(PeekNextMessage(&m));
}

TEST(PlatformQueue, QuitIsFilteredLikeAnyNumberAndEndsGet) {
    EnsureQueue();
    PostQuit(7);
    PostToThread(CurrentThreadId(), Make(0xC001));
    Message m;
    // A range that excludes the quit message leaves it queued.
    ASSERT_TRUE(GetNextMessage(&m, MessageFilter{nullptr, 0xC001, 0xC001}));
    EXPECT_EQ(m.message, 0xC001u);
    EXPECT_FALSE(GetNextMessage(&m));
    EXPECT_EQ(m.message, kMessageQuit);
    EXPECT_EQ(m.wParam, 7u);
}

TEST(PlatformQueue, WorkLeftAtCloseIsHandedBackAndLaterPostsFail) {
    std::vector<Message> left;
    ThreadId id = 0;
    Event posted(true);
    ThreadHandle thread = Start(
        [&] {
            posted.Wait(kWaitForever);
            left = CloseQueue();
        },
        &id);
    ASSERT_TRUE(PostToThread(id, Make(0x401, 1)));
    ASSERT_TRUE(PostToThread(id, Make(0x402, 2)));
    posted.Set();
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].wParam, 1u);
    EXPECT_EQ(left[1].wParam, 2u);
    EXPECT_FALSE(PostToThread(id, Make(0x403)));
}

TEST(PlatformQueue, WaitForPostAfterSeesOnlyNewPosts) {
    EnsureQueue();
    uint64_t seen = QueuePostCount();
    EXPECT_FALSE(WaitForPostAfter(seen, 0));
    ThreadId self = CurrentThreadId();
    std::thread poster([self] { PostToThread(self, Make(0x400)); });
    EXPECT_TRUE(WaitForPostAfter(seen, kWaitForever));
    poster.join();
    Message m;
    while (PeekNextMessage(&m)) {
    }
}

TEST(PlatformQueue, EventFdBecomesReadableOnPostAndDrainsCleanly) {
    auto wake = std::make_shared<EventFdWake>();
    ASSERT_GE(wake->Fd(), 0);
    constexpr int kPosts = 2000;
    std::atomic<int> got{0};
    ThreadId id = 0;
    Event ready(true);
    ThreadHandle thread = Start(
        [&] {
            SetQueueWake(wake);
            ready.Set();
            bool quit = false;
            while (!quit) {
                pollfd p{wake->Fd(), POLLIN, 0};
                ASSERT_EQ(poll(&p, 1, 10000), 1) << "a post did not wake the poller";
                BeginQueueDrain();
                Message m;
                while (PeekNextMessage(&m)) {
                    if (m.message == kMessageQuit)
                        quit = true;
                    else
                        ++got;
                }
            }
        },
        &id);
    ready.Wait(kWaitForever);
    std::thread a([&] {
        for (int i = 0; i < kPosts / 2; ++i)
            PostToThread(id, Make(0x400));
    });
    for (int i = 0; i < kPosts / 2; ++i)
        PostToThread(id, Make(0x400));
    a.join();
    PostToThread(id, Make(kMessageQuit));
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    EXPECT_EQ(got.load(), kPosts);
}

TEST(PlatformQueue, HookWakeSignalsOncePerResetAndGetWaitsThroughIt) {
    std::atomic<int> signals{0};
    Event signalled(false);
    auto wake = std::make_shared<HookWake>(
        [&] {
            ++signals;
            signalled.Set();
        },
        [&](uint32_t timeoutMs) { signalled.Wait(timeoutMs); });
    ThreadId id = 0;
    Event ready(true), go(true);
    std::vector<uintptr_t> seen;
    ThreadHandle thread = Start(
        [&] {
            SetQueueWake(wake);
            ready.Set();
            go.Wait(kWaitForever);
            Message m;
            while (GetNextMessage(&m))
                seen.push_back(m.wParam);
        },
        &id);
    ready.Wait(kWaitForever);
    // The owner has not looked since the wake was set: three posts, one signal.
    for (uintptr_t i = 1; i <= 3; ++i)
        PostToThread(id, Make(0x400, i));
    EXPECT_EQ(signals.load(), 1);
    go.Set();
    PostToThread(id, Make(kMessageQuit));
    ASSERT_TRUE(WaitForThread(thread, kWaitForever));
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 3}));
}
