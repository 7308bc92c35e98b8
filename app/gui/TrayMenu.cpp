#include "app/gui/TrayMenu.h"

#include "app/engine/LightingActions.h"
#include "app/gui/TrayIcon.h"
#include "lowlevel/DeviceBackend.h"

#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>

#include <iostream>

namespace lumenkey {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QAction* addDisabled(QMenu& menu, const QString& text, const QString& name) {
    QAction* action = menu.addAction(text);
    action->setObjectName(name);
    action->setEnabled(false);
    return action;
}

} // namespace

TrayMenu::TrayMenu(Parts parts, QObject* parent) : QObject(parent), parts_(std::move(parts)) {
    menu_.setObjectName(QStringLiteral("trayMenu"));
    if (!parts_.openUrl) {
        parts_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    if (parts_.out == nullptr) {
        parts_.out = &std::cout;
    }

    engineSubscription_ = parts_.engine->changes().subscribe(announcer());
    settingsSubscription_ = parts_.settings->changes().subscribe(announcer());
    connect(&menu_, &QMenu::aboutToShow, this, &TrayMenu::rebuild);
    // An open popup menu takes the keyboard, and the shortcut machinery does not
    // see keys there on every platform, so the menu hands Ctrl+Q on itself.
    menu_.installEventFilter(this);
    menu_.setToolTipsVisible(true);  // the permission lines say what they mean on Linux
    rebuild();
}

TrayMenu::~TrayMenu() = default;

std::function<void()> TrayMenu::announcer() {
    // Announcements may come from any thread; the menu is touched on its own.
    QPointer<TrayMenu> self(this);
    return [self] {
        QMetaObject::invokeMethod(self, [self] {
            if (self) {
                self->scheduleRebuild();
            }
        }, Qt::QueuedConnection);
    };
}

void TrayMenu::scheduleRebuild() {
    // Rebuilt on the next turn of the loop, never inside the handler of an action
    // that the rebuild would delete, and once for a burst of changes.
    if (!rebuildPending_) {
        rebuildPending_ = true;
        QMetaObject::invokeMethod(this, [this] {
            rebuildPending_ = false;
            rebuild();
        }, Qt::QueuedConnection);
    }
}

QString TrayMenu::statusLine() const {
    return statusLineFor(parts_.engine->state(), parts_.engine->statusMessage());
}

void TrayMenu::rebuild() {
    if (watcher_ == nullptr && parts_.watcher) {
        watcher_ = &parts_.watcher();
        watcherSubscription_ = watcher_->changes().subscribe(announcer());
    }

    menu_.clear();
    for (QActionGroup* group : findChildren<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly)) {
        delete group;
    }

    addDisabled(menu_, statusLine(), QStringLiteral("statusLine"));

    KeyboardMonitor& monitor = *parts_.monitor;
    QAction* accessibility = menu_.addAction(monitor.hasAccessibilityPermission()
                                                 ? QStringLiteral("\u2713 Accessibility: Granted")
                                                 : QStringLiteral("\u2717 Accessibility: Not Granted \u2014 Click to Fix"));
    accessibility->setObjectName(QStringLiteral("accessibility"));
    accessibility->setToolTip(QString::fromUtf8(PermissionHelp::kAccessibilityMeaning));
    connect(accessibility, &QAction::triggered, this, [this] { openHelp(PermissionHelp::kAccessibility); });

    QAction* inputMonitoring = menu_.addAction(monitor.receivingEvents()
                                                   ? QStringLiteral("\u2713 Input Monitoring: Active")
                                                   : QStringLiteral("? Input Monitoring: Press a Key to Verify"));
    inputMonitoring->setObjectName(QStringLiteral("inputMonitoring"));
    inputMonitoring->setToolTip(QString::fromUtf8(PermissionHelp::kInputMonitoringMeaning));
    connect(inputMonitoring, &QAction::triggered, this, [this] { openHelp(PermissionHelp::kInputMonitoring); });

    menu_.addSeparator();
    const std::vector<RazerDeviceEntry> devices = watcher_ != nullptr ? watcher_->devices() : std::vector<RazerDeviceEntry>{};
    if (devices.empty()) {
        addDisabled(menu_, QStringLiteral("No Razer devices connected"), QStringLiteral("noDevices"));
    }
    // The keyboard is listed, yet the engine cannot open it: say why beside it,
    // so the list and the status line do not seem to disagree.
    std::string note;
    if (parts_.keyboardNote && parts_.engine->state() == EffectEngine::State::waitingForDevice) {
        for (const RazerDeviceEntry& device : devices) {
            if (device.id == kKeyboardProductId) {
                note = parts_.keyboardNote();
                break;
            }
        }
    }
    for (const RazerDeviceEntry& device : devices) {
        QString text = QStringLiteral("\u2328 ") + QString::fromStdString(device.name);
        if (device.id == kKeyboardProductId && !note.empty()) {
            text += QStringLiteral(" (") + QString::fromStdString(note) + QStringLiteral(")");
        }
        QAction* line = addDisabled(menu_, text, QStringLiteral("device"));
        line->setData(static_cast<uint>(device.id));
    }

    menu_.addSeparator();
    const bool stopped = parts_.engine->state() == EffectEngine::State::stopped;
    QAction* startStop = menu_.addAction(stopped ? QStringLiteral("Start Effect") : QStringLiteral("Stop Effect"));
    startStop->setObjectName(QStringLiteral("startStop"));
    // The item does what it says, even if the engine's state has moved on since
    // the menu was built (the launch starting the engine while the menu is open).
    connect(startStop, &QAction::triggered, this, stopped ? &TrayMenu::startEffect : &TrayMenu::stopEffect);

    menu_.addSeparator();
    addChoiceGroup(QStringLiteral("Background"), QStringLiteral("background"), parts_.settings->background(),
                   [this](BackgroundType type) { parts_.settings->setBackgroundType(type); });
    QAction* backgroundSettings = menu_.addAction(QStringLiteral("Current Background Settings..."));
    backgroundSettings->setObjectName(QStringLiteral("backgroundSettings"));
    connect(backgroundSettings, &QAction::triggered, this,
            [this] { openPreferences(PreferencesFocus::currentBackground); });

    menu_.addSeparator();
    addChoiceGroup(QStringLiteral("Effect"), QStringLiteral("effect"), parts_.settings->effect(),
                   [this](EffectType type) { parts_.settings->setEffectType(type); });
    QAction* effectSettings = menu_.addAction(QStringLiteral("Current Effect Settings..."));
    effectSettings->setObjectName(QStringLiteral("effectSettings"));
    connect(effectSettings, &QAction::triggered, this, [this] { openPreferences(PreferencesFocus::currentEffect); });
    QAction* test = menu_.addAction(QStringLiteral("Test Effect"));
    test->setObjectName(QStringLiteral("testEffect"));
    connect(test, &QAction::triggered, this, &TrayMenu::fireTestEffect);

    menu_.addSeparator();
    QAction* login = menu_.addAction(QStringLiteral("Launch at Login"));
    login->setObjectName(QStringLiteral("launchAtLogin"));
    login->setCheckable(true);
    login->setChecked(parts_.loginItem != nullptr && parts_.loginItem->isEnabled());
    connect(login, &QAction::triggered, this, [this](bool checked) { setLaunchAtLogin(checked); });

    menu_.addSeparator();
    QAction* quit = menu_.addAction(QStringLiteral("Quit Lumenkey"));
    quit->setObjectName(QStringLiteral("quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // As Command-Q does on a Mac: from the open menu or any window of the program.
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [this] {
        if (parts_.quit) {
            parts_.quit();
        }
    });

    if (parts_.showVirtualKeyboard) {
        // Only with the virtual keyboard: its window, once closed, comes back from here.
        menu_.addSeparator();
        QAction* show = menu_.addAction(QStringLiteral("Show Virtual Keyboard"));
        show->setObjectName(QStringLiteral("showVirtualKeyboard"));
        connect(show, &QAction::triggered, this, [this] { parts_.showVirtualKeyboard(); });
    }
}

template <typename Mode, typename Choose>
void TrayMenu::addChoiceGroup(const QString& title, const QString& prefix, Mode selected, Choose choose) {
    // Inline under its title: one checkable item per case, in declaration order.
    addDisabled(menu_, title, prefix + QStringLiteral("Title"));
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    for (Mode type : Mode::allCases()) {
        QAction* item = menu_.addAction(qs(type.displayName()));
        item->setObjectName(prefix + QStringLiteral(":") + qs(type.rawValue()));
        item->setCheckable(true);
        item->setChecked(type == selected);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [choose, type] { choose(type); });
    }
}

bool TrayMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &menu_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
            menu_.close();
            if (parts_.quit) {
                parts_.quit();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TrayMenu::startEffect() { startLighting(*parts_.engine, *parts_.monitor); }

void TrayMenu::stopEffect() { stopLighting(*parts_.engine, *parts_.monitor); }

void TrayMenu::openPreferences(PreferencesFocus focus) {
    if (parts_.preferences == nullptr) {
        return;
    }
    parts_.preferences->show(*parts_.settings, focus);
}

void TrayMenu::setLaunchAtLogin(bool on) {
    if (parts_.loginItem != nullptr) {
        parts_.loginItem->setEnabled(on, *parts_.out);
    }
    scheduleRebuild();  // the check mark shows the real state, also after a failure
}

void TrayMenu::fireTestEffect() { lumenkey::fireTestEffect(*parts_.engine); }

void TrayMenu::openHelp(const char* section) {
    const QUrl url = parts_.help.urlFor(QString::fromLatin1(section));
    if (url.isValid()) {
        parts_.openUrl(url);
    }
}

} // namespace lumenkey
