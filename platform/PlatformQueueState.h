// Private to platform/: the queue record, the per-thread state and the registry of open
// queues that the queue, window and thread services share.
#pragma once
#include "PlatformMessage.h"
#include "PlatformQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace platform::detail {

struct Queue {
    explicit Queue(ThreadId id) : owner(id) {}

    const ThreadId owner;
    std::mutex lock;
    std::condition_variable ready;
    std::deque<Message> messages;
    std::shared_ptr<QueueWake> wake; // written by the owner under lock
    uint64_t postCount = 0;
    bool closed = false;
    bool signaled = false; // a Signal went out since the owner's last look
    bool ownerWaiting = false;

    // Any thread. False when the queue is closed or memory ran out.
    bool Post(const Message& message);
    // Any thread: raises the post counter and wakes the owner without queuing anything.
    void Nudge();
    // Owner: messages still queued are returned; later posts fail.
    std::deque<Message> Close();
};

// A fresh id (never 0).
ThreadId NewThreadId();
// Makes and registers an open queue for id; null when memory ran out.
std::shared_ptr<Queue> CreateQueue(ThreadId id);
// The open queue of id, or null.
std::shared_ptr<Queue> FindQueue(ThreadId id);
// The calling thread's queue; made on demand when create is true (null when closed).
std::shared_ptr<Queue> CurrentQueue(bool create);
// Called first on a thread made by StartThread: it takes the id and queue made for it.
void AdoptThreadState(ThreadId id, std::shared_ptr<Queue> queue);
// The calling thread's end: its queue closes, its windows go.
void EndThreadState();

// Implemented by the window service: forgets every window of thread id without calling
// their handlers (their thread is ending).
void DropWindowsOfThread(ThreadId id);

} // namespace platform::detail
