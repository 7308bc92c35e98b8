/*
 * Tells a user whose desktop has no tray icon where the controls are, through the session's
 * notification service. The service is looked up first; when it is neither running nor startable,
 * one log line naming the controls is the whole result. Otherwise the message goes out without
 * waiting for the answer, and a later failure is only logged.
 */
#include "app/service/DesktopNotification.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <memory>

namespace lumenkey {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";

bool notificationServiceExists(const QDBusConnection& connection) {
    QDBusConnectionInterface* daemon = connection.interface();
    const QDBusReply<bool> running = daemon->isServiceRegistered(QString::fromLatin1(kService));
    if (running.isValid() && running.value()) {
        return true;
    }
    // A service that isn't running yet still counts if the bus daemon can start it, since the
    // Notify call then launches it.
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(QString::fromLatin1(kService));
}

} // namespace

void notifyControlsWithoutTray(const QDBusConnection& connection, Logger& logger) {
    if (!notificationServiceExists(connection)) {
        logger.log("Lumenkey: no tray and no notification service; control Lumenkey with lumenkeyctl "
                   "or the actions of its desktop entry");
        return;
    }
    QDBusMessage notify = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                         QStringLiteral("/org/freedesktop/Notifications"),
                                                         QString::fromLatin1(kService), QStringLiteral("Notify"));
    // The order and D-Bus types of these arguments are fixed by the Notify method: 0u replaces no
    // earlier notification, and -1 leaves the display time to the service.
    notify << QStringLiteral("Lumenkey") << 0u << QStringLiteral("lumenkey")
           << QStringLiteral("Lumenkey runs without a tray icon")
           << QStringLiteral("This desktop shows no tray icons. Lumenkey's controls are in its application "
                             "menu entry (Preferences, Start Lighting, Stop Lighting, Test Effect) and in the "
                             "lumenkeyctl command, e.g. \"lumenkeyctl status\".")
           << QStringList() << QVariantMap() << -1;
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(notify));
    // The logger is captured by reference, so it must outlive the pending call.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, &logger] {
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            logger.log("Lumenkey: the notification about the missing tray failed: " +
                       reply.error().message().toStdString());
        }
        watcher->deleteLater();
    });
    logger.log("Lumenkey: no tray; a desktop notification says where the controls are");
}

} // namespace lumenkey
