#include "platform/Clock.h"

#include <ctime>

namespace lumenkey {
namespace {
double readClock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
} // namespace

double SystemClock::uptime() const { return readClock(CLOCK_MONOTONIC); }
double BootClock::uptime() const { return readClock(CLOCK_BOOTTIME); }

} // namespace lumenkey
