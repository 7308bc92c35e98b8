// The tray mode on real desktops started by the test: sway (headless) with
// waybar's tray as the StatusNotifierItem host, and trayer's XEmbed tray on
// Xvfb. The program drives an emulated keyboard, read back over its bus.
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/WaylandDesktop.h"
#include "tests/support/XEmbedPanel.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::WaylandDesktop;

const std::vector<std::string> kEmulated{"LUMENKEY_EMULATED_KEYBOARD=1"};

// Whether the watcher lists an item served by the program's connection (its
// items are "<unique name or well-known name>/<path>").
bool registered(const WaylandDesktop& desktop) { return !desktop.registeredItems().empty(); }

TEST(DesktopTrayTest, OnSwayTheIconRegistersWithWaybarsTray) {
    WaylandDesktop desktop;
    ASSERT_EQ(desktop.problem(), "");
    ASSERT_TRUE(desktop.registeredItems().empty());

    const auto app = desktop.start(LUMENKEY_BINARY, {}, "app.log", kEmulated);
    EXPECT_TRUE(eventually([&] { return registered(desktop); })) << app->log();
    const std::string log = app->log();
    EXPECT_EQ(log.find("falling back"), std::string::npos) << "native Wayland: " << log;
    EXPECT_EQ(log.find("no system tray yet"), std::string::npos) << log;
}

TEST(DesktopTrayTest, InTrayerOnXvfbTheIconDocks) {
    lumenkey::testing::Xvfb x("1024x768x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    char pattern[] = "/tmp/lumenkey-trayer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    {
        const lumenkey::testing::XEmbedPanel panel(x.display(), dir);
        ASSERT_EQ(panel.problem(), "");
        // A bus without a StatusNotifier watcher: the XEmbed path alone.
        const lumenkey::testing::SessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        ProgramProcess app(LUMENKEY_BINARY, {}, dir, dir / "app.log", x.display(),
                           {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "LUMENKEY_EMULATED_KEYBOARD=1"});
        EXPECT_TRUE(eventually([&] { return panel.holdsWindowOf(app.pid()); })) << app.log();
        EXPECT_EQ(app.log().find("no system tray yet"), std::string::npos) << app.log();
    }
    fs::remove_all(dir);
}

} // namespace
