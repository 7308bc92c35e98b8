// One Lumenkey per user, as processes on a session bus of the test's own and
// without one: copies started at once, a copy arriving while another waits out
// a stopped owner, copies with and without a bus in either order. After each,
// exactly one copy is left, it drives its keyboard, `stop` leaves the keyboard
// in its own effect and `quit` ends it. And the settings pass over: a change
// made just before a newcomer starts is what the newcomer has, and a file
// saved by an editor while the program runs is followed and kept.
#include "app/bus/BusNames.h"
#include "tests/integration/app/BusProcessTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;

const std::vector<std::string> kWithBus{"LUMENKEY_EMULATED_KEYBOARD=1"};
// No session bus: no address, and none in the runtime folder either.
const std::vector<std::string> kWithoutBus{"LUMENKEY_EMULATED_KEYBOARD=1", "DBUS_SESSION_BUS_ADDRESS"};

// Whether `condition` holds every time it is looked at for `seconds`.
bool throughout(const std::function<bool()>& condition, double seconds) {
    return !eventually([&] { return !condition(); }, seconds);
}

class OwnerProcessTest : public lumenkey::testing::BusProcessTest {
protected:
    void TearDown() override {
        copies_.clear();
        BusProcessTest::TearDown();
    }

    // Every copy shares the test's config and runtime folders.
    ProgramProcess& start(const std::vector<std::string>& environment = kWithBus) {
        const std::string name = "copy" + std::to_string(copies_.size());
        copies_.push_back(std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--headless"},
                                                           dir_, dir_ / (name + ".log"), std::string(), environment));
        return *copies_.back();
    }

    // The one copy left once all others have ended, or null.
    ProgramProcess* soleSurvivor() {
        ProgramProcess* alive = nullptr;
        const bool one = eventually([&] {
            int running = 0;
            for (const auto& copy : copies_) {
                if (!copy->ended()) {
                    ++running;
                    alive = copy.get();
                }
            }
            return running == 1;
        });
        return one ? alive : nullptr;
    }

    std::string logs() const {
        std::string all;
        for (const auto& copy : copies_) {
            all += "--- pid " + std::to_string(copy->pid()) + "\n" + copy->log();
        }
        return all;
    }

    // The emulated keyboard's mode ("spectrum", "custom", ...), read over the bus.
    QString keyboardMode() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(lumenkey::bus::kServiceName), QString::fromLatin1(lumenkey::bus::kObjectPath),
            QString::fromLatin1(lumenkey::bus::kEmulatorInterface), QStringLiteral("Snapshot"));
        const QDBusMessage reply = connection_->call(call);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }

    // The owner on the bus drives its keyboard; `stop` hands the keyboard back
    // for good, and `quit` ends the owner.
    void expectDrivenThenStoppedThenQuit(ProgramProcess& owner) {
        ASSERT_TRUE(owner.waitForLine("Lumenkey: status: Running")) << logs();
        ASSERT_TRUE(eventually([&] { return nameOwnerPid() == owner.pid(); })) << logs();
        EXPECT_TRUE(eventually([&] { return keyboardMode() == QLatin1String("custom"); })) << logs();
        const CtlResult stop = ctl({"stop"});
        EXPECT_EQ(stop.status, 0) << stop.err;
        EXPECT_TRUE(eventually([&] { return keyboardMode() == QLatin1String("spectrum"); }));
        EXPECT_TRUE(throughout([&] { return keyboardMode() == QLatin1String("spectrum"); }, 2.0))
            << "nothing lights the keyboard again";
        const CtlResult quit = ctl({"quit"});
        EXPECT_EQ(quit.status, 0) << quit.err;
        EXPECT_EQ(owner.wait(), 0);
    }

    // Every other copy ended by itself (exit 0): one that waited in the queue
    // never started the lighting; one that owned the lock before a newer copy
    // came handed its keyboard back in order.
    void expectTheOthersEndedInOrder(const ProgramProcess& owner) {
        for (const auto& copy : copies_) {
            if (copy.get() == &owner) {
                continue;
            }
            EXPECT_EQ(copy->wait(), 0) << logs();
            const std::string log = copy->log();
            const bool ran = log.find("Lumenkey: status: Running") != std::string::npos;
            EXPECT_TRUE(!ran || log.find("Lumenkey: status: Idle") != std::string::npos) << logs();
            EXPECT_TRUE(ran || log.find("Lumenkey: a newer copy is starting") != std::string::npos) << logs();
        }
    }

    std::vector<std::unique_ptr<ProgramProcess>> copies_;
};

