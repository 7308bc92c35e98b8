#pragma once

// logind as python3-dbusmock's logind template plays it, on a bus of a test's
// own (SessionBus; a private bus serves as the system bus the program is
// pointed at through DBUS_SYSTEM_BUS_ADDRESS). The test adds sessions and
// locks, unlocks and switches them as a desktop and logind would.

#include "tests/support/ChildProcess.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace lumenkey::testing {

class LogindMock {
public:
    // Starts the mock on the bus at `address` and waits until it answers.
    explicit LogindMock(const std::string& address);
    ~LogindMock();
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;

    // Whether the mock is on the bus; `problem()` says why not.
    bool ready() const { return ready_; }
    const std::string& problem() const { return problem_; }

    // A session on `seat`, which becomes the seat's active session when
    // `active`. Returns its object path, or empty on failure.
    std::string addSession(const std::string& id, const std::string& seat, uint32_t uid, bool active);
    // What a lock screen tells logind (the session's SetLockedHint).
    bool setLocked(const std::string& id, bool locked);
    // What a desktop tells logind when the user has been idle a while, and
    // when they are back (the session's IdleHint).
    bool setIdle(const std::string& id, bool idle);
    // What a switch of the seat to session `to` changes: the seat's
    // ActiveSession and both sessions' Active.
    bool switchSeat(const std::string& seat, const std::string& from, const std::string& to);
    // Sets the user's display session, as logind does for a graphical login.
    bool setUserDisplay(uint32_t uid, const std::string& id);
    // A session's State ("active", "online", "closing"), announced as logind does.
    bool setState(const std::string& id, const std::string& state);
    // The Manager's SessionRemoved for the session.
    bool announceRemoved(const std::string& id);
    // The Manager's PrepareForShutdown(`starting`).
    bool announceShutdown(bool starting);

private:
    bool setProperty(const std::string& path, const char* interface, const char* name, const char* type,
                          const std::string& first, bool flag);
    bool check(int result, sd_bus_error& error, const char* what);

    ChildProcess mock_;
    bool ready_ = false;
    std::string problem_;
    sd_bus* bus_ = nullptr;
};

} // namespace lumenkey::testing
