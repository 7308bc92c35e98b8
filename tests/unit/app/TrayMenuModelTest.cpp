// The tray menu without any toolkit: its items, what they show as the engine,
// the settings, the monitor and the USB watcher change, and what choosing them
// does. The loop is the program's own poll loop, turned by the test.
#include "tests/unit/app/EngineRig.h"

#include "app/doctor/Doctor.h"
#include "app/settings/LoginItem.h"
#include "app/profiles/ProfileService.h"
#include "app/tray/TrayMenuModel.h"
#include "tests/support/CapturingLogger.h"
#include "lowlevel/USBWatcher.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumenkey {
namespace {

using apptest::PollEngineRig;
using Strings = std::vector<std::string>;

class TrayMenuModelTest : public ::testing::Test {
protected:
    explicit TrayMenuModelTest(PollEngineRig::Attached attached = PollEngineRig::Attached::keyboard,
                               std::vector<UsbDeviceId> others = {})
        : rig_(attached, std::move(others)) {}

    void SetUp() override {
        watcher_ = std::make_unique<USBWatcher>(rig_.loop);
        model_ = std::make_unique<TrayMenuModel>(parts(), rig_.loop);
    }

    void TearDown() override {
        model_.reset();
        watcher_.reset();
    }

    TrayMenuModel::Parts parts() {
        TrayMenuModel::Parts parts;
        parts.controls = {rig_.engine, &rig_.settings, rig_.monitor.get(), watcher_.get(), [this] { ++quits_; }};
        parts.loginItem = &loginItem_;
        parts.openPreferences = [this](PreferencesFocus focus) { focuses_.push_back(focus); };
        parts.openHelp = [this](const std::string& section) { sections_.push_back(section); };
        parts.out = &out_;
        parts.keyboardNote = keyboardNote_;
        return parts;
    }

    // Turns the loop until the condition holds; a deadline, not a pause.
    bool eventually(const std::function<bool()>& condition) { return rig_.loop.runUntil(condition, 10.0); }

    // The items the menu shows (hidden ones left out).
    std::vector<TrayMenuItem> shown() const {
        std::vector<TrayMenuItem> list;
        for (const TrayMenuItem& item : model_->items()) {
            if (item.visible) {
                list.push_back(item);
            }
        }
        return list;
    }

    // The first shown item of this name; an empty one (id 0) when none is shown.
    TrayMenuItem item(const std::string& name) const {
        for (const TrayMenuItem& each : shown()) {
            if (each.name == name) {
                return each;
            }
        }
        return {};
    }

    bool choose(const std::string& name) { return model_->activate(item(name).id); }

    // The menu as text: one entry per item, "---" for a separator.
    Strings texts() const {
        Strings list;
        for (const TrayMenuItem& each : shown()) {
            list.push_back(each.kind == TrayMenuItem::Kind::separator ? "---" : each.label);
        }
        return list;
    }

    bool showsText(const std::string& text) const {
        const Strings list = texts();
        return std::find(list.begin(), list.end(), text) != list.end();
    }

    Strings checked() const {
        Strings list;
        for (const TrayMenuItem& each : shown()) {
            if (each.toggle != TrayMenuItem::Toggle::none && each.checked) {
                list.push_back(each.label);
            }
        }
        return list;
    }

    std::string status() const { return item("statusLine").label; }
    std::string startStopText() const { return item("startStop").label; }
    std::string autostartEntry() const { return (config_.path() / "autostart" / "lumenkey.desktop").string(); }

    testing::TempDir config_;
    testing::ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path().c_str()};
    PollEngineRig rig_;
    std::unique_ptr<USBWatcher> watcher_;
    LoginItem loginItem_{"/usr/bin/lumenkey"};
    std::vector<PreferencesFocus> focuses_;
    Strings sections_;
    int quits_ = 0;
    std::ostringstream out_;
    std::function<std::string()> keyboardNote_;
    std::unique_ptr<TrayMenuModel> model_;
};

