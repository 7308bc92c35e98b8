#pragma once

#include "app/engine/LightingControls.h"
#include "app/shell/LoginItem.h"
#include "app/gui/PermissionHelp.h"
#include "app/settings/PreferencesFocus.h"
#include "app/gui/PreferencesWindowController.h"
#include "platform/QueuedObserver.h"

#include <QMenu>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class QActionGroup;

namespace lumenkey {

// The tray icon's menu: one menu for the program's life, its items made once
// and updated in place (texts, check marks, the device lines) whenever the
// engine, the settings, the keyboard monitor or the USB watcher announce a
// change, and each time it is about to open (for the login item, which nothing
// announces). Refreshing only reads: the permission lines show what the monitor
// last looked at, so no display is contacted here. So an item keeps its identity, also
// where the menu is exported over D-Bus: a click that a panel sends with the
// item it showed before an update still acts. It keeps no state of its own:
// every choice goes straight into the settings, the engine, the monitor or the
// login item.
//
// Actions carry object names ("statusLine", "accessibility", "inputMonitoring",
// "device", "noDevices", "startStop", "background:<raw>", "backgroundSettings",
// "effect:<raw>", "effectSettings", "testEffect", "launchAtLogin", "quit", and
// with the virtual keyboard "showVirtualKeyboard").
class TrayMenu final : public QObject {
    Q_OBJECT

public:
    struct Parts {
        LightingControls controls;
        PreferencesWindowController* preferences = nullptr;
        LoginItem* loginItem = nullptr;  // null (the preview): the toggle is shown disabled
        // The permission lines' help page, or the window that stands in for it.
        PermissionHelp help;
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

    // Brings every item up to date now (also done on every announced change, on
    // the next turn of the event loop, and before each opening).
    void refresh();

    // The menu is exported over D-Bus (a StatusNotifierItem tray): the quit
    // item's Ctrl+Q is not exported, as GTK panels cannot take it. Call once
    // the icon is shown; a menu shown by the program itself keeps it.
    void noteShownByPanel();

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
    void build();
    void refreshDevices();
    template <typename Mode, typename Choose>
    std::vector<QAction*> addChoiceGroup(const QString& title, const QString& prefix, Choose choose);
    void openHelp(const char* section);

    Parts parts_;
    QMenu menu_;
    QAction* statusLine_ = nullptr;
    QAction* accessibility_ = nullptr;
    QAction* inputMonitoring_ = nullptr;
    QAction* noDevices_ = nullptr;
    std::vector<QAction*> deviceLines_;  // the first ones shown, one per device; the rest hidden
    QAction* afterDevices_ = nullptr;    // the separator below the device lines
    QAction* startStop_ = nullptr;
    bool startStopStarts_ = true;        // what the start/stop item says it does
    std::vector<QAction*> backgrounds_;  // in the order of BackgroundType::allCases()
    std::vector<QAction*> effects_;      // in the order of EffectType::allCases()
    QAction* login_ = nullptr;
    QAction* quit_ = nullptr;
    QueuedObserver changes_;  // last: ends before the items it refreshes go
};

} // namespace lumenkey
