#include "app/doctor/Doctor.h"
#include "app/doctor/DoctorProbe.h"
#include "app/ui/CommandLine.h"
#include "app/ui/LumenkeyApp.h"
#include "lowlevel/linux/XDisplay.h"
#include "platform/Log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSystemTrayIcon>

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

bool envSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

// A screen a window can appear on. The offscreen and minimal platforms draw
// nowhere a person could see. Qt ends the process when the X server it is sent
// to cannot be reached (a stale DISPLAY in a remote shell), so such a display
// counts as none and the program runs headless instead; so does one that
// accepts the connection but does not answer within a few seconds (a stopped
// or wedged server), which Qt would wait on for good.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0)) {
        return false;
    }
    if (envSet("WAYLAND_DISPLAY")) {
        return true;
    }
    return envSet("DISPLAY") &&
           lumenkey::linux_input::openDisplayWithin({}, lumenkey::linux_input::kDisplayAnswerSeconds).display != nullptr;
}

// Keeps libdbus from starting a session bus of its own through the X display
// (dbus-launch --autolaunch) when the session names none: that waits for good on
// an X server that does not answer, and leaves a stray bus behind.
void preventSessionBusAutolaunch() {
    if (envSet("DBUS_SESSION_BUS_ADDRESS")) {
        return;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error)) {
        return;  // libdbus finds the per-user bus there
    }
    // An address libdbus cannot use: connecting fails at once.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

std::vector<std::string> argumentsOf(const QStringList& list) {
    std::vector<std::string> out;
    for (qsizetype i = 1; i < list.size(); ++i) {
        out.push_back(list[i].toStdString());
    }
    return out;
}

// `lumenkey --doctor`: one line per check, then the exit status. Looks only.
int runDoctor(int argc, char** argv) {
    lumenkey::DoctorFacts facts = lumenkey::gatherDoctorFacts({});
    // Qt aborts when it cannot reach the display it is told of, so the tray is
    // only asked about on a display the probes found reachable.
    if (facts.x11XInput2 || facts.wayland) {
        QApplication probe(argc, argv);
        facts.trayHost = QSystemTrayIcon::isSystemTrayAvailable();
    }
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
    // unblocks them again.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    preventSessionBusAutolaunch();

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

    if (early.doctor && early.error.empty()) {
        return runDoctor(argc, argv);
    }

    const bool display = displayAvailable();
    std::unique_ptr<QCoreApplication> application;
    // --headless means no windows at all: the virtual keyboard then draws in the
    // terminal. Without a tray host the program is headless too, but the virtual
    // keyboard's window, which was asked for, still shows.
    if (display && !early.headless) {
        application = std::make_unique<QApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("lumenkey"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMENKEY_VERSION));

    // Qt has taken its own options out by now; anything left must be ours.
    const lumenkey::CommandLine line = lumenkey::CommandLine::parse(argumentsOf(QCoreApplication::arguments()));
    if (!line.error.empty()) {
        std::fputs(lumenkey::CommandLine::usageError(line.error).c_str(), stderr);
        return 2;
    }

    lumenkey::SystemLogger logger;
    lumenkey::LumenkeyApp::Options options;
    options.virtualKeyboard = line.virtualKeyboard;
    // Tests and scripts run the user's copy over an emulated keyboard with this.
    options.emulatedKeyboard = !line.virtualKeyboard && envSet("LUMENKEY_EMULATED_KEYBOARD");
    options.hasDisplay = display && qobject_cast<QApplication*>(application.get()) != nullptr;
    options.headless = line.headless;
    if (line.headless) {
        logger.log("Lumenkey: running headless (--headless): no tray icon, no windows");
    } else if (!display) {
        options.headless = true;
        logger.log("Lumenkey: no display; running headless");
    } else if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        options.headless = true;
        options.noTrayHost = true;
        logger.log("Lumenkey: no system tray available; running headless");
    }
    QApplication::setQuitOnLastWindowClosed(false);

    int status = 0;
    {
        lumenkey::LumenkeyApp app(options, logger);
        app.scheduleLaunch();
        status = QCoreApplication::exec();
        if (!app.finish()) {
            // A lighting thread is still in its 5-second retry sleep. The keyboard
            // has been handed back already; end without waiting for the sleep.
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
    return status;
}
