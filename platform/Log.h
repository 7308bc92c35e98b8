#pragma once

#include <mutex>
#include <string_view>

namespace lumenkey {

// Diagnostic lines, one per call. Callers pass the complete line, including the
// "Lumenkey: " prefix where the program's lines carry it.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void log(std::string_view line) = 0;
};

// One line to stderr and one to syslog (ident "lumenkey").
class SystemLogger final : public Logger {
public:
    SystemLogger();
    ~SystemLogger() override;
    SystemLogger(const SystemLogger&) = delete;
    SystemLogger& operator=(const SystemLogger&) = delete;

    void log(std::string_view line) override;

private:
    std::mutex mutex_;
};

} // namespace lumenkey
