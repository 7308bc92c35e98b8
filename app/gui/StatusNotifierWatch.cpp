/*
 * Turns two D-Bus signs of a tray, a new owner of the watcher's name and a host registering with
 * it, into the one signal changed, which carries no answer about whether a host is there.
 */
#include "app/gui/StatusNotifierWatch.h"

#include "app/shell/TrayHostProbe.h"

#include <QDBusServiceWatcher>

namespace lumenkey {

StatusNotifierWatch::StatusNotifierWatch(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
    // Without a bus connection nothing is subscribed, so changed is not emitted.
    if (!bus_.isConnected()) {
        return;
    }
    const QString service = QString::fromLatin1(kStatusNotifierWatcher);
    auto* names = new QDBusServiceWatcher(service, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(names, &QDBusServiceWatcher::serviceOwnerChanged, this, &StatusNotifierWatch::changed);
    // A panel that starts after the watcher registers itself as a host.
    bus_.connect(service, QString::fromLatin1(kStatusNotifierWatcherPath), service,
                 QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
}

void StatusNotifierWatch::onHostRegistered() { emit changed(); }

} // namespace lumenkey
