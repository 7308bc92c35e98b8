#pragma once

#include "platform/ChangeNotifier.h"
#include "platform/FlappingLog.h"

#include <atomic>

namespace lumenkey {

// Whether the user is away from this computer: logind says our session is
// locked or idle, or the desktop's screensaver is on. Each source reports on
// the main thread when what it says changes (they follow signals; nothing here
// polls). The render thread reads `away()` at every frame; the bus object and
// the tray follow `changes()`, notified on the main thread.
class Presence {
public:
    enum class Source { logind, screenSaver };

    // Coming and going is logged at most once a second (see FlappingLog).
    Presence(Logger& logger, const Clock& clock, MainQueue& mainQueue)
        : logger_(logger), awayLog_(logger, clock, mainQueue, "the away state") {}
    Presence(const Presence&) = delete;
    Presence& operator=(const Presence&) = delete;

    // Main thread. What `source` says now. A source that cannot tell (no
    // logind session, no screensaver service) reports `available` false; once
    // both have, the log says once that nothing will ever count as away.
    void report(Source source, bool available, bool away);

    // Any thread; cheap.
    bool away() const { return away_.load(std::memory_order_relaxed); }

    ChangeNotifier& changes() { return changes_; }

private:
    struct SourceState {
        bool heard = false;
        bool available = false;
        bool away = false;
    };
    SourceState& state(Source source) { return source == Source::logind ? logind_ : screenSaver_; }

    Logger& logger_;
    FlappingLog awayLog_;
    SourceState logind_;
    SourceState screenSaver_;
    bool saidBlind_ = false;
    std::atomic<bool> away_{false};
    ChangeNotifier changes_;
};

} // namespace lumenkey
