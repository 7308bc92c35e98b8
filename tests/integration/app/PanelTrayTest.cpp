// The tray mode on the panels of real desktops, each on an X server of the
// test's own: GNOME Shell with the AppIndicator extension, xfce4-panel,
// lxqt-panel and KDE Plasma's plasmashell. The test looks at the screen as
// the user does: the icon is what the panel drew for it, the menu what opened
// under the pointer's click, and its items are chosen with the keys, as the
// panel's own menu takes them. What an item did is read back from the
// program's bus and from the windows on the display (by title, whichever
// process shows them).
#include "app/bus/BusNames.h"
#include "tests/support/BusClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/TrayWatcher.h"
#include "tests/support/X11PanelDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using lumenkey::testing::eventually;
using lumenkey::testing::PanelKind;
using lumenkey::testing::ScreenBox;
using lumenkey::testing::ScreenImage;
using lumenkey::testing::X11PanelDesktop;

// The keys that reach each item from a menu just opened with nothing chosen.
// GNOME Shell's menu shows the choice groups as submenus (Right opens one at
// its first choice) and takes Down from the top only; GTK's and Qt's menus
// show every item and take Up from the bottom too. Every item but the status
// and device lines, the group titles and the separators takes a key.
struct MenuKeys {
    std::vector<std::string> solidColor;
    std::vector<std::string> backgroundSettings;
    std::vector<std::string> quit;
};

std::vector<std::string> repeated(const std::string& key, int times) { return std::vector<std::string>(times, key); }

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

MenuKeys keysOn(PanelKind kind) {
    if (kind == PanelKind::gnomeShell) {
        // Accessibility, Input Monitoring, Stop Effect, Background ▸ | Off … Solid Color;
        // Current Background Settings... is the 5th; Quit Lumenkey the 12th.
        return {repeated("Down", 4) + std::vector<std::string>{"Right"} + repeated("Down", 4), repeated("Down", 5),
                repeated("Down", 12)};
    }
    // Accessibility, Input Monitoring, Stop Effect, Off, Gradient, Breathing
    // Gradient, Breathing Color, Solid Color, Audio Spectrum, Current
    // Background Settings...; Quit Lumenkey at the bottom.
    return {repeated("Down", 8), repeated("Down", 10), {"Up"}};
}

std::string programProperty(const X11PanelDesktop& desktop, const char* name) {
    const lumenkey::linux_platform::SdBus bus = lumenkey::testing::connectToBus(desktop.busAddress());
    if (!bus) {
        return {};
    }
    lumenkey::linux_platform::SdBusError error;
    char* value = nullptr;
    if (sd_bus_get_property_string(bus.get(), lumenkey::bus::kServiceName, lumenkey::bus::kObjectPath,
                                   lumenkey::bus::kInterface, name, error.get(), &value) < 0) {
        return {};
    }
    std::string text = value;
    std::free(value);
    return text;
}

std::string describe(const ScreenBox& box) {
    return std::to_string(box.right - box.left + 1) + "x" + std::to_string(box.bottom - box.top + 1) + " at " +
           std::to_string(box.left) + "," + std::to_string(box.top);
}

// Longer than the panels' animations (GNOME Shell's icons fade in).
constexpr std::chrono::milliseconds kSettled(1000);
// Less than any panel's menu of every item needs.
constexpr int kMenuHeight = 300;

class PanelTrayTest : public ::testing::TestWithParam<PanelKind> {
protected:
    void SetUp() override {
        desktop_ = std::make_unique<X11PanelDesktop>(GetParam());
        if (!desktop_->missing().empty()) {
            GTEST_SKIP() << desktop_->missing();
        }
        ASSERT_EQ(desktop_->problem(), "");
        // GNOME Shell slides its bar in and shows the overview as it starts.
        bare_ = desktop_->grabStill(desktop_->trayArea(), kSettled);
        app_ = desktop_->start(LUMENKEY_BINARY, {}, "app.log", {"LUMENKEY_EMULATED_KEYBOARD=1"});
    }

    // Waits until the panel lists the item and draws its picture (the key in
    // the program's colours, not a placeholder): the box of its colours.
    ScreenBox shownIcon() {
        ScreenBox icon;
        const bool shown = eventually([&] {
            if (lumenkey::testing::trayItemsRegistered(desktop_->busAddress()).empty()) {
                return false;
            }
            icon = desktop_->grabStill(desktop_->trayArea(), kSettled)
                       .changedFrom(bare_, desktop_->trayArea(), ScreenImage::Pixels::coloured);
            return !icon.empty();
        });
        EXPECT_TRUE(shown) << desktop_->name() << " shows no icon: " << app_->log();
        return icon;
    }

