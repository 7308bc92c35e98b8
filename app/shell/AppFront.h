#pragma once

#include "app/settings/PreferencesFocus.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

class LumenkeyApp;
class PollEventLoop;
class TrayMenuModel;

// What the application shows on a desktop: the tray icon with its menu, the
// preferences window, the virtual keyboard's window. LumenkeyApp owns it and
// destroys it before anything it shows.
class AppFront {
public:
    virtual ~AppFront() = default;
    // Opens the preferences window (asked over the session bus).
    virtual void showPreferences(PreferencesFocus focus) = 0;
};

// What only a window toolkit can show, from the separately loaded GUI module:
// the tray icon and its menu are served without it, and the module (with Qt)
// is loaded when the first window opens. Main thread only.
class GuiWindows {
public:
    virtual ~GuiWindows() = default;
    virtual void showPreferences(PreferencesFocus focus) = 0;
    // The help page on key-capture access at a section ("accessibility",
    // "input-monitoring"), or the window that stands in for it.
    virtual void openHelp(const std::string& section) = 0;
    // The tray menu drawn by the program itself, at a point of the screen (an
    // XEmbed tray draws no menus of its own).
    virtual void popUpMenu(TrayMenuModel& menu, int x, int y) = 0;
    // The tray icon's tooltip where the tray draws none (XEmbed).
    virtual void showToolTip(const std::string& text, int x, int y) = 0;
    virtual void hideToolTip() = 0;
    // The preview's keyboard window: made and shown on the first call, brought
    // back on later ones.
    virtual void showVirtualKeyboard() = 0;
};

// Qt's widget application on the display, started by the GUI module. Outlives
// the LumenkeyApp.
class GuiSession {
public:
    virtual ~GuiSession() = default;
    // The command line's arguments (without the program's name) once Qt has
    // taken its own options out.
    virtual std::vector<std::string> arguments() const = 0;
    // Made once the application object exists. `keyboardWindowClosed` runs when
    // the user closes the virtual keyboard's window.
    virtual std::unique_ptr<GuiWindows> makeWindows(LumenkeyApp& app, std::function<void()> keyboardWindowClosed) = 0;
};

// The GUI module's one entry point (`lumenkey_gui_entry`, a C symbol).
struct GuiEntry {
    // Must match between the program and the module it loads.
    int interfaceVersion = 0;
    // Starts Qt's GUI on the display (QT_QPA_PLATFORM is set by then); `argc`
    // and `argv` must outlive the session. From the loop's next turn on, Qt's
    // event loop waits in the program's loop's place and runs its work (see
    // PollEventLoop::hostIn), until the loop is quit.
    std::unique_ptr<GuiSession> (*start)(int& argc, char** argv, PollEventLoop& loop) = nullptr;
};

constexpr int kGuiInterfaceVersion = 3;

} // namespace lumenkey

extern "C" {
using LumenkeyGuiEntryFunction = const lumenkey::GuiEntry* (*)();
}
