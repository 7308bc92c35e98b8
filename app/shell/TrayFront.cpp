#include "app/shell/TrayFront.h"

#include "app/bus/BusConnection.h"
#include "app/doctor/Doctor.h"
#include "app/doctor/DoctorProbe.h"
#include "app/engine/Presence.h"
#include "app/shell/LumenkeyApp.h"
#include "app/shell/TrayHostProbe.h"
#include "app/shell/TrayHostQuestion.h"
#include "app/shell/TrayHostWait.h"
#include "app/shell/WindowsHelper.h"
#include "app/tray/DbusMenuServer.h"
#include "app/tray/StatusNotifierItem.h"
#include "app/tray/TrayMenuModel.h"
#include "app/tray/TrayPicture.h"
#include "app/tray/TrayStatusText.h"
#include "app/tray/XEmbedTrayIcon.h"
#include "platform/linux/XEmbedTray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumenkey {

TrayFront::TrayFront(LumenkeyApp& app, DisplayConnectionWatch::Kind display, std::vector<std::string> qtOptions)
    : app_(app), display_(display) {
    WindowsHelper::Parts windows;
    windows.service.store = &app_.store();
    windows.service.settings = &app_.settings();
    windows.service.engine = app_.engine();
    windows.service.profiles = app_.controls().profiles;
    windows.service.quit = [this] { app_.quit(); };
    windows.service.keyboardWindowClosed = [this] {
        if (!iconShown_) {
            app_.quit();  // without a tray the window is all there is to quit from
        }
    };
    windows.preview = app_.options().virtualKeyboard;
    if (windows.preview) {
        windows.service.keyboard = app_.keyboardEmulator();
    }
    windows.qtOptions = std::move(qtOptions);
    helper_ = std::make_unique<WindowsHelper>(std::move(windows), app_.mainQueue(), app_.logger());
    app_.logger().log(std::string("Lumenkey: display platform: ") +
                      (display_ == DisplayConnectionWatch::Kind::wayland ? "wayland" : "xcb"));
    // The desktop going away ends the program, windows open or not.
    displayWatch_ = DisplayConnectionWatch::open(display_, app_.mainQueue(), [this] {
        app_.quitNow("the display connection is gone");
    });
    std::string problem;
    bus_ = BusConnection::openSession(app_.mainQueue(), app_.logger(), problem);
    if (app_.options().virtualKeyboard) {
        showVirtualKeyboard();
    }
    // Followed first: a tray that comes while the first question is out is
    // then seen (or found by the question).
    followTrayHosts();
    firstQuestion_ = askForTrayHost([this](TrayHostAnswer first) { firstAnswer(first); });
}

std::unique_ptr<Cancellable> TrayFront::askForTrayHost(std::function<void(TrayHostAnswer)> answer) {
    // The watcher over the tray's bus connection, the XEmbed selection over
    // the watch's.
    return std::make_unique<TrayHostQuestion>(app_.mainQueue(), bus_.get(), xembedWatch_.get(),
                                              [this, answer = std::move(answer)](TrayHostAnswer got, bool onBus) {
                                                  hostOnBus_ = onBus;
                                                  answer(got);
                                              });
}

void TrayFront::whenTrayKnown(std::function<void()> then) {
    if (trayKnown_) {
        then();
        return;
    }
    onTrayKnown_ = std::move(then);
}

void TrayFront::firstAnswer(TrayHostAnswer first) {
    if (first == TrayHostAnswer::present) {
        showTrayIcon();
    } else {
        noTrayYet();
        hostWait_ = std::make_unique<TrayHostWait>(
            app_.mainQueue(), [this](TrayHostWait::Answer answer) { return askForTrayHost(std::move(answer)); },
            [this] {
                app_.logger().log("Lumenkey: a system tray appeared; showing the icon");
                showTrayIcon();
            },
            [this] {
                app_.logger().log("Lumenkey: the system tray does not answer (its panel may be busy or stopped); "
                                  "asking again until it does");
            });
        hostWait_->answered(first);
        if (first == TrayHostAnswer::absent) {
            // A tray that came while the first question was out may have said
            // so before its answer: asked once more, it is found.
            hostWait_->askAgain();
        }
    }
    trayKnown_ = true;
    if (onTrayKnown_) {
        const std::function<void()> then = std::move(onTrayKnown_);
        onTrayKnown_ = nullptr;
        then();
    }
}

TrayFront::~TrayFront() {
    firstQuestion_.reset();
    reconnect_.reset();
    helper_.reset();
    iconChanges_.reset();
    hostWait_.reset();
    xembedWatch_.reset();
    hostRegistered_.reset();
    watcherOwner_.reset();
    xembedIcon_.reset();
    item_.reset();
    dbusMenu_.reset();
    menu_.reset();
    bus_.reset();
}