TEST_F(OwnerProcessTest, ThreeCopiesStartedAtOnceLeaveOneThatDrivesTheKeyboard) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        copies_.clear();
        for (int i = 0; i < 3; ++i) {
            start();
        }
        ProgramProcess* owner = soleSurvivor();
        ASSERT_NE(owner, nullptr) << logs();
        expectTheOthersEndedInOrder(*owner);
        expectDrivenThenStoppedThenQuit(*owner);
    }
}

// Another program of this user's holds the running copy's lock: it is named in
// the log and never signalled, and the starting copy ends with 1 without
// touching the keyboard or the bus name.
TEST_F(OwnerProcessTest, AnUnrelatedHolderOfTheLockIsNamedAndTheCopyEndsWithOne) {
    const fs::path runtime = dir_ / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path other = dir_ / "elsewhere";
    fs::copy_file(TAKEOVER_CHILD, other);
    fs::permissions(other, fs::perms::owner_all);
    lumenkey::testing::ReadyLine ready;
    lumenkey::testing::ChildOptions options;
    options.ready = &ready;
    options.readyOnStandardOutput = true;
    lumenkey::testing::ChildProcess holder({other.string(), "quit", "--lock", runtime.string()}, options);
    ASSERT_EQ(ready.read(), "ready");

    ProgramProcess& copy = start();
    EXPECT_EQ(copy.wait(), 1) << logs();
    EXPECT_NE(copy.log().find("lumenkey.lock is held by pid " + std::to_string(holder.pid()) +
                              " (elsewhere), which is not Lumenkey; not starting a second copy"),
              std::string::npos)
        << logs();
    EXPECT_EQ(copy.log().find("Lumenkey: status:"), std::string::npos) << "the lighting never started";
    EXPECT_FALSE(holder.ended()) << "the holder is not ours to end";
    kill(holder.pid(), SIGKILL);
    holder.wait();
}

TEST_F(OwnerProcessTest, ThreeCopiesWithoutABusStartedAtOnceLeaveOne) {
    for (int i = 0; i < 3; ++i) {
        start(kWithoutBus);
    }
    ProgramProcess* owner = soleSurvivor();
    ASSERT_NE(owner, nullptr) << logs();
    ASSERT_TRUE(owner->waitForLine("Lumenkey: status: Running")) << logs();
    expectTheOthersEndedInOrder(*owner);
    kill(owner->pid(), SIGTERM);
    EXPECT_EQ(owner->wait(), 0);
}

TEST_F(OwnerProcessTest, ACopyArrivingWhileAnotherWaitsOutAStoppedOwnerIsTheOneLeft) {
    ProgramProcess& stopped = start();
    ASSERT_TRUE(stopped.waitForLine("Lumenkey: status: Running")) << logs();
    kill(stopped.pid(), SIGSTOP);
    ProgramProcess& waiting = start();
    ASSERT_TRUE(waiting.waitForLine("taking over")) << logs();
    ProgramProcess& newest = start();

    EXPECT_EQ(waiting.wait(), 0) << logs();
    EXPECT_NE(waiting.log().find("Lumenkey: a newer copy is starting; leaving the keyboard to it"), std::string::npos);
    EXPECT_EQ(stopped.wait(), -SIGKILL);
    EXPECT_EQ(soleSurvivor(), &newest) << logs();
    EXPECT_NE(newest.log().find("ignored quit; forcing"), std::string::npos) << logs();
    EXPECT_EQ(waiting.log().find("Lumenkey: status: Running"), std::string::npos) << "a waiting copy never runs";
    expectDrivenThenStoppedThenQuit(newest);
}

