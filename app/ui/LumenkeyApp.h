#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/ui/LoginItem.h"
#include "app/ui/PreferencesFocus.h"
#include "app/ui/QtMainQueue.h"
#include "emulator/KeyboardEmulator.h"
#include "emulator/PressProbe.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/USBWatcher.h"
#include "platform/Clock.h"
#include "platform/DefaultsStore.h"
#include "platform/Log.h"
#include "platform/Sleeper.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QWidget;

namespace lumenkey {

class LumenkeyBusObject;
class PreferencesWindowController;
class TerminalKeyboardView;
class TrayIcon;
class TrayMenu;

// The application object: creates the settings (from the settings file), the
// engine, the keyboard monitor wired to the engine, and on first use the USB
// watcher; shows the tray icon or, without one, runs headless; after the event
// loop has started it takes over from older copies (and serves its object on the
// session bus), then starts the engine and the monitor. A preview
// (--virtual-keyboard) does none of the taking over: it runs beside the user's
// copy and keeps its settings changes in memory.
class LumenkeyApp final : public QObject {
    Q_OBJECT

public:
    struct Options {
        bool headless = false;         // asked for, or no tray host / no display
        bool hasDisplay = false;       // a QApplication with a real display
        bool virtualKeyboard = false;  // the preview: an emulated keyboard, shown, beside the user's copy
        // An emulated keyboard in place of the USB one, without a view, as the
        // user's copy (for tests and scripts; readable over the bus).
        bool emulatedKeyboard = false;
        // Tray mode found no tray host: a desktop notification says where the controls are.
        bool noTrayHost = false;
    };

    LumenkeyApp(Options options, Logger& logger);
    ~LumenkeyApp() override;

    // Queues the launch step for the first turn of the event loop.
    void scheduleLaunch();
    // The quit item: monitor stop, engine stop (the keyboard back to its own
    // spectrum effect), then the event loop ends.
    void quit();

    bool headless() const { return options_.headless; }
    USBWatcher& usbWatcher();
    EffectSettings& settings() { return *settings_; }
    const std::shared_ptr<EffectEngine>& engine() const { return engine_; }

    // Waits a little for the engine's threads once the loop has ended; false
    // when one is still asleep (it ends by itself within its sleep).
    bool finish();

private:
    void launch();
    void setUpHeadless();
    void setUpTray();
    void setUpVirtualKeyboardView();
    void showVirtualKeyboard();
    void installSignalHandlers();
    // The single-instance step: by the session-bus name, or from /proc without a bus.
    void takeOverFromOtherCopies();
    void runLoopFor(double seconds);
    void showPreferences(PreferencesFocus focus);

    Options options_;
    Logger& logger_;
    SystemClock clock_;
    BootClock bootClock_;  // tells the engine how long the machine slept
    SystemSleeper sleeper_;
    QtMainQueue mainQueue_;
    std::shared_ptr<emulator::KeyboardEmulator> emulator_;
    std::unique_ptr<DefaultsStore> store_;
    std::unique_ptr<EffectSettings> settings_;
    std::shared_ptr<EffectEngine> engine_;
    std::unique_ptr<KeyboardMonitor> monitor_;
    std::unique_ptr<USBWatcher> watcher_;
    LoginItem loginItem_;
    std::unique_ptr<PreferencesWindowController> preferences_;
    std::unique_ptr<TrayMenu> trayMenu_;
    QPointer<TrayIcon> trayIcon_;
    QPointer<QWidget> keyboardWindow_;
    std::unique_ptr<TerminalKeyboardView> terminalView_;
    ChangeNotifier::Subscription statusSubscription_;
    ChangeNotifier::Subscription devicesSubscription_;
    std::unique_ptr<LumenkeyBusObject> busObject_;
    std::unique_ptr<Cancellable> signalWatch_;
    int signalPipe_[2] = {-1, -1};
    bool quitting_ = false;
    std::unique_ptr<emulator::PressProbe> pressProbe_;  // virtual keyboard only; see PressProbe.h
};

} // namespace lumenkey
