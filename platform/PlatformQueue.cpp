// Per-thread message queues: a mutex-guarded deque per thread, found by thread id through
// a registry, woken by a condition variable or by a pluggable wake.
#include "PlatformQueue.h"

#include "PlatformQueueState.h"

#include <atomic>
#include <chrono>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace platform {
namespace detail {
namespace {

struct Registry {
    std::shared_mutex lock;
    std::unordered_map<ThreadId, std::shared_ptr<Queue>> queues;
};

// Never destroyed: threads may post and end while static destructors run at exit.
Registry& Queues() {
    static Registry* registry = new Registry;
    return *registry;
}

std::atomic<ThreadId> g_nextThreadId{1};

struct ThreadState {
    ThreadId id = 0;
    std::shared_ptr<Queue> queue;
    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    ~ThreadState() { EndThreadState(); }
};

thread_local ThreadState t_state;

void Unregister(const Queue& queue) {
    Registry& registry = Queues();
    std::unique_lock guard(registry.lock);
    auto found = registry.queues.find(queue.owner);
    if (found != registry.queues.end() && found->second.get() == &queue)
        registry.queues.erase(found);
}

} // namespace

bool Queue::Post(const Message& message) {
    std::shared_ptr<QueueWake> toSignal;
    bool notify = false;
    {
        std::lock_guard guard(lock);
        if (closed) return false;
        try {
            messages.push_back(message);
        } catch (const std::bad_alloc&) {
            return false;
        }
        ++postCount;
        if (wake) {
            if (!signaled) {
                signaled = true;
                toSignal = wake;
            }
        } else {
            notify = ownerWaiting;
        }
    }
    // Outside the lock: a toolkit's wake may take locks of its own.
    if (toSignal) toSignal->Signal();
    if (notify) ready.notify_one();
    return true;
}

void Queue::Nudge() {
    std::shared_ptr<QueueWake> toSignal;
    bool notify = false;
    {
        std::lock_guard guard(lock);
        ++postCount;
        if (wake && !signaled) {
            signaled = true;
            toSignal = wake;
        }
        notify = !wake && ownerWaiting;
    }
    if (toSignal) toSignal->Signal();
    if (notify) ready.notify_one();
}

std::deque<Message> Queue::Close() {
    std::deque<Message> left;
    {
        std::lock_guard guard(lock);
        closed = true;
        left.swap(messages);
    }
    Unregister(*this);
    return left;
}

ThreadId NewThreadId() {
    for (;;) {
        ThreadId id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
        if (id != 0) return id;
    }
}

std::shared_ptr<Queue> CreateQueue(ThreadId id) {
    try {
        auto queue = std::make_shared<Queue>(id);
        Registry& registry = Queues();
        std::unique_lock guard(registry.lock);
        registry.queues[id] = queue;
        return queue;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::shared_ptr<Queue> FindQueue(ThreadId id) {
    if (id == 0) return nullptr;
    Registry& registry = Queues();
    std::shared_lock guard(registry.lock);
    auto found = registry.queues.find(id);
    return found == registry.queues.end() ? nullptr : found->second;
}

std::shared_ptr<Queue> CurrentQueue(bool create) {
    if (!t_state.queue && create) t_state.queue = CreateQueue(CurrentThreadId());
    return t_state.queue;
}

void AdoptThreadState(ThreadId id, std::shared_ptr<Queue> queue) {
    t_state.id = id;
    t_state.queue = std::move(queue);
}

void EndThreadState() {
    if (t_state.queue) t_state.queue->Close();
    if (t_state.id != 0) DropWindowsOfThread(t_state.id);
}

} // namespace detail

using detail::CurrentQueue;
using detail::Queue;

namespace {

bool Matches(const Message& message, const MessageFilter& filter) {
    if (filter.window != nullptr && message.window != filter.window) return false;
    if (filter.first == 0 && filter.last == 0) return true;
    return message.message >= filter.first && message.message <= filter.last;
}

// Under the queue lock.
bool Take(Queue& queue, Message* out, const MessageFilter& filter, bool remove) {
    for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
        if (!Matches(*it, filter)) continue;
        if (out != nullptr) *out = *it;
        if (remove) queue.messages.erase(it);
        return true;
    }
    return false;
}

using Clock = std::chrono::steady_clock;

uint32_t RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<uint32_t>(left.count());
}

// Owner side of the wake protocol: reset, look (ready() under the lock), wait. ready
// returns true when the wait is over. False on timeout.
template <class Ready> bool WaitUntil(Queue& queue, uint32_t timeoutMs, Ready ready) {
    const bool forever = timeoutMs == kWaitForever;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::shared_ptr<QueueWake> wake = queue.wake; // only the owner writes it
        if (wake) wake->Reset();
        std::unique_lock guard(queue.lock);
        if (ready()) return true;
        if (!forever && Clock::now() >= deadline) return false;
        if (wake) {
            queue.signaled = false;
            guard.unlock();
            wake->Wait(forever ? kWaitForever : RemainingMs(deadline));
            continue;
        }
        queue.ownerWaiting = true;
        if (forever)
            queue.ready.wait(guard);
        else
            queue.ready.wait_until(guard, deadline);
        queue.ownerWaiting = false;
    }
}

} // namespace

