// The lumenkey program itself, run as separate processes: headless with the
// virtual keyboard (start-up, status lines, the orderly SIGTERM stop, a newer
// copy taking over from an older one), and in the tray of an X server.
#include "app/bus/BusNames.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xvfb.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <memory>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Whether a running process has a library whose file name contains `name` mapped.
bool maps(pid_t pid, const std::string& name) {
    return lumenkey::testing::readTextFile("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

// The program under test, on the test's own session bus (see the fixture).
class Program : public lumenkey::testing::ProgramProcess {
public:
    Program(const std::vector<std::string>& args, const fs::path& config, const fs::path& log,
            const std::string& display = {}, const char* executable = LUMENKEY_BINARY,
            const std::vector<std::string>& environment = {})
        : ProgramProcess(executable, args, config, log, display, environment) {}
};

class LumenkeyProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every copy started here takes over only copies on this bus.
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    lumenkey::testing::TempDir temp_{"lumenkey-process"};
    fs::path dir_ = temp_.path();
    lumenkey::testing::SessionBus bus_;
};

TEST_F(LumenkeyProcessTest, HelpAndVersionNeedNoDisplay) {
    Program help({"--help"}, dir_, dir_ / "help.log");
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.out().find("--virtual-keyboard"), std::string::npos);
    Program version({"--version"}, dir_, dir_ / "version.log");
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.out().rfind("lumenkey ", 0), 0u);
    Program wrong({"--bogus"}, dir_, dir_ / "wrong.log");
    EXPECT_EQ(wrong.wait(), 2);
    EXPECT_NE(wrong.log().find("lumenkey: unknown argument: --bogus\nTry 'lumenkey --help'"), std::string::npos);
    EXPECT_EQ(wrong.log().find("Options:"), std::string::npos);  // not the whole help
    EXPECT_EQ(wrong.log().rfind("lumenkey: unknown argument: --bogus", 0), 0u) << "said before the error: " << wrong.log();
}

TEST_F(LumenkeyProcessTest, DoctorWithoutTheKeyboardSaysWhatToDoAndFails) {
    // No 1532:025D keyboard is attached where the tests run.
    Program doctor({"--doctor"}, dir_, dir_ / "doctor.log");
    EXPECT_EQ(doctor.wait(), 1);
    const std::string out = doctor.out();
    EXPECT_EQ(out.rfind("\u2717 Keyboard not attached", 0), 0u) << out;
    EXPECT_NE(out.find("fix: plug the keyboard in"), std::string::npos) << out;
    EXPECT_NE(out.find("Lumenkey cannot light the keyboard yet"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "lumenkey" / "settings.json")) << "the doctor changes nothing";
}

TEST_F(LumenkeyProcessTest, HeadlessRunsLogsStatusAndStopsOnSigterm) {
    Program app({"--headless", "--virtual-keyboard"}, dir_, dir_ / "app.log");
    ASSERT_TRUE(app.waitForLine("Lumenkey: status: Running")) << app.log();
    EXPECT_NE(app.log().find("Lumenkey: running headless"), std::string::npos);
    EXPECT_EQ(app.log().find("other instance"), std::string::npos) << "the only copy takes over nothing";
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << "the headless mode loads no Qt library";

    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    EXPECT_TRUE(app.waitForLine("Lumenkey: status: Idle", 1.0)) << app.log();
}

