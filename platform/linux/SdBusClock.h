#pragma once

#include <cstdint>
#include <ctime>

namespace lumenkey::linux_platform {

// Messages one loop turn dispatches on an sd-bus connection; what is left
// waits for the next turn, so one busy peer cannot hold the loop.
constexpr int kSdBusMessagesPerTurn = 64;

// Now on the clock sd_bus_get_timeout's deadlines are given in.
inline uint64_t sdBusNowMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000u + static_cast<uint64_t>(now.tv_nsec) / 1'000u;
}

} // namespace lumenkey::linux_platform
