// The lighting while the user is away, on the real paths: the program runs as a
// process over its emulated keyboard, logind is python3-dbusmock's logind on a
// private bus standing in for the system bus, and the desktop's screensaver is
// a python3-dbusmock template on a private session bus. Locking, idling or
// starting the screensaver dims or darkens the frames (the keyboard stays in
// custom-frame mode: no spectrum command); coming back restores them.
#include "tests/support/LogindMock.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::LogindMock;
using lumenkey::testing::ProgramProcess;
using lumenkey::testing::SessionBus;
using Clock = std::chrono::steady_clock;

constexpr const char* kService = "io.github.lumenkey.Lumenkey";
constexpr const char* kObject = "/io/github/lumenkey/Lumenkey";
// Seconds, as an upper bound only: a wait ends as soon as its condition holds.
constexpr double kDeadline = 20.0;

// One colour on every key: the solid colour background, red 1, green 0.5, blue
// 0 at full brightness, no key-press effect.
constexpr std::array<uint8_t, 3> kFull{255, 127, 0};

// One look at the emulated keyboard. When the bus call or the reading of its reply fails, both
// members stay empty, and all() is then false, so a failed look cannot pass for the expected
// colour.
struct Picture {
    std::string mode;
    std::vector<uint8_t> leds;
    // Whether every LED shows `rgb`.
    bool all(const std::array<uint8_t, 3>& rgb) const {
        // Without this check an empty list would match every colour, and a trailing partial triple
        // would be read past its end.
        if (leds.empty() || leds.size() % 3 != 0) {
            return false;
        }
        for (size_t i = 0; i < leds.size(); i += 3) {
            if (leds[i] != rgb[0] || leds[i + 1] != rgb[1] || leds[i + 2] != rgb[2]) {
                return false;
            }
        }
        return true;
    }
};

// A client of the test's session bus.
class BusClient {
public:
    // Each step runs only if the one before it succeeded, so r ends up holding the first error, if
    // there was one. The address has to be set before the start.
    explicit BusClient(const std::string& address) {
        int r = sd_bus_new(&bus_);
        if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
        // Makes sd-bus say Hello when it connects, which a bus daemon demands before it routes
        // other messages.
        if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
        if (r >= 0) r = sd_bus_start(bus_);
        ok_ = r >= 0;
    }
    ~BusClient() { sd_bus_flush_close_unref(bus_); }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;
    bool ok() const { return ok_; }

    Picture picture() {
        Picture picture;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, kService, kObject, "io.github.lumenkey.Emulator1", "Snapshot", &error, &reply,
                               "") >= 0) {
            const char* mode = nullptr;
            const void* bytes = nullptr;
            size_t size = 0;
            if (sd_bus_message_read(reply, "s", &mode) >= 0 && mode != nullptr &&
                sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0) {
                // The mode and the bytes point into the reply, so both are copied before the reply
                // is released below.
                picture.mode = mode;
                const auto* begin = static_cast<const uint8_t*>(bytes);
                picture.leds.assign(begin, begin + size);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return picture;
    }

    std::optional<bool> away() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // sd-bus stores a D-Bus boolean as an int; a C++ bool would be too small for what it
        // writes.
        int value = 0;
        const int r = sd_bus_get_property_trivial(bus_, kService, kObject, "io.github.lumenkey.Lumenkey1", "Away",
                                                  &error, 'b', &value);
        sd_bus_error_free(&error);
        // A failed read gives nullopt, which equals neither true nor false, so a test that expects
        // "not away" fails when the bus does not answer.
        return r < 0 ? std::nullopt : std::optional<bool>(value != 0);
    }

    // SetSetting(key, <value>) with the value of D-Bus type `type`; the error
    // name, empty on success.
    template <typename Value>
    std::string set(const char* key, const char* type, Value value) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The variant takes two of the trailing arguments, its type string and then the value.
        // They pass through C varargs unchecked, so the C++ type must fit the string: "d" needs a
        // double, "s" a const char*.
        const int r = sd_bus_call_method(bus_, kService, kObject, "io.github.lumenkey.Lumenkey1", "SetSetting", &error,
                                         nullptr, "sv", key, type, value);
        // Copied into a string first, because freeing the error releases its name.
        std::string name = r < 0 ? (error.name != nullptr ? error.name : "failed") : "";
        sd_bus_error_free(&error);
        return name;
    }

    // The screensaver says it changed, without changing (as a desktop's may,
    // over and over): an ActiveChanged signal from the service itself.
    bool screenSaverSignal(bool active) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                         "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                                         "org.freedesktop.ScreenSaver", "ActiveChanged", "b", 1, "b", active ? 1 : 0);
        sd_bus_error_free(&error);
        return r >= 0;
    }

    // True only when the service answered without an error, so it also serves as a test of whether
    // the service is up.
    bool screenSaver(bool active) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const int r = sd_bus_call_method(bus_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                         "org.freedesktop.ScreenSaver", "SetActive", &error, nullptr, "b",
                                         active ? 1 : 0);
        sd_bus_error_free(&error);
        return r >= 0;
    }

