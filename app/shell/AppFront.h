#pragma once

#include "app/settings/PreferencesFocus.h"

#include <string>

namespace lumenkey {

// What the application shows on a desktop: the tray icon with its menu, the
// preferences window, the virtual keyboard's window. LumenkeyApp owns it and
// destroys it before anything it shows.
class AppFront {
public:
    virtual ~AppFront() = default;
    // Opens the preferences window (asked over the session bus).
    virtual void showPreferences(PreferencesFocus focus) = 0;
};

// What only a window toolkit can show: the windows, in a process of their own
// with Qt (WindowsHelper on the program's side, QtGuiWindows in that process);
// the tray icon and its menu are served without them. Main thread only.
class GuiWindows {
public:
    virtual ~GuiWindows() = default;
    virtual void showPreferences(PreferencesFocus focus) = 0;
    // The help page on key-capture access at a section ("accessibility",
    // "input-monitoring"), or the window that stands in for it.
    virtual void openHelp(const std::string& section) = 0;
    // The preview's keyboard window: made and shown on the first call, brought
    // back on later ones.
    virtual void showVirtualKeyboard() = 0;
};

} // namespace lumenkey
