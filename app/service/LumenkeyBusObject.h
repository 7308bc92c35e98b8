#pragma once

#include "app/settings/EffectSettings.h"
#include "app/ui/PreferencesFocus.h"
#include "emulator/KeyboardEmulator.h"
#include "platform/ChangeNotifier.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace lumenkey {

class EffectEngine;
class KeyboardMonitor;
class USBWatcher;

// The program's one object on the session bus (io.github.lumenkey.Lumenkey1):
// properties read from the live objects, with PropertiesChanged sent when they
// change, and methods that take the same paths as the tray menu and the
// preferences window. Runs on the main thread (QtDBus delivers the calls there).
//
// The engine, the settings and the watcher announce their changes; the key
// capture state is not announced by anything, so whether presses arrive is
// looked at every second and the two permission properties whenever they are
// read or the lighting is started or stopped.
class LumenkeyBusObject final : public QDBusVirtualObject {
    Q_OBJECT

public:
    struct Parts {
        std::shared_ptr<EffectEngine> engine;
        EffectSettings* settings = nullptr;
        KeyboardMonitor* monitor = nullptr;
        std::function<USBWatcher&()> watcher;
        // Opens the preferences window; empty when there is no display.
        std::function<void(PreferencesFocus)> showPreferences;
        // The quit item's orderly shutdown.
        std::function<void()> quit;
        // The emulated keyboard, when one stands in for the USB keyboard: its
        // picture is then readable through io.github.lumenkey.Emulator1.
        std::shared_ptr<emulator::KeyboardEmulator> emulator;
    };

    LumenkeyBusObject(Parts parts, QDBusConnection connection);
    ~LumenkeyBusObject() override;

    // Exports the object at its path. False when the path is taken.
    bool exportObject();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // Every property of the interface, as GetAll answers.
    QVariantMap properties();

private:
    void handleProperties(const QDBusMessage& message);
    void handleMethod(const QDBusMessage& message);
    void handleEmulator(const QDBusMessage& message);
    QDBusMessage setSetting(const QDBusMessage& message);
    // Sends PropertiesChanged with the properties whose value differs from what
    // was last sent or answered.
    void publishChanges(const QVariantMap& current);
    void publishChanges() { publishChanges(properties()); }
    void publishLater();
    QVariantMap cheapProperties() const;

    Parts parts_;
    QDBusConnection connection_;
    bool exported_ = false;
    QVariantMap lastPublished_;
    QTimer keyCapturePoll_;
    bool publishPending_ = false;
    ChangeNotifier::Subscription engineSubscription_;
    ChangeNotifier::Subscription settingsSubscription_;
    ChangeNotifier::Subscription watcherSubscription_;
};

} // namespace lumenkey
