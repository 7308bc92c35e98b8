// The background that follows the music on the real program: lumenkey runs
// headless over its emulated keyboard, with a sound server of the test's own
// (pipewire and wireplumber with a null sink as the default output), and tones
// are played into that output with pw-play. The keyboard's LEDs are read back
// over the program's bus.

#include "app/audio/linux/PipeWireCapture.h"
#include "tests/integration/app/BusProcessTest.h"
#include "tests/support/Eventually.h"
#include "tests/support/PipeWireServer.h"

#include <QDBusMessage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using lumenkey::testing::ChildProcess;
using lumenkey::testing::eventually;
using lumenkey::testing::PipeWireServer;
using lumenkey::testing::ProgramProcess;

constexpr int kRows = 6;
constexpr int kColumns = 22;

// The keyboard as the program lit it: how many keys of each column are lit.
struct Columns {
    bool read = false;
    std::array<int, kColumns> lit{};
    int tallest() const { return static_cast<int>(std::max_element(lit.begin(), lit.end()) - lit.begin()); }
    bool dark() const { return read && std::all_of(lit.begin(), lit.end(), [](int n) { return n == 0; }); }
};

class AudioSpectrumProcessTest : public lumenkey::testing::BusProcessTest {
protected:
    void SetUp() override {
        BusProcessTest::SetUp();
        ASSERT_TRUE(sound_.ready()) << "pipewire and wireplumber did not start";
        ASSERT_TRUE(sound_.addNullSink("lumenkey-test-output"));
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = sound_.clientEnvironment();
        env.push_back("LUMENKEY_EMULATED_KEYBOARD=1");
        return env;
    }

    void startProgram() {
        fs::create_directories(settingsFile().parent_path());
        // Full brightness, so that every lit key shows; no key-press effect.
        std::ofstream(settingsFile()) << R"({"backgroundType": "audioSpectrum", "effectType": "None",
                                             "bgStaticGradientBrightness": 1.0})";
        program_ = std::make_unique<ProgramProcess>(LUMENKEY_BINARY, std::vector<std::string>{"--headless"}, dir_,
                                                    dir_ / "lumenkey.log", std::string(), environment());
        ASSERT_TRUE(program_->waitForLine("Lumenkey: status: Running")) << program_->log();
    }

    Columns columns() {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(lumenkey::bus::kServiceName),
                                                           QString::fromLatin1(lumenkey::bus::kObjectPath),
                                                           QString::fromLatin1(lumenkey::bus::kEmulatorInterface),
                                                           QStringLiteral("Snapshot"));
        const QDBusMessage reply = connection_->call(call);
        Columns out;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2) {
            return out;
        }
        const QByteArray leds = reply.arguments()[1].toByteArray();
        if (leds.size() != kRows * kColumns * 3) {
            return out;
        }
        out.read = true;
        for (int row = 0; row < kRows; ++row) {
            for (int col = 0; col < kColumns; ++col) {
                const int o = (row * kColumns + col) * 3;
                out.lit[static_cast<size_t>(col)] += (leds[o] | leds[o + 1] | leds[o + 2]) != 0 ? 1 : 0;
            }
        }
        return out;
    }

    bool captureListed() {
        const auto names = sound_.nodeNames();
        return std::find(names.begin(), names.end(), lumenkey::PipeWireCapture::kNodeName) != names.end();
    }

    // Waits until `column` holds the tallest bar, give or take one.
    bool tallestNear(int column) {
        return eventually([&] {
            const Columns c = columns();
            return c.read && std::abs(c.tallest() - column) <= 1 && c.lit[static_cast<size_t>(column)] >= 4;
        });
    }

    // Waits until every key is dark; prints how long that took (measured, not
    // judged: the machine may be loaded).
    bool darkens(const char* what) {
        const auto began = std::chrono::steady_clock::now();
        const bool dark = eventually([&] { return columns().dark(); });
        std::printf("[ measured ] %s: dark after %.0f ms\n", what,
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
        return dark;
    }

    PipeWireServer sound_;
    std::unique_ptr<ProgramProcess> program_;
};

TEST_F(AudioSpectrumProcessTest, TonesLightTheirColumnsAndSilenceDarkensEveryKey) {
    startProgram();
    ASSERT_TRUE(eventually([&] { return captureListed(); })) << program_->log();
    {
        ChildProcess tone = sound_.playTone(100, 0.5);
        EXPECT_TRUE(tallestNear(4)) << "100 Hz at half scale";
        tone.stop(SIGTERM);
    }
    EXPECT_TRUE(darkens("100 Hz stopped"));
    {
        ChildProcess tone = sound_.playTone(5000, 0.5);
        EXPECT_TRUE(tallestNear(17)) << "5 kHz at half scale";
        tone.stop(SIGTERM);
    }
    EXPECT_TRUE(darkens("5 kHz stopped"));
    EXPECT_EQ(program_->log().find("no sound server"), std::string::npos) << program_->log();
}

TEST_F(AudioSpectrumProcessTest, WithoutTheSoundServerTheKeysAreDarkAndTheStatusSaysSo) {
    startProgram();
    ChildProcess tone = sound_.playTone(1000, 0.5);
    ASSERT_TRUE(tallestNear(12)) << program_->log();
    sound_.kill();
    EXPECT_TRUE(darkens("sound server killed"));
    EXPECT_TRUE(program_->waitForLine("Lumenkey: status: Audio Spectrum: no sound server")) << program_->log();
    const CtlResult status = ctl({"status"}, environment());
    EXPECT_NE(status.out.find("Audio Spectrum: no sound server"), std::string::npos) << status.out << status.err;
    // Said once in the log, however often it is tried again.
    const std::string log = program_->log();
    size_t said = 0;
    for (size_t at = log.find("Lumenkey: Audio Spectrum: no sound server ("); at != std::string::npos;
         at = log.find("Lumenkey: Audio Spectrum: no sound server (", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1u) << log;

    // The server comes back: the music is heard again.
    ASSERT_TRUE(sound_.restart());
    ASSERT_TRUE(sound_.addNullSink("lumenkey-test-output"));
    EXPECT_TRUE(program_->waitForLine("Lumenkey: status: Running\n", 20.0)) << program_->log();
    ChildProcess again = sound_.playTone(5000, 0.5);
    EXPECT_TRUE(tallestNear(17)) << program_->log();
}

TEST_F(AudioSpectrumProcessTest, TheCaptureRunsOnlyWhileTheBackgroundIsSelectedAndTheLightingRuns) {
    startProgram();
    ASSERT_TRUE(eventually([&] { return captureListed(); })) << program_->log();

    ASSERT_EQ(ctl({"background", "gradient"}, environment()).status, 0);
    EXPECT_TRUE(eventually([&] { return !captureListed(); })) << "another background";
    ASSERT_EQ(ctl({"background", "Audio Spectrum"}, environment()).status, 0);
    EXPECT_TRUE(eventually([&] { return captureListed(); })) << "selected again, as the menu names it";

    ASSERT_EQ(ctl({"stop"}, environment()).status, 0);
    EXPECT_TRUE(eventually([&] { return !captureListed(); })) << "the lighting stopped";
    ASSERT_EQ(ctl({"start"}, environment()).status, 0);
    EXPECT_TRUE(eventually([&] { return captureListed(); })) << "started again";
}

} // namespace