void TrayFront::noTrayYet() {
    app_.logger().log("Lumenkey: no system tray yet; the lighting runs, and the icon shows when a tray appears");
    app_.setStatusLogging(true);
    app_.noteNoTrayHost();
}

void TrayFront::followTrayHosts() {
    if (bus_) {
        // A watcher that takes its name, or a panel that registers with it.
        constexpr sd_bus_message_handler_t onSignal = [](sd_bus_message*, void* userdata, sd_bus_error*) {
            static_cast<TrayFront*>(userdata)->checkTrayHost();
            return 0;
        };
        sd_bus_slot* slot = nullptr;
        if (sd_bus_add_match(bus_->get(), &slot, kStatusNotifierWatcherOwnerMatch, onSignal, this) >= 0) {
            watcherOwner_.reset(slot);
        }
        slot = nullptr;
        if (sd_bus_match_signal(bus_->get(), &slot, nullptr, kStatusNotifierWatcherPath, kStatusNotifierWatcher,
                                "StatusNotifierHostRegistered", onSignal, this) >= 0) {
            hostRegistered_.reset(slot);
        }
        bus_->processSoon();
    }
    if (display_ == DisplayConnectionWatch::Kind::x11) {
        auto opening = linux_platform::connectXcbWithin({}, linux_platform::kDisplayAnswerSeconds);
        if (opening.connection) {
            xembedWatch_ = std::make_unique<linux_platform::XEmbedTrayWatch>(
                app_.mainQueue(), std::move(opening.connection), [this] { checkTrayHost(); });
        }
    }
}

void TrayFront::checkTrayHost() {
    if (iconShown_) {
        return;
    }
    if (hostWait_) {
        hostWait_->askAgain();
    }
}

void TrayFront::showPreferences(PreferencesFocus focus) {
    // On a turn of its own, not from inside a bus call's dispatch.
    app_.mainQueue().post([this, focus] { helper_->showPreferences(focus); });
}

void TrayFront::showVirtualKeyboard() { helper_->showVirtualKeyboard(); }

void TrayFront::popUpMenu(int x, int y) { helper_->popUpMenu(*menu_, x, y); }

void TrayFront::showTrayIcon() {
    if (iconShown_) {
        return;
    }
    iconShown_ = true;
    const bool preview = app_.options().virtualKeyboard;
    TrayMenuModel::Parts parts;
    parts.controls = app_.controls();
    // The preview never writes the login item: it would start the preview's
    // binary at login in place of the user's copy.
    parts.loginItem = preview ? nullptr : &app_.loginItem();
    parts.openPreferences = [this](PreferencesFocus focus) { showPreferences(focus); };
    parts.saveProfile = [this] { showPreferences(PreferencesFocus::saveProfile); };
    parts.openHelp = [this](const std::string& section) { helper_->openHelp(section); };
    parts.windowsUnavailable = [] { return WindowsHelper::missing(); };
    if (preview) {
        parts.showVirtualKeyboard = [this] { showVirtualKeyboard(); };
    } else {
        parts.keyboardNote = [] {
            SystemNodeOpener opener;
            return keyboardNodeNote(opener);
        };
    }
    menu_ = std::make_unique<TrayMenuModel>(std::move(parts), app_.mainQueue());

    // A panel that hosts StatusNotifierItems shows the icon and draws its
    // menu; else the X display's XEmbed tray holds it, and the menu is the
    // program's own popup. Without X11 the host just found is the bus's;
    // with it, the question that found it said which it was.
    const bool onBus = bus_ && (display_ == DisplayConnectionWatch::Kind::wayland || hostOnBus_);
    if (onBus) {
        serveOnBus();
    } else if (display_ == DisplayConnectionWatch::Kind::x11) {
        auto opening = linux_platform::connectXcbWithin({}, linux_platform::kDisplayAnswerSeconds);
        if (opening.connection) {
            XEmbedTrayIcon::Handlers handlers;
            handlers.activated = [this, preview](int x, int y) {
                if (preview) {
                    showVirtualKeyboard();
                } else {
                    popUpMenu(x, y);
                }
            };
            handlers.contextMenu = [this](int x, int y) { popUpMenu(x, y); };
            // The tooltip is the tray's own balloon: no Qt for a hover.
            handlers.hovered = [this](int, int) {
                if (xembedIcon_) {
                    xembedIcon_->showMessage(trayToolTipNow());
                }
            };
            handlers.left = [this] {
                if (xembedIcon_) {
                    xembedIcon_->cancelMessage();
                }
            };
            xembedIcon_ = std::make_unique<XEmbedTrayIcon>(app_.mainQueue(), std::move(opening.connection),
                                                           std::move(handlers));
        }
    }
    iconChanges_ = std::make_unique<QueuedObserver>(app_.mainQueue(), [this] { refreshIcon(); });
    const LightingControls controls = app_.controls();
    iconChanges_->observe(controls.engine->changes());
    iconChanges_->observe(controls.settings->changes());
    iconChanges_->observe(controls.monitor->changes());
    iconChanges_->observe(app_.presence().changes());
    refreshIcon();
    app_.setStatusLogging(false);
    // Nothing more to wait for. (Called from the wait's own answer: it is let
    // go once that returns.)
    xembedWatch_.reset();
    hostRegistered_.reset();
    watcherOwner_.reset();
    if (hostWait_) {
        app_.mainQueue().post([this] { hostWait_.reset(); });
    }
}

