// Every way the program ends, as a process driving a keyboard on the real
// hidraw path: umockdev's keyboard, answered by an emulated keyboard in this
// test, so that what the keyboard last received is known after the program is
// gone. logind is python3-dbusmock's on a private bus standing in for the system
// bus; the tray mode runs on Xvfb with an XEmbed tray. Whichever way it ends
// (a quit signal, the X server gone, the session closing or removed, the machine
// shutting down, a Start racing the quit), the program exits with 0 and the
// last command the keyboard got is its spectrum effect, with no row after it.
// While another session has the seat, the keyboard is left to it.

#include "emulator/KeyboardEmulator.h"
#include "tests/integration/app/KeyboardProcessTest.h"
#include "tests/support/DbusMenuPanel.h"
#include "tests/support/LogindMock.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaylandDesktop.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumenkey::emulator::KeyboardMode;
using lumenkey::emulator::ReceivedCommand;
using lumenkey::testing::KeyboardProcessTest;
using lumenkey::testing::LogindMock;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::ScopedEnv;
using lumenkey::testing::WaylandDesktop;
using lumenkey::testing::Xvfb;
using Kind = ReceivedCommand::Kind;

constexpr double kTimeout = 30.0;

bool waitFor(const std::function<bool()>& condition, double seconds = kTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The commands' kinds in order, for messages.
std::string kinds(const std::vector<ReceivedCommand>& commands, size_t last = 12) {
    std::string out;
    const size_t from = commands.size() > last ? commands.size() - last : 0;
    for (size_t i = from; i < commands.size(); ++i) {
        switch (commands[i].kind) {
        case Kind::customMode: out += "custom "; break;
        case Kind::spectrum: out += "spectrum "; break;
        case Kind::staticColour: out += "static "; break;
        case Kind::row: out += "row" + std::to_string(commands[i].row) + " "; break;
        case Kind::invalid: out += "invalid "; break;
        }
    }
    return out;
}

// Calls a method of the program's bus object without waiting for the reply.
void callProgram(sd_bus* bus, const char* method) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, "io.github.lumenkey.Lumenkey", "/io/github/lumenkey/Lumenkey",
                                       "io.github.lumenkey.Lumenkey1", method) >= 0) {
        sd_bus_message_set_expect_reply(raw, 0);
        sd_bus_send(bus, raw, nullptr);
        sd_bus_flush(bus);
    }
    sd_bus_message_unref(raw);
}

