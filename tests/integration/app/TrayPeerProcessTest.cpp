// The user's copy of the program against trays and panels that mean it harm:
// a panel that asks its menu questions no panel asks or lets go of its item,
// an XEmbed tray that destroys the icon's embedder or its own window, gives it
// sizes of 0 and 32767 or floods it with events. After each attack the
// program still answers, its memory stays small, the keyboard goes on getting
// frames, and a quit hands it back its spectrum effect. The keyboard is
// umockdev's, answered by an emulated keyboard in this test. The longest
// time each attack kept the program from answering is what
// scripts/measure-hostile-peers.sh reports; nothing here is timed.

#include "emulator/KeyboardEmulator.h"
#include "tests/integration/app/KeyboardProcessTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xvfb.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>

#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using lumenkey::emulator::KeyboardMode;
using lumenkey::emulator::ReceivedCommand;
using lumenkey::testing::KeyboardProcessTest;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::SessionBus;
using lumenkey::testing::Xvfb;

constexpr double kTimeout = 30.0;
// A sanity ceiling on how much an attack grows the program, not a measure of
// its memory (scripts/measure-hostile-peers.sh reports that): only a runaway,
// the gigabytes a flood or a huge size grew it by, crosses it. An attack grows
// a plain build by a few MB and an AddressSanitizer build, which keeps freed
// memory aside (up to 256 MB) before it reuses it, by about 300 MB.
constexpr long kMostGrowthKiB = 1024 * 1024;

