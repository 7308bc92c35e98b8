/*
 * Decides at launch which Qt platforms can be used and whether a tray can hold an icon. Candidates
 * come from the environment, and the Wayland and X11 probes run under a deadline, so a display
 * server that never answers cannot hold up the start. The candidates that pass are joined in order
 * and written to QT_QPA_PLATFORM, which must happen before the Qt GUI application is constructed,
 * since Qt reads it then. An interrupted probe ends the choice at once.
 */
#include "app/ui/StartupDisplay.h"

#include "app/ui/StatusNotifierHost.h"
#include "lowlevel/linux/XDisplay.h"
#include "lowlevel/linux/XEmbedTray.h"
#include "platform/Deadline.h"
#include "platform/Format.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <wayland-client-core.h>

#include <cstdlib>
#include <vector>

namespace lumenkey {

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Empty parts are dropped, so ";wayland;;xcb" gives wayland and xcb, and an empty text gives an
// empty list. The loop runs up to and including the text's size so that a trailing separator ends
// it normally.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(';', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The last two answers have no text because the caller logs a reason only for a refusal or a
// missing answer.
std::string why(DisplayAnswer answer) {
    switch (answer) {
    case DisplayAnswer::refused:
        return "cannot connect";
    case DisplayAnswer::noAnswer:
        return strprintf("no answer within %.0f s", linux_input::kDisplayAnswerSeconds);
    case DisplayAnswer::answered:
    case DisplayAnswer::interrupted:
        break;
    }
    return {};
}

// The pattern is a wildcard because Qt ships its Wayland plugin under more than one file name; one
// match in any library path is enough.
bool findWaylandPlugin() {
    for (const QString& folder : QCoreApplication::libraryPaths()) {
        const QDir platforms(folder + QStringLiteral("/platforms"));
        if (!platforms.entryList({QStringLiteral("libqwayland*.so")}, QDir::Files).isEmpty()) {
            return true;
        }
    }
    return false;
}

// The lambda holds its own copy of the name, so it does not depend on the caller's string. A
// failed connection and a failed round trip both come back as 0 and count as refused.
DisplayAnswer probeWayland(const std::string& name, int interruptFd) {
    // Connecting only opens the socket; the round trip shows that a compositor
    // serves it.
    auto [outcome, answered] = callWithDeadline<int>(linux_input::kDisplayAnswerSeconds, interruptFd, [name] {
        wl_display* display = wl_display_connect(name.c_str());
        if (display == nullptr) {
            return 0;
        }
        // The round trip returns the number of events dispatched, which may be 0 on success; only
        // a negative result is a failure.
        const int result = wl_display_roundtrip(display) >= 0 ? 1 : 0;
        wl_display_disconnect(display);
        return result;
    });
    switch (outcome) {
    case DeadlineOutcome::done:
        return *answered != 0 ? DisplayAnswer::answered : DisplayAnswer::refused;
    case DeadlineOutcome::timedOut:
        return DisplayAnswer::noAnswer;
    case DeadlineOutcome::interrupted:
        break;
    }
    return DisplayAnswer::interrupted;
}

DisplayAnswer probeX11(const std::string& name, int interruptFd) {
    using Outcome = linux_input::DisplayOpening::Outcome;
    // Only the outcome is used: this is a test, and Qt makes its own connection later.
    switch (linux_input::openDisplayWithin(name, linux_input::kDisplayAnswerSeconds, interruptFd).outcome) {
    case Outcome::opened:
        return DisplayAnswer::answered;
    case Outcome::refused:
        return DisplayAnswer::refused;
    case Outcome::noAnswer:
        return DisplayAnswer::noAnswer;
    case Outcome::interrupted:
        break;
    }
    return DisplayAnswer::interrupted;
}

} // namespace

// A variable that is unset and one that is set but empty both end up as an empty string, which the
// choice treats as absent.
DisplayEnvironment DisplayEnvironment::fromProcess() {
    DisplayEnvironment environment;
    environment.qpaPlatform = environmentValue("QT_QPA_PLATFORM");
    environment.waylandDisplay = environmentValue("WAYLAND_DISPLAY");
    environment.x11Display = environmentValue("DISPLAY");
    return environment;
}