TEST_F(LumenkeyProcessTest, ANewerCopyTakesOverFromAnOlderOne) {
    const std::vector<std::string> emulated{"LUMENKEY_EMULATED_KEYBOARD=1"};
    Program older({"--headless"}, dir_, dir_ / "older.log", {}, LUMENKEY_BINARY, emulated);
    ASSERT_TRUE(older.waitForLine("Lumenkey: status: Running")) << older.log();

    Program newer({"--headless"}, dir_, dir_ / "newer.log", {}, LUMENKEY_BINARY, emulated);
    ASSERT_TRUE(newer.waitForLine("Lumenkey: status: Running")) << newer.log();
    // The older copy stopped in order (it ends on SIGTERM) and was not forced.
    EXPECT_EQ(older.wait(), 0);
    EXPECT_NE(older.log().find("Lumenkey: status: Idle\n"), std::string::npos) << older.log();
    const std::string log = newer.log();
    EXPECT_NE(log.find("Lumenkey: 1 other instance(s) running; taking over\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("forcing"), std::string::npos) << log;
    EXPECT_LT(log.find("taking over"), log.find("Lumenkey: status: Running")) << "takes over before starting";

    kill(newer.pid(), SIGINT);
    EXPECT_EQ(newer.wait(), 0);
}

TEST_F(LumenkeyProcessTest, AnUnreachableDisplayMeansHeadlessNotACrash) {
    // A display that no X server serves, as a stale DISPLAY in a remote shell.
    int number = 4000;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    Program app({"--virtual-keyboard"}, dir_, dir_ / "app.log", ":" + std::to_string(number));
    ASSERT_TRUE(app.waitForLine("Lumenkey: status: Running")) << app.log();
    EXPECT_NE(app.log().find("Lumenkey: no display; running headless"), std::string::npos) << app.log();

    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0);
}

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(LumenkeyProcessTest, WithATrayHostTheIconDocksAndNothingRunsHeadless) {
    lumenkey::testing::Xvfb x("1024x768x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Program host({}, dir_, dir_ / "host.log", x.display(), FAKE_TRAY_HOST);
    ASSERT_TRUE(host.waitForLine("ready\n", 20.0, true)) << host.log();

    Program app({"--virtual-keyboard"}, dir_, dir_ / "app.log", x.display());
    EXPECT_TRUE(host.waitForLine("docked ", 20.0, true)) << app.log();
    ASSERT_TRUE(app.waitForLine("Lumenkey: key sources listening: ")) << app.log();
    EXPECT_EQ(app.log().find("headless"), std::string::npos) << app.log();
    EXPECT_EQ(app.log().find("Lumenkey: status:"), std::string::npos) << "status lines are for the headless mode";
    // The preview's keyboard window is the windows' helper's: Qt is mapped
    // there, never in the program.
    pid_t windows = -1;
    EXPECT_TRUE(lumenkey::testing::eventually([&] {
        windows = lumenkey::testing::runningChild(app.pid(), "lumenkey-windows");
        return windows > 0 && maps(windows, "libQt6Widgets");
    })) << app.log();
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << "the program maps no Qt";

    // SIGTERM (the desktop's logout) quits the tray application as its quit
    // item does, and its windows with it.
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return lumenkey::testing::processEnded(windows); }));
}

