#pragma once

namespace lumenkey {

class WakeSignal;

// Blocks the calling thread only, for fractional seconds.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep(double seconds) = 0;

    // Sleeps up to `seconds`, ending early once `wake` is raised (at once when
    // it is raised already), and lowers `wake` before returning. This default
    // cannot be cut short: it sleeps the whole time unless raised on entry.
    virtual void sleepUnlessWoken(double seconds, WakeSignal& wake);
};

class SystemSleeper final : public Sleeper {
public:
    void sleep(double seconds) override;
    void sleepUnlessWoken(double seconds, WakeSignal& wake) override;
};

} // namespace lumenkey
