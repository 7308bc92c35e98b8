#include "lowlevel/linux/LogindSessionGate.h"

namespace lumenkey::linux_input {

LogindSessionGate::LogindSessionGate(MainQueue& mainQueue, Logger& logger)
    : LogindSessionGate(std::make_shared<LogindSession>(mainQueue, logger), mainQueue, logger) {}

LogindSessionGate::LogindSessionGate(std::shared_ptr<LogindSession> session, MainQueue& mainQueue, Logger& logger)
    : session_(std::move(session)), mainQueue_(mainQueue), logger_(logger),
      subscription_(session_->changes().subscribe([this] { update(); })) {}

LogindSessionGate::~LogindSessionGate() = default;

void LogindSessionGate::follow() {
    session_->follow();
    update();
}

void LogindSessionGate::update() {
    // Without a session there is nothing to hide from; with one, its last known
    // state counts while logind cannot be asked.
    if (!session_->followed() || (session_->active() && !session_->locked())) {
        shown_ = Shown::presses;
    } else {
        shown_ = session_->locked() ? Shown::lockedAway : Shown::otherSession;
    }
    mayShow_ = shown_ == Shown::presses;
    logState();
}

void LogindSessionGate::logState() {
    if (shown_ == logged_ || logPending_) {
        return;
    }
    const double now = clock_.uptime();
    if (now - loggedAt_ < kLogInterval) {
        // Said once the second is up, as it is then.
        logPending_ = true;
        mainQueue_.postAfter(loggedAt_ + kLogInterval - now, [this, alive = std::weak_ptr<int>(alive_)] {
            if (alive.lock()) {
                logPending_ = false;
                logState();
            }
        });
        return;
    }
    loggedAt_ = now;
    logged_ = shown_;
    switch (shown_) {
    case Shown::presses:
        logger_.log("Lumenkey: session unlocked and active: key presses light keys again");
        break;
    case Shown::lockedAway:
        logger_.log("Lumenkey: session locked: key presses light no key until it is unlocked");
        break;
    case Shown::otherSession:
        logger_.log("Lumenkey: session not the active one at its seat: key presses light no key until it is");
        break;
    }
}

} // namespace lumenkey::linux_input
