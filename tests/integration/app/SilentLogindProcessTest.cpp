// A logind that tells which session the program is in but never answers a
// question about its properties, on a private bus standing in for the system
// bus: the program's start-up and its main loop go on meanwhile — its bus
// controls answer — and once the questions' time is up it says so and runs on.
// One that does not even tell which session is ours holds no quit.
#include "app/bus/BusNames.h"
#include "tests/support/BusClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;

constexpr const char* kNoAnswerYet = "Lumenkey: logind did not tell the session's state (";

bool nameHasOwner(sd_bus* bus, const char* name) {
    int owned = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", name) < 0) {
        return false;
    }
    const lumenkey::linux_platform::SdBusMessage owned_reply(reply);
    return sd_bus_message_read(reply, "b", &owned) >= 0 && owned != 0;
}

class SilentLogindProcessTest : public ::testing::Test {
protected:
    lumenkey::testing::TempDir temp_{"lumenkey-silent-logind"};
    fs::path dir_ = temp_.path();
};

TEST_F(SilentLogindProcessTest, TheProgramAnswersWhileLogindKeepsTheSessionsStateToItself) {
    lumenkey::testing::SessionBus session;
    lumenkey::testing::SessionBus system;
    ASSERT_FALSE(session.address().empty() || system.address().empty()) << "dbus-daemon did not start";
    ProgramProcess logind(SYSTEM_PYTHON, {SILENT_LOGIND, system.address()}, dir_, dir_ / "logind.log");
    ASSERT_TRUE(logind.waitForLine("ready", 20.0, true)) << logind.log();

    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + session.address(),
                                               "DBUS_SYSTEM_BUS_ADDRESS=" + system.address(),
                                               "XDG_SESSION_ID=mine", "LUMENKEY_EMULATED_KEYBOARD=1"};
    ProgramProcess app(LUMENKEY_BINARY, {"--headless"}, dir_, dir_ / "app.log", {}, environment);
    const auto panel = lumenkey::testing::connectToBus(session.address());
    ASSERT_TRUE(panel);
    ASSERT_TRUE(eventually([&] { return nameHasOwner(panel.get(), lumenkey::bus::kServiceName); })) << app.log();

    // Asked while logind still keeps its answers: the program answers.
    ProgramProcess status(LUMENKEYCTL_BINARY, {"status"}, dir_, dir_ / "ctl.log", {}, environment);
    EXPECT_EQ(status.wait(), 0) << status.log() << app.log();
    EXPECT_EQ(app.log().find(kNoAnswerYet), std::string::npos) << "the answer came only after logind's time was up";
    EXPECT_NE(app.log().find("Lumenkey: following logind session mine"), std::string::npos) << app.log();

    // Then the questions' time is up; the program says so and goes on.
    EXPECT_TRUE(app.waitForLine(kNoAnswerYet, 20.0)) << app.log();
    ProgramProcess again(LUMENKEYCTL_BINARY, {"status"}, dir_, dir_ / "again.log", {}, environment);
    EXPECT_EQ(again.wait(), 0) << again.log() << app.log();
    kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.log();
    EXPECT_NE(app.log().find("Lumenkey: status: Idle"), std::string::npos) << app.log();
}

// SIGTERM while logind has not yet said which session is ours: the quit waits
// for no answer, and the keyboard is handed back. A quit that waited for the
// answer would end only once the question's time was up, and the program would
// first say that logind did not answer; one that waited for ever would not end
// by the deadline.
TEST_F(SilentLogindProcessTest, AQuitWhileLogindKeepsTheSessionToItselfWaitsForNoAnswer) {
    lumenkey::testing::SessionBus session;
    lumenkey::testing::SessionBus system;
    ASSERT_FALSE(session.address().empty() || system.address().empty()) << "dbus-daemon did not start";
    ProgramProcess logind(SYSTEM_PYTHON, {SILENT_LOGIND, system.address(), "--silent-manager"}, dir_,
                          dir_ / "logind.log");
    ASSERT_TRUE(logind.waitForLine("ready", 20.0, true)) << logind.log();

    const std::vector<std::string> environment{"DBUS_SESSION_BUS_ADDRESS=" + session.address(),
                                               "DBUS_SYSTEM_BUS_ADDRESS=" + system.address(),
                                               "XDG_SESSION_ID=mine", "LUMENKEY_EMULATED_KEYBOARD=1"};
    ProgramProcess app(LUMENKEY_BINARY, {"--headless"}, dir_, dir_ / "app.log", {}, environment);
    ASSERT_TRUE(logind.waitForLine("asked GetSession", 20.0, true)) << logind.out() << app.log();
    kill(app.pid(), SIGTERM);
    ASSERT_TRUE(eventually([&] { return app.ended(); }, 20.0)) << "the quit waits for logind: " << app.log();
    EXPECT_EQ(app.wait(), 0) << app.log();
    EXPECT_EQ(app.log().find("no logind on the system bus"), std::string::npos)
        << "the quit waited until logind's time was up: " << app.log();
    EXPECT_NE(app.log().find("Lumenkey: SIGTERM: quitting"), std::string::npos) << app.log();
    EXPECT_NE(app.log().find("Lumenkey: status: Idle"), std::string::npos) << "the keyboard handed back: "
                                                                          << app.log();
}

} // namespace
