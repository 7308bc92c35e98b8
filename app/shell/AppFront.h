#pragma once

#include "app/settings/PreferencesFocus.h"
#include "platform/MainLoop.h"

#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

class LumenkeyApp;

// What the application shows on a desktop: the tray icon with its menu, the
// preferences window, the virtual keyboard's window. It lives in the separately
// loaded GUI module, so that the headless mode never loads Qt's GUI libraries;
// LumenkeyApp owns it and destroys it before anything it shows.
class AppFront {
public:
    virtual ~AppFront() = default;
    // Opens the preferences window (asked over the session bus).
    virtual void showPreferences(PreferencesFocus focus) = 0;
};

// Qt's widget application on the display, started by the GUI module: its event
// loop is the program's main loop in tray mode. Outlives the LumenkeyApp.
class GuiSession {
public:
    virtual ~GuiSession() = default;
    virtual MainLoop& mainLoop() = 0;
    // The command line's arguments (without the program's name) once Qt has
    // taken its own options out.
    virtual std::vector<std::string> arguments() const = 0;
    // Built once the application object exists; shows the tray icon now, or as
    // soon as a tray host appears.
    virtual std::unique_ptr<AppFront> makeFront(LumenkeyApp& app) = 0;
};

// The GUI module's one entry point (`lumenkey_gui_entry`, a C symbol).
struct GuiEntry {
    // Must match between the program and the module it loads.
    int interfaceVersion = 0;
    // Starts Qt's GUI on the display (QT_QPA_PLATFORM is set by then); `argc`
    // and `argv` must outlive the session.
    std::unique_ptr<GuiSession> (*start)(int& argc, char** argv) = nullptr;
};

constexpr int kGuiInterfaceVersion = 2;

} // namespace lumenkey

extern "C" {
using LumenkeyGuiEntryFunction = const lumenkey::GuiEntry* (*)();
}
