#pragma once

#include "platform/Log.h"

#include <functional>
#include <string>

namespace lumenkey {

// Which display, if any, the tray mode starts Qt's GUI on. Qt ends the process
// when the platform it is sent to cannot be used (an X server that is gone, a
// Wayland socket nobody serves, the Wayland plugin not installed) and waits for
// good on a server that accepts but never answers; so each candidate is tried
// first, with a deadline, and Qt is given only those that answered: Wayland,
// then X11, then none (headless), with a log line for each one left out.

// How one display server answered the start-up probe.
enum class DisplayAnswer { answered, refused, noAnswer, interrupted };

struct DisplayEnvironment {
    std::string qpaPlatform;     // QT_QPA_PLATFORM as the user set it
    std::string waylandDisplay;  // WAYLAND_DISPLAY
    std::string x11Display;      // DISPLAY
    static DisplayEnvironment fromProcess();
};

struct DisplayProbes {
    std::function<bool()> waylandPluginInstalled;
    std::function<DisplayAnswer(const std::string&)> wayland;  // compositor by WAYLAND_DISPLAY
    std::function<DisplayAnswer(const std::string&)> x11;      // server by DISPLAY
    static DisplayProbes real(int interruptFd);
};

struct StartupDisplay {
    bool usable = false;       // start Qt's GUI on `platform`
    bool interrupted = false;  // SIGINT/SIGTERM came while a probe waited
    std::string platform;      // for QT_QPA_PLATFORM: the usable candidates, ";"-separated
};

StartupDisplay chooseStartupDisplay(const DisplayEnvironment& environment, const DisplayProbes& probes,
                                    Logger& logger);

// The real environment and probes; sets QT_QPA_PLATFORM for Qt when usable.
StartupDisplay chooseStartupDisplay(Logger& logger, int interruptFd);

} // namespace lumenkey
