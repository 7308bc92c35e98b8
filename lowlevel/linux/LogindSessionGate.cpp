#include "lowlevel/linux/LogindSessionGate.h"

namespace lumenkey::linux_input {

LogindSessionGate::LogindSessionGate(MainQueue& mainQueue, Logger& logger)
    : LogindSessionGate(std::make_shared<LogindSession>(mainQueue, logger), mainQueue, logger) {}

LogindSessionGate::LogindSessionGate(std::shared_ptr<LogindSession> session, MainQueue& mainQueue, Logger& logger,
                                     const Clock& clock)
    : session_(std::move(session)), log_(logger, clock, mainQueue, "the session's state"),
      subscription_(session_->changes().subscribe([this] { update(); })) {}

LogindSessionGate::LogindSessionGate(std::shared_ptr<LogindSession> session, MainQueue& mainQueue, Logger& logger)
    : LogindSessionGate(std::move(session), mainQueue, logger, systemClock_) {}

LogindSessionGate::~LogindSessionGate() = default;

void LogindSessionGate::follow() {
    session_->follow();
    update();
}

void LogindSessionGate::update() {
    // Without a session there is nothing to hide from; with one, its last known
    // state counts while logind cannot be asked.
    Shown now = Shown::presses;
    if (session_->followed() && !(session_->active() && !session_->locked())) {
        now = session_->locked() ? Shown::lockedAway : Shown::otherSession;
    }
    const Shown was = shown_;
    shown_ = now;
    mayShow_ = shown_ == Shown::presses;
    if (shown_ == was) {
        return;
    }
    switch (shown_) {
    case Shown::presses:
        log_.log("Lumenkey: session unlocked and active: key presses light keys again");
        break;
    case Shown::lockedAway:
        log_.log("Lumenkey: session locked: key presses light no key until it is unlocked");
        break;
    case Shown::otherSession:
        log_.log("Lumenkey: session not the active one at its seat: key presses light no key until it is");
        break;
    }
}

} // namespace lumenkey::linux_input