void TrayFront::serveOnBus() {
    const bool preview = app_.options().virtualKeyboard;
    // The tray's own connection: one the bus closes is made again, the icon
    // served and registered again on it.
    bus_->setOnLost([this](int error) { trayBusLost(error); });
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    dbusMenu_ = std::make_unique<DbusMenuServer>(*menu_, *bus_,
                                                 DbusMenuServer::layoutFor(desktop != nullptr ? desktop : ""));
    if (!dbusMenu_->exportObject()) {
        app_.logger().log("Lumenkey: cannot serve the tray menu on the session bus");
    }
    StatusNotifierItem::Handlers handlers;
    // The panel opens the menu on a click; the preview's click brings its
    // keyboard window back instead. Windows open on a later turn, after the
    // panel has its answer.
    handlers.activate = [this, preview](int x, int y) {
        app_.mainQueue().post([this, preview, x, y] {
            if (preview) {
                showVirtualKeyboard();
            } else {
                popUpMenu(x, y);
            }
        });
    };
    handlers.contextMenu = [this](int x, int y) { app_.mainQueue().post([this, x, y] { popUpMenu(x, y); }); };
    item_ = std::make_unique<StatusNotifierItem>(*bus_, app_.logger(), DbusMenuServer::kObjectPath, !preview,
                                                 std::move(handlers));
    if (!item_->start()) {
        app_.logger().log("Lumenkey: cannot serve the tray icon on the session bus");
    }
}

void TrayFront::trayBusLost(int error) {
    app_.logger().log(std::string("Lumenkey: the session bus closed the tray icon's connection (") +
                      std::strerror(-error) + "); connecting again");
    // Not from inside the connection's own processing, which called this;
    // later each time, so that a bus that keeps closing it is not asked in a loop.
    constexpr double kFirstDelaySeconds = 0.5;
    constexpr double kLongestDelaySeconds = 30.0;
    const double delay = std::min(kLongestDelaySeconds, kFirstDelaySeconds * static_cast<double>(1u << std::min(busLosses_, 6u)));
    ++busLosses_;
    reconnect_ = app_.mainQueue().scheduleOnce(delay, [this] {
        reconnect_.reset();
        item_.reset();
        dbusMenu_.reset();
        bus_.reset();
        std::string problem;
        bus_ = BusConnection::openSession(app_.mainQueue(), app_.logger(), problem);
        if (!bus_) {
            app_.logger().log("Lumenkey: cannot connect to the session bus again (" + problem +
                              "); the tray icon is gone");
            return;
        }
        serveOnBus();
        pictureSet_ = false;
        refreshIcon();
    });
}

std::string TrayFront::trayToolTipNow() const {
    const LightingControls controls = app_.controls();
    TrayStatus status;
    status.state = controls.engine->state();
    status.statusMessage = controls.engine->statusMessage();
    status.background = controls.settings->background();
    status.effect = controls.settings->effect();
    status.keyPressesArrive = controls.monitor->receivingEvents();
    status.preview = app_.options().virtualKeyboard;
    status.away = app_.presence().away();
    status.whenAway = controls.settings->whenAway();
    return trayToolTip(status);
}

void TrayFront::refreshIcon() {
    const EffectEngine::State state = app_.engine()->state();
    if (!pictureSet_ || state != shownState_) {
        const auto picture = trayPicture(state, app_.options().virtualKeyboard);
        if (item_) {
            item_->setPicture(picture);
        }
        if (xembedIcon_) {
            xembedIcon_->setPicture(picture);
        }
        shownState_ = state;
        pictureSet_ = true;
    }
    // The tray host is told of every change; an unchanged text is not sent.
    if (item_) {
        item_->setToolTip(trayToolTipNow());
    }
}

} // namespace lumenkey