TEST_F(TrayMenuModelTest, ListsEveryItemInOrderWhenStopped) {
    EXPECT_TRUE(eventually([&] { return showsText("\u2328 Ornata Chroma V2"); }));
    const Strings expected{
        "\u25CB Stopped",
        "\u2717 Accessibility: Not Granted \u2014 Click to Fix",
        "? Input Monitoring: Press a Key to Verify",
        "---",
        "\u2328 Ornata Chroma V2",
        "---",
        "Start Effect",
        "---",
        "Background",
        "Off",
        "Gradient",
        "Breathing Gradient",
        "Breathing Color",
        "Solid Color",
        "Audio Spectrum",
        "Current Background Settings...",
        "Key Colors...",
        "---",
        "Effect",
        "None",
        "Ripple",
        "Centipede",
        "AlphaStick",
        "AlphaSplat",
        "Current Effect Settings...",
        "Test Effect",
        "---",
        "Launch at Login",
        "---",
        "Quit Lumenkey",
    };
    EXPECT_EQ(texts(), expected);

    // Shown but not choosable: the status, the device lines and the group titles.
    for (const char* name : {"statusLine", "device", "backgroundTitle", "effectTitle"}) {
        EXPECT_FALSE(item(name).enabled) << name;
        EXPECT_FALSE(choose(name)) << name;
    }
    for (const char* name : {"accessibility", "inputMonitoring", "startStop", "backgroundSettings", "keyColors",
                             "effectSettings", "testEffect", "launchAtLogin", "quit"}) {
        EXPECT_TRUE(item(name).enabled) << name;
    }
    EXPECT_FALSE(model_->activate(0)) << "no such item";
    EXPECT_FALSE(model_->activate(item("separator").id)) << "a separator does nothing";

    EXPECT_EQ(checked(), (Strings{"Breathing Gradient", "Ripple"}));
    EXPECT_EQ(item("background:off").toggle, TrayMenuItem::Toggle::radio);
    EXPECT_EQ(item("effect:None").toggle, TrayMenuItem::Toggle::radio);
    EXPECT_EQ(item("launchAtLogin").toggle, TrayMenuItem::Toggle::checkmark);
    EXPECT_EQ(item("startStop").toggle, TrayMenuItem::Toggle::none);
    // Ctrl+Q belongs to the quit item alone.
    for (const TrayMenuItem& each : model_->items()) {
        EXPECT_EQ(each.quitShortcut, each.name == "quit") << each.name;
    }
}

TEST_F(TrayMenuModelTest, FollowsTheEngineThroughRunningAndStopped) {
    rig_.events->permission = true;
    rig_.engine->start();
    rig_.monitor->start();
    EXPECT_TRUE(eventually([&] { return status() == "\u25CF Running"; }));
    EXPECT_EQ(startStopText(), "Stop Effect");

    EXPECT_TRUE(choose("startStop"));
    EXPECT_TRUE(eventually([&] { return status() == "\u25CB Stopped"; }));
    EXPECT_EQ(startStopText(), "Start Effect");
    EXPECT_FALSE(rig_.events->installed()) << "stopping also stops the monitor";
    // The keyboard was handed back to its own effect.
    EXPECT_EQ(rig_.keyboard->snapshot().mode, emulator::KeyboardMode::spectrum);

    EXPECT_TRUE(choose("startStop"));
    EXPECT_TRUE(eventually([&] { return status() == "\u25CF Running"; }));
    EXPECT_TRUE(rig_.events->installed()) << "starting starts the monitor after the engine";
}

// The launch starts the engine while the menu is open, and the menu has not
// been brought up to date yet: its own loop (here a second one) has not turned.
TEST_F(TrayMenuModelTest, TheStartItemStartsEvenIfTheEngineStartedSinceTheMenuWasBuilt) {
    SystemClock clock;
    PollEventLoop menuLoop(clock);
    TrayMenuModel menu(parts(), menuLoop);
    ASSERT_EQ(menu.itemNamed("startStop")->label, "Start Effect");

    rig_.events->permission = true;
    rig_.engine->start();
    ASSERT_TRUE(eventually([&] { return rig_.engine->state() == EffectEngine::State::running; }));
    ASSERT_EQ(menu.itemNamed("startStop")->label, "Start Effect") << "the menu was brought up to date already";

    EXPECT_TRUE(menu.activate(menu.itemNamed("startStop")->id));
    EXPECT_TRUE(menuLoop.runUntil([&] { return menu.itemNamed("startStop")->label == "Stop Effect"; }, 10.0));
    EXPECT_EQ(rig_.engine->state(), EffectEngine::State::running);
    EXPECT_TRUE(eventually([&] { return rig_.keyboard->snapshot().mode == emulator::KeyboardMode::customFrame; }));
    EXPECT_TRUE(rig_.events->installed());
}

