#pragma once

#include "app/shell/AppFront.h"
#include "app/shell/WindowsService.h"
#include "platform/Lifetime.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <systemd/sd-bus.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

class BusConnection;
class DbusMenuServer;
class HelperProcess;
class TrayMenuModel;

// The windows, shown by a helper process of their own (lumenkey-windows, with
// Qt), so that the program never loads Qt. The helper is started when a window
// is first asked for and ends by itself once its last window closed; the next
// request starts a new one. Program and helper speak sd-bus peer to peer over
// a socket pair: the program serves WindowsService there (and the tray menu
// for the helper's popup), the helper the windows to show. Every call to the
// helper is asynchronous; one it leaves unanswered for the call timeout ends
// it, so a helper that hangs never stalls the program nor the next window.
// A helper that crashes or is killed is said once in the log; the lighting is
// not touched. Destroyed, the connection closes and the helper's windows close
// with it. Main thread only.
class WindowsHelper final : public GuiWindows {
public:
    struct Parts {
        WindowsService::Parts service;
        // Qt's own options of the program's command line, handed on.
        std::vector<std::string> qtOptions;
        bool preview = false;
    };

    WindowsHelper(Parts parts, MainQueue& mainQueue, Logger& logger);
    ~WindowsHelper() override;
    WindowsHelper(const WindowsHelper&) = delete;
    WindowsHelper& operator=(const WindowsHelper&) = delete;

    // "" when the helper can be found where it is looked for, else why not.
    static std::string missing();

    // Which of the command line's `arguments` are not Qt's own options, in
    // order, as the helper's Qt tells (it reads the display's settings, so
    // this waits on the display, up to `seconds`, or until `interruptFd`, if
    // not -1, turns readable). None, with `problem`, when the helper cannot tell.
    static std::optional<std::vector<std::string>> argumentsNotQts(const std::vector<std::string>& arguments,
                                                                     MainQueue& mainQueue, double seconds,
                                                                     int interruptFd, std::string& problem);

    void showPreferences(PreferencesFocus focus) override;
    void openHelp(const std::string& section) override;
    void showVirtualKeyboard() override;
    // The tray menu, served to the helper from `menu` and drawn there at a
    // point of the screen in the display's own pixels (an XEmbed tray draws
    // no menus of its own).
    void popUpMenu(TrayMenuModel& menu, int x, int y);

    // The helper that runs now, or -1.
    pid_t helperPid() const;

private:
    // The connection to a running helper, started now if none runs; null when
    // it cannot be started (said in the log).
    BusConnection* connection();
    // Sends a call to the helper's windows object; its answer only matters when
    // it does not come.
    void ask(const char* method, const std::function<int(sd_bus_message*)>& append = {});
    void connectionLost();
    void helperEnded(int status);
    void endUnanswering();

    Parts parts_;
    MainQueue& mainQueue_;
    Logger& logger_;
    std::unique_ptr<HelperProcess> process_;
    std::unique_ptr<HelperProcess> leaving_;  // one whose connection closed, until it is reaped
    std::unique_ptr<BusConnection> connection_;
    std::unique_ptr<WindowsService> service_;
    std::unique_ptr<DbusMenuServer> menu_;
    TrayMenuModel* servedMenu_ = nullptr;
    Lifetime life_;
};

} // namespace lumenkey
