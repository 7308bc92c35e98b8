#include "app/bus/SessionBusAddress.h"
#include "app/doctor/Doctor.h"
#include "app/doctor/DoctorProbe.h"
#include "app/bus/OwnerClaim.h"
#include "app/shell/CommandLine.h"
#include "app/shell/GuiModule.h"
#include "app/shell/LumenkeyApp.h"
#include "app/shell/StartupDisplay.h"
#include "app/shell/TrayHostProbe.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "platform/linux/XDisplay.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// SIGINT and SIGTERM while start-up still waits on a display: readable then.
class StartupSignals {
public:
    explicit StartupSignals(const sigset_t& set) : fd_(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK)) {}
    ~StartupSignals() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    StartupSignals(const StartupSignals&) = delete;
    StartupSignals& operator=(const StartupSignals&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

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

} // namespace

int main(int argc, char** argv) {
    // Blocked before any thread exists, so every thread inherits the mask and the
    // headless mode can take the signals through a signalfd; the tray mode
    // unblocks them again once start-up is over.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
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

    const StartupSignals startupSignals(quitSignals);
    if (early.doctor && early.error.empty()) {
        return runDoctor(startupSignals.fd());
    }

    lumenkey::SystemLogger logger;
    // --headless means no GUI and no Qt at all (the virtual keyboard then draws
    // in the terminal). The tray mode loads the GUI module only for a display
    // that answers, and runs headless without one. Qt's own options on the
    // command line (-style, -platform, ...) are known only once Qt has started.
    const lumenkey::GuiEntry* gui = nullptr;
    if (!early.headless) {
        const lumenkey::StartupDisplay display = lumenkey::chooseStartupDisplay(logger, startupSignals.fd());
        if (display.interrupted) {
            logger.log("Lumenkey: asked to quit during start-up");
            return 0;
        }
        if (display.usable) {
            const auto loaded = lumenkey::GuiModule::load();
            gui = loaded.entry;
            if (gui == nullptr) {
                logger.log("Lumenkey: cannot load the GUI (" + loaded.problem + "); running headless");
            }
        }
    }

    const std::unique_ptr<lumenkey::GuiSession> session = gui != nullptr ? gui->start(argc, argv) : nullptr;
    // Qt has taken its own options out by now; anything left must be ours.
    const lumenkey::CommandLine line =
        session != nullptr ? lumenkey::CommandLine::parse(session->arguments()) : early;
    if (!line.error.empty()) {
        std::fputs(lumenkey::CommandLine::usageError(line.error).c_str(), stderr);
        return 2;
    }

    // The user's copy first becomes the owner: the older copy has quit (its
    // settings written) before this one reads anything or opens the keyboard.
    // The preview runs beside the user's copy and takes no part.
    const lumenkey::SystemClock clock;
    lumenkey::OwnerClaim claim;
    if (!line.virtualKeyboard) {
        claim = lumenkey::claimOwnership(clock, logger, startupSignals.fd());
        using Outcome = lumenkey::OwnerClaim::Outcome;
        if (claim.outcome != Outcome::owner && claim.outcome != Outcome::unguarded) {
            return claim.outcome == Outcome::unreachable ? 1 : 0;
        }
    }

    lumenkey::LumenkeyApp::Options options;
    options.virtualKeyboard = line.virtualKeyboard;
    // Tests and scripts run the user's copy over an emulated keyboard with this.
    options.emulatedKeyboard = !line.virtualKeyboard && envSet("LUMENKEY_EMULATED_KEYBOARD");
    options.headless = session == nullptr;
    if (line.headless) {
        logger.log("Lumenkey: running headless (--headless): no tray icon, no windows");
    }

    // The tray mode runs Qt's event loop; the headless mode a poll loop of its own.
    std::optional<lumenkey::PollEventLoop> pollLoop;
    if (session == nullptr) {
        pollLoop.emplace(clock);
    }
    lumenkey::MainLoop& mainLoop = session != nullptr ? session->mainLoop() : *pollLoop;
    {
        lumenkey::LumenkeyApp app(options, logger, mainLoop, std::move(claim.lock));
        if (session != nullptr) {
            app.attachFront(session->makeFront(app));
        }
        app.scheduleLaunch();
        mainLoop.run();
        if (!app.finish()) {
            // A lighting thread is still in its 5-second retry sleep. The keyboard
            // has been handed back already; end without waiting for the sleep.
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    return 0;
}