// VmRSS of a process, in KiB; 0 when it is gone.
long residentKiB(pid_t pid) {
    std::istringstream status(lumenkey::testing::readTextFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// How often a text holds `part`.
[[maybe_unused]] std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A connection to a bus of the test's, closed at the end of the scope.
struct TestBusClient {
    explicit TestBusClient(const std::string& address) {
        sd_bus_new(&bus);
        sd_bus_set_address(bus, address.c_str());
        sd_bus_set_bus_client(bus, 1);
        started = sd_bus_start(bus) >= 0;
    }
    ~TestBusClient() { sd_bus_flush_close_unref(bus); }
    TestBusClient(const TestBusClient&) = delete;
    TestBusClient& operator=(const TestBusClient&) = delete;
    sd_bus* bus = nullptr;
    bool started = false;
};

// The system bus has nothing on it: no logind.
class TrayPeerProcessTest : public KeyboardProcessTest {
protected:
    TrayPeerProcessTest() : KeyboardProcessTest("lumenkey-tray-peer") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KeyboardProcessTest::SetUp());
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    }
    void TearDown() override {
        program_.reset();
        tray_.reset();
        watcher_.reset();
    }

    // The program as the user's copy in the tray of a StatusNotifierItem panel
    // (its watcher python3-dbusmock's), the keyboard getting frames.
    void startOnPanel(const SessionBus* bus = nullptr) {
        watcher_ = std::make_unique<ProgramProcess>(
            SYSTEM_PYTHON, std::vector<std::string>{"-m", "dbusmock", "-t", STATUS_NOTIFIER_WATCHER, "-l", "/dev/stdout"},
            dir_, dir_ / "watcher.log", std::string(), programEnvironment(bus));
        program_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{}, dir_, dir_ / "app.log",
                                                    x_.display(), programEnvironment(bus));
        ASSERT_TRUE(watcher_->waitForLine("RegisterStatusNotifierItem", kTimeout, true))
            << watcher_->out() << program_->log();
        ASSERT_TRUE(drawing()) << program_->log();
        residentAtStart_ = residentKiB(program_->pid());
    }

    // The program as the user's copy docked in a hostile XEmbed tray.
    void startInTray(const std::vector<std::string>& attack) {
        tray_ = std::make_unique<ProgramProcess>(HOSTILE_TRAY_HOST, attack, dir_, dir_ / "tray.log", x_.display());
        ASSERT_TRUE(tray_->waitForLine("ready\n", kTimeout, true)) << tray_->log();
        program_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{}, dir_, dir_ / "app.log",
                                                    x_.display(), programEnvironment());
        ASSERT_TRUE(tray_->waitForLine("docked ", kTimeout, true)) << program_->log();
        ASSERT_TRUE(drawing()) << program_->log();
        residentAtStart_ = residentKiB(program_->pid());
    }

    // The name the item registered under.
    std::string itemService() const { return "org.kde.StatusNotifierItem-" + std::to_string(program_->pid()) + "-1"; }

    // New frames reach the keyboard in custom-frame mode.
    bool drawing() {
        const auto before = keyboard_->snapshot().rowReportsApplied;
        return lumenkey::testing::eventually([&] {
            const auto snapshot = keyboard_->snapshot();
            return snapshot.mode == KeyboardMode::customFrame && snapshot.rowReportsApplied >= before + 12;
        }, kTimeout);
    }

    // Alive, small, the keyboard lit; then a quit hands the keyboard back.
    void expectUnharmedThenQuit() {
        ASSERT_FALSE(program_->ended()) << program_->log();
        EXPECT_LT(residentKiB(program_->pid()) - residentAtStart_, kMostGrowthKiB);
        EXPECT_TRUE(drawing()) << program_->log();
        kill(program_->pid(), SIGTERM);
        EXPECT_EQ(program_->wait(), 0) << program_->log();
        const auto commands = keyboard_->received();
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back().kind, ReceivedCommand::Kind::spectrum) << program_->log();
        EXPECT_EQ(keyboard_->snapshot().mode, KeyboardMode::spectrum);
    }

    Xvfb x_{"640x480x24"};  // first to go is the program, then the X server
    std::unique_ptr<ProgramProcess> watcher_;
    std::unique_ptr<ProgramProcess> tray_;
    std::unique_ptr<ProgramProcess> program_;
    long residentAtStart_ = 0;  // KiB, once it runs
};

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(TrayPeerProcessTest, AMenuAskedBeyondAnyPanelsQuestionsSaysSoAndGoesOnAnswering) {
    ASSERT_NO_FATAL_FAILURE(startOnPanel());
    ProgramProcess caller(HOSTILE_MENU_CALLER, {itemService()}, dir_, dir_ / "caller.log", std::string(),
                          programEnvironment());
    EXPECT_EQ(caller.wait(), 0) << caller.log();
    const std::string out = caller.out();
    for (const char* question : {"GetGroupProperties 10000 ids x 200000 names", "GetGroupProperties one id 700000 times",
                                 "GetLayout 200000 names", "EventGroup 700000 events", "AboutToShowGroup 700000 ids"}) {
        EXPECT_NE(out.find(std::string(question) + ": org.freedesktop.DBus.Error.LimitsExceeded"), std::string::npos)
            << question << "\n" << out;
    }
    EXPECT_NE(out.find("still answering"), std::string::npos) << out << program_->log();
    EXPECT_EQ(program_->log().find("lost the session bus"), std::string::npos) << program_->log();
    expectUnharmedThenQuit();
}
#endif

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
// Whatever the tray does to the icon, the program goes on, and where the tray
// lets go of the icon it docks again as soon as the tray takes it.
TEST_F(TrayPeerProcessTest, AHostileXEmbedTrayEndsNothing) {
    struct Attack {
        std::vector<std::string> args;
        std::size_t rounds;  // the tray's "attacked" lines once its attack is over
        std::size_t docks;   // how often the icon docks by then and after
    };
    const Attack attacks[] = {
        {{"destroy-embedder"}, 3, 4},
        {{"destroy-selection"}, 1, 2},
        {{"sizes"}, 1, 1},
        {{"flood", "3"}, 1, 1},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.args[0]);
        keyboard_->clearReceived();
        ASSERT_NO_FATAL_FAILURE(startInTray(attack.args));
        EXPECT_TRUE(lumenkey::testing::eventually(
            [&] { return countOf(tray_->out(), "attacked") >= attack.rounds; }, kTimeout))
            << tray_->out() << program_->log();
        EXPECT_TRUE(lumenkey::testing::eventually(
            [&] { return countOf(tray_->out(), "docked ") >= attack.docks; }, kTimeout))
            << tray_->out() << program_->log();
        expectUnharmedThenQuit();
        program_.reset();
        tray_.reset();
    }
}

