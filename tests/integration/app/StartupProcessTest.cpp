// Start-up of the lumenkey program against an X server that accepts
// connections but never answers (a stopped Xvfb): no mode may wait on it.
#include "tests/support/ProgramProcess.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::ProgramProcess;

TEST(StartupProcessTest, AnXServerThatNeverAnswersHoldsNoMode) {
    char pattern[] = "/tmp/lumenkey-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    // No session bus named: libdbus must not try to start one through the display.
    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM=xcb"};
    {
        lumenkey::testing::Xvfb x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        x.stop();

        // The tray mode gives the display up and runs headless; SIGTERM then
        // stops the lighting in order.
        ProgramProcess tray(LUMENKEY_BINARY, {"--virtual-keyboard"}, dir, dir / "tray.log", x.display(), environment);
        ASSERT_TRUE(tray.waitForLine("Lumenkey: status: Running", 60.0)) << tray.log();
        EXPECT_NE(tray.log().find("Lumenkey: no display; running headless"), std::string::npos) << tray.log();
        kill(tray.pid(), SIGTERM);
        EXPECT_EQ(tray.wait(), 0);
        EXPECT_NE(tray.log().find("Lumenkey: status: Idle"), std::string::npos) << tray.log();

        // The headless mode's X11 key source gives up on it too.
        ProgramProcess headless(LUMENKEY_BINARY, {"--headless", "--virtual-keyboard"}, dir, dir / "headless.log",
                                x.display(), environment);
        ASSERT_TRUE(headless.waitForLine("Lumenkey: status: Running", 60.0)) << headless.log();
        kill(headless.pid(), SIGINT);
        EXPECT_EQ(headless.wait(), 0);

        // The doctor finishes and says that no X display is reachable.
        ProgramProcess doctor(LUMENKEY_BINARY, {"--doctor"}, dir, dir / "doctor.log", x.display(), environment);
        EXPECT_EQ(doctor.wait(), 1);
        EXPECT_NE(doctor.out().find("No X display with XInput2 reachable"), std::string::npos) << doctor.out();
    }
    fs::remove_all(dir);
}

} // namespace