class TrayMenuModelWithoutKeyboardTest : public TrayMenuModelTest {
protected:
    TrayMenuModelWithoutKeyboardTest() : TrayMenuModelTest(PollEngineRig::Attached::nothing) {}
};

TEST_F(TrayMenuModelWithoutKeyboardTest, ShowsTheSearchAndNoDevices) {
    rig_.engine->start();
    EXPECT_TRUE(eventually([&] { return status() == "\u25D0 Keyboard not found. Searching..."; }));
    EXPECT_EQ(startStopText(), "Stop Effect");

    // One disabled line between the two separators.
    const Strings items = texts();
    const auto first = std::find(items.begin(), items.end(), "---");
    ASSERT_LE(first + 3, items.end());
    EXPECT_EQ(Strings(first, first + 3), (Strings{"---", "No Razer devices connected", "---"}));
    EXPECT_FALSE(item("noDevices").enabled);

    EXPECT_TRUE(choose("startStop"));
    EXPECT_TRUE(eventually([&] { return status() == "\u25CB Stopped"; }));
    EXPECT_EQ(startStopText(), "Start Effect");
}

class TrayMenuModelTwoDevicesTest : public TrayMenuModelTest {
protected:
    // Another Razer model and a mouse of another vendor besides the keyboard.
    TrayMenuModelTwoDevicesTest()
        : TrayMenuModelTest(PollEngineRig::Attached::keyboard, {{0x1532, 0x026B}, {0x046D, 0xC31C}}) {}
};

// The device lines come in once the watcher has listed the devices: the other
// items keep their ids, and the listeners hear of a new layout.
TEST_F(TrayMenuModelTwoDevicesTest, ListsEachRazerDeviceInTheWatchersOrderAndTheOtherItemsKeepTheirIds) {
    std::map<std::string, int> before;
    for (const TrayMenuItem& each : model_->items()) {
        before.emplace(each.name, each.id);
    }
    const uint32_t revision = model_->revision();
    bool layoutChanged = false;
    model_->setOnUpdate([&](const TrayMenuModel::Update& update) { layoutChanged |= update.layoutChanged; });

    EXPECT_TRUE(eventually([&] { return showsText("\u2328 Huntsman V2"); }));
    Strings lines;
    for (const TrayMenuItem& each : shown()) {
        if (each.name == "device") {
            lines.push_back(each.label);
            EXPECT_FALSE(each.enabled);
        }
    }
    EXPECT_EQ(lines, (Strings{"\u2328 Ornata Chroma V2", "\u2328 Huntsman V2"}));
    EXPECT_EQ(item("noDevices").id, 0) << "not shown";

    EXPECT_TRUE(layoutChanged);
    EXPECT_GT(model_->revision(), revision);
    for (const auto& [name, id] : before) {
        ASSERT_NE(model_->itemNamed(name), nullptr) << name;
        EXPECT_EQ(model_->itemNamed(name)->id, id) << name;
    }
}

class TrayMenuModelUnopenableKeyboardTest : public TrayMenuModelTest {
protected:
    // The keyboard is on the bus (with another Razer device), but cannot be opened.
    TrayMenuModelUnopenableKeyboardTest()
        : TrayMenuModelTest(PollEngineRig::Attached::nothing, {{0x1532, 0x025D}, {0x1532, 0x026B}}) {
        keyboardNote_ = [this] { return note_; };
    }
    std::string note_ = deviceAccessNote(DoctorFacts::HidrawAccess::denied);
};

