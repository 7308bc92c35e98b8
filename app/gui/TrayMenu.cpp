#include "app/gui/TrayMenu.h"

#include "app/engine/LightingActions.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayIcon.h"
#include "lowlevel/DeviceBackend.h"

#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>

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

TrayMenu::TrayMenu(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), changes_(postToGuiThread, [this] { refresh(); }) {
    menu_.setObjectName(QStringLiteral("trayMenu"));
    if (parts_.out == nullptr) {
        parts_.out = &std::cout;
    }

    const LightingControls& controls = parts_.controls;
    // Announcements may come from any thread; the menu is touched on its own,
    // once for a burst of changes.
    changes_.observe(controls.engine->changes());
    changes_.observe(controls.settings->changes());
    changes_.observe(controls.monitor->changes());
    if (controls.watcher != nullptr) {
        changes_.observe(controls.watcher->changes());
    }
    connect(&menu_, &QMenu::aboutToShow, this, &TrayMenu::refresh);
    // An open popup menu takes the keyboard, and the shortcut machinery does not
    // see keys there on every platform, so the menu hands Ctrl+Q on itself.
    menu_.installEventFilter(this);
    menu_.setToolTipsVisible(true);  // the permission lines say what they mean on Linux
    build();
    refresh();
}

TrayMenu::~TrayMenu() {
    // Each item removed one by one lets the panel's copy of the menu (a
    // StatusNotifierItem's exported menu) drop its item too; a menu destroyed
    // whole leaves those behind until the process ends.
    menu_.clear();
}

QString TrayMenu::statusLine() const {
    return statusLineFor(parts_.controls.engine->state(), parts_.controls.engine->statusMessage());
}