    // Clicks the icon as a user opens its menu, and waits until a menu at
    // least `tall` high shows in `where` and its box stays the same over two
    // still grabs (a panel may fill its menu in as the items arrive): the box
    // that changed there. A click that opened nothing in 5 s is tried again,
    // twice at most, as a user does (GNOME Shell, busy, sometimes drops one).
    ScreenBox openMenu(ScreenBox icon, const ScreenBox& where, int tall) {
        const ScreenImage before = desktop_->grabStill(where);
        ScreenBox menu;
        ScreenBox last;
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            if (attempt > 0) {
                // A panel that let go of the icon meanwhile shows it again once
                // the program registered it again: the click goes where it is now.
                icon = shownIcon();
            }
            EXPECT_TRUE(desktop_->xdotool({"mousemove", std::to_string(icon.centreX()),
                                           std::to_string(icon.centreY()), "click", "3"}));
            shown = eventually(
                [&] {
                    menu = desktop_->grabStill(where).changedFrom(before, where);
                    const bool settled = menu.bottom - menu.top >= tall && describe(menu) == describe(last);
                    last = menu;
                    return settled;
                },
                5.0);
        }
        EXPECT_TRUE(shown) << desktop_->name() << " opened no menu " << tall << " high: " << describe(menu) << "\n"
                           << app_->log();
        return menu;
    }

    void press(const std::vector<std::string>& keys) {
        std::vector<std::string> arguments{"key", "--delay", "80"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        arguments.push_back("Return");
        EXPECT_TRUE(desktop_->xdotool(arguments));
    }

    std::unique_ptr<X11PanelDesktop> desktop_;
    ScreenImage bare_;
    std::unique_ptr<lumenkey::testing::ProgramProcess> app_;
};

// The icon shows in the panel; its menu opens whole on a 1280 x 800 screen,
// and what is chosen in it acts: a background, a settings window, Quit.
TEST_P(PanelTrayTest, TheIconsMenuFitsTheScreenAndItsItemsAct) {
    const ScreenBox icon = shownIcon();
    ASSERT_FALSE(icon.empty());
    EXPECT_LE(icon.right - icon.left, 64) << "an icon, not more: " << describe(icon);
    EXPECT_LE(icon.bottom - icon.top, 32) << describe(icon);
    const MenuKeys keys = keysOn(GetParam());

    // No window is open yet: whatever changes off the bar is the menu.
    const ScreenBox menu = openMenu(icon, desktop_->menuArea(), kMenuHeight);
    if (GetParam() == PanelKind::gnomeShell) {
        // GNOME Shell's menus do not scroll: what is below the screen's edge
        // cannot be reached (GTK's and Qt's menus scroll).
        EXPECT_LT(menu.bottom, X11PanelDesktop::kHeight - 1) << "the menu ends above the screen's edge: "
                                                              << describe(menu);
    }
    press(keys.solidColor);
    EXPECT_TRUE(eventually([&] { return programProperty(*desktop_, "Background") == "solidColor"; }))
        << app_->log();

    openMenu(icon, menu, kMenuHeight);
    press(keys.backgroundSettings);
    EXPECT_TRUE(eventually([&] { return desktop_->showsWindowTitled("Background Settings"); })) << app_->log();

    openMenu(icon, menu, kMenuHeight);
    press(keys.quit);
    EXPECT_TRUE(eventually([&] { return app_->ended(); })) << app_->log();
    EXPECT_EQ(app_->wait(), 0) << app_->log();
}

// The panel crashes and comes back with a watcher that knows no icon: the
// program registers again and the icon shows where it was. (Plasma's watcher
// lives on in kded5, and its new panel shows the items the watcher kept.)
TEST_P(PanelTrayTest, ARestartedPanelShowsTheIconAgain) {
    const ScreenBox icon = shownIcon();
    ASSERT_FALSE(icon.empty());
    ASSERT_TRUE(desktop_->restartPanel()) << desktop_->problem();
    EXPECT_EQ(describe(shownIcon()), describe(icon));
    EXPECT_FALSE(app_->ended()) << app_->log();
}

INSTANTIATE_TEST_SUITE_P(Panels, PanelTrayTest,
                         ::testing::Values(PanelKind::gnomeShell, PanelKind::xfce, PanelKind::lxqt,
                                           PanelKind::plasma),
                         [](const ::testing::TestParamInfo<PanelKind>& info) {
                             switch (info.param) {
                             case PanelKind::gnomeShell:
                                 return std::string("GnomeShell");
                             case PanelKind::xfce:
                                 return std::string("Xfce");
                             case PanelKind::lxqt:
                                 return std::string("Lxqt");
                             case PanelKind::plasma:
                                 return std::string("Plasma");
                             }
                             return std::string();
                         });

} // namespace
