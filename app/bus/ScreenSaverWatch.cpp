/*
 * Merges three sources of bus messages into one report to the listener without repeats. Starting
 * subscribes to activity and owner changes, then asks for the present state; a new owner of the
 * name leads to a new question, a lost one to a report that nothing is available. Replies and
 * signals end in tell(), which compares with the last report. The static callbacks receive the
 * object as a raw pointer, so their slots must not outlive it.
 */
#include "app/bus/ScreenSaverWatch.h"

#include <cstring>
#include <iterator>

namespace lumenkey {

namespace {

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
// Desktops serve the object at one or both of these paths.
constexpr const char* kPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};

} // namespace

ScreenSaverWatch::ScreenSaverWatch(BusConnection& connection, Logger& logger, Listener listener)
    : connection_(connection), logger_(logger), listener_(std::move(listener)) {}

ScreenSaverWatch::~ScreenSaverWatch() {
    // Dropping the slots takes the callbacks off the connection while the members they use still
    // exist.
    callSlot_.reset();
    ownerSlot_.reset();
    activeSlot_.reset();
}

bool ScreenSaverWatch::start() {
    sd_bus* bus = connection_.get();
    sd_bus_slot* slot = nullptr;
    // Listening first, so that no change between the question and the match is missed.
    int r = sd_bus_match_signal(bus, &slot, kService, nullptr, kInterface, "ActiveChanged",
                                &ScreenSaverWatch::onActiveChanged, this);
    activeSlot_.reset(slot);
    if (r >= 0) {
        slot = nullptr;
        const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                             "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                                 kService + "'";
        // The arg0 filter limits this to the one name; without it the callback would run for every
        // connection that joins or leaves the bus.
        r = sd_bus_add_match(bus, &slot, rule.c_str(), &ScreenSaverWatch::onOwnerChanged, this);
        ownerSlot_.reset(slot);
    }
    connection_.processSoon();
    if (r < 0) {
        logger_.log(std::string("Lumenkey: cannot follow the screensaver (") + std::strerror(-r) + ")");
        // A first match that succeeded goes too when the second fails, or a later signal could
        // report a screensaver after start() returned false.
        activeSlot_.reset();
        ownerSlot_.reset();
        tell(false, false);
        return false;
    }
    ask(0);
    return true;
}

// Storing the new slot cancels a call still pending, so one question is open at a time and
// askingPath_ belongs to it. The index must lie within kPaths.
void ScreenSaverWatch::ask(size_t pathIndex) {
    askingPath_ = pathIndex;
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_method_async(connection_.get(), &slot, kService, kPaths[pathIndex], kInterface,
                                           "GetActive", &ScreenSaverWatch::onGetActiveReply, this, nullptr);
    callSlot_.reset(slot);
    // Nothing was sent, so no reply will come to make the report.
    if (r < 0) {
        tell(false, false);
        return;
    }
    connection_.processSoon();
}

int ScreenSaverWatch::onGetActiveReply(sd_bus_message* reply, void* self, sd_bus_error* /*error*/) {
    auto* watch = static_cast<ScreenSaverWatch*>(self);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr) {
        // These errors mean that the service runs but lacks the object at this path. From index 0,
        // 0 + 1 < 2 holds and the second path is asked; from index 1, 1 + 1 < 2 fails and the
        // service counts as unavailable.
        const bool elsewhere = sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
                               sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                               sd_bus_error_has_name(error, SD_BUS_ERROR_UNKNOWN_INTERFACE);
        if (elsewhere && watch->askingPath_ + 1 < std::size(kPaths)) {
            watch->ask(watch->askingPath_ + 1);
            return 0;
        }
        // No service, or one that cannot say whether it is active.
        watch->tell(false, false);
        return 0;
    }
    // sd-bus stores a D-Bus boolean in an int; a bool here would be written past its end.
    int active = 0;
    if (sd_bus_message_read(reply, "b", &active) < 0) {
        watch->tell(false, false);
        return 0;
    }
    watch->tell(true, active != 0);
    return 0;
}

int ScreenSaverWatch::onActiveChanged(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    int active = 0;
    // The match names no path, so a desktop serving both objects may signal twice; tell() drops
    // the repeat.
    if (sd_bus_message_read(message, "b", &active) >= 0) {
        static_cast<ScreenSaverWatch*>(self)->tell(true, active != 0);
    }
    return 0;
}

int ScreenSaverWatch::onOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* watch = static_cast<ScreenSaverWatch*>(self);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr ||
        std::strcmp(name, kService) != 0) {
        return 0;
    }
    // The bus daemon sends an empty new owner when the name was given up.
    if (newOwner != nullptr && *newOwner != '\0') {
        watch->ask(0);  // a screensaver started (or was replaced): ask where it stands
    } else {
        // Cancels a question to the ended service, whose late error reply has nothing to add.
        watch->callSlot_.reset();
        watch->tell(false, false);  // it ended: whatever it said no longer holds
    }
    return 0;
}

void ScreenSaverWatch::tell(bool available, bool active) {
    // told_ lets the first report through even when it is false, false, which equals the initial
    // fields.
    if (told_ && available == available_ && active == active_) {
        return;
    }
    if (available && !saidAvailable_) {
        saidAvailable_ = true;
        logger_.log("Lumenkey: following the desktop's screensaver (org.freedesktop.ScreenSaver)");
    }
    // Stored before the listener runs, so a call that leads back here compares with the new state.
    told_ = true;
    available_ = available;
    active_ = active;
    if (listener_) {
        listener_(available, active);
    }
}

} // namespace lumenkey
