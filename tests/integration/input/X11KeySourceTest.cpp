// The X11 key source against a real X server (Xvfb) with keys typed by xdotool.

#include "lowlevel/KeyboardMonitor.h"
#include "lowlevel/linux/X11KeySource.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/PollEventLoop.h"
#include "tests/unit/input/FakeKeySource.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

// Last: its macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>

extern char** environ;

using lumenkey::CapturingLogger;
using lumenkey::KeyboardMonitor;
using lumenkey::PollEventLoop;
using lumenkey::SystemClock;
using lumenkey::linux_input::X11KeySource;
using lumenkey::testing::FakeSource;

namespace {

pid_t spawn(const std::vector<std::string>& args, char** envp, const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp) != 0) {
        return -1;
    }
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An Xvfb of our own on a display number it picks (-displayfd), so tests can
// run side by side. -noreset: by default the server resets whenever its last
// client leaves (xdotool, a probe) and refuses connections while it does.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Its chatter would only clutter the test output, and an inherited pipe
        // would keep a caller waiting if the test died before stopping it.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", "320x240x24"},
                     environ, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // Xvfb writes the display number once it accepts connections.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty() && waitUntilAccepting(":" + number)) {
            display_ = ":" + number;
        }
    }
    ~Xvfb() { kill(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; }

    // Xvfb names its display before it serves clients: a connection made at once
    // can be refused. Probe until one is accepted (20 s at most).
    static bool waitUntilAccepting(const std::string& display) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (Display* probe = XOpenDisplay(display.c_str())) {
                XCloseDisplay(probe);
                return true;
            }
            poll(nullptr, 0, 20);
        }
        return false;
    }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            waitExit(pid_);
            pid_ = -1;
        }
    }

    // Types with xdotool; true when it ran successfully.
    bool type(const std::vector<std::string>& keys) const {
        std::vector<std::string> env{"DISPLAY=" + display_};
        if (const char* path = std::getenv("PATH")) {
            env.push_back(std::string("PATH=") + path);
        }
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> args{"xdotool", "key", "--delay", "0"};
        args.insert(args.end(), keys.begin(), keys.end());
        const pid_t pid = spawn(args, envp.data());
        return pid > 0 && waitExit(pid) == 0;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
};

using Press = std::tuple<int64_t, int64_t, std::optional<char32_t>>;

class X11KeySourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("LUMENKEY_DEBUG_KEYS");
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start";
    }

    void createMonitor(const std::string& display) {
        monitor_ = std::make_unique<KeyboardMonitor>(loop_, log_, std::make_unique<FakeSource>(tap_),
                                                     std::make_unique<X11KeySource>(loop_, display));
        monitor_->setOnKeyPress([this](int64_t row, int64_t column, std::optional<char32_t> glyph) {
            presses_.emplace_back(row, column, glyph);
        });
    }
    bool runUntilPresses(size_t count) {
        return loop_.runUntil([&] { return presses_.size() >= count; }, 20.0);
    }

    Xvfb xvfb_;
    SystemClock clock_;
    PollEventLoop loop_{clock_};
    CapturingLogger log_;
    std::shared_ptr<FakeSource::Control> tap_ = std::make_shared<FakeSource::Control>();
    std::unique_ptr<KeyboardMonitor> monitor_;
    std::vector<Press> presses_;  // main thread only: X11 keys arrive there
};

} // namespace

TEST_F(X11KeySourceTest, TypedKeysReachTheCallbackOnTheMainLoop) {
    tap_->permission = false;
    createMonitor(xvfb_.display());
    EXPECT_TRUE(monitor_->hasAccessibilityPermission());
    ASSERT_TRUE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: eventTap=0, globalMonitor=1"));

    ASSERT_TRUE(xvfb_.type({"q", "shift+q", "Escape", "1", "ctrl+a", "Shift_L", "KP_Enter"}));
    ASSERT_TRUE(runUntilPresses(6));
    EXPECT_EQ(presses_, (std::vector<Press>{
                            {2, 2, U'Q'},          // q
                            {2, 2, U'Q'},          // Shift-q; Shift alone gives nothing
                            {0, 1, std::nullopt},  // Escape
                            {1, 2, std::nullopt},  // 1
                            {3, 2, U'A'},          // Ctrl-a
                            {4, 21, std::nullopt}, // keypad Enter
                        }));
    EXPECT_TRUE(log_.contains("Lumenkey: using nsEvent for key events"));
    EXPECT_TRUE(log_.contains("Lumenkey: key #1 vk=** mapped=1 glyph=* via nsEvent"));
    monitor_->stop();
}

TEST_F(X11KeySourceTest, PressHeardByBothSourcesIsCountedOnce) {
    createMonitor(xvfb_.display());
    ASSERT_TRUE(monitor_->start());
    ASSERT_TRUE(xvfb_.type({"q"}));
    ASSERT_TRUE(runUntilPresses(1));
    tap_->press(12, U"q");  // the evdev reader's copy of the same press
    ASSERT_TRUE(xvfb_.type({"Escape"}));
    tap_->press(53, U"");
    ASSERT_TRUE(runUntilPresses(2));
    EXPECT_EQ(presses_, (std::vector<Press>{{2, 2, U'Q'}, {0, 1, std::nullopt}}));
    EXPECT_TRUE(log_.contains("Lumenkey: using nsEvent for key events"));
    for (const auto& line : log_.lines()) {
        EXPECT_EQ(line.find("via tap"), std::string::npos) << line;
    }
}

TEST_F(X11KeySourceTest, NoDisplayMeansNoPermissionAndNoSource) {
    tap_->permission = false;
    createMonitor(":9999");
    EXPECT_FALSE(monitor_->hasAccessibilityPermission());
    EXPECT_FALSE(monitor_->start());
    EXPECT_TRUE(log_.contains("Lumenkey: NSEvent global monitor FAILED"));
}

TEST_F(X11KeySourceTest, LosingTheXServerLeavesTheProgramRunning) {
    Xvfb doomed;
    ASSERT_FALSE(doomed.display().empty());
    createMonitor(doomed.display());
    ASSERT_TRUE(monitor_->start());
    doomed.kill();
    // The dead connection is dropped on the main loop instead of ending the process.
    ASSERT_TRUE(loop_.runUntil([&] { return !monitor_->hasAccessibilityPermission(); }, 20));
    monitor_->stop();
    EXPECT_TRUE(monitor_->start());  // the evdev reader alone
}