TEST_F(OwnerProcessTest, CopiesWithAndWithoutABusTakeOverFromEachOtherInEitherOrder) {
    for (const bool busFirst : {false, true}) {
        SCOPED_TRACE(busFirst ? "with a bus, then without" : "without a bus, then with");
        copies_.clear();
        ProgramProcess& older = start(busFirst ? kWithBus : kWithoutBus);
        ASSERT_TRUE(older.waitForLine("Lumenkey: status: Running")) << logs();
        ProgramProcess& newer = start(busFirst ? kWithoutBus : kWithBus);
        ASSERT_TRUE(newer.waitForLine("Lumenkey: status: Running")) << logs();
        // Asked in order (over the bus, or by SIGTERM): the keyboard handed back.
        EXPECT_EQ(older.wait(), 0) << logs();
        EXPECT_NE(older.log().find("Lumenkey: status: Idle\n"), std::string::npos) << logs();
        EXPECT_EQ(newer.log().find("forcing"), std::string::npos) << logs();
        if (busFirst) {
            kill(newer.pid(), SIGTERM);
            EXPECT_EQ(newer.wait(), 0);
        } else {
            expectDrivenThenStoppedThenQuit(newer);
        }
    }
}

TEST_F(OwnerProcessTest, AChangeMadeJustBeforeANewcomerStartsIsWhatTheNewcomerHas) {
    ProgramProcess& older = start();
    ASSERT_TRUE(older.waitForLine("Lumenkey: status: Running")) << logs();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == older.pid(); }));
    ASSERT_EQ(ctl({"set", "rippleSpeed", "45"}).status, 0);
    ProgramProcess& newer = start();
    ASSERT_TRUE(newer.waitForLine("Lumenkey: status: Running")) << logs();
    EXPECT_EQ(older.wait(), 0);
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == newer.pid(); }));
    EXPECT_EQ(ctl({"get", "rippleSpeed"}).out, "45\n") << logs();
    EXPECT_EQ(ctl({"set", "rippleWidth", "3"}).status, 0);
    EXPECT_EQ(ctl({"quit"}).status, 0);
    EXPECT_EQ(newer.wait(), 0);
    const std::string file = lumenkey::testing::readTextFile(settingsFile());
    EXPECT_NE(file.find("\"rippleSpeed\": 45"), std::string::npos) << file;
    EXPECT_NE(file.find("\"rippleWidth\": 3"), std::string::npos) << file;
}

TEST_F(OwnerProcessTest, AFileSavedByAnEditorWhileRunningIsFollowedAndTheNextChangeKeepsIt) {
    ProgramProcess& copy = start();
    ASSERT_TRUE(copy.waitForLine("Lumenkey: status: Running")) << logs();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy.pid(); }));
    ASSERT_EQ(ctl({"set", "rippleSpeed", "20"}).status, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(settingsFile()); }));

    // As an editor saves: a new file renamed over the old one, with a key of the user's.
    {
        std::ofstream(settingsFile().string() + ".swp") << R"({"rippleSpeed": 12, "myNote": "keep me"})";
    }
    fs::rename(settingsFile().string() + ".swp", settingsFile());
    EXPECT_TRUE(eventually([&] { return ctl({"get", "rippleSpeed"}).out == "12\n"; })) << logs();

    ASSERT_EQ(ctl({"set", "rippleWidth", "3"}).status, 0);
    EXPECT_TRUE(eventually([&] {
        const std::string file = lumenkey::testing::readTextFile(settingsFile());
        return file.find("\"rippleWidth\": 3") != std::string::npos;
    }));
    const std::string file = lumenkey::testing::readTextFile(settingsFile());
    EXPECT_NE(file.find("\"rippleSpeed\": 12"), std::string::npos) << file;
    EXPECT_NE(file.find("\"myNote\": \"keep me\""), std::string::npos) << file;
    EXPECT_EQ(ctl({"quit"}).status, 0);
    EXPECT_EQ(copy.wait(), 0);
}

} // namespace
