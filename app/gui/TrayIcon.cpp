/*
 * Keeps one panel icon in step with the engine, the settings, the key monitor and, where given,
 * the presence source. Their announcements go through postToGuiThread to refresh, which reads
 * every value anew, so it doesn't matter which source changed. It gathers a TrayStatus,
 * trayToolTip turns that into text, and picture and text are each handed to Qt only when they
 * differ from what is shown. Clicks take a separate path through onActivated.
 */
#include "app/gui/TrayIcon.h"

#include "app/gui/AppIcon.h"
#include "app/engine/Presence.h"
#include "app/gui/QtMainQueue.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

namespace lumenkey {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

QString statusLineFor(EffectEngine::State state, const std::string& statusMessage) {
    switch (state) {
    case EffectEngine::State::stopped: return QStringLiteral("\u25CB Stopped");
    case EffectEngine::State::running: return QStringLiteral("\u25CF Running");
    // Leaves the switch for the return below, the one case that shows the engine's own message.
    case EffectEngine::State::waitingForDevice: break;
    }
    return QStringLiteral("\u25D0 ") + QString::fromStdString(statusMessage);
}

QString trayToolTip(const TrayStatus& status) {
    QString keys;
    // Stopped is tested first, so keyPressesArrive has no say in that state.
    if (status.state == EffectEngine::State::stopped) {
        keys = QStringLiteral("Key presses: not listened to while stopped");
    } else if (status.keyPressesArrive) {
        keys = QStringLiteral("Key presses: arriving");
    } else {
        keys = QStringLiteral("Key presses: none seen yet (lumenkey --doctor says why, if typing stays dark)");
    }
    QString away;
    // With away set and whenAway at dim, a running engine reads "● Running · dimmed while away";
    // with keep, or in another state, nothing is added.
    if (status.away && status.state == EffectEngine::State::running && status.whenAway != WhenAway::keep) {
        away = status.whenAway == WhenAway::dim ? QStringLiteral(" \u00B7 dimmed while away")
                                                : QStringLiteral(" \u00B7 dark while away");
    }
    const QString title = status.preview
                              ? QStringLiteral("Lumenkey preview (virtual keyboard; your settings are not changed)\n")
                              : QStringLiteral("Lumenkey\n");
    return title + statusLineFor(status.state, status.statusMessage) + away +
           QStringLiteral("\nBackground: ") + qs(status.background.displayName()) + QStringLiteral(" \u00B7 Effect: ") +
           qs(status.effect.displayName()) + QStringLiteral("\n") + keys;
}

TrayIcon::TrayIcon(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), changes_(postToGuiThread, [this] { refresh(); }) {
    icon_ = new QSystemTrayIcon(this);
    icon_->setObjectName(QStringLiteral("trayIcon"));
    icon_->setContextMenu(parts_.menu);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { onActivated(static_cast<int>(reason)); });

    // Announcements may come from any thread; the icon is touched on its own.
    changes_.observe(parts_.controls.engine->changes());
    changes_.observe(parts_.controls.settings->changes());
    changes_.observe(parts_.controls.monitor->changes());
    // Presence is optional; refresh makes the same null check and then counts the user as not
    // away.
    if (parts_.controls.presence != nullptr) {
        changes_.observe(parts_.controls.presence->changes());
    }
    // Fills in picture and tooltip at once, without waiting for a first announcement.
    refresh();
}

TrayIcon::~TrayIcon() = default;

QString TrayIcon::toolTip() const { return icon_->toolTip(); }

void TrayIcon::refresh() {
    const LightingControls& controls = parts_.controls;
    const EffectEngine::State state = controls.engine->state();
    // shownState_ starts as stopped, so comparing states alone would leave an engine that is
    // stopped at the start without a picture; iconSet_ forces the first one.
    if (!iconSet_ || state != shownState_) {
        icon_->setIcon(parts_.preview ? previewIcon(trayStateIcon(state)) : trayStateIcon(state));
        shownState_ = state;
        iconSet_ = true;
    }
    TrayStatus status;
    status.state = state;
    status.statusMessage = controls.engine->statusMessage();
    status.background = controls.settings->background();
    status.effect = controls.settings->effect();
    status.keyPressesArrive = controls.monitor->receivingEvents();
    status.preview = parts_.preview;
    status.away = controls.presence != nullptr && controls.presence->away();
    status.whenAway = controls.settings->whenAway();
    const QString text = trayToolTip(status);
    // The tray host is told of every change; an unchanged text is not sent.
    if (text != icon_->toolTip()) {
        icon_->setToolTip(text);
    }
}

void TrayIcon::onActivated(int reason) {
    // Only a plain click acts here; a context-menu request returns, as Qt opens the menu set in
    // the constructor.
    if (reason != QSystemTrayIcon::Trigger) {
        return;
    }
    if (parts_.onClick) {
        parts_.onClick();
    } else if (parts_.menu != nullptr) {
        // The program has no main window to raise: a click opens the menu.
        parts_.menu->popup(QCursor::pos());
    }
}

} // namespace lumenkey
