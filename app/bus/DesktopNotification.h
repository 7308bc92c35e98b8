#pragma once

#include "app/bus/BusConnection.h"
#include "platform/Log.h"

namespace lumenkey {

// The one desktop notification sent when the tray mode finds no tray host to
// show its icon in: it says where the controls are instead (the desktop entry's
// actions and lumenkeyctl). Sent through org.freedesktop.Notifications when a
// notification service runs or can be started; otherwise the log says so.
// Does not wait for the answer; `logger` must outlive the connection.
void notifyControlsWithoutTray(BusConnection& connection, Logger& logger);

} // namespace lumenkey
