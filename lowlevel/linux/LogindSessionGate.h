#pragma once

#include "lowlevel/SessionGate.h"
#include "lowlevel/linux/LogindSession.h"
#include "platform/ChangeNotifier.h"
#include "platform/Clock.h"
#include "platform/FlappingLog.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <atomic>
#include <memory>

namespace lumenkey::linux_input {

// Presses may show while logind's session is the active one of its seat and not
// locked. While logind cannot be asked (the system bus or logind gone), the last
// known state holds: a session last seen locked or in the background keeps its
// presses hidden. Without logind at all, every press shows. Each change is
// logged, at most once a second (a lock state that flaps is logged as it ends up).
class LogindSessionGate final : public SessionGate {
public:
    // Follows a session of its own.
    LogindSessionGate(MainQueue& mainQueue, Logger& logger);
    // Follows `session`, which others follow too; `clock` times the log lines
    // (the system's clock when not given).
    LogindSessionGate(std::shared_ptr<LogindSession> session, MainQueue& mainQueue, Logger& logger,
                      const Clock& clock);
    LogindSessionGate(std::shared_ptr<LogindSession> session, MainQueue& mainQueue, Logger& logger);
    ~LogindSessionGate() override;
    LogindSessionGate(const LogindSessionGate&) = delete;
    LogindSessionGate& operator=(const LogindSessionGate&) = delete;

    void follow() override;
    bool pressesMayShow() const override { return mayShow_.load(std::memory_order_relaxed); }

    static constexpr double kLogInterval = FlappingLog::kInterval;

private:
    enum class Shown { presses, lockedAway, otherSession };
    void update();

    std::shared_ptr<LogindSession> session_;
    SystemClock systemClock_;  // when no clock is given
    FlappingLog log_;
    std::atomic<bool> mayShow_{true};
    ChangeNotifier::Subscription subscription_;
    Shown shown_ = Shown::presses;  // what the state is
};

} // namespace lumenkey::linux_input
