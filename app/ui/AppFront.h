#pragma once

#include "app/ui/PreferencesFocus.h"

#include <memory>

class QCoreApplication;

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

// The GUI module's one entry point (`lumenkey_gui_entry`, a C symbol).
struct GuiEntry {
    // Must match between the program and the module it loads.
    int interfaceVersion = 0;
    // The widget application for the display; `argc` must outlive it.
    std::unique_ptr<QCoreApplication> (*makeApplication)(int& argc, char** argv) = nullptr;
    // Built once the application object exists; shows the tray icon now, or as
    // soon as a tray host appears.
    std::unique_ptr<AppFront> (*makeFront)(LumenkeyApp& app) = nullptr;
};

constexpr int kGuiInterfaceVersion = 1;

} // namespace lumenkey

extern "C" {
using LumenkeyGuiEntryFunction = const lumenkey::GuiEntry* (*)();
}
