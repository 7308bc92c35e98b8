#pragma once

#include <QDBusConnection>
#include <QObject>

namespace lumenkey {

// The StatusNotifierItem tray of desktops such as KDE Plasma, and of GNOME with
// its AppIndicator extension: the watcher "org.kde.StatusNotifierWatcher" on the
// session bus, with at least one host (a panel) registered with it.

// Whether this session names a session bus: DBUS_SESSION_BUS_ADDRESS, or the
// per-user bus socket in XDG_RUNTIME_DIR.
bool sessionBusConfigured();

// Keeps libdbus from starting a session bus of its own through the X display
// (dbus-launch --autolaunch) when the session names none: that waits for good on
// an X server that does not answer, and leaves a stray bus behind.
void preventSessionBusAutolaunch();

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
