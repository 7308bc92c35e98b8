#include "app/shell/LumenkeyApp.h"

#include "app/audio/linux/PipeWireCapture.h"
#include "app/bus/BusConnection.h"
#include "app/bus/DesktopNotification.h"
#include "app/bus/InstanceLock.h"
#include "app/engine/LightingActions.h"
#include "app/bus/LumenkeyBusObject.h"
#include "app/bus/ProfileBusMethods.h"
#include "app/profiles/ProfileRuleFollower.h"
#include "app/profiles/ProfileService.h"
#include "app/bus/ScreenSaverWatch.h"
#include "app/bus/SessionBusInstance.h"
#include "app/engine/Presence.h"
#include "app/settings/JsonFileDefaultsStore.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/settings/SettingsFile.h"
#include "app/settings/SettingsFileCopy.h"
#include "app/settings/SettingsFileWatch.h"
#include "app/shell/TerminalKeyboardView.h"
#include "lowlevel/DeviceBackend.h"
#include "lowlevel/RazerDevice.h"
#include "lowlevel/linux/LogindSession.h"
#include "lowlevel/linux/LogindSessionGate.h"
#include "platform/QuitSignals.h"

#include "app/bus/BusNames.h"
#include "platform/Format.h"

#include <systemd/sd-bus.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace lumenkey {

namespace {

// How long the way out waits for the engine's threads: each ends at once when
// woken by the stop.
constexpr double kThreadsEndWithin = 0.5;

} // namespace