class SessionEndProcessTest : public KeyboardProcessTest {
protected:
    SessionEndProcessTest() : KeyboardProcessTest("lumenkey-session-end") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KeyboardProcessTest::SetUp());
        logind_ = std::make_unique<LogindMock>(systemBus_.address());
        ASSERT_TRUE(logind_->ready()) << logind_->problem();
        ASSERT_FALSE(logind_->addSession("other", "seat0", getuid() + 1000, false).empty());
        ASSERT_FALSE(logind_->addSession("mine", "seat0", getuid(), true).empty());
    }
    void TearDown() override {
        program_.reset();
    }

    // The program as the user's copy: in the tray of `display`, or headless.
    void start(const std::string& display = {}) {
        std::vector<std::string> args;
        if (display.empty()) {
            args.emplace_back("--headless");
        }
        std::vector<std::string> environment = programEnvironment();
        environment.emplace_back("XDG_SESSION_ID=mine");
        program_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, args, dir_, dir_ / "app.log", display,
                                                    environment);
        ASSERT_TRUE(program_->waitForLine("Lumenkey: following logind session mine", kTimeout)) << program_->log();
        ASSERT_TRUE(drawing()) << program_->log() << kinds(keyboard_->received());
    }
    // Frames arrive in custom-frame mode.
    bool drawing() {
        return waitFor([&] {
            const auto snapshot = keyboard_->snapshot();
            return snapshot.mode == KeyboardMode::customFrame && snapshot.rowReportsApplied >= 12;
        });
    }
    void startInTray() {
        x_ = std::make_unique<Xvfb>("640x480x24");
        ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
        host_ = std::make_unique<ProgramProcess>(FAKE_TRAY_HOST, std::vector<std::string>{}, dir_, dir_ / "host.log",
                                                 x_->display());
        ASSERT_TRUE(host_->waitForLine("ready\n", kTimeout, true)) << host_->log();
        ASSERT_NO_FATAL_FAILURE(start(x_->display()));
        ASSERT_TRUE(host_->waitForLine("docked ", kTimeout, true)) << program_->log();
    }

    // The program ended with 0, and the keyboard's last command was its spectrum effect.
    void expectHandedBackAndEnded() {
        EXPECT_EQ(program_->wait(), 0) << program_->log();
        const auto commands = keyboard_->received();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().kind, Kind::spectrum) << kinds(commands) << "\n" << program_->log();
        EXPECT_EQ(keyboard_->snapshot().mode, KeyboardMode::spectrum);
    }

    std::unique_ptr<LogindMock> logind_;
    std::unique_ptr<Xvfb> x_;
    std::unique_ptr<ProgramProcess> host_;
    std::unique_ptr<ProgramProcess> program_;
};

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(SessionEndProcessTest, QuitSignalsInTrayModeHandTheKeyboardBack) {
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        keyboard_->clearReceived();
        ASSERT_NO_FATAL_FAILURE(startInTray());
        kill(program_->pid(), signal);
        expectHandedBackAndEnded();
        EXPECT_TRUE(program_->waitForLine(std::string("Lumenkey: SIG") + sigabbrev_np(signal) + ": quitting", 1.0))
            << program_->log();
        program_.reset();
        host_.reset();
        x_.reset();
    }
}
#endif

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
// A quit while the settings window is open — SIGTERM, or the menu's Quit —
// ends the program, window and all, with the keyboard handed back. The test is
// the panel (a StatusNotifierWatcher and the menu's clicks over dbusmenu) and
// looks at the window on the X server: nothing of how the program draws its
// windows is assumed.
TEST_F(SessionEndProcessTest, AQuitWhileTheSettingsWindowIsOpenHandsTheKeyboardBack) {
    const std::vector<std::string> onBus{"DBUS_SESSION_BUS_ADDRESS=" + sessionBus_.address()};
    for (const bool fromMenu : {false, true}) {
        SCOPED_TRACE(fromMenu ? "the menu's Quit" : "SIGTERM");
        keyboard_->clearReceived();
        x_ = std::make_unique<Xvfb>("1024x768x24");
        ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
        ProgramProcess watcher(SYSTEM_PYTHON, {"-m", "dbusmock", "-t", STATUS_NOTIFIER_WATCHER, "-l", "/dev/stdout"},
                               dir_, dir_ / "watcher.log", std::string(), onBus);
        ASSERT_NO_FATAL_FAILURE(start(x_->display()));
        ASSERT_TRUE(watcher.waitForLine("RegisterStatusNotifierItem", kTimeout, true)) << program_->log();

        lumenkey::testing::DbusMenuPanel panel(sessionBus_.address());
        ASSERT_TRUE(panel.started());
        const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(program_->pid()) + "-1";
        std::optional<int32_t> settings;
        ASSERT_TRUE(waitFor([&] { return (settings = panel.itemId(service, "Current Background Settings...")).has_value(); }))
            << program_->log();
        const std::optional<int32_t> quit = panel.itemId(service, "Quit Lumenkey");
        ASSERT_TRUE(quit.has_value()) << program_->log();
        ASSERT_TRUE(panel.click(service, *settings)) << program_->log();
        ASSERT_TRUE(waitFor([&] {
            return x_->run({"xdotool", "search", "--onlyvisible", "--name", "Background Settings"});
        })) << "no settings window: " << program_->log();

        if (fromMenu) {
            ASSERT_TRUE(panel.click(service, *quit)) << program_->log();
        } else {
            kill(program_->pid(), SIGTERM);
        }
        ASSERT_TRUE(waitFor([&] { return program_->ended(); })) << "the quit did not end the program: "
                                                                 << program_->log();
        expectHandedBackAndEnded();
        program_.reset();
        x_.reset();
    }
}
#endif

