#pragma once

#include "app/engine/LightingControls.h"
#include "platform/QueuedObserver.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace lumenkey {

// The status line at the top of the menu and of the tray's tooltip: "○ Stopped",
// "● Running", or "◐ " and the engine's message while it waits for the keyboard.
QString statusLineFor(EffectEngine::State state, const std::string& statusMessage);

// What the tray's tooltip says, line by line.
struct TrayStatus {
    EffectEngine::State state = EffectEngine::State::stopped;
    std::string statusMessage;
    BackgroundType background = BackgroundType::off;
    EffectType effect = EffectType::none;
    bool keyPressesArrive = false;
    bool preview = false;  // the preview (--virtual-keyboard), not the user's copy
    // The lighting runs while the user is away and the away choice dims or
    // darkens it: the status line says so.
    bool away = false;
    WhenAway whenAway = WhenAway::keep;
};
QString trayToolTip(const TrayStatus& status);

// The icon in the panel: its picture follows the engine's state and its tooltip
// the status, the selected background and effect and whether key presses
// arrive. A click opens the menu, or does `onClick` when one is given.
class TrayIcon final : public QObject {
    Q_OBJECT

public:
    struct Parts {
        LightingControls controls;
        QMenu* menu = nullptr;
        std::function<void()> onClick;
        // The preview's icon: marked, and its tooltip says so.
        bool preview = false;
    };

    explicit TrayIcon(Parts parts, QObject* parent = nullptr);
    ~TrayIcon() override;

    QSystemTrayIcon* systemTrayIcon() const { return icon_; }
    // The state whose picture is shown.
    EffectEngine::State shownState() const { return shownState_; }
    QString toolTip() const;

    // Shows the current state and status now (also done on every change the
    // engine, the settings or the keyboard monitor announce).
    void refresh();

private:
    void onActivated(int reason);

    Parts parts_;
    QSystemTrayIcon* icon_ = nullptr;
    EffectEngine::State shownState_ = EffectEngine::State::stopped;
    bool iconSet_ = false;
    QueuedObserver changes_;  // last: ends before what it refreshes goes
};

} // namespace lumenkey
