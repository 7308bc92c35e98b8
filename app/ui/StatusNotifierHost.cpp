/*
 * Answers whether a desktop tray can show status items, and signals when that answer may have
 * changed. The environment check decides whether a session bus is configured at all, and the
 * autolaunch guard built on it has to run before the first bus connection. The query reads one
 * property from the watcher, while the watch object only emits a signal and leaves asking again to
 * its receiver.
 */
#include "app/ui/StatusNotifierHost.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace lumenkey {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int kCallTimeoutMs = 1000;

} // namespace

bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    // The error_code overload does not throw, so a missing or unreadable path counts as no bus.
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

void preventSessionBusAutolaunch() {
    if (!sessionBusConfigured()) {
        // An address libdbus cannot use: connecting fails at once.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
}

bool statusNotifierHostRegistered(QDBusConnection bus) {
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    // Get takes the interface first and the property second; the watcher's interface has the same
    // name as its service.
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;  // no watcher, or one that does not answer
    }
    // Get wraps the value in a variant, hence the two unwrapping steps; an argument of another
    // type yields an invalid QVariant, which reads as false.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

StatusNotifierWatch::StatusNotifierWatch(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
    if (!bus_.isConnected()) {
        return;
    }
    auto* names = new QDBusServiceWatcher(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierWatch::changed);
    // A panel that starts after the watcher registers itself as a host.
    bus_.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(onHostRegistered()));
}

void StatusNotifierWatch::onHostRegistered() { emit changed(); }

} // namespace lumenkey