TEST_F(TrayMenuModelUnopenableKeyboardTest, TheKeyboardsLineSaysWhyWhileTheEngineWaits) {
    EXPECT_TRUE(eventually([&] { return showsText("\u2328 Huntsman V2"); }));
    // Stopped: the engine does not try, so there is nothing to explain.
    EXPECT_TRUE(showsText("\u2328 Ornata Chroma V2"));

    rig_.engine->start();
    EXPECT_TRUE(eventually([&] { return status() == "\u25D0 Keyboard not found. Searching..."; }));
    EXPECT_TRUE(eventually([&] { return showsText("\u2328 Ornata Chroma V2 (no access \u2014 see lumenkey --doctor)"); }));
    EXPECT_TRUE(showsText("\u2328 Huntsman V2")) << "other devices carry no note";

    note_ = deviceAccessNote(DoctorFacts::HidrawAccess::heldByOther);
    model_->refresh();
    EXPECT_TRUE(showsText("\u2328 Ornata Chroma V2 (in use by another program)"));
    note_ = deviceAccessNote(DoctorFacts::HidrawAccess::ok);
    model_->refresh();
    EXPECT_TRUE(showsText("\u2328 Ornata Chroma V2"));
}

// Without the windows' helper no window can open: the items that open one say so
// and do nothing, and come back once it can be used.
TEST_F(TrayMenuModelTest, WithoutTheWindowsHelperTheWindowItemsAreDisabledAndSayWhy) {
    std::string unavailable = "lumenkey-windows not found beside the program or in its library folder";
    TrayMenuModel::Parts withoutWindows = parts();
    withoutWindows.windowsUnavailable = [&unavailable] { return unavailable; };
    model_ = std::make_unique<TrayMenuModel>(std::move(withoutWindows), rig_.loop);
    model_->refresh();
    const std::string why = std::string(TrayMenuModel::kNoWindows) + unavailable;
    for (const char* name : {"backgroundSettings", "keyColors", "effectSettings", "accessibility", "inputMonitoring"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(item(name).enabled);
        const std::string tip = item(name).toolTip;
        ASSERT_GE(tip.size(), why.size());
        EXPECT_EQ(tip.substr(tip.size() - why.size()), why);
        EXPECT_FALSE(choose(name));
    }
    EXPECT_TRUE(focuses_.empty());
    EXPECT_TRUE(sections_.empty());
    // Everything else works as ever.
    EXPECT_TRUE(item("testEffect").enabled);
    EXPECT_TRUE(item("background:solidColor").enabled);

    unavailable.clear();
    model_->refresh();
    EXPECT_TRUE(item("effectSettings").enabled);
    EXPECT_EQ(item("effectSettings").toolTip, "");
    EXPECT_EQ(item("accessibility").toolTip.find(TrayMenuModel::kNoWindows), std::string::npos);
    EXPECT_TRUE(choose("effectSettings"));
    EXPECT_EQ(focuses_, std::vector<PreferencesFocus>{PreferencesFocus::currentEffect});
}

TEST_F(TrayMenuModelTest, PermissionLinesShowTheMonitorsAnswersAndOpenTheHelp) {
    rig_.events->permission = true;
    rig_.tap->permission = true;
    rig_.monitor->start();
    model_->refresh();
    EXPECT_EQ(item("accessibility").label, "\u2713 Accessibility: Granted");
    EXPECT_EQ(item("inputMonitoring").label, "? Input Monitoring: Press a Key to Verify");

    // A key arrives (Escape, from evdev): the menu says so when next refreshed.
    ASSERT_TRUE(rig_.tap->installed());
    rig_.tap->press(53, U"");
    model_->refresh();
    EXPECT_EQ(item("inputMonitoring").label, "\u2713 Input Monitoring: Active");

    // Each line says, on hover, what it stands for on Linux and that the doctor explains it.
    const std::pair<const char*, const char*> meanings[] = {{"accessibility", "X display"},
                                                            {"inputMonitoring", "keyboard input devices"}};
    for (const auto& [name, means] : meanings) {
        const std::string tip = item(name).toolTip;
        EXPECT_EQ(tip.rfind("On Linux:", 0), 0u) << name << ": " << tip;
        EXPECT_NE(tip.find(means), std::string::npos) << name << ": " << tip;
        EXPECT_NE(tip.find("lumenkey --doctor"), std::string::npos) << name << ": " << tip;
    }

    EXPECT_TRUE(choose("accessibility"));
    EXPECT_TRUE(choose("inputMonitoring"));
    EXPECT_EQ(sections_, (Strings{"accessibility", "input-monitoring"}));
}

// "Accessibility" means the whole session's presses can be heard: through the
// lit keyboard's input devices, or the X display of an X11 session, never
// Xwayland alone. The lines follow the monitor's announcements without the
// menu being opened, and refreshing the menu asks no source anything.
TEST_F(TrayMenuModelTest, PermissionLinesTellWhatEachSourceHears) {
    using Reach = KeySource::Reach;
    const std::string granted = "\u2713 Accessibility: Granted";
    const std::string notGranted = "\u2717 Accessibility: Not Granted \u2014 Click to Fix";
    struct Case {
        const char* name;
        bool tapReadable;
        Reach tap;
        bool displayReachable;
        Reach display;
        const std::string& line;
        const char* toolTipSays;
    };
    const Case cases[] = {
        {"nothing at all", false, Reach::nothing, false, Reach::nothing, notGranted, "No X display"},
        {"X11 session, no input devices", false, Reach::nothing, true, Reach::wholeSession, granted,
         "every application of this X11 session"},
        {"Wayland session, Xwayland only", false, Reach::nothing, true, Reach::part, notGranted,
         "X11 applications only"},
        {"Wayland session, lit keyboard readable", true, Reach::wholeSession, true, Reach::part, granted,
         "every key typed on the lit keyboard"},
        {"only other keyboards readable, Xwayland", true, Reach::part, true, Reach::part, notGranted,
         "not the lit keyboard's"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig_.tap->permission = c.tapReadable;
        rig_.tap->reach = c.tap;
        rig_.events->permission = c.displayReachable;
        rig_.events->reach = c.display;
        rig_.monitor->stop();
        rig_.monitor->start();
        EXPECT_TRUE(eventually([&] { return item("accessibility").label == c.line; }));
        const std::string tip = item("accessibility").toolTip;
        EXPECT_NE(tip.find(c.toolTipSays), std::string::npos) << tip;
    }

    // A key arrives: the Input Monitoring line turns active by itself.
    rig_.events->press(53, U"");
    EXPECT_TRUE(eventually([&] { return item("inputMonitoring").label == "\u2713 Input Monitoring: Active"; }));

    const int asked = rig_.tap->asks + rig_.events->asks;
    for (int i = 0; i < 3; ++i) {
        model_->refresh();
    }
    EXPECT_EQ(rig_.tap->asks + rig_.events->asks, asked);
}

// The preview's menu has no login item: the toggle shows, disabled, and
// choosing it anyway writes no autostart entry.
TEST_F(TrayMenuModelTest, WithoutALoginItemTheToggleIsShownDisabled) {
    TrayMenuModel::Parts preview = parts();
    preview.loginItem = nullptr;
    TrayMenuModel menu(std::move(preview), rig_.loop);
    const TrayMenuItem* login = menu.itemNamed("launchAtLogin");
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->enabled);
    EXPECT_FALSE(login->checked);
    EXPECT_EQ(login->toolTip, "The preview does not start at login");
    EXPECT_FALSE(menu.activate(login->id));
    menu.setLaunchAtLogin(true);
    EXPECT_FALSE(std::filesystem::exists(autostartEntry()));
}

TEST_F(TrayMenuModelTest, UnrecognisedSelectionsCheckTheirFallbacks) {
    rig_.store.setString("backgroundType", "SOLIDCOLOR");
    rig_.store.setString("effectType", "centipede");
    model_->refresh();
    EXPECT_EQ(checked(), (Strings{"Breathing Gradient", "Ripple"}));

    // An older stored name: "Solid Color" meant the breathing colour mode.
    rig_.store.setString("backgroundType", "Solid Color");
    model_->refresh();
    EXPECT_EQ(checked(), (Strings{"Breathing Color", "Ripple"}));
}

TEST_F(TrayMenuModelTest, ChoosingItemsStoresRawValues) {
    const struct {
        const char* item;
        const char* key;
        const char* stored;
        const char* checkedText;
    } cases[] = {
        {"background:solidColor", "backgroundType", "solidColor", "Solid Color"},
        {"background:breathingColor", "backgroundType", "breathingColor", "Breathing Color"},
        {"background:off", "backgroundType", "off", "Off"},
        {"effect:AlphaStick", "effectType", "AlphaStick", "AlphaStick"},
        {"effect:None", "effectType", "None", "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        EXPECT_TRUE(choose(c.item));
        EXPECT_EQ(rig_.store.getString(c.key), std::string(c.stored));
        EXPECT_TRUE(eventually([&] {
            const Strings list = checked();
            return std::find(list.begin(), list.end(), c.checkedText) != list.end();
        }));
    }
    EXPECT_EQ(checked(), (Strings{"Off", "None"}));
}

TEST_F(TrayMenuModelTest, TestEffectQueuesTwoPresses) {
    EXPECT_TRUE(choose("testEffect"));
    const auto events = rig_.engine->queuedEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].row, 3);
    EXPECT_EQ(events[0].col, 7);
    EXPECT_EQ(events[0].glyph, std::optional<char32_t>(U'A'));
    EXPECT_EQ(events[1].row, 2);
    EXPECT_EQ(events[1].col, 15);
    EXPECT_EQ(events[1].glyph, std::optional<char32_t>(U'B'));
}

