#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/shell/LoginItem.h"
#include "app/gui/PermissionHelp.h"
#include "app/settings/PreferencesFocus.h"
#include "app/gui/PreferencesWindowController.h"
#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/USBWatcher.h"
#include "platform/ChangeNotifier.h"

#include <QMenu>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace lumenkey {

// The tray icon's menu, built from the live objects and built again whenever the
// engine, the USB watcher or the settings announce a change (and each time it is
// about to open, for the permission lines and the login item, which nothing
// announces). It keeps no state of its own: every choice goes straight into the
// settings, the engine, the monitor or the login item.
//
// Actions carry object names ("statusLine", "accessibility", "inputMonitoring",
// "device", "noDevices", "startStop", "background:<raw>", "backgroundSettings",
// "effect:<raw>", "effectSettings", "testEffect", "launchAtLogin", "quit", and
// with the virtual keyboard "showVirtualKeyboard").
class TrayMenu final : public QObject {
    Q_OBJECT

public:
    struct Parts {
        std::shared_ptr<EffectEngine> engine;
        EffectSettings* settings = nullptr;
        KeyboardMonitor* monitor = nullptr;
        // Made the first time the menu is built, then the same watcher.
        std::function<USBWatcher&()> watcher;
        PreferencesWindowController* preferences = nullptr;
        LoginItem* loginItem = nullptr;
        PermissionHelp help;
        // Hands a URL to the desktop; the default is QDesktopServices.
        std::function<void(const QUrl&)> openUrl;
        // The quit item's orderly shutdown (monitor, engine, then the event loop).
        std::function<void()> quit;
        // Where a failed login-item change is reported; the default is stdout.
        std::ostream* out = nullptr;
        // With the virtual keyboard in tray mode: brings its window back. When
        // set, the menu ends with an item for it.
        std::function<void()> showVirtualKeyboard;
        // Why the lit keyboard, though attached, cannot be opened ("" when it
        // can); asked while the engine waits for a keyboard, and written next to
        // the keyboard's device line. Empty: nothing is written.
        std::function<std::string()> keyboardNote;
    };

    explicit TrayMenu(Parts parts, QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu* menu() { return &menu_; }

    // Builds the content now (also done on every announced change, on the next
    // turn of the event loop).
    void rebuild();

    QString statusLine() const;
    void openPreferences(PreferencesFocus focus);
    void setLaunchAtLogin(bool on);
    void fireTestEffect();
    // The start/stop item: the engine before the monitor when starting, the
    // monitor before the engine when stopping.
    void startEffect();
    void stopEffect();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRebuild();
    // A change callback that asks for a rebuild on the menu's own thread.
    std::function<void()> announcer();
    template <typename Mode, typename Choose>
    void addChoiceGroup(const QString& title, const QString& prefix, Mode selected, Choose choose);
    void openHelp(const char* section);

    Parts parts_;
    QMenu menu_;
    bool rebuildPending_ = false;
    ChangeNotifier::Subscription engineSubscription_;
    ChangeNotifier::Subscription settingsSubscription_;
    ChangeNotifier::Subscription watcherSubscription_;
    USBWatcher* watcher_ = nullptr;
};

} // namespace lumenkey