LumenkeyApp::LumenkeyApp(Options options, Logger& logger, MainLoop& mainLoop, std::unique_ptr<InstanceLock> ownerLock)
    : ownerLock_(std::move(ownerLock)), options_(options), logger_(logger), mainQueue_(mainLoop) {
    if (options_.virtualKeyboard || options_.emulatedKeyboard) {
        // The emulated keyboard takes the USB keyboard's place under RazerDevice:
        // the same commands and reports, only the transport differs.
        emulator_ = std::make_shared<emulator::KeyboardEmulator>();
        emulator_->setRecordLimit(0);  // only tests read the record
        bridge_use_backend(std::make_shared<emulator::EmulatorBackend>(emulator_));
    }

    if (const auto path = defaultSettingsPath(); path && options_.virtualKeyboard) {
        // The preview starts from the user's settings and never writes them.
        store_ = std::make_unique<MemoryDefaultsStore>(readSettingsFileCopy(*path));
    } else if (path) {
        auto json = std::make_unique<JsonFileDefaultsStore>(*path, logger_);
        followSettingsFile(*json);
        store_ = std::move(json);
    } else {
        logger_.log("Lumenkey: no home directory; settings are kept for this run only");
        store_ = std::make_unique<MemoryDefaultsStore>();
    }
    settings_ = std::make_unique<EffectSettings>(*store_, &logger_);
    if (const auto path = defaultSettingsPath()) {
        profiles_ = std::make_unique<ProfileService>(*settings_, ProfileFolder(path->parent_path() / "profiles"),
                                                     mainQueue_, logger_);
    }
    presence_ = std::make_shared<Presence>(logger_, clock_, mainQueue_);
    engine_ = EffectEngine::create(*settings_, RazerDevice::shared(), mainQueue_, clock_, sleeper_, &bootClock_);
    engine_->followPresence(presence_);
    engine_->drawLiveColors(liveColors_);
    music_ = std::make_shared<PipeWireCapture>(clock_, logger_);
    engine_->listenToMusic(music_);
    // One view of the logind session for the key gate and for the program's own
    // comings and goings.
    session_ = std::make_shared<linux_input::LogindSession>(mainQueue_, logger_);
    monitor_ = std::make_unique<KeyboardMonitor>(
        mainQueue_, logger_, clock_,
        std::make_unique<linux_input::LogindSessionGate>(session_, mainQueue_, logger_, clock_));
    // Weakly: a key press that arrives after the engine is gone does nothing.
    std::weak_ptr<EffectEngine> weakEngine = engine_;
    monitor_->setOnKeyPress([weakEngine](int64_t row, int64_t column, std::optional<char32_t> glyph) {
        if (auto engine = weakEngine.lock()) {
            engine->keyPressed(row, column, glyph);
        }
    });

    installSignalHandlers();
    if (options_.headless) {
        setStatusLogging(true);
        if (options_.virtualKeyboard) {
            if (isatty(STDOUT_FILENO) == 1) {
                terminalView_ = std::make_unique<TerminalKeyboardView>(emulator_, mainQueue_, clock_, stdout, STDIN_FILENO);
            } else {
                logger_.log("Lumenkey: virtual keyboard: no display and no terminal to draw it in");
            }
        }
    }
    // The measuring scripts' probe, on either emulated keyboard: the preview's,
    // or the one the user's copy drives in its place.
    if (options_.virtualKeyboard || options_.emulatedKeyboard) {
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
    busInstance_.reset();
    screenSaver_.reset();
    profileBus_.reset();
    busObject_.reset();
    busConnection_.reset();
    ruleFollower_.reset();
    front_.reset();
    terminalView_.reset();
    sessionSubscription_.reset();
    quitSignals_.reset();
}

void LumenkeyApp::followSettingsFile(JsonFileDefaultsStore& store) {
    // Made now, so that an edit saved before the first change of ours is seen.
    if (createPrivateFolders(store.path().parent_path()) != 0) {
        return;  // said by the store: the folder cannot be written
    }
    std::string problem;
    settingsWatch_ = SettingsFileWatch::start(store.path(), mainQueue_, [this, &store] {
        // Whatever an editor or another program saved is what the program now has.
        if (store.reload()) {
            settings_->changes().notify();
        }
    }, problem);
    if (!settingsWatch_) {
        logger_.log("Lumenkey: cannot follow changes to " + store.path().string() + " (" + problem +
                    "); edits made while Lumenkey runs may be overwritten");
    }
}

void LumenkeyApp::attachFront(std::unique_ptr<AppFront> front) { front_ = std::move(front); }

USBWatcher& LumenkeyApp::usbWatcher() {
    if (!watcher_) {
        watcher_ = std::make_unique<USBWatcher>(mainQueue_);
        // A keyboard plugged in is lit at once, not at the engine's next retry.
        watcher_->setOnArrival([weak = std::weak_ptr<EffectEngine>(engine_)] {
            if (auto engine = weak.lock()) {
                engine->keyboardMayHaveArrived();
            }
        });
    }
    return *watcher_;
}

LightingControls LumenkeyApp::controls() {
    return {engine_, settings_.get(), monitor_.get(), &usbWatcher(), [this] { quit(); }, presence_.get(), profiles_.get()};
}

void LumenkeyApp::setStatusLogging(bool on) {
    if (on == statusLogging_) {
        return;
    }
    statusLogging_ = on;
    if (!on) {
        statusSubscription_.reset();
        devicesSubscription_.reset();
        return;
    }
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
}

void LumenkeyApp::installSignalHandlers() {
    quitSignals_ = std::make_unique<QuitSignals>(mainQueue_, [this](int signal) {
        if (!quitting_) {
            const char* name = sigabbrev_np(signal);
            logger_.log(std::string("Lumenkey: SIG") + (name != nullptr ? name : "?") + ": quitting");
        }
        quit();
    });
    if (!quitSignals_->ok()) {
        logger_.log("Lumenkey: cannot watch SIGINT/SIGTERM/SIGHUP; they end the program without handing the "
                    "keyboard back");
    }
}

void LumenkeyApp::followSession() {
    sessionSubscription_ = session_->changes().subscribe([this] { onSessionChange(); });
    session_->follow();
    onSessionChange();
}

void LumenkeyApp::reportSessionPresence() {
    presence_->report(Presence::Source::logind, session_->followed(), session_->locked() || session_->idle());
}

void LumenkeyApp::onSessionChange() {
    reportSessionPresence();
    if (quitting_) {
        return;
    }
    if (!session_->ending().empty()) {
        logger_.log("Lumenkey: " + session_->ending() + ": quitting");
        quit();
        return;
    }
    // The preview's keyboard is its own: it never stands in another user's way.
    const bool active = session_->active();
    if (options_.virtualKeyboard || active == sessionActive_) {
        return;
    }
    sessionActive_ = active;
    seatLog_.log(active ? "Lumenkey: the session is the active one again: taking the keyboard back"
                        : "Lumenkey: another session is active at the seat: leaving the keyboard to it");
    if (!engine_->setYielded(!active)) {
        logger_.log(strprintf("Lumenkey: the keyboard did not answer within %g s; it is handed back once it does",
                              EffectEngine::kKeyboardAnswersWithin));
    }
}

void LumenkeyApp::scheduleLaunch() {
    mainQueue_.post([this] { launch(); });
}

void LumenkeyApp::takeOverFromOtherCopies(std::function<void()> then) {
    std::string problem;
    busConnection_ = BusConnection::openSession(mainQueue_, logger_, problem);
    if (!busConnection_) {
        logger_.log("Lumenkey: no session bus (" + problem + "); the controls over the bus are off");
        presence_->report(Presence::Source::screenSaver, false, false);
        then();
        return;
    }
    LumenkeyBusObject::Parts parts;
    parts.controls = controls();
    if (front_) {
        parts.showPreferences = [this](PreferencesFocus focus) { front_->showPreferences(focus); };
    }
    if (options_.emulatedKeyboard) {
        parts.emulator = emulator_;
    }
    parts.liveColors = liveColors_;
    parts.clock = &clock_;
    busObject_ = std::make_unique<LumenkeyBusObject>(std::move(parts), *busConnection_);
    if (!busObject_->exportObject()) {
        logger_.log("Lumenkey: cannot export the bus object; the controls over the bus are off");
    } else if (profiles_) {
        profileBus_ = std::make_unique<ProfileBusMethods>(*profiles_, *settings_, *busConnection_);
        busObject_->serveMembersOf(ProfileBusMethods::members());
        if (!profileBus_->exportMethods()) {
            logger_.log("Lumenkey: cannot export the profiles on the bus");
        }
    }
    screenSaver_ = std::make_unique<ScreenSaverWatch>(*busConnection_, logger_, [this](bool available, bool active) {
        presence_->report(Presence::Source::screenSaver, available, active);
    });
    screenSaver_->start();
    busInstance_ = std::make_unique<SessionBusInstance>(*busConnection_, clock_, logger_);
    busInstance_->claimName([this, then](const std::vector<pid_t>&) {
        if (noTrayHost_) {
            notifyControlsWithoutTray(*busConnection_, logger_);
        }
        then();
    });
}

void LumenkeyApp::launch() {
    // Watching for keyboards from the start: one plugged in is opened at once.
    (void)usbWatcher();
    auto start = [this] {
        if (!quitting_) {  // not asked to quit while waiting for the older copies
            followSession();
        }
        if (!quitting_) {  // nor by the session, ending already
            startLighting(*engine_, *monitor_);
        }
        if (!quitting_ && profiles_ && !options_.virtualKeyboard) {
            ruleFollower_ = std::make_unique<ProfileRuleFollower>(
                *settings_, *profiles_, logger_,
                [this](FocusWatchCallbacks callbacks) { return openFocusWatch(mainQueue_, std::move(callbacks)); });
        }
    };
    if (options_.virtualKeyboard) {
        claimPreviewName();
        start();
    } else {
        takeOverFromOtherCopies(start);
    }
}

void LumenkeyApp::claimPreviewName() {
    // Only so that lumenkeyctl can tell a preview from nothing: no object is
    // served, and a name another preview holds is simply not taken.
    std::string problem;
    busConnection_ = BusConnection::openSession(mainQueue_, logger_, problem);
    if (!busConnection_) {
        return;
    }
    if (sd_bus_request_name_async(busConnection_->get(), nullptr, bus::kPreviewServiceName, 0, nullptr, nullptr) < 0) {
        logger_.log("Lumenkey: cannot ask for the preview's name on the session bus");
    }
    busConnection_->processSoon();
}

void LumenkeyApp::quit() {
    if (stopForQuit()) {
        mainQueue_.quit();
    }
}

bool LumenkeyApp::stopForQuit() {
    if (quitting_) {
        return false;
    }
    quitting_ = true;
    if (!quitLighting(*engine_, *monitor_)) {
        logger_.log(strprintf("Lumenkey: the keyboard did not answer within %g s; ending without handing it back",
                              EffectEngine::kKeyboardAnswersWithin));
    }
    return true;
}

void LumenkeyApp::quitNow(const char* why) {
    logger_.log(std::string("Lumenkey: ") + why + ": handing the keyboard back before the program ends");
    if (std::this_thread::get_id() == mainThread_) {
        // Not the main loop's own quit: the toolkit, whose display is gone, is
        // not asked to do anything more.
        (void)stopForQuit();
    } else {
        engine_->shutDown();  // what is safe from another thread; the process ends next
    }
    (void)writeSettingsAndWait();
    std::fflush(nullptr);
    std::_Exit(0);
}

bool LumenkeyApp::finish() {
    // The engine's last status ("Idle") was posted just before the loop ended.
    mainQueue_.runPosted();
    return writeSettingsAndWait();
}

bool LumenkeyApp::writeSettingsAndWait() {
    if (auto* json = dynamic_cast<JsonFileDefaultsStore*>(store_.get())) {
        json->flush();
    }
    return engine_->waitForThreads(kThreadsEndWithin);
}

} // namespace lumenkey
