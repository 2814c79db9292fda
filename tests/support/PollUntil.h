// Waiting on a condition in tests that watch another thread or process: poll it until it holds
// or the time is up.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Polls pred every stepMs [ms] until it holds (true) or timeoutMs [ms] has passed (false).
inline bool PollUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

} // namespace test_support
