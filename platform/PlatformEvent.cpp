// Manual- and auto-reset events on a mutex and a condition variable.
#include "PlatformEvent.h"

#include <chrono>

namespace platform {

Event::Event(bool manualReset, bool initiallySet)
    : m_manualReset(manualReset), m_set(initiallySet) {}

void Event::Set() {
    // Notified under the lock: a waiter that sees the flag may destroy the event as soon as
    // it has the lock.
    std::lock_guard guard(m_lock);
    m_set = true;
    m_changed.notify_all();
}

void Event::Reset() {
    std::lock_guard guard(m_lock);
    m_set = false;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock guard(m_lock);
    auto isSet = [this] { return m_set; };
    if (timeoutMs == kWaitForever) {
        m_changed.wait(guard, isSet);
    } else if (!m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSet)) {
        return false;
    }
    if (!m_manualReset) m_set = false;
    return true;
}

bool WaitForAllEvents(const std::vector<Event*>& events, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (Event* event : events) {
        if (event == nullptr) continue;
        uint32_t left = kWaitForever;
        if (timeoutMs != kWaitForever) {
            auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            left = ms.count() <= 0 ? 0 : static_cast<uint32_t>(ms.count());
        }
        if (!event->Wait(left)) return false;
    }
    return true;
}

} // namespace platform
