#pragma once

#include "platform/MainQueue.h"

#include <csignal>
#include <functional>
#include <memory>

namespace lumenkey {

// SIGINT, SIGTERM and SIGHUP (the terminal, the desktop's logout, the service
// manager) delivered as work on the main loop, in every mode. A handler writes
// the signal's number into a pipe that the loop watches: the signals are not
// left blocked for a signalfd, since a blocked mask would be inherited by every
// program opened from the menu. One watch at a time (a handler has no context
// but the pipe); while it exists, the signals do not end the process.
class QuitSignals {
public:
    // The signals main() blocks before any thread exists and this watch
    // unblocks on the main thread once it listens, so that none is lost.
    static sigset_t set();

    // False from `ok()` when the pipe or the handlers could not be set up; the
    // signals then keep their default action.
    QuitSignals(MainQueue& mainQueue, std::function<void(int signal)> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    bool ok() const { return ok_; }

private:
    void drain();

    std::function<void(int)> onSignal_;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool ok_ = false;
    std::unique_ptr<Cancellable> watch_;
};

} // namespace lumenkey
