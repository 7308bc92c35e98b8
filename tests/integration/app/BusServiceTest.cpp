// The program on a session bus of the test's own, run as processes: the name
// as its identity (copies at different paths, a copy that ignores the request,
// the preview beside the user's copy), every lumenkeyctl command against a copy
// driving an emulated keyboard (read back through the bus), bad values, and
// neither program nor bus.
#include "app/bus/BusNames.h"
#include "tests/integration/app/BusProcessTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/Xvfb.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstring>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;

// Given to every copy that startCopy launches. Tests that build a ProgramProcess with an
// environment list of their own must add the entry themselves, as the one without a session bus
// does.
const std::vector<std::string> kEmulated{"LUMENKEY_EMULATED_KEYBOARD=1"};

// A socket that takes connections and never answers: a hung bus or X server.
class SilentSocket {
public:
    // Nothing ever calls accept: the kernel completes connections up to the backlog by itself, so
    // a client's connect succeeds and then it waits for bytes that never come. No step throws on
    // failure; the outcome is kept in listening_, which a test must check before it starts a
    // client.
    explicit SilentSocket(fs::path path) : path_(std::move(path)), fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is held back, so the copied path stays
        // null-terminated even when it is cut short.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        // The checks stop at the first failure. The length test has to come before bind, because a
        // path that strncpy cut short would bind a socket under another name. On Linux sun_path
        // has 108 bytes, so a path of 107 characters still fits and one of 108 does not.
        listening_ = fd_ >= 0 && path_.string().size() < sizeof(address.sun_path) &&
                     bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                     listen(fd_, 16) == 0;
    }
    // Closing a Unix socket leaves its file behind, so the path is removed separately. The
    // error_code form keeps a failed removal from throwing out of the destructor.
    ~SilentSocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
        std::error_code error;
        fs::remove(path_, error);
    }
    // A copy would close the same descriptor and remove the same path a second time.
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    bool listening() const { return listening_; }

private:
    fs::path path_;
    int fd_;
    bool listening_ = false;
};

// The members of one interface in introspection data, one line each
// ("property State s read", "method GetSetting in s key, out v value"),
// comments and annotations left out. Empty when the interface is missing.
std::set<std::string> membersOf(const QString& xml, const QString& interface) {
    // A set makes the comparison independent of the order in which the XML lists its members.
    std::set<std::string> members;
    QXmlStreamReader reader(xml);
    bool inside = false;
    std::string method;
    const char* separator = " ";
    // atEnd() is also true after a parse error, so malformed XML ends the loop with the members
    // gathered up to that point.
    while (!reader.atEnd()) {
        reader.readNext();
        const QXmlStreamAttributes attributes = reader.attributes();
        // A missing attribute reads as an empty string, which the direction handling below relies
        // on.
        auto attribute = [&](const char* name) { return attributes.value(QLatin1String(name)).toString().toStdString(); };
        if (reader.isStartElement() && reader.name() == QLatin1String("interface")) {
            // Set anew at every interface element, so members of other interfaces in the same
            // document, such as the standard ones, are passed over.
            inside = attributes.value(QLatin1String("name")) == interface;
        } else if (reader.isEndElement() && reader.name() == QLatin1String("interface")) {
            inside = false;
        } else if (inside && reader.isStartElement() && reader.name() == QLatin1String("property")) {
            // A property is complete in its start tag, so it is stored at once; a method or signal
            // has to wait for its arg elements.
            members.insert("property " + attribute("name") + " " + attribute("type") + " " + attribute("access"));
        } else if (inside && reader.isStartElement() && (reader.name() == QLatin1String("method") ||
                                                          reader.name() == QLatin1String("signal"))) {
            // Starts the line that the arg elements extend. For GetSetting it grows from "method
            // GetSetting" to "method GetSetting in s key" and then to "method GetSetting in s key,
            // out v value". The separator is reset here so that the first argument follows a space
            // and the later ones a comma.
            method = reader.name().toString().toStdString() + " " + attribute("name");
            separator = " ";
        } else if (inside && reader.isStartElement() && reader.name() == QLatin1String("arg")) {
            // Signal arguments may leave the direction out, so an absent one counts as "out"; a
            // signal described with and without it gives the same line.
            const std::string direction = attribute("direction").empty() ? "out" : attribute("direction");
            method += separator + direction + " " + attribute("type") + " " + attribute("name");
            separator = ", ";
        } else if (inside && reader.isEndElement() && (reader.name() == QLatin1String("method") ||
                                                        reader.name() == QLatin1String("signal"))) {
            // Only the end tag shows that no more arguments follow. A method without arguments is
            // stored as its bare name.
            members.insert(method);
        }
    }
    return members;
}

