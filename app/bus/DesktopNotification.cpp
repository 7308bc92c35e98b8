/*
 * Tells the user by one desktop notification where the controls are when there is no tray. It
 * first asks the bus daemon whether a notification service runs or could be started; without one,
 * a log line takes the notification's place. Otherwise the message is built step by step and sent
 * without waiting, and a failure the service reports later reaches the log through the reply
 * callback.
 */
#include "app/bus/DesktopNotification.h"

#include "app/bus/BusDaemon.h"

#include <cstring>
#include <string>

namespace lumenkey {

namespace {

using linux_platform::SdBusError;
using linux_platform::SdBusMessage;

constexpr const char* kService = "org.freedesktop.Notifications";

bool notificationServiceExists(BusConnection& connection) {
    // A failed question counts as "not running", so the list of startable services is still tried.
    if (askBusDaemon<bool>(connection.get(), "NameHasOwner", kService).value_or(false)) {
        connection.processSoon();  // the call may have read other messages
        return true;
    }
    SdBusError listError;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(connection.get(), bus::kDaemon, bus::kDaemonPath, bus::kDaemon,
                                     "ListActivatableNames", listError.get(), &raw, "");
    SdBusMessage activatable(raw);
    connection.processSoon();  // the calls may have read other messages
    if (r < 0 || sd_bus_message_enter_container(activatable.get(), 'a', "s") < 0) {
        return false;
    }
    const char* name = nullptr;
    // The read gives 0 at the end of the array and a negative number on error; both end the search
    // as not found.
    while (sd_bus_message_read(activatable.get(), "s", &name) > 0) {
        if (name != nullptr && std::strcmp(name, kService) == 0) {
            return true;
        }
    }
    return false;
}

int onNotifyAnswer(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
    const sd_bus_error* failure = sd_bus_message_get_error(reply);
    if (failure != nullptr) {
        static_cast<Logger*>(userdata)->log(std::string("Lumenkey: the notification about the missing tray failed: ") +
                                            (failure->message != nullptr ? failure->message : failure->name));
    }
    return 0;
}

} // namespace

void notifyControlsWithoutTray(BusConnection& connection, Logger& logger) {
    if (!notificationServiceExists(connection)) {
        logger.log("Lumenkey: no tray and no notification service; control Lumenkey with lumenkeyctl "
                   "or the actions of its desktop entry");
        return;
    }
    sd_bus_message* raw = nullptr;
    // `r` carries the first failure past the remaining steps, so one check at the end covers
    // building and sending.
    int r = sd_bus_message_new_method_call(connection.get(), &raw, kService, "/org/freedesktop/Notifications", kService,
                                           "Notify");
    SdBusMessage notify(raw);
    if (r >= 0) {
        // The 0u replaces no earlier notification; the last 0 is the entry count of the empty
        // action array.
        r = sd_bus_message_append(notify.get(), "susssas", "Lumenkey", 0u, "lumenkey", "Lumenkey runs without a tray icon",
                                  "This desktop shows no tray icons. Lumenkey's controls are in its application "
                                  "menu entry (Preferences, Start Lighting, Stop Lighting, Test Effect) and in the "
                                  "lumenkeyctl command, e.g. \"lumenkeyctl status\".",
                                  0);
    }
    // No hints (an array of 0 entries), and -1 leaves the display time to the service.
    if (r >= 0) r = sd_bus_message_append(notify.get(), "a{sv}i", 0, -1);
    // The slot floats: the connection keeps it until the answer has come.
    if (r >= 0) r = sd_bus_call_async(connection.get(), nullptr, notify.get(), &onNotifyAnswer, &logger, 0);
    connection.processSoon();
    if (r < 0) {
        logger.log(std::string("Lumenkey: the notification about the missing tray failed: ") + std::strerror(-r));
        return;
    }
    logger.log("Lumenkey: no tray; a desktop notification says where the controls are");
}

} // namespace lumenkey
