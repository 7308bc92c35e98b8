#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumenkey::testing {

// Waits until `condition` holds or `seconds` pass, looking every 20 ms; the
// condition's last answer.
inline bool eventually(const std::function<bool()>& condition, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

} // namespace lumenkey::testing
