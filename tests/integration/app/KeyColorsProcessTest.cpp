// The colours per key on the program over the emulated keyboard and a bus of
// the test's own: the live colours of bus callers (shown, replaced, gone with
// their caller or their hold), the key names, and requests that fail.
#include "app/bus/BusNames.h"
#include "tests/integration/app/BusProcessTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProgramProcess.h"

#include <QDBusMessage>
#include <QDBusMetaType>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

using lumenkey::testing::eventually;
using lumenkey::testing::ProgramProcess;
using Led = std::array<uint8_t, 3>;
using ColorMap = QMap<QString, QString>;

constexpr Led kRed{255, 0, 0};
constexpr Led kGreen{0, 255, 0};
constexpr Led kBlue{0, 0, 255};
constexpr Led kWhite{255, 255, 255};
constexpr Led kDark{0, 0, 0};

class KeyColorsProcessTest : public lumenkey::testing::BusProcessTest {
protected:
    void SetUp() override {
        BusProcessTest::SetUp();
        qDBusRegisterMetaType<ColorMap>();
        // A dark background and no effect: every lit key is ours.
        std::filesystem::create_directories(settingsFile().parent_path());
        std::ofstream(settingsFile()) << R"({"backgroundType": "off", "effectType": "None"})";
        start("copy");
        ASSERT_TRUE(eventually([&] { return picture().mode == QLatin1String("custom") && !picture().anyLit(); }));
    }
    void TearDown() override {
        quit();
        BusProcessTest::TearDown();
    }

    void start(const std::string& name) {
        copy_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--headless"}, dir_,
                                                 dir_ / (name + ".log"), std::string(),
                                                 std::vector<std::string>{"LUMENKEY_EMULATED_KEYBOARD=1"});
        ASSERT_TRUE(copy_->waitForLine("Lumenkey: status: Running")) << copy_->log();
        ASSERT_TRUE(eventually([&] { return nameOwnerPid() == copy_->pid(); }));
    }
    void quit() {
        if (copy_) {
            EXPECT_EQ(ctl({"quit"}).status, 0);
            EXPECT_EQ(copy_->wait(), 0);
            copy_.reset();
        }
    }

    // A caller of its own on the test's bus; leave() closes its connection.
    class Caller {
    public:
        Caller(const std::string& address, QString name)
            : name_(std::move(name)),
              connection_(QDBusConnection::connectToBus(QString::fromStdString(address), name_)) {}
        ~Caller() { leave(); }
        Caller(const Caller&) = delete;
        Caller& operator=(const Caller&) = delete;
        QDBusConnection& operator*() { return *connection_; }
        void leave() {
            if (connection_) {
                connection_.reset();  // the last reference: the connection closes
                QDBusConnection::disconnectFromBus(name_);
            }
        }

    private:
        QString name_;
        std::optional<QDBusConnection> connection_;
    };
    std::unique_ptr<Caller> caller(const QString& name) { return std::make_unique<Caller>(bus_.address(), name); }
    static QDBusMessage call(QDBusConnection& connection, const char* method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(lumenkey::bus::kServiceName), QString::fromLatin1(lumenkey::bus::kObjectPath),
            QString::fromLatin1(lumenkey::bus::kInterface), QLatin1String(method));
        message.setArguments(arguments);
        return connection.call(message);
    }
    static QDBusMessage setLive(QDBusConnection& connection, const ColorMap& colors, double holdSeconds) {
        return call(connection, "SetLiveColors", {QVariant::fromValue(colors), holdSeconds});
    }
    bool shows(int row, int column, Led led) {
        return eventually([&] { return picture().led(row, column) == led; });
    }

    std::unique_ptr<ProgramProcess> copy_;
};

