#pragma once

namespace lumenkey {

// Seconds since boot as a double, monotonic, the same value on every thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double uptime() const = 0;
};

// CLOCK_MONOTONIC.
class SystemClock final : public Clock {
public:
    double uptime() const override;
};

// CLOCK_BOOTTIME: keeps counting while the machine is suspended, unlike the
// monotonic clock. The difference between the two grows across a suspend.
class BootClock final : public Clock {
public:
    double uptime() const override;
};

} // namespace lumenkey
