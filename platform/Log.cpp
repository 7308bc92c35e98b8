/*
 * Writes each line to stderr and syslog under one mutex, so concurrent callers' lines come out in
 * the same order in both.
 */
#include "platform/Log.h"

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

} // namespace lumenkey