// The seconds until the program ended after `signal`, or nullopt when it had
// not ended within `seconds` (then it is killed).
std::optional<double> secondsToEnd(ProgramProcess& program, int signal, double seconds = 10.0) {
    const auto began = std::chrono::steady_clock::now();
    kill(program.pid(), signal);
    if (!waitFor([&] { return program.ended(); }, seconds)) {
        kill(program.pid(), SIGKILL);
        return std::nullopt;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// A keyboard that stops answering in the middle of a frame (its transfers never
// end, as the kernel's may not for seconds) does not hold the quit: the program
// says so and ends, 0. One that answers gets its spectrum effect on the way out.
// The times are measured, not judged (the machine may be loaded).
TEST_F(SessionEndProcessTest, AKeyboardThatHangsDoesNotHoldTheQuit) {
    ASSERT_NO_FATAL_FAILURE(start());
    keyboard_->hang(true);
    ASSERT_TRUE(waitFor([&] { return keyboard_->hungTransfers() > 0; })) << program_->log();
    const auto hung = secondsToEnd(*program_, SIGTERM);
    keyboard_->hang(false);
    ASSERT_TRUE(hung) << "still running 10 s after SIGTERM\n" << program_->log();
    EXPECT_EQ(program_->wait(), 0) << program_->log();
    EXPECT_TRUE(program_->waitForLine(
        "Lumenkey: the keyboard did not answer within 1 s; ending without handing it back", 1.0))
        << program_->log();
    std::printf("[ measured ] quit with a hanging keyboard: %.0f ms\n", *hung * 1000);

    keyboard_->clearReceived();
    ASSERT_NO_FATAL_FAILURE(start());
    const auto answered = secondsToEnd(*program_, SIGTERM);
    ASSERT_TRUE(answered) << program_->log();
    expectHandedBackAndEnded();
    std::printf("[ measured ] quit with a keyboard that answers: %.0f ms\n", *answered * 1000);
}

TEST_F(SessionEndProcessTest, HeadlessHangupHandsTheKeyboardBack) {
    ASSERT_NO_FATAL_FAILURE(start());
    kill(program_->pid(), SIGHUP);
    expectHandedBackAndEnded();
}

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(SessionEndProcessTest, TheXServerGoneHandsTheKeyboardBackWithoutACrash) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        keyboard_->clearReceived();
        ASSERT_NO_FATAL_FAILURE(startInTray());
        x_->kill();
        expectHandedBackAndEnded();
        EXPECT_NE(program_->log().find("Lumenkey: the display connection is gone: handing the keyboard back"),
                  std::string::npos)
            << program_->log();
        program_.reset();
        host_.reset();
        x_.reset();
    }
}
#endif

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(SessionEndProcessTest, TheWaylandCompositorGoneHandsTheKeyboardBack) {
    std::unique_ptr<WaylandDesktop> desktop;
    {
        const ScopedEnv preload("LD_PRELOAD", nullptr);  // sway and waybar on the machine's own devices
        desktop = std::make_unique<WaylandDesktop>();
    }
    ASSERT_EQ(desktop->problem(), "");
    // The program runs as the desktop's user: it must reach the test bed's
    // devices and their ioctl sockets.
    for (const auto& entry : fs::recursive_directory_iterator(testbed_->root())) {
        std::error_code ignored;
        fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add, ignored);
    }
    fs::permissions(testbed_->root(), fs::perms::all, fs::perm_options::add);
    program_ = desktop->start(LUMENKEY_BINARY, {}, "app.log", {"LUMENKEY_EMULATED_KEYBOARD", "XDG_SESSION_ID"});
    ASSERT_TRUE(drawing()) << program_->log() << kinds(keyboard_->received());
    ASSERT_TRUE(program_->waitForLine("Lumenkey: key sources listening: ")) << program_->log();
    EXPECT_EQ(program_->log().find("falling back"), std::string::npos) << "native Wayland: " << program_->log();

    desktop->killCompositor();
    expectHandedBackAndEnded();
    EXPECT_NE(program_->log().find("Lumenkey: the display connection is gone: handing the keyboard back"),
              std::string::npos)
        << program_->log();
}
#endif