// Qt's own options are the windows': the program takes them without Qt of its
// own and hands them to its windows' helper; an argument neither its nor Qt's
// is refused as before.
TEST_F(LumenkeyProcessTest, QtsOwnOptionsGoToTheWindowsAndOthersAreRefused) {
    lumenkey::testing::Xvfb x("1024x768x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    Program wrong({"--virtual-keyboard", "-bogus"}, dir_, dir_ / "wrong.log", x.display());
    EXPECT_EQ(wrong.wait(), 2) << wrong.log();
    EXPECT_NE(wrong.log().find("lumenkey: unknown argument: -bogus"), std::string::npos) << wrong.log();

    Program host({}, dir_, dir_ / "host.log", x.display(), FAKE_TRAY_HOST);
    ASSERT_TRUE(host.waitForLine("ready\n", 20.0, true)) << host.log();
    Program app({"-reverse", "--virtual-keyboard"}, dir_, dir_ / "app.log", x.display());
    // The helper that shows the preview's window (not the one that only
    // told the options apart) has the option.
    std::string line;
    EXPECT_TRUE(lumenkey::testing::eventually([&] {
        const pid_t windows = lumenkey::testing::runningChild(app.pid(), "lumenkey-windows");
        line = windows > 0 ? lumenkey::testing::readTextFile("/proc/" + std::to_string(windows) + "/cmdline") : "";
        std::replace(line.begin(), line.end(), '\0', ' ');
        return line.find("--connection-fd=") != std::string::npos && line.find("--list-others") == std::string::npos;
    })) << app.log();
    EXPECT_NE(line.find(" -reverse"), std::string::npos) << line;
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << app.log();
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
}

// The user's copy over the emulated keyboard, its icon docked in the smallest
// XEmbed tray, on an X server of the test's own.
class DockedProcessTest : public LumenkeyProcessTest {
protected:
    void SetUp() override {
        LumenkeyProcessTest::SetUp();
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        host_ = std::make_unique<Program>(std::vector<std::string>{}, dir_, dir_ / "host.log", x_.display(),
                                          FAKE_TRAY_HOST);
        ASSERT_TRUE(host_->waitForLine("ready\n", 20.0, true)) << host_->log();
        app_ = std::make_unique<Program>(std::vector<std::string>{}, dir_, dir_ / "app.log", x_.display(),
                                         LUMENKEY_BINARY, std::vector<std::string>{"LUMENKEY_EMULATED_KEYBOARD=1"});
        ASSERT_TRUE(host_->waitForLine("docked ", 20.0, true)) << app_->log();
        ASSERT_TRUE(app_->waitForLine("Lumenkey: key sources listening: ")) << app_->log();
    }

    // The icon's window, as the tray host docked it.
    std::string iconWindow() const {
        const std::string out = host_->out();
        const std::string docked = out.substr(out.find("docked ") + 7);
        return docked.substr(0, docked.find('\n'));
    }

    // Runs xdotool on the test's X server; its standard output.
    std::string xdotool(const std::vector<std::string>& args) {
        Program run(args, dir_, dir_ / ("xdotool" + std::to_string(++xdotoolRuns_) + ".log"), x_.display(),
                    "/usr/bin/xdotool");
        run.wait();
        return run.out();
    }

    // Calls a method of the program's object on the session bus, as a script does.
    void askTheProgram(const std::string& method, const std::string& argument) {
        Program ask({"--session", "--print-reply", std::string("--dest=") + lumenkey::bus::kServiceName,
                     lumenkey::bus::kObjectPath, std::string(lumenkey::bus::kInterface) + "." + method, argument},
                    dir_, dir_ / ("ask" + std::to_string(++xdotoolRuns_) + ".log"), x_.display(), "/usr/bin/dbus-send");
        EXPECT_EQ(ask.wait(), 0) << ask.log();
    }

    // The emulated keyboard's mode and lights, as the bus tells them.
    std::string keyboardLights() {
        Program ask({"--session", "--print-reply", std::string("--dest=") + lumenkey::bus::kServiceName,
                     lumenkey::bus::kObjectPath, std::string(lumenkey::bus::kEmulatorInterface) + ".Snapshot"},
                    dir_, dir_ / ("lights" + std::to_string(++xdotoolRuns_) + ".log"), x_.display(),
                    "/usr/bin/dbus-send");
        ask.wait();
        const std::string out = ask.out();
        return out.substr(std::min(out.size(), out.find('\n') + 1));  // without the reply's serial line
    }

    // The windows' helper of the program once it shows a window of this
    // title; -1 when none does in time.
    pid_t shownWindowsHelper(const std::string& title) {
        pid_t helper = -1;
        const bool shown = lumenkey::testing::eventually([&] {
            helper = lumenkey::testing::runningChild(app_->pid(), "lumenkey-windows");
            return helper > 0 &&
                   !xdotool({"search", "--onlyvisible", "--pid", std::to_string(helper), "--name", title}).empty();
        });
        return shown ? helper : -1;
    }

    lumenkey::testing::Xvfb x_{"1024x768x24"};  // first: outlives the programs on it
    std::unique_ptr<Program> host_;
    std::unique_ptr<Program> app_;
    int xdotoolRuns_ = 0;
};

// The icon and its menu are served without Qt; the windows are a process of
// their own, with Qt, and the program never maps any.
TEST_F(DockedProcessTest, AWindowAskedForOverTheBusOpensInTheHelperAndTheProgramMapsNoQt) {
    Program& app = *app_;
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << "no window is open";
    EXPECT_EQ(lumenkey::testing::runningChild(app.pid(), "lumenkey-windows"), -1) << "started with the first window";

    askTheProgram("ShowPreferences", "string:");
    const pid_t windows = shownWindowsHelper("Background Settings");
    ASSERT_GT(windows, 0) << app.log();
    EXPECT_TRUE(maps(windows, "libQt6Widgets"));
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << app.log();

    // Quitting closes the windows: the helper sees its connection close and ends.
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
    EXPECT_NE(app.log().find("Lumenkey: SIGTERM: quitting"), std::string::npos) << app.log();
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return lumenkey::testing::processEnded(windows); }));
}

TEST_F(DockedProcessTest, ClosingTheLastWindowEndsTheHelperAndTheNextWindowStartsAnother) {
    Program& app = *app_;
    askTheProgram("ShowPreferences", "string:keys");
    const pid_t first = shownWindowsHelper("Key Colors");
    ASSERT_GT(first, 0) << app.log();
    const std::string window = xdotool({"search", "--onlyvisible", "--pid", std::to_string(first), "--name", "Key Colors"});
    xdotool({"windowfocus", "--sync", window.substr(0, window.find('\n'))});
    xdotool({"key", "Escape"});
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return lumenkey::testing::processEnded(first); })) << app.log();

    askTheProgram("ShowPreferences", "string:effect");
    const pid_t second = shownWindowsHelper("Effect Settings");
    EXPECT_GT(second, 0) << app.log();
    EXPECT_NE(second, first);
    EXPECT_EQ(app.log().find("the windows ended"), std::string::npos) << "an end of their own is no news: " << app.log();
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
}

