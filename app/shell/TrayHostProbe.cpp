#include "app/shell/TrayHostProbe.h"

#include "platform/linux/SdBusHandles.h"
#include "platform/linux/XDisplay.h"
#include "platform/linux/XEmbedTray.h"
#include "platform/Deadline.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace lumenkey {

namespace {

constexpr uint64_t kCallTimeoutMicroseconds = 1'000'000;

// Asks the watcher whether a host has registered; false without a bus, a
// watcher, or an answer within the call timeout.
bool statusNotifierHostRegistered() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) {
        return false;
    }
    const linux_platform::SdBus bus(raw);
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);
    linux_platform::SdBusError error;
    int registered = 0;
    const int got = sd_bus_get_property_trivial(bus.get(), kStatusNotifierWatcher, kStatusNotifierWatcherPath,
                                                kStatusNotifierWatcher, "IsStatusNotifierHostRegistered",
                                                error.get(), 'b', &registered);
    return got >= 0 && registered != 0;
}

} // namespace

bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

void preventSessionBusAutolaunch() {
    if (!sessionBusConfigured()) {
        // An address libdbus cannot use: connecting fails at once.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
}

bool trayHostPresent(int interruptFd) {
    // A bus that accepts but never answers must not hold the doctor either.
    const auto [outcome, registered] = callWithDeadline<bool>(linux_platform::kDisplayAnswerSeconds, interruptFd,
                                                              [] { return statusNotifierHostRegistered(); });
    if (outcome == DeadlineOutcome::interrupted) {
        return false;
    }
    if (registered.value_or(false)) {
        return true;
    }
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        return false;
    }
    auto opening = linux_platform::openDisplayWithin(name, linux_platform::kDisplayAnswerSeconds, interruptFd);
    return opening.display && linux_platform::xembedTrayManagerPresent(opening.display.get());
}

} // namespace lumenkey
