#include "app/ui/LumenkeyApp.h"

#include "app/doctor/Doctor.h"
#include "app/doctor/DoctorProbe.h"
#include "app/service/DesktopNotification.h"
#include "app/service/InstanceTakeover.h"
#include "app/service/LightingActions.h"
#include "app/service/LumenkeyBusObject.h"
#include "app/service/SessionBusInstance.h"
#include "app/settings/JsonFileDefaultsStore.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/settings/SettingsFileCopy.h"
#include "app/ui/AppIcon.h"
#include "app/ui/PreferencesWindowController.h"
#include "app/ui/TerminalKeyboardView.h"
#include "app/ui/TrayIcon.h"
#include "app/ui/TrayMenu.h"
#include "app/ui/VirtualKeyboardView.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/RazerDevice.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

namespace lumenkey {

namespace {

// The signals the headless mode answers like the quit item. main() blocks them
// before any thread exists, so that they stay queued for the signalfd here.
sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

LumenkeyApp::LumenkeyApp(Options options, Logger& logger) : options_(options), logger_(logger) {
    if (options_.virtualKeyboard || options_.emulatedKeyboard) {
        // The emulated keyboard takes the USB keyboard's place under RazerDevice:
        // the same commands and reports, only the transport differs.
        emulator_ = std::make_shared<emulator::KeyboardEmulator>();
        bridge_use_backend(std::make_shared<emulator::EmulatorBackend>(emulator_));
    }

    if (const auto path = defaultSettingsPath(); path && options_.virtualKeyboard) {
        // The preview starts from the user's settings and never writes them.
        store_ = std::make_unique<MemoryDefaultsStore>(readSettingsFileCopy(*path));
    } else if (path) {
        store_ = std::make_unique<JsonFileDefaultsStore>(*path, logger_);
    } else {
        logger_.log("Lumenkey: no home directory; settings are kept for this run only");
        store_ = std::make_unique<MemoryDefaultsStore>();
    }
    settings_ = std::make_unique<EffectSettings>(*store_);
    engine_ = EffectEngine::create(*settings_, RazerDevice::shared(), mainQueue_, clock_, sleeper_, &bootClock_);
    monitor_ = std::make_unique<KeyboardMonitor>(mainQueue_, logger_);
    // Weakly: a key press that arrives after the engine is gone does nothing.
    std::weak_ptr<EffectEngine> weakEngine = engine_;
    monitor_->setOnKeyPress([weakEngine](int64_t row, int64_t column, std::optional<char32_t> glyph) {
        if (auto engine = weakEngine.lock()) {
            engine->keyPressed(row, column, glyph);
        }
    });

    if (options_.headless) {
        setUpHeadless();
    } else {
        // Only the headless mode turns SIGINT and SIGTERM into an orderly quit;
        // the tray application ends at once, as when the desktop ends it.
        sigset_t set = quitSignals();
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        setUpTray();
    }
    if (options_.virtualKeyboard) {
        setUpVirtualKeyboardView();
        std::string problem;
        pressProbe_ = emulator::PressProbe::fromEnvironment(
            emulator_, mainQueue_,
            [weakEngine](int64_t row, int64_t column) {
                if (auto engine = weakEngine.lock()) {
                    engine->keyPressed(row, column, std::nullopt);
                }
            },
            problem);
        if (!problem.empty()) {
            logger_.log("Lumenkey: press probe: " + problem);
        }
    }
}

LumenkeyApp::~LumenkeyApp() {
    busObject_.reset();
    terminalView_.reset();
    delete keyboardWindow_.data();
    delete trayIcon_.data();
    trayMenu_.reset();
    preferences_.reset();
    signalWatch_.reset();
    for (int& fd : signalPipe_) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

USBWatcher& LumenkeyApp::usbWatcher() {
    if (!watcher_) {
        watcher_ = std::make_unique<USBWatcher>(mainQueue_);
    }
    return *watcher_;
}

void LumenkeyApp::setUpHeadless() {
    // Each status pair the engine publishes, once.
    auto lastLogged = std::make_shared<std::string>();
    statusSubscription_ = engine_->changes().subscribe([this, lastLogged] {
        const std::string message = engine_->statusMessage();
        if (message != *lastLogged) {
            *lastLogged = message;
            logger_.log("Lumenkey: status: " + message);
        }
    });
    // Without a menu the watcher's list goes to the log.
    devicesSubscription_ = usbWatcher().changes().subscribe([this] {
        std::string names;
        for (const auto& device : watcher_->devices()) {
            names += (names.empty() ? "" : ", ") + device.name;
        }
        logger_.log("Lumenkey: devices: " + (names.empty() ? std::string("none") : names));
    });
    installSignalHandlers();
}

void LumenkeyApp::installSignalHandlers() {
    sigset_t set = quitSignals();
    const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        logger_.log("Lumenkey: cannot watch SIGINT/SIGTERM; quit by killing the process");
        return;
    }
    signalPipe_[0] = fd;
    signalWatch_ = mainQueue_.watchReadable(fd, [this] {
        signalfd_siginfo info{};
        bool got = false;
        while (read(signalPipe_[0], &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            got = true;
        }
        if (got) {
            quit();
        }
    });
}

void LumenkeyApp::setUpTray() {
    if (!preferences_) {
        preferences_ = std::make_unique<PreferencesWindowController>([this] { quit(); }, engine_);
    }
    TrayMenu::Parts parts;
    parts.engine = engine_;
    parts.settings = settings_.get();
    parts.monitor = monitor_.get();
    parts.watcher = [this]() -> USBWatcher& { return usbWatcher(); };
    parts.preferences = preferences_.get();
    parts.loginItem = &loginItem_;
    parts.quit = [this] { quit(); };
    if (options_.virtualKeyboard && options_.hasDisplay) {
        parts.showVirtualKeyboard = [this] { showVirtualKeyboard(); };
    }
    if (!options_.virtualKeyboard) {
        parts.keyboardNote = [] {
            SystemNodeOpener opener;
            return deviceAccessNote(probeKeyboardNode(opener));
        };
    }
    trayMenu_ = std::make_unique<TrayMenu>(std::move(parts));

    TrayIcon::Parts iconParts;
    iconParts.engine = engine_;
    iconParts.settings = settings_.get();
    iconParts.monitor = monitor_.get();
    iconParts.menu = trayMenu_->menu();
    // With the virtual keyboard a click brings its window back; else it opens the menu.
    if (options_.virtualKeyboard && options_.hasDisplay) {
        iconParts.onClick = [this] { showVirtualKeyboard(); };
    }
    trayIcon_ = new TrayIcon(std::move(iconParts), this);
    trayIcon_->systemTrayIcon()->show();
}

void LumenkeyApp::showVirtualKeyboard() {
    if (keyboardWindow_) {
        keyboardWindow_->show();
        keyboardWindow_->raise();
        keyboardWindow_->activateWindow();
    }
}

void LumenkeyApp::setUpVirtualKeyboardView() {
    if (options_.hasDisplay) {
        auto* view = new VirtualKeyboardView(emulator_);
        view->setWindowIcon(appIcon());
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        if (options_.headless) {
            // The window is all there is to quit from without a tray.
            connect(view, &VirtualKeyboardView::closed, this, [this] { quit(); });
        }
        view->show();
        keyboardWindow_ = view;
    } else if (isatty(STDOUT_FILENO) == 1) {
        terminalView_ = std::make_unique<TerminalKeyboardView>(emulator_, mainQueue_, clock_, stdout);
    } else {
        logger_.log("Lumenkey: virtual keyboard: no display and no terminal to draw it in");
    }
}

void LumenkeyApp::scheduleLaunch() {
    QTimer::singleShot(0, this, [this] { launch(); });
}

void LumenkeyApp::runLoopFor(double seconds) {
    // The main loop keeps serving events while the older copies wind down.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    if (loop.exec() != 0) {
        // Once the application has been told to quit (the quit item or a
        // signal during the wait), a nested loop returns at once without
        // running: wait the slice out instead of spinning until the deadline.
        sleeper_.sleep(seconds);
    }
}

void LumenkeyApp::showPreferences(PreferencesFocus focus) {
    if (!preferences_) {
        preferences_ = std::make_unique<PreferencesWindowController>([this] { quit(); }, engine_);
    }
    preferences_->show(*settings_, focus);
}

void LumenkeyApp::takeOverFromOtherCopies() {
    auto runLoop = [this](double seconds) { runLoopFor(seconds); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logger_.log("Lumenkey: no session bus; finding other copies by their executable");
        InstanceTakeover::Options takeoverOptions;
        takeoverOptions.runLoopFor = runLoop;
        InstanceTakeover(std::move(takeoverOptions), clock_, sleeper_, logger_).terminateOtherInstances();
        return;
    }
    LumenkeyBusObject::Parts parts;
    parts.engine = engine_;
    parts.settings = settings_.get();
    parts.monitor = monitor_.get();
    parts.watcher = [this]() -> USBWatcher& { return usbWatcher(); };
    if (options_.hasDisplay) {
        parts.showPreferences = [this](PreferencesFocus focus) { showPreferences(focus); };
    }
    parts.quit = [this] { quit(); };
    if (options_.emulatedKeyboard) {
        parts.emulator = emulator_;
    }
    busObject_ = std::make_unique<LumenkeyBusObject>(std::move(parts), bus);
    if (!busObject_->exportObject()) {
        logger_.log("Lumenkey: cannot export the bus object; the controls over the bus are off");
    }
    SessionBusInstance(bus, clock_, sleeper_, logger_).claimName(runLoop);
    if (options_.noTrayHost) {
        notifyControlsWithoutTray(bus, logger_);
    }
}

void LumenkeyApp::launch() {
    if (!options_.virtualKeyboard) {
        takeOverFromOtherCopies();
    }
    if (quitting_) {
        return;  // asked to quit while waiting for the older copies
    }
    startLighting(*engine_, *monitor_);
}

void LumenkeyApp::quit() {
    if (quitting_) {
        return;
    }
    quitting_ = true;
    stopLighting(*engine_, *monitor_);
    QCoreApplication::quit();
}

bool LumenkeyApp::finish() {
    // The engine's last status ("Idle") was posted just before the loop ended.
    QCoreApplication::sendPostedEvents();
    if (auto* json = dynamic_cast<JsonFileDefaultsStore*>(store_.get())) {
        json->flush();
    }
    // A render thread ends after its tick (50 ms); a thread waiting for a keyboard
    // sleeps up to 5 s and is not waited for.
    return engine_->waitForThreads(0.3);
}

} // namespace lumenkey