class BusServiceTest : public lumenkey::testing::BusProcessTest {
protected:
    // Returns without waiting for the program to be ready. Callers first wait for the "status:
    // Running" line and then, before they use the bus, for the name to belong to the new pid. The
    // name also picks the log file, so copies within one test get different names.
    std::unique_ptr<ProgramProcess> startCopy(const std::string& name, const std::string& executable = LUMENKEY_BINARY,
                                              std::vector<std::string> args = {"--headless"}) {
        return std::make_unique<ProgramProcess>(executable, args, dir_, dir_ / (name + ".log"), std::string(), kEmulated);
    }

};

TEST_F(BusServiceTest, ALaterCopyAtAnotherPathTakesOverAndTheEarlierHandsTheKeyboardBack) {
    // The same binary under a second path shows that copies find each other by the bus name and
    // not by where the executable lies.
    const fs::path elsewhere = dir_ / "elsewhere" / "lumenkey";
    fs::create_directories(elsewhere.parent_path());
    fs::copy_file(LUMENKEY_BINARY, elsewhere);

    auto earlier = startCopy("earlier");
    ASSERT_TRUE(earlier->waitForLine("Lumenkey: status: Running")) << earlier->log();
    // The later copy may start only once the name is taken; otherwise it could find no other
    // instance and the takeover expected below would not happen.
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == earlier->pid(); }));

    auto later = startCopy("later", elsewhere.string());
    ASSERT_TRUE(later->waitForLine("Lumenkey: status: Running")) << later->log();
    // The earlier copy quit as its quit item does: the keyboard handed back
    // (status Idle), an orderly end, nothing forced.
    EXPECT_EQ(earlier->wait(), 0);
    EXPECT_NE(earlier->log().find("Lumenkey: status: Idle\n"), std::string::npos) << earlier->log();
    const std::string log = later->log();
    EXPECT_NE(log.find("Lumenkey: 1 other instance(s) running; taking over\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("forcing"), std::string::npos) << log;
    // Compares positions in the log, so the takeover has to be logged ahead of the first Running
    // status.
    EXPECT_LT(log.find("taking over"), log.find("Lumenkey: status: Running")) << "takes over before starting";
    EXPECT_TRUE(eventually([&] { return nameOwnerPid() == later->pid(); }));
    EXPECT_TRUE(eventually([&] { return picture().mode == QLatin1String("custom"); }));
}

TEST_F(BusServiceTest, ACopyThatIgnoresTheRequestIsForcedAfterTwoSeconds) {
    ProgramProcess holder(BUS_NAME_HOLDER, {}, dir_, dir_ / "holder.log");
    // The holder must be ready before the copy starts, or there would be nobody to take over from.
    ASSERT_TRUE(holder.waitForLine("ready\n", 20.0, true)) << holder.log();

    auto copy = startCopy("copy");
    ASSERT_TRUE(copy->waitForLine("Lumenkey: status: Running")) << copy->log();
    // wait() gives the negated signal number for a process ended by a signal, here -9, where an
    // orderly end gives the exit status.
    EXPECT_EQ(holder.wait(), -SIGKILL);
    const std::string log = copy->log();
    // Both lines are searched as one string, so the forcing line must follow the takeover line
    // directly and name the holder's pid.
    EXPECT_NE(log.find("Lumenkey: 1 other instance(s) running; taking over\n"
                       "Lumenkey: pid " + std::to_string(holder.pid()) + " ignored quit; forcing\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(eventually([&] { return nameOwnerPid() == copy->pid(); }));
}

TEST_F(BusServiceTest, APreviewBesideARunningCopyTouchesNeitherItNorTheSettingsFile) {
    // The file is written before anything starts, so the running copy loads these values and the
    // text comparison has a known beginning.
    fs::create_directories(settingsFile().parent_path());
    {
        std::ofstream out(settingsFile());
        out << "{\"effectType\": \"Centipede\", \"rippleSpeed\": 33}\n";
    }
    const std::string before = lumenkey::testing::readTextFile(settingsFile());
    // The text alone would not reveal a rewrite with equal content. A file replaced by renaming
    // another over it gets a new inode number, and one written in place gets a new modification
    // time, so both are compared.
    struct stat statBefore {};
    ASSERT_EQ(stat(settingsFile().c_str(), &statBefore), 0);

    auto copy = startCopy("copy");
    ASSERT_TRUE(copy->waitForLine("Lumenkey: status: Running")) << copy->log();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy->pid(); }));

    // Started directly and not through startCopy, as it takes another flag and does not get the
    // emulated keyboard's environment entry. It shares the folder and the bus with the running
    // copy, so it could reach both the settings file and the name.
    ProgramProcess preview(LUMENKEY_BINARY, {"--headless", "--virtual-keyboard"}, dir_, dir_ / "preview.log");
    ASSERT_TRUE(preview.waitForLine("Lumenkey: status: Running")) << preview.log();
    EXPECT_EQ(preview.log().find("taking over"), std::string::npos) << preview.log();
    kill(preview.pid(), SIGTERM);
    EXPECT_EQ(preview.wait(), 0);

    EXPECT_EQ(nameOwnerPid(), copy->pid()) << "the preview never owns the name";
    // The value comes from the running copy over the bus, while the next check reads the file, so
    // a change to either one shows up.
    EXPECT_EQ(ctl({"get", "effectType"}).out, "Centipede\n") << "the running copy is untouched";
    EXPECT_EQ(lumenkey::testing::readTextFile(settingsFile()), before);
    struct stat statAfter {};
    ASSERT_EQ(stat(settingsFile().c_str(), &statAfter), 0);
    EXPECT_EQ(statAfter.st_ino, statBefore.st_ino) << "not replaced";
    EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec);

    // A copy started while the preview runs takes over from neither.
    ProgramProcess preview2(LUMENKEY_BINARY, {"--headless", "--virtual-keyboard"}, dir_, dir_ / "preview2.log");
    ASSERT_TRUE(preview2.waitForLine("Lumenkey: status: Running")) << preview2.log();
    // This copy does take over from the first one, whose exit is awaited below; only the preview
    // has to survive.
    auto newer = startCopy("newer");
    ASSERT_TRUE(newer->waitForLine("Lumenkey: status: Running")) << newer->log();
    EXPECT_EQ(copy->wait(), 0);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_TRUE(eventually([&] { return kill(preview2.pid(), 0) == 0; }, 0.0)) << "the preview runs on";
    kill(preview2.pid(), SIGTERM);
    EXPECT_EQ(preview2.wait(), 0);
}