TEST_F(TrayMenuModelTest, LaunchAtLoginTogglesTheAutostartEntry) {
    EXPECT_FALSE(item("launchAtLogin").checked);
    EXPECT_TRUE(choose("launchAtLogin"));
    EXPECT_TRUE(std::filesystem::exists(autostartEntry()));
    EXPECT_TRUE(eventually([&] { return item("launchAtLogin").checked; }));

    EXPECT_TRUE(choose("launchAtLogin"));
    EXPECT_FALSE(std::filesystem::exists(autostartEntry()));
    EXPECT_TRUE(eventually([&] { return !item("launchAtLogin").checked; }));
    EXPECT_EQ(out_.str(), "");
}

TEST_F(TrayMenuModelTest, LaunchAtLoginFailureIsPrintedAndTheMarkShowsTheRealState) {
    // The autostart folder cannot be made: a file stands where it should be.
    std::ofstream((config_.path() / "autostart").string()) << "not a folder";
    EXPECT_TRUE(choose("launchAtLogin"));
    const std::string printed = out_.str();
    EXPECT_EQ(printed.rfind("Launch at login error: ", 0), 0u) << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    rig_.loop.runOnce(0);
    EXPECT_FALSE(item("launchAtLogin").checked);
}

TEST_F(TrayMenuModelTest, SettingsItemsOpenThePreferencesAtTheirSection) {
    EXPECT_TRUE(choose("backgroundSettings"));
    EXPECT_TRUE(choose("effectSettings"));
    EXPECT_TRUE(choose("keyColors"));
    EXPECT_EQ(focuses_, (std::vector<PreferencesFocus>{PreferencesFocus::currentBackground,
                                                       PreferencesFocus::currentEffect, PreferencesFocus::keyColors}));
}