private:
    sd_bus* bus_ = nullptr;
    bool ok_ = false;
};

// Gives each test two private buses and a client on the session one. The mocks and the program are
// started by the test itself, the mocks first where the program is meant to find them. Members are
// destroyed in reverse order, so the processes go before the buses they talk to, and the scratch
// folder goes last.
class AwayProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(session_.address().empty()) << "dbus-daemon (session) did not start";
        ASSERT_FALSE(system_.address().empty()) << "dbus-daemon (system) did not start";
        client_ = std::make_unique<BusClient>(session_.address());
        ASSERT_TRUE(client_->ok());
    }
    void TearDown() override {
        // The program ends first, while both buses and the mocks are still there.
        program_.reset();
    }

    void startLogind() {
        logind_ = std::make_unique<LogindMock>(system_.address());
        ASSERT_TRUE(logind_->ready()) << logind_->problem();
        // The session's id is the one environment() passes in XDG_SESSION_ID, which ties the
        // program to this session.
        ASSERT_FALSE(logind_->addSession("mine", "seat0", getuid(), true).empty());
    }

    void startScreenSaver() {
        screenSaver_ = std::make_unique<ProgramProcess>(
            SYSTEM_PYTHON, std::vector<std::string>{"-m", "dbusmock", "-t", SCREENSAVER_TEMPLATE}, dir_,
            dir_ / "screensaver.log", std::string(), environment());
        // A started process does not yet own its bus name, so the call is repeated until it is
        // answered. That also leaves the screensaver off at the start.
        ASSERT_TRUE(eventually([&] { return client_->screenSaver(false); })) << screenSaver_->log();
    }

    void startProgram(const std::string& settings, const std::array<uint8_t, 3>& shown = kFull) {
        fs::create_directories(dir_ / "lumenkey");
        // The temporary stream closes the file at the end of this statement, so the settings are
        // complete on disk before the program starts.
        std::ofstream(dir_ / "lumenkey" / "settings.json") << settings;
        program_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--headless"}, dir_,
                                                    dir_ / "lumenkey.log", std::string(), environment());
        ASSERT_TRUE(program_->waitForLine("Lumenkey: status: Running")) << program_->log();
        // The status line alone does not show that a frame has arrived, so this also waits for the
        // keyboard to show the expected colour. Later changes are then measured from a known
        // picture.
        ASSERT_TRUE(eventually([&] { return client_->picture().all(shown); })) << program_->log();
    }

    // Both bus variables point to the private buses, so the real desktop's lock or screensaver has
    // no part in the test. The control client gets the same list and so reaches the same program.
    std::vector<std::string> environment() const {
        return {"LUMENKEY_EMULATED_KEYBOARD=1", "DBUS_SESSION_BUS_ADDRESS=" + session_.address(),
                "DBUS_SYSTEM_BUS_ADDRESS=" + system_.address(), "XDG_SESSION_ID=mine"};
    }

    static std::string settings(const char* whenAway, double brightness = 1.0) {
        char text[512];
        // %.17g has enough digits to bring any double back unchanged. Green 0.5 is 127 in kFull
        // because 255 × 0.5 = 127.5 loses its fraction.
        std::snprintf(text, sizeof text,
                      R"({"backgroundType": "solidColor", "effectType": "None", "bgStaticSolidBrightness": 1.0,
                          "bgStaticSolidRed": 1.0, "bgStaticSolidGreen": 0.5, "bgStaticSolidBlue": 0.0,
                          "brightness": %.17g, "whenAway": "%s"})",
                      brightness, whenAway);
        return text;
    }

    // Runs lumenkeyctl to its end; its standard output, or its messages when
    // it failed.
    std::string ctl(const std::vector<std::string>& args) {
        // Each run gets its own log, ctl1.log, ctl2.log and so on, so messages of one run do not
        // mix with another's.
        ProgramProcess client(LUMENKEYCTL_BINARY, args, dir_, dir_ / ("ctl" + std::to_string(++ctlRuns_) + ".log"),
                              std::string(), environment());
        const int status = client.wait();
        // The prefix keeps a failed run apart from a successful one that prints nothing, which the
        // tests compare with an empty string.
        return status == 0 ? client.out() : "failed: " + client.log();
    }

    // Waits with a deadline until `condition` holds; the keyboard's mode must
    // stay "custom" all the while (a spectrum command would show there).
    bool eventually(const std::function<bool()>& condition, double seconds = kDeadline) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One last look after the deadline catches a change that came during the final sleep, and
        // means the condition is tried at least once even with a wait of zero.
        return condition();
    }

    // Waits for every LED to show `rgb`, the keyboard in custom-frame mode at
    // every look; prints how long the change took (measured, not judged: the
    // machine may be loaded).
    void expectEveryLed(const std::array<uint8_t, 3>& rgb, const char* what) {
        const auto began = Clock::now();
        bool spectrum = false;
        const bool shown = eventually([&] {
            const Picture picture = client_->picture();
            // Once set, the flag stays set, so a mode seen in passing still fails the test after
            // the right colour has appeared. An empty mode is a failed look and does not count.
            spectrum = spectrum || (picture.mode != "custom" && !picture.mode.empty());
            return picture.all(rgb);
        });
        EXPECT_TRUE(shown) << what << ": every LED " << int(rgb[0]) << "," << int(rgb[1]) << "," << int(rgb[2])
                           << "\n" << program_->log();
        EXPECT_FALSE(spectrum) << what << ": the keyboard left custom-frame mode";
        std::printf("[ measured ] %s: %.0f ms\n", what,
                    std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }

    // Declared first because dir_ is initialised from it.
    lumenkey::testing::TempDir temp_{"lumenkey-away-test"};
    fs::path dir_ = temp_.path();
    SessionBus session_;
    SessionBus system_;
    std::unique_ptr<BusClient> client_;
    std::unique_ptr<LogindMock> logind_;
    std::unique_ptr<ProgramProcess> screenSaver_;
    std::unique_ptr<ProgramProcess> program_;
    int ctlRuns_ = 0;
};

