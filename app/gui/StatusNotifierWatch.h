#pragma once

#include <QDBusConnection>
#include <QObject>

namespace lumenkey {

// Follows the StatusNotifierItem tray of desktops such as KDE Plasma, and of
// GNOME with its AppIndicator extension: the watcher "org.kde.StatusNotifierWatcher"
// on the session bus, with the panels (hosts) that register with it. `changed`
// is emitted whenever the watcher or a host may have come or gone; whether a
// host is there is asked with askTrayHost.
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
