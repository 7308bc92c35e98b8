#pragma once

// An X server of a test's own (Xvfb) on a display number it picks itself
// (-displayfd), so tests can run side by side; keys typed into it with xdotool.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <string>
#include <vector>
#include <sys/types.h>

namespace lumenkey::testing {

class Xvfb {
public:
    struct Options {
        std::string screen = "320x240x24";  // as Xvfb takes it: WIDTHxHEIGHTxDEPTH
        std::vector<std::string> extraArguments;  // e.g. -ardelay 250
        // Take a display number far above the ones other X servers pick for
        // themselves, so that `restart` finds it still free.
        bool ownDisplayRange = false;
    };

    explicit Xvfb(const std::string& screen = "320x240x24") : Xvfb(Options{screen, {}, false}) {}
    explicit Xvfb(Options options);
    ~Xvfb() { kill(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

    // Ends the server now (a lost X connection, for tests that need one).
    void kill();
    // Stops the server (SIGSTOP): it still accepts connections, as the kernel
    // queues them, but never answers.
    void stop() const;
    // Lets a stopped server go on (SIGCONT): it answers what waited meanwhile.
    void resume() const;

    // Ends the server and starts a new one on the same display, as an X server
    // restart does. True when the new one accepts connections.
    bool restart();

    // Types with xdotool; true when it ran successfully.
    bool type(const std::vector<std::string>& keys) const;
    // Runs a program (xdotool, setxkbmap, ...) against this display; true when
    // it exits with 0.
    bool run(const std::vector<std::string>& command) const;
    // Presses or releases the key with this X key code through XTest, leaving
    // the keyboard group and modifiers as they are (xdotool changes the group).
    bool fakeKey(unsigned x11Keycode, bool press) const;
    // Whether a client holds the keyboard grab (a popup menu takes it once it
    // shows; keys typed before then go to the window that had the focus).
    bool keyboardGrabbed() const;

    // Xvfb names its display before it serves clients: a connection made at once
    // can be refused. Probes until one is accepted (20 s at most).
    static bool waitUntilAccepting(const std::string& display);

private:
    // Starts Xvfb on `display` (":N"), or on a number of its choosing when empty.
    bool start(const std::string& display);
    // Writes what the last server started said to the test's output.
    void sayWhyItDidNotStart() const;

    Options options_;
    TempDir folder_{"lumenkey-xvfb"};  // what the server says, kept for when it does not start
    ChildProcess server_;
    std::string display_;
};

} // namespace lumenkey::testing
