#pragma once

#include "app/tray/StatusNotifierNames.h"

namespace lumenkey {

// What asking for a system tray host gave.
enum class TrayHostAnswer {
    present,   // a StatusNotifier host (a panel) registered with the watcher, or an XEmbed tray manager
    absent,    // every place answered, and none has a host
    noAnswer,  // no host found, and the watcher did not answer in time: its panel may be busy or stopped
};

// The one question for a system tray host, asked without any GUI toolkit: the
// StatusNotifierWatcher on the session bus, then the XEmbed tray selection of
// the X display. The watcher gets a second to answer, the X display a few; not
// at all once `interruptFd` (-1: none) is readable. Blocks: off the main loop,
// or where nothing else waits (the doctor). `withXEmbed` false leaves the X
// display out (a program shown through Wayland cannot dock there).
TrayHostAnswer askTrayHost(int interruptFd, bool withXEmbed = true);

} // namespace lumenkey
