#pragma once

#include <functional>

namespace lumenkey {

// The ways out of the process that do not come back to main: a library calling
// exit(). While a guard is armed, such a way out first runs the guard's
// `quitNow`, which hands the keyboard back and ends the process itself.
//
// One guard at a time, process-wide: exit handlers and message handlers carry
// no context of their own.
class ExitGuard {
public:
    // `quitNow` is given why the process is ending; it should not return.
    explicit ExitGuard(std::function<void(const char* why)> quitNow);
    // Disarms: an ordinary return from main runs nothing more.
    ~ExitGuard();
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;

    // Runs the armed guard's `quitNow`, once; returns at once when none is armed
    // or it already ran. Called on another thread while that runs, it waits for
    // the end of the process instead of returning.
    static void quitNow(const char* why);

private:
    std::function<void(const char*)> quitNow_;
};

} // namespace lumenkey
