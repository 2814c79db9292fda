// The queue wakes other than the built-in condition variable: an eventfd that a socket
// thread polls, and a pair of functions a toolkit's event loop provides.
#include "PlatformQueue.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace platform {

EventFdWake::EventFdWake() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFdWake::~EventFdWake() {
    if (m_fd >= 0) close(m_fd);
}

void EventFdWake::Signal() {
    if (m_fd < 0) return;
    uint64_t one = 1;
    // EAGAIN only when the counter is about to overflow: it is readable then anyway.
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void EventFdWake::Reset() {
    if (m_fd < 0) return;
    uint64_t count = 0;
    while (read(m_fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void EventFdWake::Wait(uint32_t timeoutMs) {
    if (m_fd < 0) return;
    pollfd entry{};
    entry.fd = m_fd;
    entry.events = POLLIN;
    int timeout = timeoutMs == kWaitForever ? -1
                  : timeoutMs > 0x7FFFFFFFu ? 0x7FFFFFFF
                                            : static_cast<int>(timeoutMs);
    poll(&entry, 1, timeout);
}

HookWake::HookWake(std::function<void()> signal, std::function<void(uint32_t)> wait)
    : m_signal(std::move(signal)), m_wait(std::move(wait)) {}

void HookWake::Signal() {
    if (m_signal) m_signal();
}

void HookWake::Wait(uint32_t timeoutMs) {
    if (m_wait) m_wait(timeoutMs);
}

} // namespace platform
