#pragma once

#include "platform/linux/XDisplay.h"
#include "platform/Lifetime.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>

namespace lumenkey::linux_platform {

// The XEmbed system tray of an X screen: a tray host owns the selection
// _NET_SYSTEM_TRAY_S<screen> and, when it takes it, announces itself to every
// client with a MANAGER client message on the root window.
bool xembedTrayManagerPresent(_XDisplay* display);

// Follows the tray selection of the default screen on a connection of its own,
// watched on the main queue: `onManager` runs whenever a tray host announces
// itself (and once at start when one is already there).
class XEmbedTrayWatch {
public:
    XEmbedTrayWatch(MainQueue& mainQueue, XDisplay display, std::function<void()> onManager);
    ~XEmbedTrayWatch();
    XEmbedTrayWatch(const XEmbedTrayWatch&) = delete;
    XEmbedTrayWatch& operator=(const XEmbedTrayWatch&) = delete;

    bool present() const;

private:
    void onReadable();

    MainQueue& mainQueue_;
    XDisplay display_;
    std::function<void()> onManager_;
    unsigned long selection_ = 0;  // the selection's atom
    unsigned long manager_ = 0;    // the MANAGER atom
    std::unique_ptr<Cancellable> watch_;
    Lifetime life_;
};

} // namespace lumenkey::linux_platform
