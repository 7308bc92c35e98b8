// Start-up of the lumenkey program on the desktops it meets: a tray host that
// appears after the program, an X server that accepts connections but never
// answers (a stopped Xvfb), quit signals while start-up waits on it, and a
// Wayland display that cannot be used, and many starts with a session bus. Every
// copy here but the last test's is a preview (--virtual-keyboard) without a
// session bus, so none takes over from another.
#include "platform/linux/XDisplay.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xvfb.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::Xvfb;

// No session bus named: libdbus must not try to start one through the display.
const std::vector<std::string> kNoBus{"DBUS_SESSION_BUS_ADDRESS"};

// Waits (with a deadline) until one of the program's threads has `name`.
bool waitForThread(pid_t pid, const std::string& name, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const auto& task : fs::directory_iterator(tasks, error)) {
            if (lumenkey::testing::readTextFile(task.path() / "comm") == name + "\n") {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

class StartupProcessTest : public ::testing::Test {
protected:
    // The preview in the tray mode, on a bus and an X server of the test's
    // own, with a StatusNotifierWatcher there that never answers.
    void startOnSilentTray() {
        bus_ = std::make_unique<lumenkey::testing::SessionBus>();
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        x_ = std::make_unique<Xvfb>();
        ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
        watcher_ = std::make_unique<ProgramProcess>(SYSTEM_PYTHON, std::vector<std::string>{SILENT_WATCHER, bus_->address()},
                                                    dir_, dir_ / "watcher.log");
        ASSERT_TRUE(watcher_->waitForLine("ready", 20.0, true)) << watcher_->log();
        app_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--virtual-keyboard"}, dir_,
                                                dir_ / "app.log", x_->display(),
                                                std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_->address()});
    }

    lumenkey::testing::TempDir temp_{"lumenkey-startup"};
    fs::path dir_ = temp_.path();
    std::unique_ptr<lumenkey::testing::SessionBus> bus_;
    std::unique_ptr<Xvfb> x_;
    std::unique_ptr<ProgramProcess> watcher_;
    std::unique_ptr<ProgramProcess> app_;  // last: ends first
};

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(StartupProcessTest, ATrayThatAppearsLaterGetsTheIcon) {
    Xvfb x("1024x768x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ProgramProcess app(LUMENKEY_BINARY, {"--virtual-keyboard"}, dir_, dir_ / "app.log", x.display(), kNoBus);
    ASSERT_TRUE(app.waitForLine("Lumenkey: no system tray yet")) << app.log();
    // Meanwhile it runs, and says so in the log as the headless mode does.
    ASSERT_TRUE(app.waitForLine("Lumenkey: status: Running")) << app.log();

    ProgramProcess host(FAKE_TRAY_HOST, {}, dir_, dir_ / "host.log", x.display());
    EXPECT_TRUE(host.waitForLine("docked ", 20.0, true)) << app.log();
    EXPECT_TRUE(app.waitForLine("Lumenkey: a system tray appeared; showing the icon")) << app.log();
    const std::string log = app.log();
    EXPECT_EQ(log.find("no system tray yet"), log.rfind("no system tray yet")) << "said once while waiting";
    EXPECT_EQ(log.find("headless"), std::string::npos) << log;

    // SIGTERM (the desktop's logout) quits the tray application as its quit item does.
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log() << host.log();
}
#endif

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(StartupProcessTest, AStatusNotifierTrayThatAppearsLaterGetsTheIcon) {
    lumenkey::testing::SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    Xvfb x("1024x768x24");  // no XEmbed tray on it
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::vector<std::string> onBus{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
    ProgramProcess app(LUMENKEY_BINARY, {"--virtual-keyboard"}, dir_, dir_ / "app.log", x.display(), onBus);
    ASSERT_TRUE(app.waitForLine("Lumenkey: no system tray yet")) << app.log();
    ProgramProcess before(LUMENKEY_BINARY, {"--doctor"}, dir_, dir_ / "before.log", x.display(), onBus);
    before.wait();
    EXPECT_NE(before.out().find("No system tray present"), std::string::npos) << before.out();

    // The panel comes: its watcher takes the icon's registration.
    ProgramProcess watcher(SYSTEM_PYTHON, {"-m", "dbusmock", "-t", STATUS_NOTIFIER_WATCHER, "-l", "/dev/stdout"}, dir_,
                           dir_ / "watcher.log", {}, onBus);
    EXPECT_TRUE(app.waitForLine("Lumenkey: a system tray appeared; showing the icon")) << app.log() << watcher.log();
    EXPECT_TRUE(watcher.waitForLine("RegisterStatusNotifierItem", 20.0, true)) << watcher.out() << app.log();
    ProgramProcess after(LUMENKEY_BINARY, {"--doctor"}, dir_, dir_ / "after.log", x.display(), onBus);
    after.wait();
    EXPECT_NE(after.out().find("System tray present"), std::string::npos) << after.out();

    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
}
#endif

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
// A watcher that owns its name but never answers: each question for a tray
// host is given up after its second, and asked again, backing off, for as long
// as the watcher keeps silent.
TEST_F(StartupProcessTest, ATrayThatNeverAnswersIsAskedAgainAndAgain) {
    ASSERT_NO_FATAL_FAILURE(startOnSilentTray());
    ASSERT_TRUE(app_->waitForLine("Lumenkey: the system tray does not answer")) << app_->log();
    // The first question, then retries after 1 s and 2 s, each given up after a second.
    const auto asked = [&] {
        const std::string out = watcher_->out();
        size_t n = 0;
        for (size_t at = out.find("asked"); at != std::string::npos; at = out.find("asked", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_TRUE(lumenkey::testing::eventually([&] { return asked() >= 4; }, 30.0)) << asked() << " questions\n"
                                                                                    << app_->log();
    kill(app_->pid(), SIGTERM);
    EXPECT_EQ(app_->wait(), 0) << app_->log();
}

// SIGTERM while the first question for a tray host is out to a watcher that
// never answers: the quit waits for no answer. One that waited would come
// only once the question's second was up, after the program had said that the
// tray does not answer.
TEST_F(StartupProcessTest, AQuitWhileTheFirstTrayQuestionIsOutWaitsForNoAnswer) {
    ASSERT_NO_FATAL_FAILURE(startOnSilentTray());
    ASSERT_TRUE(watcher_->waitForLine("asked", 20.0, true)) << app_->log();
    kill(app_->pid(), SIGTERM);
    EXPECT_EQ(app_->wait(), 0) << app_->log();
    EXPECT_NE(app_->log().find("Lumenkey: SIGTERM: quitting"), std::string::npos) << app_->log();
    EXPECT_EQ(app_->log().find("Lumenkey: the system tray does not answer"), std::string::npos)
        << "the quit waited until the question's time was up: " << app_->log();
}
#endif

// Each copy with a session bus and a healthy X server hears that server's keys
// from the start: the X11 key source is installed on its first try every time.
TEST_F(StartupProcessTest, EveryStartWithABusAndADisplayHearsTheXServer) {
    lumenkey::testing::SessionBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                               "LUMENKEY_EMULATED_KEYBOARD=1"};
    constexpr int kStarts = 25;
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ProgramProcess app(LUMENKEY_BINARY, {}, dir_, dir_ / "app.log", x.display(), environment);
        ASSERT_TRUE(app.waitForLine("Lumenkey: key sources listening: ", 60.0)) << app.log();
        const std::string log = app.log();
        EXPECT_NE(log.find("X11=1"), std::string::npos) << log;
        EXPECT_EQ(log.find("no X display with the XInput2 extension can be reached"), std::string::npos) << log;
        kill(app.pid(), SIGKILL);
        app.wait();
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(StartupProcessTest, AnXServerThatNeverAnswersHoldsNoMode) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    x.stop();

    // The tray mode gives the display up and runs headless; SIGTERM then stops
    // the lighting in order.
    ProgramProcess tray(LUMENKEY_BINARY, {"--virtual-keyboard"}, dir_, dir_ / "tray.log", x.display(), kNoBus);
    ASSERT_TRUE(tray.waitForLine("Lumenkey: status: Running", 60.0)) << tray.log();
    EXPECT_NE(tray.log().find("Lumenkey: cannot use X display " + x.display() + " (no answer within"),
              std::string::npos) << tray.log();
    EXPECT_NE(tray.log().find("Lumenkey: no display; running headless"), std::string::npos) << tray.log();
    kill(tray.pid(), SIGTERM);
    EXPECT_EQ(tray.wait(), 0);
    EXPECT_NE(tray.log().find("Lumenkey: status: Idle"), std::string::npos) << "stopped in order: " << tray.log();

    // The headless mode's X11 key source gives up on it too.
    ProgramProcess headless(LUMENKEY_BINARY, {"--headless", "--virtual-keyboard"}, dir_, dir_ / "headless.log",
                            x.display(), kNoBus);
    ASSERT_TRUE(headless.waitForLine("Lumenkey: status: Running", 60.0)) << headless.log();
    kill(headless.pid(), SIGINT);
    EXPECT_EQ(headless.wait(), 0);

    // The doctor finishes and says that no X display is reachable.
    ProgramProcess doctor(LUMENKEY_BINARY, {"--doctor"}, dir_, dir_ / "doctor.log", x.display(), kNoBus);
    EXPECT_EQ(doctor.wait(), 1);
    EXPECT_NE(doctor.out().find("No X display with XInput2 reachable"), std::string::npos) << doctor.out();
}

TEST_F(StartupProcessTest, QuitSignalsEndTheWaitForADisplay) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    x.stop();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ProgramProcess app(LUMENKEY_BINARY, {"--virtual-keyboard"}, dir_, dir_ / "app.log", x.display(), kNoBus);
        ASSERT_TRUE(waitForThread(app.pid(), "Lumenkey.wait")) << app.log();
        kill(app.pid(), signal);
        EXPECT_EQ(app.wait(), 0);
        const std::string log = app.log();
        EXPECT_NE(log.find("Lumenkey: asked to quit during start-up"), std::string::npos) << log;
        EXPECT_EQ(log.find("Lumenkey: status:"), std::string::npos) << "nothing was started: " << log;
    }
}

// A quit signal while the headless mode's key source waits on an X server that
// never answers ends that wait: the keyboard is handed back and the program
// ends then, not once the wait's own deadline has passed.
TEST_F(StartupProcessTest, AQuitSignalWhileTheHeadlessModeWaitsOnASilentDisplayEndsItInOrder) {
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    x.stop();
    std::vector<std::string> environment = kNoBus;
    environment.push_back("LUMENKEY_EMULATED_KEYBOARD=1");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ProgramProcess app(LUMENKEY_BINARY, {"--headless"}, dir_, dir_ / "app.log", x.display(), environment);
        ASSERT_TRUE(waitForThread(app.pid(), "Lumenkey.wait")) << app.log();
        const auto sent = std::chrono::steady_clock::now();
        kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait(), 0) << app.log();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        // Half the deadline: a wait that ran out its time would end later.
        EXPECT_LT(took, lumenkey::linux_platform::kDisplayAnswerSeconds / 2) << app.log();
        const std::string log = app.log();
        EXPECT_NE(log.find("Lumenkey: SIGTERM: quitting"), std::string::npos) << log;
        EXPECT_NE(log.find("Lumenkey: status: Idle"), std::string::npos) << "the keyboard handed back: " << log;
    }
}

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(StartupProcessTest, AWaylandDisplayThatCannotBeUsedFallsBackToX11) {
    Xvfb x("1024x768x24");
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ProgramProcess host(FAKE_TRAY_HOST, {}, dir_, dir_ / "host.log", x.display());
    ASSERT_TRUE(host.waitForLine("ready\n", 20.0, true)) << host.log();

    // A socket that takes connections (the kernel queues them) but is never served.
    const fs::path silent = dir_ / "wayland-silent";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", silent.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    struct Case {
        std::string waylandDisplay;
        std::string why;
    };
    const Case cases[] = {
        {(dir_ / "wayland-nobody").string(), "cannot connect"},
        {silent.string(), "no answer within"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waylandDisplay);
        const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM",
                                                   "WAYLAND_DISPLAY=" + c.waylandDisplay,
                                                   "XDG_RUNTIME_DIR=" + dir_.string()};
        ProgramProcess app(LUMENKEY_BINARY, {"--virtual-keyboard"}, dir_, dir_ / "app.log", x.display(), environment);
        ASSERT_TRUE(app.waitForLine("Lumenkey: falling back to the display platform xcb", 60.0)) << app.log();
        EXPECT_NE(app.log().find("Lumenkey: cannot use Wayland display " + c.waylandDisplay + " (" + c.why),
                  std::string::npos) << app.log();
        EXPECT_TRUE(app.waitForLine("Lumenkey: key sources listening: ")) << app.log();
        EXPECT_EQ(app.log().find("headless"), std::string::npos) << app.log();
        kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.wait(), 0);

        // The doctor asks nothing of that display through Qt, so it finishes.
        ProgramProcess doctor(LUMENKEY_BINARY, {"--doctor"}, dir_, dir_ / "doctor.log", x.display(), environment);
        EXPECT_EQ(doctor.wait(), 1) << doctor.log();
        EXPECT_NE(doctor.out().find("System tray present"), std::string::npos) << doctor.out();
    }
    close(listener);
}
#endif

} // namespace
