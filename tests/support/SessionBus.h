#pragma once

// A session bus of a test's own: a dbus-daemon on a socket in a fresh
// directory, with no service activation (nothing on the machine is started by
// it) unless the test names a folder of activation files of its own. Programs the test starts are pointed at it through
// DBUS_SESSION_BUS_ADDRESS; a running copy's takeover then reaches only copies
// on this bus.

#include "tests/support/ChildProcess.h"

#include <string>
#include <sys/types.h>

namespace lumenkey::testing {

class SessionBus {
public:
    // `limits`: <limit> elements for the daemon's configuration (a test's
    // own limits; none: dbus-daemon's built-in ones).
    // `serviceDirectory`: a folder of D-Bus activation files the daemon reads.
    explicit SessionBus(std::string limits = {}, std::string serviceDirectory = {});
    ~SessionBus() { stop(); }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // "unix:path=...", or empty when the daemon did not start.
    const std::string& address() const { return address_; }

    void stop();

    // The daemon killed at once, as a crash ends it; its clients see the
    // connection break. restart() then brings a new one up at the same address.
    void kill();
    bool restart();

private:
    bool launch();

    std::string limits_;
    std::string serviceDirectory_;
    ChildProcess daemon_;
    std::string directory_;
    std::string address_;
};

} // namespace lumenkey::testing