TEST_F(BusServiceTest, EveryClientCommandReachesTheRunningCopy) {
    auto copy = startCopy("copy");
    ASSERT_TRUE(copy->waitForLine("Lumenkey: status: Running")) << copy->log();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy->pid(); }));

    // From here on the steps build on each other: each command changes the state of the one
    // running copy, and later checks depend on what the earlier ones left.
    CtlResult status = ctl({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("state: running\nmessage: Running\nbackground: breathingGradient\neffect: Ripple\n"),
              std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("devices: Ornata Chroma V2 (1532:025d)"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("key capture: "), std::string::npos) << status.out;

    EXPECT_EQ(ctl({"stop"}).status, 0);
    // The emulated keyboard's mode tells whether the lighting is driven: "spectrum" once the
    // keyboard has been handed back, "custom" while the program draws. The change is polled for,
    // since it may come after the client has returned.
    EXPECT_TRUE(eventually([&] { return picture().mode == QLatin1String("spectrum"); }));
    EXPECT_NE(ctl({"status"}).out.find("state: stopped"), std::string::npos);
    EXPECT_EQ(ctl({"start"}).status, 0);
    EXPECT_TRUE(eventually([&] { return picture().mode == QLatin1String("custom"); }));

    // Both name forms; the stored form is what lands.
    EXPECT_EQ(ctl({"background", "Off"}).status, 0);
    EXPECT_EQ(ctl({"get", "backgroundType"}).out, "off\n");
    // The mode has to be checked as well, because a picture that could not be read also counts as
    // unlit.
    EXPECT_TRUE(eventually([&] { return picture().mode == QLatin1String("custom") && !picture().anyLit(); }));
    EXPECT_EQ(ctl({"effect", "alphastick"}).status, 0);
    EXPECT_EQ(ctl({"get", "effectType"}).out, "AlphaStick\n");
    EXPECT_EQ(ctl({"test"}).status, 0);
    // The background was turned off and seen dark above, so light now can come only from the
    // effect answering the test presses.
    EXPECT_TRUE(eventually([&] { return picture().anyLit(); })) << "the test presses light keys";
    // The shown name holds a space and arrives as two arguments, which the client has to join
    // before the name is matched and stored as solidColor.
    EXPECT_EQ(ctl({"background", "Solid", "Color"}).status, 0);
    EXPECT_EQ(ctl({"get", "backgroundType"}).out, "solidColor\n");

    EXPECT_EQ(ctl({"set", "rippleSpeed", "30"}).status, 0);
    EXPECT_EQ(ctl({"get", "rippleSpeed"}).out, "30\n");
    EXPECT_EQ(ctl({"set", "centipedeLength", "9"}).status, 0);
    EXPECT_EQ(ctl({"get", "centipedeLength"}).out, "9\n");

    const CtlResult list = ctl({"list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("centipedeLength"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2 to 16 (Centipede: Body Length)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("one of off, gradient, breathingGradient, breathingColor, solidColor"), std::string::npos);

    // The command reaches the program, which was started headless and refuses it; hence status 1
    // and a message rather than a usage error.
    const CtlResult preferences = ctl({"preferences", "effect"});
    EXPECT_EQ(preferences.status, 1);
    EXPECT_NE(preferences.err.find("without a display"), std::string::npos) << preferences.err;

    EXPECT_EQ(ctl({"quit"}).status, 0);
    EXPECT_EQ(copy->wait(), 0) << "quit returns once the program has ended";
    EXPECT_NE(copy->log().find("Lumenkey: status: Idle\n"), std::string::npos);
    // Written through the same store as the menu's choices.
    const std::string file = lumenkey::testing::readTextFile(settingsFile());
    // Read only after the copy has ended, so a write made during shutdown is in the file as well.
    EXPECT_NE(file.find("\"backgroundType\": \"solidColor\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"centipedeLength\": 9"), std::string::npos) << file;
}

TEST_F(BusServiceTest, WrongTypesUnknownKeysAndUnknownNamesAreClearErrorsAndStoreNothing) {
    auto copy = startCopy("copy");
    ASSERT_TRUE(copy->waitForLine("Lumenkey: status: Running")) << copy->log();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy->pid(); }));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"set", "centipedeLength", "2.5"},
         "centipedeLength takes a whole number from 2 to 16; got a fractional number"},
        {{"set", "rippleSpeed", "fast"}, "rippleSpeed takes a number from 1 to 60; got a string"},
        {{"set", "rippleSpeed", "1e9"}, "rippleSpeed takes a number from 1 to 60; got 1e+09"},
        {{"set", "centipedeLength", "99999999999999999999"},
         "centipedeLength takes a whole number from 2 to 16; got 100000000000000000000"},
        {{"set", "noSuchKey", "1"}, "No setting named \"noSuchKey\"; 'lumenkeyctl list' lists them\n"},
        {{"get", "noSuchKey"}, "No setting named \"noSuchKey\""},
        {{"background", "plaid"}, "backgroundType takes one of: off (\"Off\"), gradient"},
        {{"set", "effectType", "7"}, "effectType takes one of: None, Ripple"},
        // A text setting takes what is typed as text, whatever it looks like; a
        // setting of another type is told what it got as typed.
        {{"set", "whenAway", "2"},
         "whenAway takes one of: keep (\"Keep lighting\"), dim (\"Dim\"), off (\"Turn off\"); got \"2\"\n"},
        {{"set", "keyColors", "5"}, "keyColors takes a map; got a whole number\n"},
        {{"set", "rippleSpeed", R"({"W": 1})"}, "rippleSpeed takes a number from 1 to 60; got a map\n"},
    };
    for (const Case& c : cases) {
        const CtlResult result = ctl(c.args);
        EXPECT_EQ(result.status, 1) << c.args[1];
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // Types the client never sends, straight over the bus.
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(lumenkey::bus::kServiceName),
                                                       QString::fromLatin1(lumenkey::bus::kObjectPath),
                                                       QString::fromLatin1(lumenkey::bus::kInterface),
                                                       QStringLiteral("SetSetting"));
    call << QStringLiteral("backgroundType") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = connection_->call(call);
    EXPECT_EQ(reply.errorName(), QLatin1String(lumenkey::bus::kErrorWrongType));
    EXPECT_NE(reply.errorMessage().indexOf(QLatin1String("backgroundType takes a string")), -1) << qPrintable(reply.errorMessage());

    EXPECT_EQ(ctl({"quit"}).status, 0);
    EXPECT_EQ(copy->wait(), 0);
    EXPECT_FALSE(fs::exists(settingsFile())) << lumenkey::testing::readTextFile(settingsFile());
}