TEST_F(TrayMenuModelTest, QuitGoesThroughTheQuitHandler) {
    EXPECT_TRUE(choose("quit"));
    EXPECT_EQ(quits_, 1);
}

// With the virtual keyboard the menu ends with an item that brings its window
// back, below the quit item and a separator; without it the quit item is last.
TEST_F(TrayMenuModelTest, OnlyThePreviewsMenuEndsWithTheVirtualKeyboardsItem) {
    EXPECT_EQ(model_->items().back().name, "quit");
    EXPECT_EQ(model_->itemNamed("showVirtualKeyboard"), nullptr);

    int shows = 0;
    TrayMenuModel::Parts preview = parts();
    preview.showVirtualKeyboard = [&shows] { ++shows; };
    TrayMenuModel menu(std::move(preview), rig_.loop);
    const std::vector<TrayMenuItem>& items = menu.items();
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items.back().name, "showVirtualKeyboard");
    EXPECT_EQ(items.back().label, "Show Virtual Keyboard");
    EXPECT_EQ(items[items.size() - 2].kind, TrayMenuItem::Kind::separator);
    EXPECT_EQ(items[items.size() - 3].name, "quit");
    EXPECT_TRUE(menu.activate(items.back().id));
    EXPECT_EQ(shows, 1);
}

} // namespace
} // namespace lumenkey

