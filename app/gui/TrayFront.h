#pragma once

#include "app/shell/AppFront.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace lumenkey {

class LumenkeyApp;
class PreferencesWindowController;
class StatusNotifierWatch;
class TrayHostWait;
class TrayIcon;
class TrayMenu;
namespace linux_platform {
class XEmbedTrayWatch;
}

// The tray mode's desktop side: the tray icon with its menu and the preferences
// window, and the virtual keyboard's window when the emulated keyboard is used.
//
// At login the program often starts before the panel, or while the panel is
// busy. Without a tray host the icon waits: the front asks again while the
// tray does not answer, follows the StatusNotifierWatcher's name and hosts on
// the session bus and the XEmbed tray selection on X11, and shows the icon as
// soon as a host answers. Until then the application logs its status as the headless mode
// does, and closing the virtual keyboard's window quits (nothing else could);
// the application is told, so that one desktop notification says where the
// controls are.
class TrayFront final : public QObject, public AppFront {
    Q_OBJECT

public:
    // `trayAvailable`: whether a tray host is there now; empty: ask Qt, and
    // follow the session bus and the X display for hosts that come later.
    explicit TrayFront(LumenkeyApp& app, std::function<bool()> trayAvailable = {});
    ~TrayFront() override;

    void showPreferences(PreferencesFocus focus) override;

    // Shows the icon if a tray host has appeared (called on every sign of one).
    void checkTrayHost();

    // The icon, once shown; null before.
    TrayIcon* trayIcon() const;

private:
    void noTrayYet();
    void followTrayHosts();
    void showTrayIcon();
    void showVirtualKeyboardWindow();
    void showVirtualKeyboard();
    PreferencesWindowController& preferences();

    LumenkeyApp& app_;
    std::function<bool()> trayAvailable_;
    std::unique_ptr<PreferencesWindowController> preferences_;
    std::unique_ptr<TrayMenu> trayMenu_;
    QPointer<TrayIcon> trayIcon_;
    QPointer<QWidget> keyboardWindow_;
    std::unique_ptr<TrayHostWait> hostWait_;  // while no tray host has answered
    std::unique_ptr<StatusNotifierWatch> statusNotifierWatch_;
    std::unique_ptr<linux_platform::XEmbedTrayWatch> xembedWatch_;
};

} // namespace lumenkey