TEST_F(BusServiceTest, TheObjectDescribesTheInterfaceOfTheInstalledFile) {
    QFile file(QStringLiteral(BUS_INTERFACE_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString installed = QString::fromUtf8(file.readAll());
    const QString interface = QString::fromLatin1(lumenkey::bus::kInterface);
    const std::set<std::string> expected = membersOf(installed, interface);
    ASSERT_EQ(expected.size(), 35u) << "twelve properties and twenty-three methods in the file";

    auto copy = startCopy("copy");
    ASSERT_TRUE(copy->waitForLine("Lumenkey: status: Running")) << copy->log();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy->pid(); }));
    const QDBusMessage reply = connection_->call(QDBusMessage::createMethodCall(
        QString::fromLatin1(lumenkey::bus::kServiceName), QString::fromLatin1(lumenkey::bus::kObjectPath),
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    const QString served = reply.arguments().value(0).toString();
    EXPECT_EQ(membersOf(served, interface), expected) << qPrintable(served);
    // The emulated keyboard's picture, for tests and scripts.
    EXPECT_EQ(membersOf(served, QString::fromLatin1(lumenkey::bus::kEmulatorInterface)),
              std::set<std::string>{"method Snapshot out s mode, out ay leds"})
        << qPrintable(served);
}

TEST_F(BusServiceTest, WithNothingRunningTheClientSaysSo) {
    const CtlResult status = ctl({"status"});
    EXPECT_EQ(status.status, 1);
    EXPECT_EQ(status.err, "lumenkeyctl: Lumenkey is not running\n");
    // With nothing running, quit fails as well; it does not count as already done.
    EXPECT_EQ(ctl({"quit"}).status, 1);

    EXPECT_EQ(ctl({"--help"}).status, 0);
    const CtlResult version = ctl({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(version.out.rfind("lumenkeyctl ", 0), 0u) << version.out;
    const CtlResult usage = ctl({"frobnicate"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("unknown command: frobnicate"), std::string::npos) << usage.err;
    // A missing value gives 2 although nothing is running, so a usage error outranks the missing
    // program.
    EXPECT_EQ(ctl({"set", "rippleSpeed"}).status, 2);
}

// The desktop entry's actions go through the client: where the activation file
// is installed, start, test and preferences start Lumenkey when it is not
// running; asking or stopping starts nothing.
TEST_F(BusServiceTest, StartTestAndPreferencesStartTheProgramThroughActivation) {
    const std::filesystem::path services = dir_ / "services";
    std::filesystem::create_directories(services);
    {
        // As installed, but with this test's folders and the emulated keyboard.
        std::ofstream file(services / (std::string(lumenkey::bus::kServiceName) + ".service"));
        file << "[D-BUS Service]\nName=" << lumenkey::bus::kServiceName << "\nExec=/usr/bin/env XDG_CONFIG_HOME="
             << dir_.string() << " XDG_RUNTIME_DIR=" << dir_.string() << " LUMENKEY_EMULATED_KEYBOARD=1 "
             << LUMENKEY_BINARY << " --headless\n";
    }
    const lumenkey::testing::SessionBus activating({}, services.string());
    ASSERT_FALSE(activating.address().empty()) << "dbus-daemon did not start";
    const std::vector<std::string> onIt{"DBUS_SESSION_BUS_ADDRESS=" + activating.address()};

    for (const char* asking : {"status", "stop"}) {
        const CtlResult answer = ctl({asking}, onIt);
        EXPECT_EQ(answer.status, 1) << asking;
        EXPECT_EQ(answer.err, "lumenkeyctl: Lumenkey is not running\n") << asking;
    }
    // Each is answered by the copy it started (a headless one has no window to
    // show), which then quits.
    struct Starting {
        const char* command;
        int status;
        const char* err;
    };
    const Starting cases[] = {
        {"start", 0, ""},
        {"test", 0, ""},
        {"preferences", 1, "lumenkeyctl: Lumenkey runs without a display: there is no preferences window to show\n"},
    };
    for (const Starting& c : cases) {
        const CtlResult answer = ctl({c.command}, onIt);
        EXPECT_EQ(answer.status, c.status) << c.command << ": " << answer.err;
        EXPECT_EQ(answer.err, c.err) << c.command;
        const CtlResult quit = ctl({"quit"}, onIt);
        EXPECT_EQ(quit.status, 0) << "after " << c.command << ": " << quit.err;
    }
}

// A preview is not the user's copy: the client says that only the preview runs
// and that it takes no commands, and fails as with nothing running.
TEST_F(BusServiceTest, WithOnlyThePreviewRunningTheClientSaysSo) {
    ProgramProcess preview(LUMENKEY_BINARY, {"--headless", "--virtual-keyboard"}, dir_, dir_ / "preview.log");
    ASSERT_TRUE(preview.waitForLine("Lumenkey: status: Running")) << preview.log();
    // The Running line alone does not show that the preview's bus name is registered, and without
    // that name the client could not tell the preview from nothing running.
    ASSERT_TRUE(eventually([&] {
        return connection_->interface()->isServiceRegistered(QString::fromLatin1(lumenkey::bus::kPreviewServiceName)).value();
    })) << preview.log();
    // The first element spells out its type so that the compiler can deduce the type of the whole
    // list. quit is among the commands, and the check after the loop shows that it did not end the
    // preview.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"status"}, {"set", "effectType", "Ripple"},
                                                     {"quit"}}) {
        const CtlResult result = ctl(command);
        EXPECT_EQ(result.status, 1) << command[0];
        EXPECT_NE(result.err.find("only the Lumenkey preview (lumenkey --virtual-keyboard) is running, and it takes no "
                                  "commands"),
                  std::string::npos)
            << command[0] << ": " << result.err;
    }
    EXPECT_EQ(kill(preview.pid(), 0), 0) << "the preview runs on";
    kill(preview.pid(), SIGTERM);
    EXPECT_EQ(preview.wait(), 0);
    // Once the preview is gone the client falls back to the plain message, so the hint depends on
    // a live preview.
    EXPECT_EQ(ctl({"status"}).err, "lumenkeyctl: Lumenkey is not running\n");
}

TEST_F(BusServiceTest, WithoutASessionBusTheProgramRunsAndTheClientSaysWhy) {
    const fs::path runtime = dir_ / "runtime";
    fs::create_directories(runtime);
    const std::vector<std::string> noBus{"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime.string(),
                                         "LUMENKEY_EMULATED_KEYBOARD=1"};
    ProgramProcess copy(LUMENKEY_BINARY, {"--headless"}, dir_, dir_ / "copy.log", std::string(), noBus);
    ASSERT_TRUE(copy.waitForLine("Lumenkey: status: Running")) << copy.log();
    EXPECT_NE(copy.log().find("Lumenkey: no session bus ("), std::string::npos) << copy.log();
    EXPECT_NE(copy.log().find("); the controls over the bus are off\n"), std::string::npos)
        << copy.log();

    const CtlResult status = ctl({"status"}, noBus);
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.err.find("lumenkeyctl: no session bus"), std::string::npos) << status.err;
    EXPECT_NE(status.err.find("DBUS_SESSION_BUS_ADDRESS is not set and there is no bus socket in XDG_RUNTIME_DIR"),
              std::string::npos)
        << status.err;

    kill(copy.pid(), SIGTERM);
    EXPECT_EQ(copy.wait(), 0);
}

TEST_F(BusServiceTest, TheClientNeverStartsABusOfItsOwnAndGivesUpOnOneThatDoesNotAnswer) {
    // An X display that takes connections and never answers: a bus started
    // through it (libdbus's autolaunch) would hang the client there.
    int number = 600;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    fs::create_directories("/tmp/.X11-unix");
    const SilentSocket display("/tmp/.X11-unix/X" + std::to_string(number));
    ASSERT_TRUE(display.listening());
    const fs::path runtime = dir_ / "runtime";
    fs::create_directories(runtime);
    ProgramProcess noBus(LUMENKEYCTL_BINARY, {"status"}, dir_, dir_ / "no-bus.log", ":" + std::to_string(number),
                         {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_TRUE(noBus.waitForLine("lumenkeyctl: no session bus")) << noBus.log();
    EXPECT_EQ(noBus.wait(), 1);

    const fs::path silentBus = dir_ / "silent-bus";
    const SilentSocket bus(silentBus);
    ASSERT_TRUE(bus.listening());
    ProgramProcess hung(LUMENKEYCTL_BINARY, {"status"}, dir_, dir_ / "hung.log", std::string(),
                        {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + silentBus.string()});
    // libdbus alone would wait 25 seconds for each of its steps.
    ASSERT_TRUE(hung.waitForLine("lumenkeyctl: the session bus does not answer", 20.0)) << hung.log();
    EXPECT_EQ(hung.wait(), 1);
}

#if LUMENKEY_WINDOWS_BUILT  // the tray mode needs its windows built
TEST_F(BusServiceTest, WithoutATrayHostOneNotificationSaysWhereTheControlsAre) {
    lumenkey::testing::Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    ProgramProcess server(NOTIFICATION_SERVER, {}, dir_, dir_ / "notifications.log");
    ASSERT_TRUE(server.waitForLine("ready\n", 20.0, true)) << server.log();

    // The tray mode on a display that has no tray.
    ProgramProcess copy(LUMENKEY_BINARY, {}, dir_, dir_ / "copy.log", x.display(), kEmulated);
    ASSERT_TRUE(server.waitForLine("notify: Lumenkey runs without a tray icon | ", 20.0, true)) << copy.log();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy.pid(); }));
    EXPECT_EQ(ctl({"test"}).status, 0) << "the controls it names work";
    const std::string sent = server.out();
    EXPECT_NE(sent.find("lumenkeyctl"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Start Lighting"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("notify:"), sent.rfind("notify:")) << "one notification: " << sent;
}
#endif

// A value out of its range reads as stored, as the lighting reads it.
TEST_F(BusServiceTest, ReadsGiveWhatIsStoredAndPropertyCallsAnswerAsTheStandardSays) {
    fs::create_directories(settingsFile().parent_path());
    std::ofstream(settingsFile()) << R"({"rippleSpeed": 1000000000, "centipedeLength": -7, "rippleWidth": 3})";
    auto copy = startCopy("copy");
    ASSERT_TRUE(copy->waitForLine("Lumenkey: status: Running")) << copy->log();
    ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy->pid(); }));

    EXPECT_EQ(ctl({"get", "rippleSpeed"}).out, "1000000000\n");
    EXPECT_EQ(ctl({"get", "centipedeLength"}).out, "-7\n");
    EXPECT_EQ(ctl({"get", "rippleWidth"}).out, "3\n");
    const std::string list = ctl({"list"}).out;
    EXPECT_NE(list.find("rippleSpeed                  1000000000 "), std::string::npos) << list;

    auto properties = [&](const char* method) {
        return QDBusMessage::createMethodCall(QString::fromLatin1(lumenkey::bus::kServiceName),
                                              QString::fromLatin1(lumenkey::bus::kObjectPath),
                                              QStringLiteral("org.freedesktop.DBus.Properties"), QLatin1String(method));
    };
    const QString ours = QString::fromLatin1(lumenkey::bus::kInterface);
    struct GetCase {
        QString interface;
        QString property;
    };
    for (const GetCase& c : {GetCase{ours, QStringLiteral("State")}, GetCase{QString(), QStringLiteral("State")},
                             GetCase{QString(), QStringLiteral("Devices")}}) {
        QDBusMessage get = properties("Get");
        get << c.interface << c.property;
        const QDBusMessage reply = connection_->call(get);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
        EXPECT_EQ(reply.signature(), QLatin1String("v"));
    }
    QDBusMessage getState = properties("Get");
    getState << QString() << QStringLiteral("State");
    EXPECT_EQ(connection_->call(getState).arguments().value(0).value<QDBusVariant>().variant().toString(),
              QStringLiteral("running"));

    struct SetCase {
        QString interface;
        QString property;
        const char* error;
    };
    for (const SetCase& c : {SetCase{ours, QStringLiteral("State"), "org.freedesktop.DBus.Error.PropertyReadOnly"},
                             SetCase{ours, QStringLiteral("Bogus"), "org.freedesktop.DBus.Error.UnknownProperty"},
                             SetCase{QStringLiteral("x.Other"), QStringLiteral("State"),
                                     "org.freedesktop.DBus.Error.UnknownProperty"}}) {
        QDBusMessage set = properties("Set");
        set << c.interface << c.property << QVariant::fromValue(QDBusVariant(QStringLiteral("x")));
        EXPECT_EQ(connection_->call(set).errorName(), QLatin1String(c.error)) << qPrintable(c.property);
    }

    EXPECT_EQ(ctl({"quit"}).status, 0);
    EXPECT_EQ(copy->wait(), 0);
}

TEST_F(BusServiceTest, AServiceAnsweringWithOtherTypesGetsAClearErrorNotACrash) {
    ProgramProcess service(WRONG_TYPE_SERVICE, {}, dir_, dir_ / "service.log");
    ASSERT_TRUE(service.waitForLine("ready\n", 20.0, true)) << service.log();

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case covers another path in the client: a property, a method that returns a list, and a
    // method that returns one value. In each the answer arrives without a bus error and only its
    // type is wrong.
    for (const Case& c : {Case{{"status"}, "unexpected Devices property: type 'as', expected 'a(qs)'"},
                          Case{{"list"}, "unexpected answer to ListSettings: type 'as', expected 'aa{sv}'"},
                          Case{{"get", "rippleSpeed"}, "unexpected answer to GetSetting: type 's', expected 'v'"}}) {
        const CtlResult result = ctl(c.args);
        // wait() is negative for a process ended by a signal, so a status of 1 also rules out a
        // crash while the answer was read.
        EXPECT_EQ(result.status, 1) << c.args[0] << ": " << result.err;
        EXPECT_NE(result.err.find("lumenkeyctl: " + c.message), std::string::npos) << result.err;
    }
}

} // namespace