void TrayMenu::build() {
    statusLine_ = addDisabled(menu_, QString(), QStringLiteral("statusLine"));

    accessibility_ = menu_.addAction(QString());
    accessibility_->setObjectName(QStringLiteral("accessibility"));
    connect(accessibility_, &QAction::triggered, this, [this] { openHelp(PermissionHelp::kAccessibility); });

    inputMonitoring_ = menu_.addAction(QString());
    inputMonitoring_->setObjectName(QStringLiteral("inputMonitoring"));
    connect(inputMonitoring_, &QAction::triggered, this, [this] { openHelp(PermissionHelp::kInputMonitoring); });

    menu_.addSeparator();
    noDevices_ = addDisabled(menu_, QStringLiteral("No Razer devices connected"), QStringLiteral("noDevices"));
    afterDevices_ = menu_.addSeparator();

    startStop_ = menu_.addAction(QString());
    startStop_->setObjectName(QStringLiteral("startStop"));
    // The item does what it says when chosen, even if the engine's state has
    // moved on since it was last brought up to date (the launch starting the
    // engine while the menu is open).
    connect(startStop_, &QAction::triggered, this, [this] {
        if (startStopStarts_) {
            startEffect();
        } else {
            stopEffect();
        }
    });

    menu_.addSeparator();
    EffectSettings& settings = *parts_.controls.settings;
    backgrounds_ = addChoiceGroup<BackgroundType>(QStringLiteral("Background"), QStringLiteral("background"),
                                                  [&settings](BackgroundType type) { settings.setBackgroundType(type); });
    QAction* backgroundSettings = menu_.addAction(QStringLiteral("Current Background Settings..."));
    backgroundSettings->setObjectName(QStringLiteral("backgroundSettings"));
    connect(backgroundSettings, &QAction::triggered, this,
            [this] { openPreferences(PreferencesFocus::currentBackground); });

    menu_.addSeparator();
    effects_ = addChoiceGroup<EffectType>(QStringLiteral("Effect"), QStringLiteral("effect"),
                                          [&settings](EffectType type) { settings.setEffectType(type); });
    QAction* effectSettings = menu_.addAction(QStringLiteral("Current Effect Settings..."));
    effectSettings->setObjectName(QStringLiteral("effectSettings"));
    connect(effectSettings, &QAction::triggered, this, [this] { openPreferences(PreferencesFocus::currentEffect); });
    QAction* test = menu_.addAction(QStringLiteral("Test Effect"));
    test->setObjectName(QStringLiteral("testEffect"));
    connect(test, &QAction::triggered, this, &TrayMenu::fireTestEffect);

    menu_.addSeparator();
    login_ = menu_.addAction(QStringLiteral("Launch at Login"));
    login_->setObjectName(QStringLiteral("launchAtLogin"));
    login_->setCheckable(true);
    connect(login_, &QAction::triggered, this, [this](bool checked) { setLaunchAtLogin(checked); });
    // The preview has none: it must never start at login in the user's place.
    login_->setEnabled(parts_.loginItem != nullptr);
    if (parts_.loginItem == nullptr) {
        login_->setToolTip(QStringLiteral("The preview does not start at login"));
    }

    menu_.addSeparator();
    quit_ = menu_.addAction(QStringLiteral("Quit Lumenkey"));
    quit_->setObjectName(QStringLiteral("quit"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // As Command-Q does on a Mac: from the open menu or any window of the program.
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit_, &QAction::triggered, this, [this] {
        if (parts_.controls.quit) {
            parts_.controls.quit();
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

void TrayMenu::refresh() {
    // Qt passes on only what changed: an item set to what it shows already
    // sends nothing to a panel.
    const LightingControls& controls = parts_.controls;
    statusLine_->setText(statusLine());

    const KeyboardMonitor& monitor = *controls.monitor;
    const KeyboardMonitor::KeyCapture capture = monitor.keyCapture();
    accessibility_->setToolTip(PermissionHelp::accessibilityToolTip(capture));
    inputMonitoring_->setToolTip(PermissionHelp::inputMonitoringToolTip(capture));
    accessibility_->setText(monitor.hasAccessibilityPermission()
                                ? QStringLiteral("\u2713 Accessibility: Granted")
                                : QStringLiteral("\u2717 Accessibility: Not Granted \u2014 Click to Fix"));
    inputMonitoring_->setText(monitor.receivingEvents() ? QStringLiteral("\u2713 Input Monitoring: Active")
                                                        : QStringLiteral("? Input Monitoring: Press a Key to Verify"));

    refreshDevices();

    startStopStarts_ = controls.engine->state() == EffectEngine::State::stopped;
    startStop_->setText(startStopStarts_ ? QStringLiteral("Start Effect") : QStringLiteral("Stop Effect"));

    const BackgroundType background = controls.settings->background();
    for (std::size_t i = 0; i < backgrounds_.size(); ++i) {
        backgrounds_[i]->setChecked(BackgroundType::allCases()[i] == background);
    }
    const EffectType effect = controls.settings->effect();
    for (std::size_t i = 0; i < effects_.size(); ++i) {
        effects_[i]->setChecked(EffectType::allCases()[i] == effect);
    }
    login_->setChecked(parts_.loginItem != nullptr && parts_.loginItem->isEnabled());
}

void TrayMenu::refreshDevices() {
    const LightingControls& controls = parts_.controls;
    const std::vector<RazerDeviceEntry> devices =
        controls.watcher != nullptr ? controls.watcher->devices() : std::vector<RazerDeviceEntry>{};
    noDevices_->setVisible(devices.empty());
    // The keyboard is listed, yet the engine cannot open it: say why beside it,
    // so the list and the status line do not seem to disagree.
    std::string note;
    if (parts_.keyboardNote && controls.engine->state() == EffectEngine::State::waitingForDevice) {
        for (const RazerDeviceEntry& device : devices) {
            if (device.id == kKeyboardProductId) {
                note = parts_.keyboardNote();
                break;
            }
        }
    }
    // One line per device, in the watcher's order; lines once made stay (hidden
    // when fewer devices are attached), so the others keep their identity.
    while (deviceLines_.size() < devices.size()) {
        auto* line = new QAction(&menu_);
        line->setObjectName(QStringLiteral("device"));
        line->setEnabled(false);
        menu_.insertAction(afterDevices_, line);
        deviceLines_.push_back(line);
    }
    for (std::size_t i = 0; i < deviceLines_.size(); ++i) {
        QAction* line = deviceLines_[i];
        if (i >= devices.size()) {
            line->setVisible(false);
            continue;
        }
        const RazerDeviceEntry& device = devices[i];
        QString text = QStringLiteral("\u2328 ") + QString::fromStdString(device.name);
        if (device.id == kKeyboardProductId && !note.empty()) {
            text += QStringLiteral(" (") + QString::fromStdString(note) + QStringLiteral(")");
        }
        line->setText(text);
        line->setData(static_cast<uint>(device.id));
        line->setVisible(true);
    }
}

void TrayMenu::noteShownByPanel() {
    if (menu_.platformMenu() != nullptr) {
        quit_->setShortcut(QKeySequence());
    }
}

template <typename Mode, typename Choose>
std::vector<QAction*> TrayMenu::addChoiceGroup(const QString& title, const QString& prefix, Choose choose) {
    // Inline under its title: one checkable item per case, in declaration order.
    addDisabled(menu_, title, prefix + QStringLiteral("Title"));
    auto* group = new QActionGroup(this);
    group->setExclusive(true);
    std::vector<QAction*> items;
    for (Mode type : Mode::allCases()) {
        QAction* item = menu_.addAction(qs(type.displayName()));
        item->setObjectName(prefix + QStringLiteral(":") + qs(type.rawValue()));
        item->setCheckable(true);
        group->addAction(item);
        connect(item, &QAction::triggered, this, [choose, type] { choose(type); });
        items.push_back(item);
    }
    return items;
}

bool TrayMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &menu_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
            menu_.close();
            if (parts_.controls.quit) {
                parts_.controls.quit();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void TrayMenu::startEffect() { startLighting(*parts_.controls.engine, *parts_.controls.monitor); }

void TrayMenu::stopEffect() { stopLighting(*parts_.controls.engine, *parts_.controls.monitor); }

void TrayMenu::openPreferences(PreferencesFocus focus) {
    if (parts_.preferences == nullptr) {
        return;
    }
    parts_.preferences->show(*parts_.controls.settings, focus);
}

void TrayMenu::setLaunchAtLogin(bool on) {
    if (parts_.loginItem != nullptr) {
        parts_.loginItem->setEnabled(on, *parts_.out);
    }
    changes_.schedule();  // the check mark shows the real state, also after a failure
}

void TrayMenu::fireTestEffect() { lumenkey::fireTestEffect(*parts_.controls.engine); }

void TrayMenu::openHelp(const char* section) { parts_.help.open(QString::fromLatin1(section)); }

} // namespace lumenkey