// Each source is switched on and off alone first, then two overlap. Waiting for the full colour
// between steps makes sure that the next darkening comes from the next source.
TEST_F(AwayProcessTest, LockIdleAndScreensaverDarkenTheKeyboardAndComingBackRestoresIt) {
    startLogind();
    startScreenSaver();
    startProgram(settings("off"));

    ASSERT_TRUE(logind_->setLocked("mine", true));
    expectEveryLed({0, 0, 0}, "locked -> dark");
    EXPECT_EQ(client_->away(), true);
    ASSERT_TRUE(logind_->setLocked("mine", false));
    expectEveryLed(kFull, "unlocked -> full");
    EXPECT_EQ(client_->away(), false);

    ASSERT_TRUE(logind_->setIdle("mine", true));
    expectEveryLed({0, 0, 0}, "idle -> dark");
    ASSERT_TRUE(logind_->setIdle("mine", false));
    expectEveryLed(kFull, "no longer idle -> full");

    ASSERT_TRUE(client_->screenSaver(true));
    expectEveryLed({0, 0, 0}, "screensaver on -> dark");
    // Still away while any source says so.
    ASSERT_TRUE(logind_->setLocked("mine", true));
    // The lock was set before this release, so at no moment are all sources off.
    ASSERT_TRUE(client_->screenSaver(false));
    // Shows that the program really took up the mocked service.
    EXPECT_TRUE(program_->waitForLine("Lumenkey: following the desktop's screensaver"));
    expectEveryLed({0, 0, 0}, "screensaver off, still locked -> dark");
    ASSERT_TRUE(logind_->setLocked("mine", false));
    expectEveryLed(kFull, "all back -> full");
}

