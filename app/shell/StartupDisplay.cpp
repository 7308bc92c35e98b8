/*
 * Settles, before Qt starts, which platforms Qt may be pointed at. The short entry point at the
 * end reads the environment, builds the real probes and passes both to the longer
 * `chooseStartupDisplay`, which filters a candidate list in order and joins the survivors with
 * ";". Probes run one after another on the caller's time, each with its own deadline, so two
 * silent servers cost two full waits. An interrupt during a probe ends the choice at once. The
 * result reaches Qt only through QT_QPA_PLATFORM, so this has to run before the GUI starts.
 */
#include "app/shell/StartupDisplay.h"

#include "platform/linux/XDisplay.h"
#include "platform/Deadline.h"
#include "platform/Format.h"

#include <wayland-client-core.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumenkey {

namespace {

// An unset variable and one set to nothing both come back as an empty string, so callers test only
// for empty.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Empty parts are dropped: "wayland;;xcb" gives "wayland" and "xcb", and an empty text gives an
// empty list. With "xcb;" the start reaches 4, the size of the text; the loop still runs once
// more, finds nothing and stops.
std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(separator, start);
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

// Words only for the two failures that get logged. The caller rules out the other two answers
// first, and they would give an empty reason.
std::string why(DisplayAnswer answer) {
    switch (answer) {
    case DisplayAnswer::refused:
        return "cannot connect";
    case DisplayAnswer::noAnswer:
        return strprintf("no answer within %.0f s", linux_platform::kDisplayAnswerSeconds);
    case DisplayAnswer::answered:
    case DisplayAnswer::interrupted:
        break;
    }
    return {};
}

// Where Qt looks for its platform plugins, as Qt itself does: the folders of
// QT_PLUGIN_PATH, then those of the Qt the program was built with. Asked
// without starting Qt, which would end the process on a platform it cannot use.
bool findWaylandPlugin() {
    std::vector<std::filesystem::path> folders;
    for (const std::string& folder : splitList(environmentValue("QT_PLUGIN_PATH"), ':')) {
        folders.push_back(std::filesystem::path(folder) / "platforms");
    }
    folders.emplace_back(LUMENKEY_QT_PLATFORM_PLUGIN_DIR);
    for (const auto& folder : folders) {
        std::error_code error;
        // The error_code forms keep a missing or unreadable folder from throwing: the loop ends
        // for that folder and the search goes on with the next one.
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            // Accepts libqwayland-generic.so but not a versioned name such as
            // libqwayland-generic.so.6, whose extension is ".6".
            if (name.rfind("libqwayland", 0) == 0 && entry->path().extension() == ".so") {
                return true;
            }
        }
    }
    return false;
}

DisplayAnswer probeWayland(const std::string& name, int interruptFd) {
    // Connecting only opens the socket; the round trip shows that a compositor
    // serves it.
    auto [outcome, answered] = callWithDeadline<int>(linux_platform::kDisplayAnswerSeconds, interruptFd, [name] {
        wl_display* display = wl_display_connect(name.c_str());
        if (display == nullptr) {
            return 0;
        }
        // The round trip returns the number of events dispatched, or -1 on failure, so 0 is a
        // success too.
        const int result = wl_display_roundtrip(display) >= 0 ? 1 : 0;
        wl_display_disconnect(display);
        return result;
    });
    switch (outcome) {
    case DeadlineOutcome::done:
        // `answered` is read only when the call finished. A failed connection and a failed round
        // trip both arrive here as 0 and count as refused.
        return *answered != 0 ? DisplayAnswer::answered : DisplayAnswer::refused;
    case DeadlineOutcome::timedOut:
        return DisplayAnswer::noAnswer;
    case DeadlineOutcome::interrupted:
        break;
    }
    return DisplayAnswer::interrupted;
}

DisplayAnswer probeX11(const std::string& name, int interruptFd) {
    using Outcome = linux_platform::DisplayOpening::Outcome;
    // Only the outcome is used. The opening is a temporary that is gone before a case runs; Qt
    // makes its own connection later.
    switch (linux_platform::openDisplayWithin(name, linux_platform::kDisplayAnswerSeconds, interruptFd).outcome) {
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

DisplayEnvironment DisplayEnvironment::fromProcess() {
    DisplayEnvironment environment;
    environment.qpaPlatform = environmentValue("QT_QPA_PLATFORM");
    environment.waylandDisplay = environmentValue("WAYLAND_DISPLAY");
    environment.x11Display = environmentValue("DISPLAY");
    return environment;
}

// The lambdas copy the descriptor's number, not the descriptor, so it must stay open for as long
// as these probes are called.
DisplayProbes DisplayProbes::real(int interruptFd) {
    DisplayProbes probes;
    probes.waylandPluginInstalled = [] { return findWaylandPlugin(); };
    probes.wayland = [interruptFd](const std::string& name) { return probeWayland(name, interruptFd); };
    probes.x11 = [interruptFd](const std::string& name) { return probeX11(name, interruptFd); };
    return probes;
}

// Works only from its arguments, so made-up environments and probes can drive it. With no
// QT_QPA_PLATFORM, a Wayland display that refuses and an X display that answers, the candidates
// are "wayland" and "xcb", the result is "xcb", and both the refusal and the fallback are logged.
StartupDisplay chooseStartupDisplay(const DisplayEnvironment& environment, const DisplayProbes& probes,
                                    Logger& logger) {
    // The user's own choice of Qt platform, else Wayland before X11.
    std::vector<std::string> candidates = splitList(environment.qpaPlatform, ';');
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
        // Stays as it is for a platform neither branch below knows, such as "eglfs": that one is
        // passed on to Qt without a probe.
        DisplayAnswer answer = DisplayAnswer::answered;
        if (startsWith(candidate, "offscreen") || startsWith(candidate, "minimal")) {
            // Draws nowhere a person could see: no display for a tray.
            continue;
        }
        if (startsWith(candidate, "wayland")) {
            if (environment.waylandDisplay.empty()) {
                continue;
            }
            // Looked up before the probe, so a missing plugin costs no wait on the compositor.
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
        if (answer == DisplayAnswer::interrupted) {
            // `usable` stays false here, though `platform` may already hold an earlier candidate;
            // callers must go by the flags, not by the text.
            result.interrupted = true;
            return result;
        }
        if (answer == DisplayAnswer::answered) {
            // The candidate is kept as the user spelled it, so "wayland-egl" stays whole.
            // "wayland" followed by "xcb" gives "wayland;xcb".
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
    // Without a usable display the variable keeps the user's value; otherwise the filtered list
    // replaces it.
    if (display.usable) {
        // Qt tries these in order and takes the first that starts.
        setenv("QT_QPA_PLATFORM", display.platform.c_str(), 1);
    }
    return display;
}

} // namespace lumenkey
