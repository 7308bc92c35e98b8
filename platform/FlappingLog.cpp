#include "platform/FlappingLog.h"

#include "platform/Format.h"

namespace lumenkey {

FlappingLog::FlappingLog(Logger& logger, const Clock& clock, MainQueue& mainQueue, std::string kind)
    : logger_(logger), clock_(clock), mainQueue_(mainQueue), kind_(std::move(kind)) {}

void FlappingLog::log(std::string line) { log(std::vector<std::string>{std::move(line)}); }

void FlappingLog::log(std::vector<std::string> lines) {
    latest_ = std::move(lines);
    ++held_;
    if (flushPending_) {
        return;
    }
    const double now = clock_.uptime();
    const double quietFor = now - loggedAt_;
    if (!loggedOnce_ || !(quietFor < kInterval)) {
        flush(true);
        return;
    }
    flushPending_ = true;
    mainQueue_.postAfter(kInterval - quietFor, life_.guard([this] {
        flushPending_ = false;
        flush(false);
    }));
}

void FlappingLog::flush(bool fresh) {
    if (held_ == 0) {
        return;
    }
    const bool sayState = fresh || !loggedOnce_ || latest_ != logged_;
    const uint64_t unlogged = sayState ? held_ - 1 : held_;
    if (unlogged > 0) {
        logger_.log(strprintf("Lumenkey: %llu more %s of %s in the last second, not logged",
                              static_cast<unsigned long long>(unlogged), unlogged == 1 ? "change" : "changes",
                              kind_.c_str()));
    }
    if (sayState) {
        for (const std::string& line : latest_) {
            logger_.log(line);
        }
        logged_ = latest_;
    }
    held_ = 0;
    loggedOnce_ = true;
    loggedAt_ = clock_.uptime();
}

} // namespace lumenkey
