#include "app/gui/TrayFront.h"

#include "app/doctor/Doctor.h"
#include "app/doctor/DoctorProbe.h"
#include "app/gui/AppIcon.h"
#include "app/shell/LumenkeyApp.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/StatusNotifierWatch.h"
#include "app/gui/TrayIcon.h"
#include "app/gui/TrayMenu.h"
#include "app/gui/VirtualKeyboardView.h"
#include "app/shell/TrayHostProbe.h"
#include "app/shell/TrayHostWait.h"
#include "platform/linux/XEmbedTray.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>

namespace lumenkey {

TrayFront::TrayFront(LumenkeyApp& app, std::function<bool()> trayAvailable)
    : app_(app), trayAvailable_(std::move(trayAvailable)) {
    app_.logger().log("Lumenkey: display platform: " + QGuiApplication::platformName().toStdString());
    if (app_.options().virtualKeyboard) {
        showVirtualKeyboardWindow();
    }
    if (trayAvailable_) {
        if (trayAvailable_()) {
            showTrayIcon();
        } else {
            noTrayYet();
        }
        return;
    }
    // Qt asks the session bus for a StatusNotifierItem tray once per process
    // and keeps that answer, so Qt is only asked (by making the icon) once a
    // tray is known to be there; until then the front asks itself. The first
    // question is answered before the launch, so that the application knows
    // whether to say where the controls are.
    const bool withXEmbed = QGuiApplication::platformName() == QStringLiteral("xcb");
    const TrayHostAnswer first = askTrayHost(-1, withXEmbed);
    if (first == TrayHostAnswer::present) {
        showTrayIcon();
        return;
    }
    noTrayYet();
    hostWait_ = std::make_unique<TrayHostWait>(
        app_.mainQueue(), [withXEmbed] { return askTrayHost(-1, withXEmbed); },
        [this] {
            app_.logger().log("Lumenkey: a system tray appeared; showing the icon");
            showTrayIcon();
        },
        [this] {
            app_.logger().log("Lumenkey: the system tray does not answer (its panel may be busy or stopped); "
                              "asking again until it does");
        });
    followTrayHosts();
    hostWait_->answered(first);
}

TrayFront::~TrayFront() {
    hostWait_.reset();
    xembedWatch_.reset();
    statusNotifierWatch_.reset();
    delete keyboardWindow_.data();
    delete trayIcon_.data();
    trayMenu_.reset();
    preferences_.reset();
}

TrayIcon* TrayFront::trayIcon() const { return trayIcon_.data(); }

void TrayFront::noTrayYet() {
    app_.logger().log("Lumenkey: no system tray yet; the lighting runs, and the icon shows when a tray appears");
    app_.setStatusLogging(true);
    app_.noteNoTrayHost();
}

void TrayFront::followTrayHosts() {
    statusNotifierWatch_ = std::make_unique<StatusNotifierWatch>();
    connect(statusNotifierWatch_.get(), &StatusNotifierWatch::changed, this, &TrayFront::checkTrayHost);
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        // A connection of its own: Qt's does not pass the root window's
        // announcements on.
        auto opening = linux_platform::openDisplayWithin({}, linux_platform::kDisplayAnswerSeconds);
        if (opening.display) {
            xembedWatch_ = std::make_unique<linux_platform::XEmbedTrayWatch>(
                app_.mainQueue(), std::move(opening.display), [this] { checkTrayHost(); });
        }
    }
}

void TrayFront::checkTrayHost() {
    if (!trayIcon_.isNull()) {
        return;
    }
    if (hostWait_) {
        hostWait_->askAgain();
        return;
    }
    if (trayAvailable_ && trayAvailable_()) {
        app_.logger().log("Lumenkey: a system tray appeared; showing the icon");
        showTrayIcon();
    }
}

PreferencesWindowController& TrayFront::preferences() {
    if (!preferences_) {
        preferences_ = std::make_unique<PreferencesWindowController>([this] { app_.quit(); }, app_.engine());
    }
    return *preferences_;
}

void TrayFront::showPreferences(PreferencesFocus focus) { preferences().show(app_.settings(), focus); }

void TrayFront::showTrayIcon() {
    TrayMenu::Parts parts;
    parts.controls = app_.controls();
    parts.preferences = &preferences();
    // The preview never writes the login item: it would start the preview's
    // binary at login in place of the user's copy.
    parts.loginItem = app_.options().virtualKeyboard ? nullptr : &app_.loginItem();
    if (app_.options().virtualKeyboard) {
        parts.showVirtualKeyboard = [this] { showVirtualKeyboard(); };
    } else {
        parts.keyboardNote = [] {
            SystemNodeOpener opener;
            return deviceAccessNote(probeKeyboardNode(opener));
        };
    }
    trayMenu_ = std::make_unique<TrayMenu>(std::move(parts));

    TrayIcon::Parts iconParts;
    iconParts.controls = app_.controls();
    iconParts.menu = trayMenu_->menu();
    iconParts.preview = app_.options().virtualKeyboard;
    // With the virtual keyboard a click brings its window back; else it opens the menu.
    if (app_.options().virtualKeyboard) {
        iconParts.onClick = [this] { showVirtualKeyboard(); };
    }
    trayIcon_ = new TrayIcon(std::move(iconParts), this);
    trayIcon_->systemTrayIcon()->show();
    trayMenu_->noteShownByPanel();
    app_.setStatusLogging(false);
    // Nothing more to wait for; Qt follows the tray from here on. (Called from
    // the wait's own answer: it is let go once that returns.)
    xembedWatch_.reset();
    statusNotifierWatch_.reset();
    if (hostWait_) {
        QMetaObject::invokeMethod(this, [this] { hostWait_.reset(); }, Qt::QueuedConnection);
    }
}

void TrayFront::showVirtualKeyboard() {
    if (keyboardWindow_) {
        keyboardWindow_->show();
        keyboardWindow_->raise();
        keyboardWindow_->activateWindow();
    }
}

void TrayFront::showVirtualKeyboardWindow() {
    auto* view = new VirtualKeyboardView(app_.keyboardEmulator(), [this] { app_.quit(); });
    view->setWindowTitle(QStringLiteral("Lumenkey Preview \u2014 Virtual Keyboard"));
    view->setWindowIcon(previewIcon(appIcon()));
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    connect(view, &VirtualKeyboardView::closed, this, [this] {
        if (trayIcon_.isNull()) {
            app_.quit();  // without a tray the window is all there is to quit from
        }
    });
    view->show();
    keyboardWindow_ = view;
}

} // namespace lumenkey
