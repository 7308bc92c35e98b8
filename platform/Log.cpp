#include "platform/Log.h"

#include <algorithm>
#include <cstdio>
#include <syslog.h>

namespace lumenkey {

SystemLogger::SystemLogger() { openlog("lumenkey", LOG_PID, LOG_USER); }

SystemLogger::~SystemLogger() { closelog(); }

void SystemLogger::log(std::string_view line) {
    std::lock_guard lock(mutex_);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

void CapturingLogger::log(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> CapturingLogger::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool CapturingLogger::contains(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

void CapturingLogger::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace lumenkey
