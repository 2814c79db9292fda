// Events: a flag threads wait on, reset by hand or by the wait that consumes it.
#pragma once
#include "PlatformMessage.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

class Event {
public:
    // manualReset: stays set until Reset; otherwise one successful Wait consumes it.
    explicit Event(bool manualReset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was set within timeoutMs [ms] (kWaitForever: no limit).
    bool Wait(uint32_t timeoutMs);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const bool m_manualReset = false;
    bool m_set = false;
};

// Waits until every event has been set, consuming auto-reset ones, within timeoutMs [ms]
// in all. True when all were. Events are taken one after another, not atomically.
bool WaitForAllEvents(const std::vector<Event*>& events, uint32_t timeoutMs);

} // namespace platform
