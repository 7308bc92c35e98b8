#pragma once

// An X server of a test's own (Xvfb) on a display number it picks itself
// (-displayfd), so tests can run side by side; keys typed into it with xdotool.

#include <string>
#include <vector>
#include <sys/types.h>

namespace lumenkey::testing {

class Xvfb {
public:
    // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
    explicit Xvfb(const std::string& screen = "320x240x24");
    ~Xvfb() { kill(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

    // Ends the server now (a lost X connection, for tests that need one).
    void kill();

    // Types with xdotool; true when it ran successfully.
    bool type(const std::vector<std::string>& keys) const;

    // Xvfb names its display before it serves clients: a connection made at once
    // can be refused. Probes until one is accepted (20 s at most).
    static bool waitUntilAccepting(const std::string& display);

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace lumenkey::testing
