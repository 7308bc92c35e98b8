#pragma once

#include "lowlevel/linux/XkbKeyText.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenkey::linux_input {

// The X server's keymap read again, off the main loop: libxkbcommon-x11 waits
// for each of the server's answers, so the keymap is read on a thread of its
// own ("Lumenkey.keymap") over a connection of its own, and handed to the main
// loop when it is complete. Destroying the fetch cancels it: its connection is
// shut down, so a server that stopped answering releases the thread at once,
// and `done` never runs.
class XkbKeymapFetch {
public:
    // `displayName` empty: the display named by $DISPLAY. `done` runs on the
    // main queue with the keymap, null when the server gave none.
    XkbKeymapFetch(MainQueue& mainQueue, const std::string& displayName, std::function<void(XkbKeymap)> done);
    ~XkbKeymapFetch();
    XkbKeymapFetch(const XkbKeymapFetch&) = delete;
    XkbKeymapFetch& operator=(const XkbKeymapFetch&) = delete;

private:
    struct Shared;
    // On the fetch's thread: connects, and reads the keymap unless cancelled.
    static XkbKeymap read(const std::string& displayName, const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
};

} // namespace lumenkey::linux_input
