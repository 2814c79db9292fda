// Per-thread message queues: posting to a thread, blocking and filtered reads by the owner,
// quit, and the pluggable wake-up that lets an owner wait on its queue together with
// sockets or inside a toolkit's event loop.
#pragma once
#include "PlatformMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// How a queue wakes its owner when a message arrives. Without one, the owner blocks on a
// condition variable inside the queue. Protocol: the owner calls Reset, then looks at the
// queue, then Waits; the queue Signals once after each Reset when something is posted, so
// no post between the look and the wait is missed.
class QueueWake {
public:
    virtual ~QueueWake() = default;
    // Any thread; no queue lock is held.
    virtual void Signal() = 0;
    // Owner thread: forget signals given so far.
    virtual void Reset() = 0;
    // Owner thread: block until a Signal or until timeoutMs [ms] passed (kWaitForever: no
    // limit). Early returns are allowed.
    virtual void Wait(uint32_t timeoutMs) = 0;
};

// An eventfd that is readable while the queue has news for its owner, so a thread can
// poll its sockets and its queue at once (BeginQueueDrain, then PeekNextMessage until empty).
class EventFdWake final : public QueueWake {
public:
    EventFdWake();
    ~EventFdWake() override;
    EventFdWake(const EventFdWake&) = delete;
    EventFdWake& operator=(const EventFdWake&) = delete;

    int Fd() const { return m_fd; } // -1 when the kernel gave none
    void Signal() override;
    void Reset() override;
    void Wait(uint32_t timeoutMs) override;

private:
    int m_fd = -1;
};

// Forwards to two functions: the user interface points them at its toolkit's loop (signal
// = wake the loop from any thread; wait = run the loop's own events until signalled).
class HookWake final : public QueueWake {
public:
    HookWake(std::function<void()> signal, std::function<void(uint32_t)> wait);
    void Signal() override;
    void Reset() override {}
    void Wait(uint32_t timeoutMs) override;

private:
    std::function<void()> m_signal;
    std::function<void(uint32_t)> m_wait;
};

// The calling thread's id (assigned on first use).
ThreadId CurrentThreadId();

// Makes the calling thread's queue exist. Reading the queue makes it too; threads from
// StartThread have theirs before they run.
void EnsureQueue();

// Sets the wake of the calling thread's queue (null: the built-in condition variable).
void SetQueueWake(std::shared_ptr<QueueWake> wake);

// Appends to the queue of thread id. False when id names no thread with an open queue.
bool PostToThread(ThreadId id, const Message& message);

// Wakes thread id's owner as a post would (its post counter rises) without queuing
// anything. False when id has no open queue.
bool WakeThread(ThreadId id);

// Posts kMessageQuit to the calling thread's queue (wParam = exit code).
void PostQuit(int exitCode);

// Filter shared by the reads: a null window takes messages of every window of the thread
// and of the thread itself, another handle only that window's; first = last = 0 takes
// every number, otherwise only numbers in [first, last]. kMessageQuit is filtered like
// any other number.
struct MessageFilter {
    WindowHandle window = nullptr;
    uint32_t first = 0;
    uint32_t last = 0;
};

// Blocks until a matching message is queued for the calling thread and removes it.
// Returns false when that message is kMessageQuit or the queue was closed.
bool GetNextMessage(Message* out, const MessageFilter& filter = {});

// The first matching message of the calling thread, removed when remove is true; false
// when there is none. Never blocks.
bool PeekNextMessage(Message* out, const MessageFilter& filter = {}, bool remove = true);

// A counter raised by every successful post to the calling thread's queue.
uint64_t QueuePostCount();
// Waits until the calling thread's post counter differs from seen, at most timeoutMs [ms].
// True when it does.
bool WaitForPostAfter(uint64_t seen, uint32_t timeoutMs);

// For owners that wait on the wake themselves (eventfd, toolkit): call when the wake
// fired and before draining the queue with PeekNextMessage.
void BeginQueueDrain();

// Ends the calling thread's queue: every later post fails, and the messages still queued
// are handed back to the caller. Idempotent.
std::vector<Message> CloseQueue();

// Number of messages waiting in the calling thread's queue.
size_t QueuedMessageCount();

} // namespace platform