ThreadId CurrentThreadId() {
    if (detail::t_state.id == 0) detail::t_state.id = detail::NewThreadId();
    return detail::t_state.id;
}

void EnsureQueue() {
    CurrentQueue(true);
}

void SetQueueWake(std::shared_ptr<QueueWake> wake) {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return;
    bool signal = false;
    {
        std::lock_guard guard(queue->lock);
        queue->wake = std::move(wake);
        // What is already queued must reach an owner that now waits on the new wake.
        signal = queue->wake && !queue->messages.empty();
        queue->signaled = signal;
    }
    if (signal) queue->wake->Signal();
}

bool PostToThread(ThreadId id, const Message& message) {
    std::shared_ptr<Queue> queue = detail::FindQueue(id);
    return queue && queue->Post(message);
}

bool WakeThread(ThreadId id) {
    std::shared_ptr<Queue> queue = detail::FindQueue(id);
    if (!queue) return false;
    queue->Nudge();
    return true;
}

void PostQuit(int exitCode) {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return;
    Message quit;
    quit.message = kMessageQuit;
    quit.wParam = static_cast<uintptr_t>(static_cast<intptr_t>(exitCode));
    queue->Post(quit);
}

bool GetNextMessage(Message* out, const MessageFilter& filter) {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return false;
    Message taken;
    bool closed = false;
    WaitUntil(*queue, kWaitForever, [&] {
        if (Take(*queue, &taken, filter, true)) return true;
        closed = queue->closed;
        return closed;
    });
    if (closed) return false;
    if (out != nullptr) *out = taken;
    return taken.message != kMessageQuit;
}

bool PeekNextMessage(Message* out, const MessageFilter& filter, bool remove) {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return false;
    std::lock_guard guard(queue->lock);
    return Take(*queue, out, filter, remove);
}

uint64_t QueuePostCount() {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return 0;
    std::lock_guard guard(queue->lock);
    return queue->postCount;
}

bool WaitForPostAfter(uint64_t seen, uint32_t timeoutMs) {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return false;
    return WaitUntil(*queue, timeoutMs, [&] { return queue->postCount != seen; });
}

void BeginQueueDrain() {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return;
    if (queue->wake) queue->wake->Reset();
    std::lock_guard guard(queue->lock);
    queue->signaled = false;
}

std::vector<Message> CloseQueue() {
    std::shared_ptr<Queue> queue = CurrentQueue(false);
    if (!queue) return {};
    std::deque<Message> left = queue->Close();
    return std::vector<Message>(left.begin(), left.end());
}

size_t QueuedMessageCount() {
    std::shared_ptr<Queue> queue = CurrentQueue(true);
    if (!queue) return 0;
    std::lock_guard guard(queue->lock);
    return queue->messages.size();
}

} // namespace platform
