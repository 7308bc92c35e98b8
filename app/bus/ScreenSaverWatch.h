#pragma once

#include "app/bus/BusConnection.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenkey {

// Follows the desktop's screensaver on the session bus
// (org.freedesktop.ScreenSaver: GetActive once, then its ActiveChanged
// signals), also when the service starts or ends after the program. Reports on
// the main thread: whether a screensaver service answers, and whether it is
// active. Nothing is polled.
class ScreenSaverWatch final {
public:
    using Listener = std::function<void(bool available, bool active)>;

    ScreenSaverWatch(BusConnection& connection, Logger& logger, Listener listener);
    ~ScreenSaverWatch();
    ScreenSaverWatch(const ScreenSaverWatch&) = delete;
    ScreenSaverWatch& operator=(const ScreenSaverWatch&) = delete;

    // Subscribes to the signals and asks the service. False when the bus
    // refused the subscriptions; the listener is then told once that there is
    // no screensaver to follow.
    bool start();

private:
    static int onActiveChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onGetActiveReply(sd_bus_message* reply, void* self, sd_bus_error* error);
    // Asks the service whether it is active, at `path`.
    void ask(size_t pathIndex);
    void tell(bool available, bool active);

    BusConnection& connection_;
    Logger& logger_;
    Listener listener_;
    linux_platform::SdBusSlot activeSlot_;
    linux_platform::SdBusSlot ownerSlot_;
    linux_platform::SdBusSlot callSlot_;
    size_t askingPath_ = 0;
    bool told_ = false;
    bool available_ = false;
    bool active_ = false;
    bool saidAvailable_ = false;
};

} // namespace lumenkey
