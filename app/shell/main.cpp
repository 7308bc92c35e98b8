#include "app/bus/SessionBusAddress.h"
#include "app/doctor/Doctor.h"
#include "app/doctor/DoctorProbe.h"
#include "app/bus/OwnerClaim.h"
#include "app/shell/CommandLine.h"
#include "app/shell/ExitGuard.h"
#include "app/shell/LumenkeyApp.h"
#include "app/shell/StartupDisplay.h"
#include "app/shell/TrayFront.h"
#include "app/shell/TrayHostProbe.h"
#include "app/shell/WindowsHelper.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "platform/QuitSignals.h"
#include "platform/linux/XDisplay.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// A turn of the main loop longer than this holds everything the loop serves
// (the bus, the tray, the keys) for a moment a user may notice.
constexpr double kLongTurnSeconds = 0.05;

// With LUMENKEY_DEBUG_LOOP=1, for developers: every main-loop turn longer than
// kLongTurnSeconds, and at the end the longest turn of the run.
bool loopShownInLog() {
    const char* value = std::getenv("LUMENKEY_DEBUG_LOOP");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// How long the windows' helper may take to tell Qt's options on the command
// line from the rest (its Qt starts on the display, which answered already).
constexpr double kQtOptionsWithinSeconds = 10.0;

// The arguments Qt took: `all` without `others`, which are in the same order.
std::vector<std::string> qtOptionsOf(const std::vector<std::string>& all, const std::vector<std::string>& others) {
    std::vector<std::string> qt;
    size_t next = 0;
    for (const std::string& argument : all) {
        if (next < others.size() && argument == others[next]) {
            ++next;
        } else {
            qt.push_back(argument);
        }
    }
    return qt;
}

// `lumenkey --doctor`: one line per check, then the exit status. Looks only.
// The tray is asked of the session bus and the X display directly, with a
// deadline: no GUI toolkit is started, so a display that cannot be used
// cannot end the doctor.
int runDoctor(int interruptFd) {
    lumenkey::DoctorFacts facts = lumenkey::gatherDoctorFacts({});
    const lumenkey::TrayHostAnswer tray = lumenkey::askTrayHost(interruptFd);
    facts.trayHost = tray == lumenkey::TrayHostAnswer::present;
    facts.trayHostSilent = tray == lumenkey::TrayHostAnswer::noAnswer;
    const auto report = lumenkey::diagnose(facts);
    for (const auto& line : report.lines) {
        std::printf("%s\n", line.c_str());
    }
    std::printf("%s\n", report.lightingCanWork ? "Lumenkey can light the keyboard."
                                                : "Lumenkey cannot light the keyboard yet: follow the fixes above.");
    return report.lightingCanWork ? 0 : 1;
}

// Holds the start-up display's lines until the command line is known to be
// all ours, so that a wrong argument is answered first, with nothing said
// before it about displays.
class HeldLog final : public lumenkey::Logger {
public:
    explicit HeldLog(lumenkey::Logger& to) : to_(to) {}
    void log(std::string_view line) override { lines_.emplace_back(line); }
    void pass() {
        for (const std::string& line : lines_) {
            to_.log(line);
        }
        lines_.clear();
    }

private:
    lumenkey::Logger& to_;
    std::vector<std::string> lines_;
};

} // namespace

