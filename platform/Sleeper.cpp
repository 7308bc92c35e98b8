#include "platform/Sleeper.h"

#include "platform/WakeSignal.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace lumenkey {

void Sleeper::sleepUnlessWoken(double seconds, WakeSignal& wake) {
    if (!wake.take()) {
        sleep(seconds);
        wake.take();
    }
}

void SystemSleeper::sleepUnlessWoken(double seconds, WakeSignal& wake) {
    wake.waitFor(seconds);
}

void SystemSleeper::sleep(double seconds) {
    if (!(seconds > 0.0) || !std::isfinite(seconds)) {
        return;
    }
    timespec request{};
    request.tv_sec = static_cast<time_t>(seconds);
    request.tv_nsec = static_cast<long>((seconds - static_cast<double>(request.tv_sec)) * 1e9);
    // nanosleep leaves the time still to sleep in `request` when a signal cuts it short.
    while (nanosleep(&request, &request) == -1 && errno == EINTR) {
    }
}

} // namespace lumenkey
