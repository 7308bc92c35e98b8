#include "app/tray/TrayMenuModel.h"

#include "app/engine/LightingActions.h"
#include "app/profiles/ProfileFolder.h"
#include "app/profiles/ProfileService.h"
#include "app/settings/LoginItem.h"
#include "app/tray/TrayStatusText.h"
#include "lowlevel/DeviceBackend.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace lumenkey {

namespace {

bool sameShown(const TrayMenuItem& a, const TrayMenuItem& b) {
    return a.label == b.label && a.toolTip == b.toolTip && a.enabled == b.enabled && a.visible == b.visible &&
           a.checked == b.checked;
}

} // namespace

TrayMenuModel::TrayMenuModel(Parts parts, MainQueue& mainQueue)
    : parts_(std::move(parts)), observer_(mainQueue, [this] { refresh(); }) {
    if (parts_.out == nullptr) {
        parts_.out = &std::cout;
    }
    // Announcements may come from any thread; the menu is brought up to date
    // on the main thread, once for a burst of changes.
    const LightingControls& controls = parts_.controls;
    observer_.observe(controls.engine->changes());
    observer_.observe(controls.settings->changes());
    observer_.observe(controls.monitor->changes());
    if (controls.watcher != nullptr) {
        observer_.observe(controls.watcher->changes());
    }
    if (controls.profiles != nullptr) {
        observer_.observe(controls.profiles->changes());
    }
    build();
    refresh();
}

TrayMenuModel::~TrayMenuModel() { observer_.end(); }

const TrayMenuItem* TrayMenuModel::item(int id) const {
    for (const TrayMenuItem& each : items_) {
        if (each.id == id) {
            return &each;
        }
    }
    return nullptr;
}

TrayMenuItem* TrayMenuModel::find(int id) { return const_cast<TrayMenuItem*>(std::as_const(*this).item(id)); }

const TrayMenuItem* TrayMenuModel::itemNamed(const std::string& name) const {
    for (const TrayMenuItem& each : items_) {
        if (each.name == name) {
            return &each;
        }
    }
    return nullptr;
}

int TrayMenuModel::add(TrayMenuItem item) {
    item.id = nextId_++;
    items_.push_back(std::move(item));
    return items_.back().id;
}

int TrayMenuModel::addSeparator() {
    TrayMenuItem separator;
    separator.kind = TrayMenuItem::Kind::separator;
    separator.name = "separator";
    return add(std::move(separator));
}

namespace {

TrayMenuItem disabled(std::string label, std::string name) {
    TrayMenuItem item;
    item.label = std::move(label);
    item.name = std::move(name);
    item.enabled = false;
    return item;
}

TrayMenuItem named(std::string label, std::string name) {
    TrayMenuItem item;
    item.label = std::move(label);
    item.name = std::move(name);
    return item;
}

} // namespace

template <typename Mode>
std::vector<int> TrayMenuModel::addChoiceGroup(const std::string& title, const std::string& prefix) {
    // Inline under its title: one exclusive item per case, in declaration order.
    add(disabled(title, prefix + "Title"));
    std::vector<int> ids;
    for (Mode type : Mode::allCases()) {
        TrayMenuItem item = named(std::string(type.displayName()), prefix + ":" + std::string(type.rawValue()));
        item.toggle = TrayMenuItem::Toggle::radio;
        ids.push_back(add(std::move(item)));
    }
    return ids;
}

void TrayMenuModel::build() {
    statusLine_ = add(disabled({}, "statusLine"));
    accessibility_ = add(named({}, "accessibility"));
    inputMonitoring_ = add(named({}, "inputMonitoring"));
    addSeparator();
    noDevices_ = add(disabled("No Razer devices connected", "noDevices"));
    afterDevices_ = addSeparator();
    startStop_ = add(named({}, "startStop"));
    addSeparator();
    backgrounds_ = addChoiceGroup<BackgroundType>("Background", "background");
    add(named("Current Background Settings...", "backgroundSettings"));
    add(named("Key Colors...", "keyColors"));
    addSeparator();
    effects_ = addChoiceGroup<EffectType>("Effect", "effect");
    add(named("Current Effect Settings...", "effectSettings"));
    add(named("Test Effect", "testEffect"));
    addSeparator();
    if (parts_.controls.profiles != nullptr) {
        // The profiles' own items come between the two, made as profiles appear.
        add(disabled("Profiles", "profilesTitle"));
        saveProfile_ = add(named("Save Current as Profile...", "saveProfile"));
        addSeparator();
    }
    TrayMenuItem login = named("Launch at Login", "launchAtLogin");
    login.toggle = TrayMenuItem::Toggle::checkmark;
    // The preview has none: it must never start at login in the user's place.
    login.enabled = parts_.loginItem != nullptr;
    if (parts_.loginItem == nullptr) {
        login.toolTip = "The preview does not start at login";
    }
    login_ = add(std::move(login));
    addSeparator();
    TrayMenuItem quit = named("Quit Lumenkey", "quit");
    quit.quitShortcut = true;
    add(std::move(quit));
    if (parts_.showVirtualKeyboard) {
        // Only with the virtual keyboard: its window, once closed, comes back from here.
        addSeparator();
        add(named("Show Virtual Keyboard", "showVirtualKeyboard"));
    }
}

