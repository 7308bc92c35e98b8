#pragma once

namespace lumenkey {

// Blocks the calling thread only, for fractional seconds.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep(double seconds) = 0;
};

class SystemSleeper final : public Sleeper {
public:
    void sleep(double seconds) override;
};

} // namespace lumenkey
