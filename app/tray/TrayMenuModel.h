#pragma once

#include "app/engine/LightingControls.h"
#include "app/settings/PreferencesFocus.h"
#include "platform/ChangeNotifier.h"
#include "platform/MainQueue.h"
#include "platform/QueuedObserver.h"

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace lumenkey {

class LoginItem;

// One item of the tray menu, as every way of showing the menu sees it: the
// panel's copy over D-Bus and the popup the program draws itself.
struct TrayMenuItem {
    enum class Kind { action, separator };
    enum class Toggle { none, checkmark, radio };

    int id = 0;        // the item's identity for the program's life (from 1)
    std::string name;  // what the item is: "statusLine", "device", "background:<raw>", ...
    Kind kind = Kind::action;
    std::string label;
    std::string toolTip;
    bool enabled = true;
    bool visible = true;
    Toggle toggle = Toggle::none;
    bool checked = false;
    bool quitShortcut = false;  // Ctrl+Q, where the program draws the menu itself
};

// The tray icon's menu without any toolkit: its items made once and updated in
// place (texts, check marks, the device lines) whenever the engine, the
// settings, the keyboard monitor or the USB watcher announce a change, and
// each time it is about to open (for the login item, which nothing
// announces). Refreshing only reads: the permission lines show what the monitor
// last looked at, so no display is contacted here. An item keeps its id, so a
// click that a panel sends with the item it showed before an update still
// acts. It keeps no state of its own: every choice goes straight into the
// settings, the engine, the monitor or the login item. Main thread only.
//
// Item names: "statusLine", "accessibility", "inputMonitoring", "device",
// "noDevices", "startStop", "backgroundTitle", "background:<raw>",
// "backgroundSettings", "effectTitle", "effect:<raw>", "effectSettings",
// "testEffect", "profilesTitle", "profile:<name>", "saveProfile",
// "launchAtLogin", "quit", with the virtual keyboard
// "showVirtualKeyboard"; separators are named "separator".
class TrayMenuModel {
public:
    struct Parts {
        LightingControls controls;
        LoginItem* loginItem = nullptr;  // null (the preview): the toggle is shown disabled
        // The settings items; the permission lines with the section of the help
        // page ("accessibility", "input-monitoring").
        std::function<void(PreferencesFocus)> openPreferences;
        std::function<void(const std::string& section)> openHelp;
        // "Save Current as Profile...": asks for a name and saves the current
        // lighting under it (a window).
        std::function<void()> saveProfile;
        // With the virtual keyboard in tray mode: brings its window back. When
        // set, the menu ends with an item for it.
        std::function<void()> showVirtualKeyboard;
        // Why no window can open (the windows' helper is missing or cannot
        // be run), "" when they can; asked at each refresh. The items that open
        // a window are then shown disabled, with this in their tooltip. Empty:
        // windows can open.
        std::function<std::string()> windowsUnavailable;
        // Why the lit keyboard, though attached, cannot be opened ("" when it
        // can); asked while the engine waits for a keyboard, and written next to
        // the keyboard's device line. Empty: nothing is written.
        std::function<std::string()> keyboardNote;
        // Where a failed login-item change is reported; the default is stdout.
        std::ostream* out = nullptr;
    };

    // What changed since the last announcement: the items whose properties
    // changed, and whether items were added (the layout).
    struct Update {
        std::vector<int> changed;
        bool layoutChanged = false;
    };
    using OnUpdate = std::function<void(const Update&)>;

    static constexpr const char* kNoWindows = "Needs Lumenkey's window module, which cannot be used: ";
    static constexpr const char* kHelpAccessibility = "accessibility";
    static constexpr const char* kHelpInputMonitoring = "input-monitoring";

    TrayMenuModel(Parts parts, MainQueue& mainQueue);
    ~TrayMenuModel();
    TrayMenuModel(const TrayMenuModel&) = delete;
    TrayMenuModel& operator=(const TrayMenuModel&) = delete;

    // Every item in menu order, hidden ones included.
    const std::vector<TrayMenuItem>& items() const { return items_; }
    // The item with this id or name (the first one), or null.
    const TrayMenuItem* item(int id) const;
    const TrayMenuItem* itemNamed(const std::string& name) const;
    // Grows whenever the layout changes.
    uint32_t revision() const { return revision_; }

    // Brings every item up to date now and tells the listeners what changed.
    void refresh();
    // Does what the item does when chosen; false for an unknown, disabled or
    // inert item.
    bool activate(int id);

    // Called after each refresh that changed something (on the main thread).
    // Replaces any listener set before.
    void setOnUpdate(OnUpdate onUpdate) { onUpdate_ = std::move(onUpdate); }
    // Several views at once (the D-Bus copy and the program's own popup).
    ChangeNotifier& changes() { return changes_; }

    std::string statusLine() const;
    // The start/stop item: the engine before the monitor when starting, the
    // monitor before the engine when stopping.
    void startEffect();
    void stopEffect();
    void setLaunchAtLogin(bool on);

private:
    int add(TrayMenuItem item);
    int addSeparator();
    template <typename Mode>
    std::vector<int> addChoiceGroup(const std::string& title, const std::string& prefix);
    void build();
    void refreshDevices(std::vector<TrayMenuItem>& next);
    void refreshProfiles(std::vector<TrayMenuItem>& next);
    TrayMenuItem* find(int id);

    Parts parts_;
    std::vector<TrayMenuItem> items_;
    int nextId_ = 1;
    uint32_t revision_ = 1;
    bool layoutChanged_ = false;
    int statusLine_ = 0;
    int accessibility_ = 0;
    int inputMonitoring_ = 0;
    int noDevices_ = 0;
    std::vector<int> deviceLines_;  // the first ones shown, one per device; the rest hidden
    int afterDevices_ = 0;          // the separator below the device lines
    int startStop_ = 0;
    bool startStopStarts_ = true;  // what the start/stop item says it does
    std::vector<int> backgrounds_;  // in the order of BackgroundType::allCases()
    std::vector<int> effects_;      // in the order of EffectType::allCases()
    int saveProfile_ = 0;           // the profiles' items stand between their title and this
    int login_ = 0;
    OnUpdate onUpdate_;
    ChangeNotifier changes_;
    QueuedObserver observer_;  // last: ends before the items it refreshes go
};

} // namespace lumenkey