// The lighting is the program's alone: the windows' helper killed, the frames
// go on reaching the keyboard, the log says it once, and the next window opens.
TEST_F(DockedProcessTest, AKilledHelperLeavesTheFramesFlowingAndTheNextWindowOpens) {
    Program& app = *app_;
    askTheProgram("ShowPreferences", "string:");
    const pid_t first = shownWindowsHelper("Background Settings");
    ASSERT_GT(first, 0) << app.log();

    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(app.waitForLine("Lumenkey: the windows ended (killed by SIGKILL)")) << app.log();
    const std::string before = keyboardLights();
    ASSERT_NE(before.find("custom"), std::string::npos) << before;
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return keyboardLights() != before; })) << "no frame came after";

    askTheProgram("ShowPreferences", "string:");
    EXPECT_GT(shownWindowsHelper("Background Settings"), 0) << app.log();
    const std::string log = app.log();
    EXPECT_EQ(log.find("the windows ended"), log.rfind("the windows ended")) << "said once: " << log;
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
}

// A helper that stops answering never holds the program: the lighting and the
// bus go on, the request it leaves unanswered ends it at the call's timeout,
// and the next window opens in a new one.
TEST_F(DockedProcessTest, AHelperThatStopsAnsweringIsEndedAndTheNextWindowOpens) {
    Program& app = *app_;
    askTheProgram("ShowPreferences", "string:");
    const pid_t first = shownWindowsHelper("Background Settings");
    ASSERT_GT(first, 0) << app.log();
    ASSERT_EQ(kill(first, SIGSTOP), 0);

    askTheProgram("ShowPreferences", "string:effect");  // answered by the program at once
    const std::string before = keyboardLights();
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return keyboardLights() != before; })) << "no frame came";
    EXPECT_TRUE(app.waitForLine("Lumenkey: the windows do not answer; ending them")) << app.log();
    EXPECT_TRUE(app.waitForLine("Lumenkey: the windows ended (killed by SIGKILL)")) << app.log();

    askTheProgram("ShowPreferences", "string:effect");
    const pid_t second = shownWindowsHelper("Effect Settings");
    EXPECT_GT(second, 0) << app.log();
    EXPECT_NE(second, first);
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
}

// The tooltip in an XEmbed tray is the tray's own balloon: no Qt for a hover.
TEST_F(DockedProcessTest, TheTooltipInAnXEmbedTrayNeedsNoQt) {
    Program& app = *app_;
    xdotool({"mousemove", "--window", iconWindow(), "8", "8"});
    EXPECT_TRUE(host_->waitForLine("message Lumenkey", 20.0, true)) << host_->out() << app.log();
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << "no window is open";
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
}

// An XEmbed tray draws no menus: a click on the icon opens the program's own,
// drawn by its windows' helper from the menu the program serves it; closed,
// the helper ends; its Ctrl+Q chooses the quit item, and the program quits.
TEST_F(DockedProcessTest, AClickOnTheXEmbedIconOpensTheMenuWhoseCtrlQQuits) {
    Program& app = *app_;
    const auto menuShown = [&] {
        pid_t windows = -1;
        // Shown, and holding the keyboard: keys typed before the grab go elsewhere.
        const bool shown = lumenkey::testing::eventually([&] {
            windows = lumenkey::testing::runningChild(app.pid(), "lumenkey-windows");
            return windows > 0 &&
                   !xdotool({"search", "--onlyvisible", "--pid", std::to_string(windows), "."}).empty() &&
                   x_.keyboardGrabbed();
        });
        return shown ? windows : -1;
    };
    xdotool({"mousemove", "--window", iconWindow(), "8", "8", "click", "1"});
    const pid_t first = menuShown();
    ASSERT_GT(first, 0) << app.log();
    EXPECT_FALSE(maps(app.pid(), "libQt6")) << app.log();
    xdotool({"key", "Escape"});
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return lumenkey::testing::processEnded(first); }))
        << "the menu closed, nothing is shown: " << app.log();

    xdotool({"mousemove", "--window", iconWindow(), "8", "8", "click", "1"});
    const pid_t second = menuShown();
    ASSERT_GT(second, 0) << app.log();
    xdotool({"key", "ctrl+q"});
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return app.ended(); })) << app.log();
    EXPECT_EQ(app.wait(), 0) << app.log();
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return lumenkey::testing::processEnded(second); }));
}
#endif

} // namespace