// Both display probes share the interrupt descriptor, which must stay open for as long as they may
// be called.
DisplayProbes DisplayProbes::real(int interruptFd) {
    DisplayProbes probes;
    probes.waylandPluginInstalled = [] { return findWaylandPlugin(); };
    probes.wayland = [interruptFd](const std::string& name) { return probeWayland(name, interruptFd); };
    probes.x11 = [interruptFd](const std::string& name) { return probeX11(name, interruptFd); };
    return probes;
}

// Keeps the candidates' order. With no platform requested and both displays set, two answers give
// "wayland;xcb"; if the compositor stays silent, the result is "xcb" and the fallback is logged.
StartupDisplay chooseStartupDisplay(const DisplayEnvironment& environment, const DisplayProbes& probes,
                                    Logger& logger) {
    // The user's own choice of Qt platform, else Wayland before X11.
    std::vector<std::string> candidates = splitList(environment.qpaPlatform);
    if (candidates.empty()) {
        if (!environment.waylandDisplay.empty()) {
            candidates.emplace_back("wayland");
        }
        if (!environment.x11Display.empty()) {
            candidates.emplace_back("xcb");
        }
    }

    StartupDisplay result;
    bool leftOut = false;
    for (const std::string& candidate : candidates) {
        // Starts as answered so that a requested platform with no probe below is passed on to Qt
        // untested.
        DisplayAnswer answer = DisplayAnswer::answered;
        if (startsWith(candidate, "offscreen") || startsWith(candidate, "minimal")) {
            // Draws nowhere a person could see: no display for a tray.
            continue;
        }
        if (startsWith(candidate, "wayland")) {
            // A platform whose display variable is empty is skipped silently: it was not available
            // to begin with, so it does not count as left out.
            if (environment.waylandDisplay.empty()) {
                continue;
            }
            if (!probes.waylandPluginInstalled()) {
                logger.log("Lumenkey: Qt's Wayland platform plugin is not installed (package qt6-wayland); "
                           "not using Wayland display " + environment.waylandDisplay);
                leftOut = true;
                continue;
            }
            answer = probes.wayland(environment.waylandDisplay);
            if (answer != DisplayAnswer::answered && answer != DisplayAnswer::interrupted) {
                logger.log("Lumenkey: cannot use Wayland display " + environment.waylandDisplay + " (" + why(answer) +
                           ")");
                leftOut = true;
            }
        } else if (candidate == "xcb") {
            if (environment.x11Display.empty()) {
                continue;
            }
            answer = probes.x11(environment.x11Display);
            if (answer != DisplayAnswer::answered && answer != DisplayAnswer::interrupted) {
                logger.log("Lumenkey: cannot use X display " + environment.x11Display + " (" + why(answer) + ")");
                leftOut = true;
            }
        }
        // This leaves before usable is worked out. The platform text may already hold earlier
        // candidates, so it must not be taken as a finished choice.
        if (answer == DisplayAnswer::interrupted) {
            result.interrupted = true;
            return result;
        }
        if (answer == DisplayAnswer::answered) {
            result.platform += (result.platform.empty() ? "" : ";") + candidate;
        }
    }
    result.usable = !result.platform.empty();
    if (!result.usable) {
        logger.log("Lumenkey: no display; running headless");
    } else if (leftOut) {
        logger.log("Lumenkey: falling back to the display platform " + result.platform);
    }
    return result;
}

StartupDisplay chooseStartupDisplay(Logger& logger, int interruptFd) {
    StartupDisplay display =
        chooseStartupDisplay(DisplayEnvironment::fromProcess(), DisplayProbes::real(interruptFd), logger);
    // When nothing is usable the variable stays as the user set it; otherwise the tested list
    // replaces it, without the candidates that failed.
    if (display.usable) {
        // Qt tries these in order and takes the first that starts.
        setenv("QT_QPA_PLATFORM", display.platform.c_str(), 1);
    }
    return display;
}

bool trayHostPresent(int interruptFd) {
    // The notifier host is asked first because its answer needs no X connection; without a DISPLAY
    // there is no older kind of tray to look for.
    if (statusNotifierHostRegistered()) {
        return true;
    }
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return false;
    }
    // Kept in a variable so that the display outlives the raw pointer used below. If no display
    // was opened, the answer is that there is no tray.
    auto opening = linux_input::openDisplayWithin(name, linux_input::kDisplayAnswerSeconds, interruptFd);
    return opening.display && linux_input::xembedTrayManagerPresent(opening.display.get());
}

} // namespace lumenkey