TEST_F(SessionEndProcessTest, TheSessionEndingQuitsTheProgram) {
    struct Case {
        const char* name;
        std::function<bool(LogindMock&)> end;
        const char* says;
    };
    const Case cases[] = {
        {"State closing", [](LogindMock& l) { return l.setState("mine", "closing"); },
         "Lumenkey: the session is closing: quitting"},
        {"session removed", [](LogindMock& l) { return l.announceRemoved("mine"); },
         "Lumenkey: the session was removed: quitting"},
        {"PrepareForShutdown(true)", [](LogindMock& l) { return l.announceShutdown(true); },
         "Lumenkey: the system is shutting down: quitting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyboard_->clearReceived();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(c.end(*logind_)) << logind_->problem();
        expectHandedBackAndEnded();
        EXPECT_NE(program_->log().find(c.says), std::string::npos) << program_->log();
        program_.reset();
        ASSERT_TRUE(logind_->setState("mine", "active")) << logind_->problem();
    }
    // A shutdown that is called off (false) ends nothing.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(logind_->announceShutdown(false)) << logind_->problem();
    const uint64_t seen = keyboard_->snapshot().rowReportsApplied;
    EXPECT_TRUE(waitFor([&] { return keyboard_->snapshot().rowReportsApplied > seen + 60; }));
    EXPECT_EQ(keyboard_->snapshot().mode, KeyboardMode::customFrame);
    kill(program_->pid(), SIGTERM);
    expectHandedBackAndEnded();
}

TEST_F(SessionEndProcessTest, AnotherSessionAtTheSeatGetsTheKeyboard) {
    const std::string away = "Lumenkey: another session is active at the seat: leaving the keyboard to it";
    const std::string back = "Lumenkey: the session is the active one again: taking the keyboard back";
    const auto occurrences = [this](const std::string& line) {
        const std::string log = program_->log();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    ASSERT_NO_FATAL_FAILURE(start());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const size_t said = static_cast<size_t>(round) + 1;
        keyboard_->clearReceived();
        ASSERT_TRUE(logind_->switchSeat("seat0", "mine", "other")) << logind_->problem();
        ASSERT_TRUE(program_->waitForLine("Lumenkey: status: Paused: another session is active")) << program_->log();
        ASSERT_TRUE(waitFor([&] { return keyboard_->snapshot().mode == KeyboardMode::spectrum; }))
            << kinds(keyboard_->received());
        // The seat's changes are logged at most once a second: each switch
        // waits for its line, so that none is folded into a count.
        ASSERT_TRUE(waitFor([&] { return occurrences(away) == said; })) << program_->log();

        ASSERT_TRUE(logind_->switchSeat("seat0", "other", "mine")) << logind_->problem();
        ASSERT_TRUE(drawing()) << program_->log() << kinds(keyboard_->received());
        ASSERT_TRUE(waitFor([&] { return occurrences(back) == said; })) << program_->log();
        // Nothing was drawn in between: the hand-back's spectrum command is
        // followed by the custom-frame mode of the return, then rows.
        const auto commands = keyboard_->received();
        size_t spectrum = commands.size();
        for (size_t i = 0; i < commands.size(); ++i) {
            if (commands[i].kind == Kind::spectrum) {
                spectrum = i;
                break;
            }
        }
        ASSERT_LT(spectrum + 1, commands.size()) << kinds(commands, 400);
        EXPECT_EQ(commands[spectrum + 1].kind, Kind::customMode) << kinds(commands, 400);
    }
    EXPECT_EQ(occurrences(away), 2u) << program_->log();
    EXPECT_EQ(occurrences(back), 2u) << program_->log();
    kill(program_->pid(), SIGTERM);
    expectHandedBackAndEnded();
}

TEST_F(SessionEndProcessTest, AStartRacingTheQuitOpensNothing) {
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_new(&bus), 0);
    sd_bus_set_address(bus, sessionBus_.address().c_str());
    sd_bus_set_bus_client(bus, 1);
    ASSERT_GE(sd_bus_start(bus), 0);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        keyboard_->clearReceived();
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(program_->waitForLine("Lumenkey: status: Running")) << program_->log();
        // A Quit over the bus or a SIGTERM, with Starts before and after it.
        callProgram(bus, "Start");
        if (round % 2 == 0) {
            callProgram(bus, "Quit");
        } else {
            kill(program_->pid(), SIGTERM);
        }
        for (int i = 0; i < 5; ++i) {
            callProgram(bus, "Start");
        }
        expectHandedBackAndEnded();
        program_.reset();
    }
    sd_bus_flush_close_unref(bus);
}

} // namespace