int main(int argc, char** argv) {
    // Caught before any thread exists, so that none ends the process before
    // the application answers it: each start-up wait ends when one comes, and
    // the main loop takes them once it runs.
    lumenkey::QuitSignals::catchSignals();
    lumenkey::linux_platform::nameXAuthorityFileOnce();
    lumenkey::preventSessionBusAutolaunch();

    std::vector<std::string> raw(argv + 1, argv + argc);
    const lumenkey::CommandLine early = lumenkey::CommandLine::parse(raw);
    if (early.help) {
        std::fputs(lumenkey::CommandLine::usage().c_str(), stdout);
        return 0;
    }
    if (early.version) {
        std::printf("lumenkey %s\n", LUMENKEY_VERSION);
        return 0;
    }

    const int startupSignals = lumenkey::QuitSignals::pendingDescriptor();
    if (early.doctor && early.error.empty()) {
        return runDoctor(startupSignals);
    }

    lumenkey::SystemLogger logger;
    // --headless means no GUI and no Qt at all (the virtual keyboard then draws
    // in the terminal). The tray mode runs on a display that answers, and
    // headless without one. Its tray icon and menu need no Qt, and its windows
    // are a process of their own: the program never loads Qt for them. Qt's
    // own options on the command line (-style, -platform, ...) are the
    // windows'.
    lumenkey::StartupDisplay display;
    if (!early.headless) {
        HeldLog held(logger);
        display = lumenkey::chooseStartupDisplay(held, startupSignals);
        // Without a display Qt does not start, so no argument can be Qt's.
        if (!display.usable && !display.interrupted && !early.error.empty()) {
            std::fputs(lumenkey::CommandLine::usageError(early.error).c_str(), stderr);
            return 2;
        }
        held.pass();
        if (display.interrupted) {
            logger.log("Lumenkey: asked to quit during start-up");
            return 0;
        }
    }
    const lumenkey::SystemClock clock;
    lumenkey::PollEventLoop mainLoop(clock);
    const bool showLoop = loopShownInLog();
    if (showLoop) {
        mainLoop.reportTurnsLongerThan(kLongTurnSeconds, [&logger](double seconds) {
            logger.log(lumenkey::strprintf("Lumenkey: debug: a main-loop turn took %.0f ms", seconds * 1000.0));
        });
    }
    bool tray = display.usable;
    lumenkey::CommandLine line = early;
    std::vector<std::string> qtOptions;
    if (tray && !early.error.empty()) {
        // Qt's own options (-style, -platform, ...) are the windows': their
        // helper's Qt tells them from wrong ones, and they are handed on to it.
        std::string problem;
        const auto others =
            lumenkey::WindowsHelper::argumentsNotQts(raw, mainLoop, kQtOptionsWithinSeconds, startupSignals, problem);
        if (others) {
            qtOptions = qtOptionsOf(raw, *others);
            line = lumenkey::CommandLine::parse(*others);
        } else {
            logger.log("Lumenkey: cannot tell Qt's options on the command line (" + problem + ")");
            tray = false;
        }
    }
    if (!line.error.empty()) {
        std::fputs(lumenkey::CommandLine::usageError(line.error).c_str(), stderr);
        return 2;
    }

    // The user's copy first becomes the owner: the older copy has quit (its
    // settings written) before this one reads anything or opens the keyboard.
    // The preview runs beside the user's copy and takes no part.
    lumenkey::OwnerClaim claim;
    if (!line.virtualKeyboard) {
        claim = lumenkey::claimOwnership(clock, logger, startupSignals);
        using Outcome = lumenkey::OwnerClaim::Outcome;
        if (claim.outcome != Outcome::owner && claim.outcome != Outcome::unguarded) {
            return claim.outcome == Outcome::unreachable ? 1 : 0;
        }
    }

    lumenkey::LumenkeyApp::Options options;
    options.virtualKeyboard = line.virtualKeyboard;
    // Tests and scripts run the user's copy over an emulated keyboard with this.
    options.emulatedKeyboard = !line.virtualKeyboard && envSet("LUMENKEY_EMULATED_KEYBOARD");
    options.headless = !tray;
    if (line.headless) {
        logger.log("Lumenkey: running headless (--headless): no tray icon, no windows");
    }

    {
        lumenkey::LumenkeyApp app(options, logger, mainLoop, std::move(claim.lock));
        lumenkey::TrayFront* trayFront = nullptr;
        if (tray) {
            // The windows' Qt is told the platforms in the order tried; the first is the one it uses.
            const auto kind = display.platform.rfind("wayland", 0) == 0 ? lumenkey::DisplayConnectionWatch::Kind::wayland
                                                                         : lumenkey::DisplayConnectionWatch::Kind::x11;
            auto front = std::make_unique<lumenkey::TrayFront>(app, kind, qtOptions);
            trayFront = front.get();
            app.attachFront(std::move(front));
        }
        // Any exit() meanwhile hands the keyboard back first.
        const lumenkey::ExitGuard exitGuard([&app](const char* why) { app.quitNow(why); });
        // The tray mode launches once it knows whether there is a tray.
        if (trayFront != nullptr) {
            trayFront->whenTrayKnown([&app] { app.scheduleLaunch(); });
        } else {
            app.scheduleLaunch();
        }
        mainLoop.run();
        if (showLoop) {
            logger.log(lumenkey::strprintf("Lumenkey: debug: the longest main-loop turn took %.0f ms",
                                           mainLoop.longestTurn() * 1000.0));
        }
        if (!app.finish()) {
            // A lighting thread did not end in time (a device call that hangs).
            // The keyboard has been handed back already; end without tearing
            // down what that thread may still use.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}
