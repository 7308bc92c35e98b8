#pragma once

#include "platform/Clock.h"
#include "platform/Lifetime.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

// The log lines of one state that may flap (away, a session's lock, ...): at
// most one line a second. A change is logged at once when the last line is a
// second old; changes within that second are held, and once it is over the
// log says how many changes went unlogged, then the state as it is then
// (unless the log already says so). The log thus always ends with the state as it
// is, and a flood of changes costs two lines a second.
//
// Main thread; the held line is logged by delayed work on `mainQueue`, which
// does nothing once this object is gone.
class FlappingLog {
public:
    static constexpr double kInterval = 1.0;

    // `kind` names the state in the line that counts the changes not logged.
    FlappingLog(Logger& logger, const Clock& clock, MainQueue& mainQueue, std::string kind);
    FlappingLog(const FlappingLog&) = delete;
    FlappingLog& operator=(const FlappingLog&) = delete;

    // The state has changed to what `line` says.
    void log(std::string line);
    // The same for a state said in several lines, logged together or held
    // together.
    void log(std::vector<std::string> lines);

private:
    // `fresh`: the one change since the last line, logged as it is even when
    // the log says so already (a second try that fails like the first).
    void flush(bool fresh);

    Logger& logger_;
    const Clock& clock_;
    MainQueue& mainQueue_;
    std::string kind_;
    std::vector<std::string> logged_;  // the last state logged
    std::vector<std::string> latest_;  // the state now, as lines
    double loggedAt_ = 0;
    bool loggedOnce_ = false;
    uint64_t held_ = 0;  // changes since the last line logged
    bool flushPending_ = false;
    Lifetime life_;  // for the delayed work
};

} // namespace lumenkey