// W (2,3), F1 (0,3), F12 (0,14), Space (5,7).
TEST_F(KeyColorsProcessTest, LiveColorsShowAtOnceTheLaterCallWinsAndTheyGoWithTheirCaller) {
    const auto firstCaller = caller(QStringLiteral("first"));
    const auto secondCaller = caller(QStringLiteral("second"));
    QDBusConnection& first = **firstCaller;
    QDBusConnection& second = **secondCaller;
    ASSERT_TRUE(first.isConnected() && second.isConnected());

    EXPECT_EQ(setLive(first, {{"w", "#ff0000"}, {"fkeys", "#00ff00"}}, 0).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(shows(2, 3, kRed));
    EXPECT_TRUE(shows(0, 3, kGreen));
    EXPECT_TRUE(shows(0, 14, kGreen));

    EXPECT_EQ(setLive(second, {{"W", "#0000ff"}}, 0).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(shows(2, 3, kBlue)) << "the later call wins";
    EXPECT_EQ(picture().led(0, 3), kGreen) << "the first caller's other keys stay";

    secondCaller->leave();
    EXPECT_TRUE(shows(2, 3, kRed)) << "the second caller left: the first's colour is back";

    // A new call replaces the caller's layer; its hold ends it.
    EXPECT_EQ(setLive(first, {{"SPACE", "#ffffff"}}, 0.5).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(shows(5, 7, kWhite));
    EXPECT_EQ(picture().led(2, 3), kDark) << "replaced, not added to";
    EXPECT_TRUE(shows(5, 7, kDark)) << "gone once its hold ran out";

    EXPECT_EQ(setLive(first, {{"all", "#ffffff"}}, 0).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(shows(3, 2, kWhite));
    EXPECT_EQ(call(first, "ClearLiveColors").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(eventually([&] { return !picture().anyLit(); }));

    EXPECT_EQ(setLive(first, {{"W", "#ff0000"}}, 0).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(shows(2, 3, kRed));
    firstCaller->leave();
    EXPECT_TRUE(eventually([&] { return !picture().anyLit(); })) << "gone with its caller";
}

TEST_F(KeyColorsProcessTest, ARequestThatFailsChangesNothing) {
    const auto firstCaller = caller(QStringLiteral("first"));
    QDBusConnection& first = **firstCaller;
    ASSERT_EQ(setLive(first, {{"W", "#ff0000"}}, 0).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(shows(2, 3, kRed));
    struct Case {
        ColorMap colors;
        double hold;
        const char* error;
        const char* message;
    };
    ColorMap tooMany;
    for (int i = 0; i < 300; ++i) {
        tooMany.insert(QStringLiteral("K%1").arg(i), QStringLiteral("#ffffff"));
    }
    const std::vector<Case> cases{
        {{{"A", "#00ff00"}, {"NOSUCHKEY", "#00ff00"}}, 0, lumenkey::bus::kErrorUnknownKey,
         "No key or group named \"NOSUCHKEY\""},
        {{{"A", "#00ff00"}, {"S", "green"}}, 0, lumenkey::bus::kErrorInvalidValue, "\"green\" for S is not a colour"},
        {{{"A", "#00ff00"}}, std::nan(""), lumenkey::bus::kErrorInvalidValue, "holdSeconds takes a number"},
        {tooMany, 0, "org.freedesktop.DBus.Error.LimitsExceeded", "at most 256 keys and groups in one call"},
    };
    for (const Case& c : cases) {
        const QDBusMessage reply = setLive(first, c.colors, c.hold);
        EXPECT_EQ(reply.errorName(), QLatin1String(c.error)) << c.message;
        EXPECT_NE(reply.errorMessage().indexOf(QLatin1String(c.message)), -1) << qPrintable(reply.errorMessage());
    }
    EXPECT_EQ(picture().led(2, 3), kRed);
    EXPECT_EQ(picture().led(3, 2), kDark) << "A stays as it was";

    // No more than 16 programs draw at once.
    std::vector<std::unique_ptr<Caller>> extras;
    for (int i = 0; i < 15; ++i) {
        extras.push_back(caller(QStringLiteral("extra%1").arg(i)));
        EXPECT_EQ(setLive(**extras.back(), {{"Q", "#0000ff"}}, 0).type(), QDBusMessage::ReplyMessage) << i;
    }
    const auto lastCaller = caller(QStringLiteral("oneTooMany"));
    QDBusConnection& oneTooMany = **lastCaller;
    const QDBusMessage refused = setLive(oneTooMany, {{"Q", "#ffffff"}}, 0);
    EXPECT_EQ(refused.errorName(), QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded"));
    EXPECT_NE(refused.errorMessage().indexOf(QLatin1String("at most 16 programs draw live colours at once")), -1)
        << qPrintable(refused.errorMessage());
    extras.front()->leave();
    EXPECT_TRUE(eventually([&] { return setLive(oneTooMany, {{"Q", "#ffffff"}}, 0).type() == QDBusMessage::ReplyMessage; }))
        << "a place freed by a caller that left";
}

TEST_F(KeyColorsProcessTest, TheClientHoldsLiveColoursUntilCtrlCOrItsTime) {
    ProgramProcess held(LUMENKEYCTL_BINARY, {"live", "#ffffff", "space", "fkeys"}, dir_, dir_ / "live.log");
    EXPECT_TRUE(shows(5, 7, kWhite)) << held.log();
    EXPECT_TRUE(shows(0, 14, kWhite));
    kill(held.pid(), SIGINT);
    EXPECT_EQ(held.wait(), 0) << held.log();
    EXPECT_TRUE(eventually([&] { return !picture().anyLit(); }));

    ProgramProcess timed(LUMENKEYCTL_BINARY, {"live", "#00ff00", "W", "--for", "0.5"}, dir_, dir_ / "timed.log");
    EXPECT_TRUE(shows(2, 3, kGreen)) << timed.log();
    EXPECT_EQ(timed.wait(), 0) << timed.log();
    EXPECT_TRUE(eventually([&] { return !picture().anyLit(); }));

    const CtlResult unknown = ctl({"live", "#ffffff", "NOSUCHKEY"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "lumenkeyctl: No key or group named \"NOSUCHKEY\"; 'lumenkeyctl keys names' lists them\n");
    const CtlResult names = ctl({"keys", "names"});
    EXPECT_EQ(names.status, 0);
    EXPECT_NE(names.out.find("\nLEFTSHIFT    Shift    modifiers\n"), std::string::npos) << names.out;
}

// Painted keys from the command line: stored, shown in place of the
// background, read back, cleared, kept across a restart; a bad request
// stores nothing.
TEST_F(KeyColorsProcessTest, PaintedKeysAreStoredShownAndClearedFromTheCommandLine) {
    EXPECT_EQ(ctl({"keys", "set", "#ff0000", "w", "A", "S", "D"}).status, 0);
    EXPECT_EQ(ctl({"keys", "set", "#00FF00", "fkeys"}).status, 0);
    EXPECT_TRUE(shows(2, 3, kRed));
    EXPECT_TRUE(shows(0, 3, kGreen));
    EXPECT_EQ(picture().led(2, 2), kDark) << "Q is not painted";
    const std::string painted = ctl({"keys"}).out;
    EXPECT_EQ(painted.substr(0, painted.find("F12")), "F1           #00ff00\nF2           #00ff00\nF3           #00ff00\n"
                                                       "F4           #00ff00\nF5           #00ff00\nF6           #00ff00\n"
                                                       "F7           #00ff00\nF8           #00ff00\nF9           #00ff00\n"
                                                       "F10          #00ff00\nF11          #00ff00\n")
        << painted;
    EXPECT_NE(painted.find("W            #ff0000\nA            #ff0000\nS            #ff0000\nD            #ff0000\n"),
              std::string::npos)
        << painted;

    // Any bad entry: nothing of the call is stored.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c : {Case{{"keys", "set", "#0000ff", "Q", "NOSUCHKEY"},
                               "No key or group named \"NOSUCHKEY\"; 'lumenkeyctl keys names' lists them\n"},
                          Case{{"keys", "set", "blue", "Q"}, "\"blue\" for Q is not a colour \"#rrggbb\""},
                          Case{{"keys", "clear", "Q", "vowels"}, "No key or group named \"vowels\""}}) {
        const CtlResult result = ctl(c.args);
        EXPECT_EQ(result.status, 1) << c.args[2];
        EXPECT_NE(result.err.find("lumenkeyctl: " + c.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(ctl({"keys"}).out, painted) << "the failed calls changed nothing";

    EXPECT_EQ(ctl({"keys", "clear", "W", "f1"}).status, 0);
    EXPECT_TRUE(shows(2, 3, kDark));
    EXPECT_TRUE(shows(0, 3, kDark));
    EXPECT_EQ(picture().led(0, 4), kGreen);

    // Stored as the file says, and read back by the next run.
    quit();
    const std::string file = lumenkey::testing::readTextFile(settingsFile());
    EXPECT_NE(file.find("\"keyColors\": {"), std::string::npos) << file;
    EXPECT_NE(file.find("\"A\": \"#ff0000\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"F2\": \"#00ff00\""), std::string::npos) << file;
    EXPECT_EQ(file.find("\"W\""), std::string::npos) << file;
    start("again");
    EXPECT_TRUE(shows(3, 2, kRed));
    EXPECT_TRUE(shows(0, 4, kGreen));
    const std::string after = ctl({"keys"}).out;
    EXPECT_EQ(after.find("W "), std::string::npos) << after;
    EXPECT_NE(after.find("A            #ff0000\n"), std::string::npos) << after;

    EXPECT_EQ(ctl({"keys", "clear"}).status, 0);
    EXPECT_TRUE(eventually([&] { return !picture().anyLit(); }));
    EXPECT_EQ(ctl({"keys"}).out, "");

    // The window needs a display, which a headless copy has not.
    const CtlResult paint = ctl({"keys", "paint"});
    EXPECT_EQ(paint.status, 1);
    EXPECT_NE(paint.err.find("without a display"), std::string::npos) << paint.err;
}

// What a hand edit put in the file that names no key or holds no colour is
// ignored, said once, and kept; a change of other keys keeps it too.
TEST_F(KeyColorsProcessTest, HandEditedEntriesThatAreNoKeyColourAreKeptAndSaidOnce) {
    quit();
    std::ofstream(settingsFile())
        << R"({"backgroundType": "off", "effectType": "None", "keyColors": {"w": "#FF0000", "NOPE": "#00ff00", "A": "red"}})";
    start("edited");
    EXPECT_TRUE(shows(2, 3, kRed)) << "a key name in any letter case";
    EXPECT_EQ(picture().led(3, 2), kDark);
    EXPECT_EQ(ctl({"keys"}).out, "W            #ff0000\n");
    EXPECT_EQ(ctl({"keys", "set", "#0000ff", "S"}).status, 0);
    EXPECT_TRUE(shows(3, 3, kBlue));
    const std::string log = copy_->log();
    const std::string said = "Lumenkey: settings: keyColors: ignored the entry \"NOPE\": \"#00ff00\", its name is not a key name";
    EXPECT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said), log.rfind(said)) << "said once: " << log;
    EXPECT_NE(log.find("keyColors: ignored the entry \"A\": \"red\", not a color"), std::string::npos) << log;
    quit();
    const std::string file = lumenkey::testing::readTextFile(settingsFile());
    EXPECT_NE(file.find("\"NOPE\": \"#00ff00\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"A\": \"red\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"S\": \"#0000ff\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"w\": \"#FF0000\""), std::string::npos) << "an entry the change did not touch" << file;
}

TEST_F(KeyColorsProcessTest, ListKeysNamesEveryKeyWithItsPlace) {
    const QDBusMessage reply = call(*connection_, "ListKeys");
    ASSERT_EQ(reply.signature(), QLatin1String("a(syy)")) << qPrintable(reply.errorMessage());
    const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
    std::map<std::string, std::pair<int, int>> keys;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name;
        uchar row = 0;
        uchar column = 0;
        argument.beginStructure();
        argument >> name >> row >> column;
        argument.endStructure();
        keys[name.toStdString()] = {row, column};
    }
    argument.endArray();
    EXPECT_EQ(keys.size(), 100u);
    EXPECT_EQ(keys["ESC"], std::make_pair(0, 1));
    EXPECT_EQ(keys["W"], std::make_pair(2, 3));
    EXPECT_EQ(keys["KPDOT"], std::make_pair(5, 20));
}

} // namespace
