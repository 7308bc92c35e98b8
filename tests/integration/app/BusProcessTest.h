#pragma once

// What the tests of the program's processes on a session bus share: a bus of
// the test's own that every program it starts uses, a QtDBus connection to it,
// a folder of the test's own, and lumenkeyctl run to its end.

#include "app/bus/BusNames.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey::testing {

// What the emulated keyboard shows, read over the bus.
struct KeyboardPicture {
    QString mode;  // "spectrum", "custom", "static", "unplugged"; empty when unreadable
    QByteArray leds;
    bool anyLit() const { return leds.count('\0') != leds.size(); }
    // One LED's red, green, blue; zeros when unreadable.
    std::array<uint8_t, 3> led(int row, int column) const {
        const qsizetype at = (row * 22 + column) * 3;
        if (at + 2 >= leds.size()) {
            return {};
        }
        return {static_cast<uint8_t>(leds[at]), static_cast<uint8_t>(leds[at + 1]), static_cast<uint8_t>(leds[at + 2])};
    }
};

class BusProcessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "lumenkey-bus-process-tests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }

    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        connection_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus_.address()), QStringLiteral("test")));
        ASSERT_TRUE(connection_->isConnected());
    }
    void TearDown() override {
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("test"));
    }

    struct CtlResult {
        int status;
        std::string out;
        std::string err;
    };
    CtlResult ctl(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        const std::filesystem::path log = dir_ / ("ctl" + std::to_string(++ctlRuns_) + ".log");
        ProgramProcess client(LUMENKEYCTL_BINARY, args, dir_, log, std::string(), environment);
        const int status = client.wait();
        return {status, client.out(), client.log()};
    }

    // The process that owns the program's name, or -1.
    pid_t nameOwnerPid() {
        const QDBusReply<QString> owner =
            connection_->interface()->serviceOwner(QString::fromLatin1(bus::kServiceName));
        return owner.isValid() ? static_cast<pid_t>(connection_->interface()->servicePid(owner.value()).value()) : -1;
    }

    KeyboardPicture picture() {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(bus::kServiceName),
                                                           QString::fromLatin1(bus::kObjectPath),
                                                           QString::fromLatin1(bus::kEmulatorInterface),
                                                           QStringLiteral("Snapshot"));
        const QDBusMessage reply = connection_->call(call);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            return {};
        }
        return {reply.arguments()[0].toString(), reply.arguments()[1].toByteArray()};
    }

    std::filesystem::path settingsFile() const { return dir_ / "lumenkey" / "settings.json"; }

    TempDir temp_{"lumenkey-bus-process"};
    std::filesystem::path dir_ = temp_.path();
    SessionBus bus_;
    std::unique_ptr<QDBusConnection> connection_;
    int ctlRuns_ = 0;
};

} // namespace lumenkey::testing