// Checks the dimmed colours first, then switches to keep while the user is present and locks
// again.
TEST_F(AwayProcessTest, DimTakesAQuarterOfTheBrightnessAndKeepChangesNothing) {
    startLogind();
    // Half brightness: 255 × 0.5 = 127.5, 127 × 0.5 = 63.5.
    startProgram(settings("dim", 0.5), {127, 63, 0});
    // The expected values drop fractions: 31.875 becomes 31 and 15.875 becomes 15, where rounding
    // would give 32 and 16.
    ASSERT_TRUE(logind_->setLocked("mine", true));
    // 255 × 0.5 × 0.25 = 31.875, 127 × 0.125 = 15.875.
    expectEveryLed({31, 15, 0}, "locked, dim at half brightness");
    ASSERT_TRUE(logind_->setLocked("mine", false));
    expectEveryLed({127, 63, 0}, "unlocked at half brightness");

    // Set while the user is present, so this change alone alters no frame.
    EXPECT_EQ(ctl({"set", "whenAway", "keep"}), "");
    EXPECT_EQ(ctl({"set", "brightness", "1"}), "");
    // Waits until the half-brightness frames are gone, since the loop below accepts nothing but
    // full ones.
    expectEveryLed(kFull, "full brightness");
    EXPECT_NE(ctl({"status"}).find("presence: here\n"), std::string::npos);
    ASSERT_TRUE(logind_->setLocked("mine", true));
    // With keep the lock leaves no trace in the frames, so the Away property is what tells that
    // the program has noticed it. Without this wait the loop below might finish before the lock
    // had any effect.
    ASSERT_TRUE(eventually([&] { return client_->away() == true; })) << program_->log();
    EXPECT_NE(ctl({"status"}).find("presence: away\n"), std::string::npos);
    // For a while after the program knows, every frame stays full.
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until) {
        // Looks follow one another without a pause. A failed one gives an empty picture and ends
        // the test too.
        const Picture picture = client_->picture();
        ASSERT_TRUE(picture.all(kFull)) << "keep changed a frame";
        ASSERT_EQ(picture.mode, "custom");
    }

    // The bus refuses what the settings cannot hold, with its usual errors.
    EXPECT_EQ(client_->set("whenAway", "s", "sleep"), "io.github.lumenkey.Lumenkey1.Error.InvalidValue");
    // The type and the value are refused under different names: 1.0 is no text for whenAway, while
    // 1.2 below has the right type but lies outside what brightness holds.
    EXPECT_EQ(client_->set("whenAway", "d", 1.0), "io.github.lumenkey.Lumenkey1.Error.WrongType");
    EXPECT_EQ(client_->set("brightness", "d", 1.2), "io.github.lumenkey.Lumenkey1.Error.InvalidValue");
    EXPECT_EQ(client_->set("brightness", "s", "dim"), "io.github.lumenkey.Lumenkey1.Error.WrongType");
}

TEST_F(AwayProcessTest, WithoutLogindAndScreensaverNothingIsAwayAndTheLogSaysSoOnce) {
    // Neither logind on the system bus nor a screensaver on the session bus.
    startProgram(settings("off"));
    const char* line = "Lumenkey: neither a logind session nor a screensaver service tells when you are away";
    // Waits for the line before counting it, because a log without it would give npos from both
    // searches and pass the comparison below.
    ASSERT_TRUE(program_->waitForLine(line)) << program_->log();
    EXPECT_EQ(client_->away(), false);
    const std::string log = program_->log();
    // The first and the last occurrence are at the same place only if the line appears once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}

// A screensaver and a lock that flap as fast as the buses carry the changes:
// the log says at most two lines a second about each, and ends with the state
// as it is (measured: how many lines the flood added, and in how long).
TEST_F(AwayProcessTest, AFlappingScreensaverAndLockAreLoggedAtMostTwiceASecond) {
    startLogind();
    startScreenSaver();
    startProgram(settings("keep"));
    const auto countLines = [&](const std::string& text) {
        const std::string log = program_->log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    struct Flood {
        const char* what;
        int changes;
        std::function<bool(int)> change;
        const char* kind;      // the state's lines
        const char* lastLine;  // how the log must end
        int states;            // how many states it flaps (a lock is also being away)
    };
    const Flood floods[] = {
        {"screensaver", 10'000, [&](int i) { return client_->screenSaverSignal(i % 2 == 0); }, "Lumenkey: you are ",
         "Lumenkey: you are back\n", 1},
        {"lock", 3'000, [&](int i) { return logind_->setLocked("mine", i % 2 == 0); }, "Lumenkey: session ",
         "Lumenkey: session unlocked and active: key presses light keys again\n", 2},
    };
    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.what);
        const size_t linesBefore = countLines("Lumenkey: ");
        const size_t kindBefore = countLines(flood.kind);
        const auto began = Clock::now();
        for (int i = 0; i < flood.changes; ++i) {
            ASSERT_TRUE(flood.change(i));
        }
        // Every change handled and the held second over: the log stays as it is
        // for longer than a second.
        size_t size = program_->log().size();
        auto quietSince = Clock::now();
        ASSERT_TRUE(eventually([&] {
            const size_t now = program_->log().size();
            if (now != size) {
                size = now;
                quietSince = Clock::now();
            }
            return Clock::now() - quietSince > std::chrono::milliseconds(1500);
        }, 120.0));
        // The state's last line is how it ends.
        const std::string log = program_->log();
        const size_t last = log.rfind(flood.kind);
        ASSERT_NE(last, std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        EXPECT_EQ(log.compare(last, std::strlen(flood.lastLine), flood.lastLine), 0)
            << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        const double seconds = std::chrono::duration<double>(quietSince - began).count();
        const size_t lines = countLines("Lumenkey: ") - linesBefore;
        EXPECT_GT(countLines(flood.kind), kindBefore);
        EXPECT_LE(static_cast<double>(lines), 2 * flood.states * (seconds + 2)) << seconds << " s";
        std::printf("[ measured ] %d %s changes in %.1f s: %zu log lines\n", flood.changes, flood.what, seconds, lines);
    }
}

} // namespace
