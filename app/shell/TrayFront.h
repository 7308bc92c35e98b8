#pragma once

#include "app/engine/EffectEngine.h"
#include "app/shell/AppFront.h"
#include "app/shell/DisplayConnectionWatch.h"
#include "app/shell/TrayHostProbe.h"
#include "platform/QueuedObserver.h"
#include "platform/linux/SdBusHandles.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

class BusConnection;
class DbusMenuServer;
class LumenkeyApp;
class StatusNotifierItem;
class TrayHostWait;
class TrayMenuModel;
class WindowsHelper;
class XEmbedTrayIcon;
namespace linux_platform {
class XEmbedTrayWatch;
}

// The tray mode's desktop side, without any window toolkit: the tray icon
// with its menu, as a StatusNotifierItem with its menu over D-Bus where a
// panel hosts such items, else docked into the X display's XEmbed tray. What
// needs a window (the preferences, the help, the popup menu and tooltip of an
// XEmbed tray, the virtual keyboard's window) comes from the windows' helper
// process, started the first time one opens.
//
// At login the program often starts before the panel, or while the panel is
// busy. Without a tray host the icon waits: the front asks again while the
// tray does not answer, follows the StatusNotifierWatcher's name and hosts on
// the session bus and the XEmbed tray selection on X11, and shows the icon as
// soon as a host answers. Until then the application logs its status as the
// headless mode does, and closing the virtual keyboard's window quits (nothing
// else could); the application is told, so that one desktop notification says
// where the controls are.
class TrayFront final : public AppFront {
public:
    // `display`: the display the tray mode runs on (X11: the XEmbed tray is
    // used where no StatusNotifier panel is).
    // `qtOptions`: Qt's own options of the command line, for the windows.
    TrayFront(LumenkeyApp& app, DisplayConnectionWatch::Kind display, std::vector<std::string> qtOptions = {});
    ~TrayFront() override;
    TrayFront(const TrayFront&) = delete;
    TrayFront& operator=(const TrayFront&) = delete;

    void showPreferences(PreferencesFocus focus) override;

    // Runs `then` once the first question for a tray host has its answer (at
    // once when it has): the application launches then, knowing whether to
    // say where the controls are. The question is asked on the main loop,
    // without waiting, so a quit meanwhile ends the program at once.
    void whenTrayKnown(std::function<void()> then);

private:
    // One question for a tray host, answered on the loop.
    std::unique_ptr<Cancellable> askForTrayHost(std::function<void(TrayHostAnswer)> answer);
    void firstAnswer(TrayHostAnswer first);
    void noTrayYet();
    void followTrayHosts();
    void checkTrayHost();
    void showTrayIcon();
    // The icon and its menu served on `bus_`.
    void serveOnBus();
    void trayBusLost(int error);
    void refreshIcon();
    std::string trayToolTipNow() const;
    void popUpMenu(int x, int y);
    void showVirtualKeyboard();
    // The windows' helper process, started by the first window asked for.
    WindowsHelper& helper() { return *helper_; }

    LumenkeyApp& app_;
    DisplayConnectionWatch::Kind display_;
    std::unique_ptr<DisplayConnectionWatch> displayWatch_;
    std::unique_ptr<BusConnection> bus_;
    std::unique_ptr<TrayMenuModel> menu_;
    std::unique_ptr<DbusMenuServer> dbusMenu_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<XEmbedTrayIcon> xembedIcon_;
    std::unique_ptr<Cancellable> firstQuestion_;
    bool trayKnown_ = false;  // the first question has its answer
    std::function<void()> onTrayKnown_;
    std::unique_ptr<TrayHostWait> hostWait_;  // while no tray host has answered
    std::unique_ptr<linux_platform::XEmbedTrayWatch> xembedWatch_;
    linux_platform::SdBusSlot watcherOwner_;     // while waiting: the watcher's name
    linux_platform::SdBusSlot hostRegistered_;  // and its hosts
    bool hostOnBus_ = false;  // the last question found the watcher's host
    bool iconShown_ = false;
    bool pictureSet_ = false;
    EffectEngine::State shownState_ = EffectEngine::State::stopped;
    std::unique_ptr<QueuedObserver> iconChanges_;
    std::unique_ptr<Cancellable> reconnect_;  // while the tray's bus connection waits to be made again
    unsigned busLosses_ = 0;
    std::unique_ptr<WindowsHelper> helper_;  // last: gone first, before what it shows
};

} // namespace lumenkey
