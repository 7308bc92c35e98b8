#include "app/gui/StatusNotifierWatch.h"

#include "app/shell/TrayHostProbe.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace lumenkey {

namespace {

constexpr int kCallTimeoutMs = 1000;

} // namespace

StatusNotifierWatch::StatusNotifierWatch(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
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

bool StatusNotifierWatch::hostRegistered() const {
    if (!bus_.isConnected()) {
        return false;
    }
    const QString service = QString::fromLatin1(kStatusNotifierWatcher);
    QDBusMessage get = QDBusMessage::createMethodCall(service, QString::fromLatin1(kStatusNotifierWatcherPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << service << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;  // no watcher, or one that does not answer
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace lumenkey
