/*
 * Puts one question to two places and merges the replies. The session bus is asked first, under a
 * deadline; the X display is opened only if the bus showed no host. A host in either place wins,
 * and silence from either outranks "absent", so a caller can tell a busy panel from a missing one.
 */
#include "app/shell/TrayHostProbe.h"

#include "platform/linux/SdBusHandles.h"
#include "platform/linux/XDisplay.h"
#include "platform/linux/XEmbedTray.h"
#include "platform/Deadline.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace lumenkey {

namespace {

constexpr uint64_t kCallTimeoutMicroseconds = 1'000'000;

// Asks the watcher whether a host has registered: absent without a bus or a
// watcher, no answer when the watcher's name is owned but the call times out.
TrayHostAnswer askStatusNotifierWatcher() {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0) {
        return TrayHostAnswer::absent;
    }
    const linux_platform::SdBus bus(raw);
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutMicroseconds);
    linux_platform::SdBusError error;
    // sd-bus stores a 'b' property as an int; a C++ bool here would be written past its end.
    int registered = 0;
    const int got = sd_bus_get_property_trivial(bus.get(), kStatusNotifierWatcher, kStatusNotifierWatcherPath,
                                                kStatusNotifierWatcher, "IsStatusNotifierHostRegistered",
                                                error.get(), 'b', &registered);
    if (got >= 0) {
        return registered != 0 ? TrayHostAnswer::present : TrayHostAnswer::absent;
    }
    // A timeout can show up as the return code or as a named bus error, so both are checked. Other
    // failures, such as nobody owning the watcher's name, mean absent.
    return got == -ETIMEDOUT || error.has(SD_BUS_ERROR_TIMEOUT) || error.has(SD_BUS_ERROR_NO_REPLY)
               ? TrayHostAnswer::noAnswer
               : TrayHostAnswer::absent;
}

} // namespace

TrayHostAnswer askTrayHost(int interruptFd, bool withXEmbed) {
    // A bus that accepts but never answers must not hold the caller either.
    const auto [outcome, watcher] = callWithDeadline<TrayHostAnswer>(
        linux_platform::kDisplayAnswerSeconds, interruptFd, [] { return askStatusNotifierWatcher(); });
    // An interrupt skips the X display as well, so the caller can quit without a second wait.
    if (outcome == DeadlineOutcome::interrupted) {
        return TrayHostAnswer::absent;
    }
    // There is no value when the deadline passed, which counts as silence.
    const TrayHostAnswer bus = watcher.value_or(TrayHostAnswer::noAnswer);
    if (bus == TrayHostAnswer::present) {
        return bus;
    }
    const char* name = std::getenv("DISPLAY");
    if (withXEmbed && name != nullptr && *name != '\0') {
        auto opening = linux_platform::openDisplayWithin(name, linux_platform::kDisplayAnswerSeconds, interruptFd);
        if (opening.display && linux_platform::xembedTrayManagerPresent(opening.display.get())) {
            return TrayHostAnswer::present;
        }
        if (opening.outcome == linux_platform::DisplayOpening::Outcome::noAnswer) {
            return TrayHostAnswer::noAnswer;
        }
    }
    // Reached when X was skipped, refused, or has no tray manager. A silent bus therefore still
    // gives `noAnswer`, even if X answered.
    return bus;
}

} // namespace lumenkey