namespace lumenkey {
namespace {

// The profiles' section, between the effect's and the login item: a title, a
// radio item per profile in name order (the one in use checked), then the
// save item. Items keep their ids as profiles come and go.
class TrayMenuModelProfilesTest : public TrayMenuModelTest {
protected:
    void SetUp() override {
        watcher_ = std::make_unique<USBWatcher>(rig_.loop);
        profiles_ = std::make_unique<ProfileService>(rig_.settings, ProfileFolder(config_.path() / "profiles"),
                                                     rig_.loop, logger_);
        TrayMenuModel::Parts withProfiles = parts();
        withProfiles.controls.profiles = profiles_.get();
        withProfiles.saveProfile = [this] { ++saves_; };
        model_ = std::make_unique<TrayMenuModel>(std::move(withProfiles), rig_.loop);
    }
    void TearDown() override {
        model_.reset();
        profiles_.reset();
        watcher_.reset();
    }
    // The section's texts, from its title to the save item.
    Strings section() const {
        const Strings all = texts();
        const auto from = std::find(all.begin(), all.end(), "Profiles");
        const auto to = std::find(all.begin(), all.end(), "Save Current as Profile...");
        return from == all.end() || to == all.end() ? Strings{} : Strings(from, to + 1);
    }

    CapturingLogger logger_;
    std::unique_ptr<ProfileService> profiles_;
    int saves_ = 0;
};

TEST_F(TrayMenuModelProfilesTest, ListsTheProfilesAndKeepsEachItemsId) {
    EXPECT_EQ(section(), (Strings{"Profiles", "Save Current as Profile..."}));
    const Strings all = texts();
    const auto title = std::find(all.begin(), all.end(), "Profiles");
    ASSERT_NE(title, all.end());
    EXPECT_EQ(*(title - 2), "Test Effect");
    EXPECT_EQ(*(title + 3), "Launch at Login");
    const int saveId = item("saveProfile").id;
    EXPECT_TRUE(choose("saveProfile"));
    EXPECT_EQ(saves_, 1);

    ASSERT_FALSE(profiles_->save("Work"));
    rig_.settings.setBackgroundType(BackgroundType::solidColor);
    ASSERT_FALSE(profiles_->save("Gaming"));
    ASSERT_TRUE(eventually([&] { return section().size() == 4; }));
    EXPECT_EQ(section(), (Strings{"Profiles", "Gaming", "Work", "Save Current as Profile..."}));
    EXPECT_EQ(checked(), (Strings{"Solid Color", "Ripple", "Gaming"}));
    const int workId = item("profile:Work").id;
    const int gamingId = item("profile:Gaming").id;

    EXPECT_TRUE(choose("profile:Work"));
    EXPECT_EQ(rig_.settings.background(), BackgroundType::fromStored(setting::backgroundType.defaultValue));
    ASSERT_TRUE(eventually([&] { return item("profile:Work").checked; }));

    ASSERT_FALSE(profiles_->remove("Gaming"));
    ASSERT_FALSE(profiles_->save("Alpha"));
    ASSERT_TRUE(eventually([&] { return section().size() == 4 && section()[1] == "Alpha"; }));
    EXPECT_EQ(section(), (Strings{"Profiles", "Alpha", "Work", "Save Current as Profile..."}));
    EXPECT_EQ(item("profile:Work").id, workId);
    EXPECT_EQ(item("saveProfile").id, saveId);
    ASSERT_FALSE(profiles_->save("Gaming"));  // back again: its own item again
    ASSERT_TRUE(eventually([&] { return section().size() == 5; }));
    EXPECT_EQ(item("profile:Gaming").id, gamingId);
}

} // namespace
} // namespace lumenkey
