#pragma once

#include <QDBusConnection>
#include <QObject>

namespace lumenkey {

// The StatusNotifierItem tray of desktops such as KDE Plasma, and of GNOME with
// its AppIndicator extension: the watcher "org.kde.StatusNotifierWatcher" on the
// session bus, with at least one host (a panel) registered with it.

// Asks the session bus now (each call waits at most about a second).
bool statusNotifierHostRegistered(QDBusConnection bus = QDBusConnection::sessionBus());

// Follows the watcher's name and its host registrations: `changed` is emitted
// whenever either may have come or gone.
class StatusNotifierWatch final : public QObject {
    Q_OBJECT

public:
    explicit StatusNotifierWatch(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

signals:
    void changed();

private slots:
    void onHostRegistered();

private:
    QDBusConnection bus_;
};

} // namespace lumenkey
