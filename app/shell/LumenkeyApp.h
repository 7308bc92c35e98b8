#pragma once

#include "app/audio/AudioCapture.h"
#include "app/bus/InstanceLock.h"
#include "app/engine/EffectEngine.h"
#include "app/engine/LightingControls.h"
#include "app/engine/LiveColors.h"
#include "app/settings/EffectSettings.h"
#include "app/shell/AppFront.h"
#include "app/settings/LoginItem.h"
#include "emulator/KeyboardEmulator.h"
#include "emulator/PressProbe.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/USBWatcher.h"
#include "platform/Clock.h"
#include "platform/FlappingLog.h"
#include "platform/DefaultsStore.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Sleeper.h"

#include <memory>
#include <thread>

namespace lumenkey {

class BusConnection;
class JsonFileDefaultsStore;
class SettingsFileWatch;
class LumenkeyBusObject;
class ProfileBusMethods;
class ProfileRuleFollower;
class ProfileService;
class Presence;
class ScreenSaverWatch;
class SessionBusInstance;
class QuitSignals;
class TerminalKeyboardView;
namespace linux_input {
class LogindSession;
}

// The application object: creates the settings (from the settings file), the
// engine, the keyboard monitor wired to the engine, and on first use the USB
// watcher; after the event loop has started it serves its object on the session
// bus and takes the name, then starts the engine and the monitor. The copy is
// the user's one before it is constructed (see OwnerClaim).
// A preview (--virtual-keyboard) does none of the taking over: it runs beside
// the user's copy and keeps its settings changes in memory.
//
// Needs no Qt: it runs on the poll loop it is given. What is shown on a
// desktop (tray icon, menu, windows) is an AppFront (TrayFront, whose windows
// are a process of their own), attached in tray mode; the headless mode has
// none and logs the status and the device list instead.
class LumenkeyApp final {
public:
    struct Options {
        bool headless = false;         // no GUI at all: asked for, or no usable display
        bool virtualKeyboard = false;  // the preview: an emulated keyboard, shown, beside the user's copy
        // An emulated keyboard in place of the USB one, without a view, as the
        // user's copy (for tests and scripts; readable over the bus).
        bool emulatedKeyboard = false;
    };

    // `mainLoop` outlives the application object. `ownerLock`: the record that
    // this is the user's running copy (see OwnerClaim), held until the very
    // end, after the settings are written and the bus name is let go; null for
    // the preview and when no lock could be made.
    LumenkeyApp(Options options, Logger& logger, MainLoop& mainLoop, std::unique_ptr<InstanceLock> ownerLock = nullptr);
    ~LumenkeyApp();
    LumenkeyApp(const LumenkeyApp&) = delete;
    LumenkeyApp& operator=(const LumenkeyApp&) = delete;

    // Tray mode: what the desktop shows.
    void attachFront(std::unique_ptr<AppFront> front);
    // The tray mode found no tray host to show its icon in (it waits for one):
    // once the program holds its bus name, one desktop notification says where
    // the controls are.
    void noteNoTrayHost() { noTrayHost_ = true; }

    // Queues the launch step for the first turn of the event loop.
    void scheduleLaunch();
    // Every way out of the program ends here (the quit item, the bus's Quit, a
    // quit signal, the session ending, the display lost): monitor stop, engine
    // shut down for good (the keyboard back to its own spectrum effect and
    // closed; no start from anywhere opens it again), then the main loop ends
    // and main calls finish(). Once; later calls do nothing.
    void quit();
    // For ways out that do not come back to main (see ExitGuard): quit(), then
    // what finish() does, then the process ends with status 0. Does not return.
    [[noreturn]] void quitNow(const char* why);
    bool quitting() const { return quitting_; }

    // Status and device lines in the log, for when nothing shows them: always
    // in headless mode; in tray mode while no tray icon is shown.
    void setStatusLogging(bool on);

