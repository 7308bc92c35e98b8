#pragma once

#include "platform/MainQueue.h"

#include <functional>
#include <memory>

namespace lumenkey {

// SIGINT, SIGTERM and SIGHUP (the terminal, the desktop's logout, the service
// manager), taken one way for the whole run: from the start of main a handler
// writes each into one pipe, which every wait of start-up watches and the main
// loop then reads. The signals are never blocked (a blocked mask would be
// inherited by every program opened from the menu); a program started from
// ours gets the default actions back, which exec restores for handled
// signals. SIGPIPE gets a handler that does nothing, so that a write to a
// peer that is gone (an X server, a bus, a pipe) fails with EPIPE instead of
// ending the program — and, unlike an ignored signal, programs we start do
// not inherit that.
class QuitSignals {
public:
    // Installs the handlers, once per process: main calls it first thing,
    // before any thread exists. False when the pipe or a handler could not be
    // set up; the signals then keep their default actions.
    static bool catchSignals();

    // Readable while a quit signal came that no watch has taken yet: what
    // every wait of start-up watches besides its own deadline. -1 before
    // catchSignals() (or when it failed).
    static int pendingDescriptor();

    // Delivers the signals as work on the main loop (catching them first, if
    // main has not). One watch at a time: the pipe has one reader. `ok()` is
    // false when the signals could not be caught.
    QuitSignals(MainQueue& mainQueue, std::function<void(int signal)> onSignal);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    bool ok() const { return ok_; }

private:
    void drain();

    std::function<void(int)> onSignal_;
    bool ok_ = false;
    std::unique_ptr<Cancellable> watch_;
};

} // namespace lumenkey