std::string TrayMenuModel::statusLine() const {
    return statusLineFor(parts_.controls.engine->state(), parts_.controls.engine->statusMessage());
}

void TrayMenuModel::refresh() {
    const LightingControls& controls = parts_.controls;
    std::vector<TrayMenuItem> next = items_;
    auto at = [&next](int id) -> TrayMenuItem& {
        for (TrayMenuItem& each : next) {
            if (each.id == id) {
                return each;
            }
        }
        return next.front();  // every id asked for was made by build()
    };
    at(statusLine_).label = statusLine();

    const KeyboardMonitor& monitor = *controls.monitor;
    const KeyboardMonitor::KeyCapture capture = monitor.keyCapture();
    TrayMenuItem& accessibility = at(accessibility_);
    accessibility.toolTip = accessibilityToolTip(capture);
    accessibility.label = monitor.hasAccessibilityPermission() ? "\u2713 Accessibility: Granted"
                                                               : "\u2717 Accessibility: Not Granted \u2014 Click to Fix";
    TrayMenuItem& inputMonitoring = at(inputMonitoring_);
    inputMonitoring.toolTip = inputMonitoringToolTip(capture);
    inputMonitoring.label = monitor.receivingEvents() ? "\u2713 Input Monitoring: Active"
                                                      : "? Input Monitoring: Press a Key to Verify";

    refreshDevices(next);
    refreshProfiles(next);

    startStopStarts_ = controls.engine->state() == EffectEngine::State::stopped;
    at(startStop_).label = startStopStarts_ ? "Start Effect" : "Stop Effect";

    const BackgroundType background = controls.settings->background();
    for (std::size_t i = 0; i < backgrounds_.size(); ++i) {
        at(backgrounds_[i]).checked = BackgroundType::allCases()[i] == background;
    }
    const EffectType effect = controls.settings->effect();
    for (std::size_t i = 0; i < effects_.size(); ++i) {
        at(effects_[i]).checked = EffectType::allCases()[i] == effect;
    }
    at(login_).checked = parts_.loginItem != nullptr && parts_.loginItem->isEnabled();

    // The settings items, the help behind the permission lines and the
    // virtual keyboard's window need the windows' helper: without it they are shown
    // disabled, saying why, instead of doing nothing when chosen.
    const std::string noWindows = parts_.windowsUnavailable ? parts_.windowsUnavailable() : std::string();
    const std::string why = noWindows.empty() ? std::string() : kNoWindows + noWindows;
    for (TrayMenuItem& each : next) {
        if (each.id == accessibility_ || each.id == inputMonitoring_) {
            each.enabled = why.empty();
            if (!why.empty()) {
                each.toolTip += "\n" + why;
            }
        } else if (each.name == "backgroundSettings" || each.name == "keyColors" || each.name == "effectSettings" ||
                   each.name == "showVirtualKeyboard" || each.name == "saveProfile") {
            each.enabled = why.empty();
            each.toolTip = why;
        }
    }

    // Only what changed is passed on: an item set to what it shows already
    // sends nothing to a panel.
    Update update;
    update.layoutChanged = layoutChanged_ || next.size() != items_.size();
    if (!update.layoutChanged) {
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (!sameShown(next[i], items_[i])) {
                update.changed.push_back(next[i].id);
            }
        }
    }
    items_ = std::move(next);
    layoutChanged_ = false;
    if (update.layoutChanged) {
        ++revision_;
    }
    if (!update.layoutChanged && update.changed.empty()) {
        return;
    }
    if (onUpdate_) {
        onUpdate_(update);
    }
    changes_.notify();
}

void TrayMenuModel::refreshDevices(std::vector<TrayMenuItem>& next) {
    const LightingControls& controls = parts_.controls;
    const std::vector<RazerDeviceEntry> devices =
        controls.watcher != nullptr ? controls.watcher->devices() : std::vector<RazerDeviceEntry>{};
    for (TrayMenuItem& each : next) {
        if (each.id == noDevices_) {
            each.visible = devices.empty();
        }
    }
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
        TrayMenuItem line = disabled({}, "device");
        line.id = nextId_++;
        std::size_t before = 0;
        while (before < next.size() && next[before].id != afterDevices_) {
            ++before;
        }
        next.insert(next.begin() + static_cast<std::ptrdiff_t>(before), line);
        deviceLines_.push_back(line.id);
        layoutChanged_ = true;
    }
    std::size_t index = 0;
    for (TrayMenuItem& each : next) {
        if (each.name != "device") {
            continue;
        }
        if (index >= devices.size()) {
            each.visible = false;
            ++index;
            continue;
        }
        const RazerDeviceEntry& device = devices[index++];
        std::string text = "\u2328 " + device.name;
        if (device.id == kKeyboardProductId && !note.empty()) {
            text += " (" + note + ")";
        }
        each.label = text;
        each.visible = true;
    }
}

