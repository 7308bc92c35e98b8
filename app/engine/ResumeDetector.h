#pragma once

#include "platform/Clock.h"

namespace lumenkey {

// Notices that the machine was suspended and woke up again. The monotonic clock
// stands still while the machine sleeps and the boot-time clock does not, so the
// gap between them grows by the time spent asleep. A keyboard that stays attached
// through a suspend can wake in its own lighting mode while our frames still
// succeed, so the engine sends the custom-frame mode command again after one.
class ResumeDetector {
public:
    // A gap that grows by more than this between two checks was a suspend; a
    // frame period, so that clock-reading jitter never counts.
    static constexpr double kThresholdSeconds = 0.05;

    ResumeDetector(const Clock& monotonic, const Clock& boot)
        : monotonic_(monotonic), boot_(boot), lastGap_(gap()) {}

    // True when the machine has been asleep since the previous call (or since
    // construction).
    bool resumedSinceLastCheck() {
        const double now = gap();
        const bool resumed = now - lastGap_ > kThresholdSeconds;
        lastGap_ = now;
        return resumed;
    }

private:
    double gap() const { return boot_.uptime() - monotonic_.uptime(); }

    const Clock& monotonic_;
    const Clock& boot_;
    double lastGap_;
};

} // namespace lumenkey