// GNOME's watcher lets go of an item a moment after taking it, now and then:
// the item registers again. Its properties have the interface's types.
TEST_F(TrayPeerProcessTest, AWatcherThatLetsGoOfTheItemGetsItAgain) {
    ASSERT_NO_FATAL_FAILURE(startOnPanel());
    TestBusClient client(sessionBus_.address());
    ASSERT_TRUE(client.started);
    const std::string service = itemService();
    char type = 0;
    const char* contents = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ASSERT_GE(sd_bus_call_method(client.bus, service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                                 "Get", &error, &reply, "ss", "org.kde.StatusNotifierItem", "WindowId"),
              0)
        << error.message;
    sd_bus_message_peek_type(reply, &type, &contents);
    EXPECT_STREQ(contents, "i");
    reply = sd_bus_message_unref(reply);
    const char* description = nullptr;
    ASSERT_GE(sd_bus_get_property_string(client.bus, service.c_str(), "/StatusNotifierItem",
                                         "org.kde.StatusNotifierItem", "IconAccessibleDesc", &error,
                                         const_cast<char**>(&description)),
              0)
        << error.message;
    EXPECT_EQ(std::string(description).rfind("Lumenkey", 0), 0u) << description;
    free(const_cast<char*>(description));
    sd_bus_error_free(&error);

    // python3-dbusmock sends the signal as the watcher.
    ASSERT_GE(sd_bus_call_method(client.bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                 "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                                 "org.kde.StatusNotifierWatcher", "StatusNotifierItemUnregistered", "s", 1, "s",
                                 service.c_str()),
              0)
        << error.message;
    sd_bus_error_free(&error);
    EXPECT_TRUE(lumenkey::testing::eventually(
        [&] { return countOf(watcher_->out(), "RegisterStatusNotifierItem") >= 2; }, kTimeout))
        << watcher_->out() << program_->log();
    EXPECT_TRUE(program_->waitForLine("Lumenkey: the system tray let go of the icon; registering it again"))
        << program_->log();
    expectUnharmedThenQuit();
}
#endif

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
// A bus that closes the tray's connection (here: for an answer larger than
// this bus takes) gets it made again, and the item registered again; the log
// says what happened.
TEST_F(TrayPeerProcessTest, ATrayConnectionTheBusClosesIsMadeAgain) {
    SessionBus smallBus("<limit name=\"max_message_size\">16384</limit>\n");
    ASSERT_FALSE(smallBus.address().empty()) << "dbus-daemon did not start";
    ASSERT_NO_FATAL_FAILURE(startOnPanel(&smallBus));
    TestBusClient client(smallBus.address());
    ASSERT_TRUE(client.started);
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Every size of the picture: more than the bus takes in one message.
    EXPECT_LT(sd_bus_get_property(client.bus, itemService().c_str(), "/StatusNotifierItem",
                                  "org.kde.StatusNotifierItem", "IconPixmap", &error, &reply, "a(iiay)"),
              0);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    EXPECT_TRUE(program_->waitForLine("Lumenkey: the session bus closed the tray icon's connection")) << program_->log();
    EXPECT_TRUE(lumenkey::testing::eventually(
        [&] { return countOf(watcher_->out(), "RegisterStatusNotifierItem") >= 2; }, kTimeout))
        << watcher_->out() << program_->log();
    EXPECT_EQ(program_->log().find("the controls over the bus are off"), std::string::npos) << program_->log();
    expectUnharmedThenQuit();
}
#endif

} // namespace