void TrayMenuModel::refreshProfiles(std::vector<TrayMenuItem>& next) {
    const ProfileService* profiles = parts_.controls.profiles;
    if (profiles == nullptr) {
        return;
    }
    constexpr std::string_view kPrefix = "profile:";
    // One radio item per profile name, in name order; an item once made keeps
    // its id (hidden while its profile is gone), so the others never move ids.
    for (const ProfileService::Listed& profile : profiles->profiles()) {
        const std::string name = std::string(kPrefix) + profile.name;
        auto same = [&](const TrayMenuItem& each) { return each.name == name; };
        if (std::find_if(next.begin(), next.end(), same) != next.end()) {
            continue;
        }
        auto at = std::find_if(next.begin(), next.end(), [&](const TrayMenuItem& each) {
            return each.id == saveProfile_ ||
                   (each.name.rfind(kPrefix, 0) == 0 && profileNameLess(profile.name, each.name.substr(kPrefix.size())));
        });
        TrayMenuItem item = named(profile.name, name);
        item.toggle = TrayMenuItem::Toggle::radio;
        item.id = nextId_++;
        next.insert(at, std::move(item));
        layoutChanged_ = true;
    }
    for (TrayMenuItem& each : next) {
        if (each.name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        const std::string profileName = each.name.substr(kPrefix.size());
        const auto& listed = profiles->profiles();
        auto found = std::find_if(listed.begin(), listed.end(),
                                  [&](const ProfileService::Listed& p) { return p.name == profileName; });
        each.visible = found != listed.end();
        each.enabled = each.visible && !found->broken;
        each.toolTip = each.visible && found->broken ? "Its file does not parse: it is not used until saved again" : "";
        each.checked = each.visible && profiles->activeProfile() == profileName;
    }
}

bool TrayMenuModel::activate(int id) {
    const TrayMenuItem* chosen = item(id);
    if (chosen == nullptr || !chosen->enabled || chosen->kind != TrayMenuItem::Kind::action) {
        return false;
    }
    const std::string name = chosen->name;  // the item may change below
    EffectSettings& settings = *parts_.controls.settings;
    if (id == startStop_) {
        // The item does what it says when chosen, even if the engine's state
        // has moved on since it was last brought up to date (the launch
        // starting the engine while the menu is open).
        if (startStopStarts_) {
            startEffect();
        } else {
            stopEffect();
        }
    } else if (id == accessibility_ || id == inputMonitoring_) {
        if (parts_.openHelp) {
            parts_.openHelp(id == accessibility_ ? kHelpAccessibility : kHelpInputMonitoring);
        }
    } else if (name.rfind("background:", 0) == 0) {
        for (std::size_t i = 0; i < backgrounds_.size(); ++i) {
            if (backgrounds_[i] == id) {
                settings.setBackgroundType(BackgroundType::allCases()[i]);
            }
        }
    } else if (name.rfind("effect:", 0) == 0) {
        for (std::size_t i = 0; i < effects_.size(); ++i) {
            if (effects_[i] == id) {
                settings.setEffectType(EffectType::allCases()[i]);
            }
        }
    } else if (name == "backgroundSettings" || name == "effectSettings") {
        if (parts_.openPreferences) {
            parts_.openPreferences(name == "backgroundSettings" ? PreferencesFocus::currentBackground
                                                                : PreferencesFocus::currentEffect);
        }
    } else if (name == "keyColors") {
        if (parts_.openPreferences) {
            parts_.openPreferences(PreferencesFocus::keyColors);
        }
    } else if (name == "testEffect") {
        fireTestEffect(*parts_.controls.engine);
    } else if (id == login_) {
        setLaunchAtLogin(!chosen->checked);
    } else if (name == "quit") {
        if (parts_.controls.quit) {
            parts_.controls.quit();
        }
    } else if (name == "showVirtualKeyboard") {
        parts_.showVirtualKeyboard();
    } else if (name.rfind("profile:", 0) == 0 && parts_.controls.profiles != nullptr) {
        (void)parts_.controls.profiles->use(name.substr(std::string_view("profile:").size()));
    } else if (name == "saveProfile") {
        if (parts_.saveProfile) {
            parts_.saveProfile();
        }
    } else {
        return false;
    }
    return true;
}

void TrayMenuModel::startEffect() { startLighting(*parts_.controls.engine, *parts_.controls.monitor); }

void TrayMenuModel::stopEffect() { stopLighting(*parts_.controls.engine, *parts_.controls.monitor); }

void TrayMenuModel::setLaunchAtLogin(bool on) {
    if (parts_.loginItem != nullptr) {
        parts_.loginItem->setEnabled(on, *parts_.out);
    }
    observer_.schedule();  // the check mark shows the real state, also after a failure
}

} // namespace lumenkey