    const Options& options() const { return options_; }
    Logger& logger() { return logger_; }
    MainQueue& mainQueue() { return mainQueue_; }
    USBWatcher& usbWatcher();
    // What the menu, the icon and the bus object work on (the USB watcher made
    // now if it was not yet); quitting goes through quit().
    LightingControls controls();
    EffectSettings& settings() { return *settings_; }
    // What the settings are kept in (the settings file's, or memory's).
    DefaultsStore& store() { return *store_; }
    const std::shared_ptr<EffectEngine>& engine() const { return engine_; }
    // Whether the user is away (screen locked, idle, screensaver on).
    Presence& presence() { return *presence_; }
    KeyboardMonitor& monitor() { return *monitor_; }
    LoginItem& loginItem() { return loginItem_; }
    // The emulated keyboard under --virtual-keyboard, else null.
    const std::shared_ptr<emulator::KeyboardEmulator>& keyboardEmulator() const { return emulator_; }

    // Once the loop has ended: writes pending settings and waits for the
    // engine's threads to end; false when one did not end in time.
    bool finish();

private:
    void launch();
    void installSignalHandlers();
    // Reloads the settings whenever the file is changed by someone else.
    void followSettingsFile(JsonFileDefaultsStore& store);
    // The preview's bus name, which tells lumenkeyctl that only a preview runs.
    void claimPreviewName();
    // Follows logind's session: its end quits the program; while another
    // session has the seat, the keyboard is left to it.
    // quit() without ending the main loop; false when quitting had begun.
    bool stopForQuit();
    void followSession();
    void onSessionChange();
    // What logind says about the user being away, for the lighting.
    void reportSessionPresence();
    bool writeSettingsAndWait();
    // Serves the object on the session bus and takes the name (from a copy
    // that holds it without the lock, should there be one). The main loop runs
    // on meanwhile; `then` runs once it is done, at once without a bus.
    void takeOverFromOtherCopies(std::function<void()> then);

    std::unique_ptr<InstanceLock> ownerLock_;  // first: let go last
    Options options_;
    Logger& logger_;
    SystemClock clock_;
    BootClock bootClock_;  // tells the engine how long the machine slept
    SystemSleeper sleeper_;
    MainLoop& mainQueue_;
    std::shared_ptr<emulator::KeyboardEmulator> emulator_;
    std::unique_ptr<DefaultsStore> store_;
    std::unique_ptr<EffectSettings> settings_;
    std::unique_ptr<SettingsFileWatch> settingsWatch_;
    std::unique_ptr<ProfileService> profiles_;  // null without a home folder
    std::unique_ptr<ProfileRuleFollower> ruleFollower_;
    std::shared_ptr<Presence> presence_;
    // What other programs draw over the lighting, over the bus.
    std::shared_ptr<LiveColors> liveColors_ = std::make_shared<LiveColors>();
    // What the desktop plays, for the background that follows the music.
    std::shared_ptr<AudioCapture> music_;
    std::shared_ptr<EffectEngine> engine_;
    std::unique_ptr<KeyboardMonitor> monitor_;
    std::unique_ptr<USBWatcher> watcher_;
    LoginItem loginItem_;
    std::unique_ptr<TerminalKeyboardView> terminalView_;
    ChangeNotifier::Subscription statusSubscription_;
    ChangeNotifier::Subscription devicesSubscription_;
    std::unique_ptr<BusConnection> busConnection_;
    std::unique_ptr<LumenkeyBusObject> busObject_;
    std::unique_ptr<ProfileBusMethods> profileBus_;
    std::unique_ptr<ScreenSaverWatch> screenSaver_;
    std::unique_ptr<SessionBusInstance> busInstance_;
    std::unique_ptr<QuitSignals> quitSignals_;
    std::shared_ptr<linux_input::LogindSession> session_;
    ChangeNotifier::Subscription sessionSubscription_;
    bool sessionActive_ = true;  // as last acted on
    // The seat passing to another session and back, at most once a second.
    FlappingLog seatLog_{logger_, clock_, mainQueue_, "the seat's active session"};
    std::thread::id mainThread_ = std::this_thread::get_id();
    bool statusLogging_ = false;
    bool noTrayHost_ = false;
    bool quitting_ = false;
    std::unique_ptr<emulator::PressProbe> pressProbe_;  // virtual keyboard only; see PressProbe.h
    // Last: destroyed first, before everything it shows.
    std::unique_ptr<AppFront> front_;
};

} // namespace lumenkey
