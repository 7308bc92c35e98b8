// The capture of what the desktop plays, against a sound server of the test's
// own: tones played into the default output come out as the bands they lie in,
// the stream is there only while the capture is wanted, and a missing server or
// output is said once.

#include "app/audio/linux/PipeWireCapture.h"
#include "app/audio/linux/SoundServerProbe.h"
#include "app/lighting/SpectrumBars.h"
#include "platform/Clock.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/Eventually.h"
#include "tests/support/PipeWireServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>

namespace lumenkey {
namespace {

using testing::ChildProcess;
using testing::eventually;
using testing::PipeWireServer;
using testing::ScopedEnv;

constexpr const char* kNoServerLine = "Lumenkey: Audio Spectrum: no sound server";

int countStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

// The column (1 to 21) of the tallest bar the levels make, the first of equals.
int tallestColumn(const BandLevels& levels) {
    int best = 1;
    int bestHeight = -1;
    for (int b = 0; b < kSpectrumBands; ++b) {
        const int h = barHeight(levels[static_cast<size_t>(b)], 0);
        if (h > bestHeight) {
            best = b + 1;
            bestHeight = h;
        }
    }
    return best;
}

class PipeWireCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ready()) << "pipewire and wireplumber did not start";
        // This process's client reaches the test's server and no other.
        runtime_.emplace("PIPEWIRE_RUNTIME_DIR", server_.runtimeDir().c_str());
        remote_.emplace("PIPEWIRE_REMOTE", nullptr);
    }

    bool streamListed() {
        const auto names = server_.nodeNames();
        return std::find(names.begin(), names.end(), PipeWireCapture::kNodeName) != names.end();
    }

    // Waits until the levels have `column` as the tallest bar (give or take one).
    bool tallestNear(PipeWireCapture& capture, int column) {
        return eventually(
            [&] {
                const auto levels = capture.latest();
                return levels && std::abs(tallestColumn(levels->bands) - column) <= 1 &&
                       barHeight(levels->bands[static_cast<size_t>(column - 1)], 0) >= 4;
            },
            20.0);
    }

    PipeWireServer server_;
    std::optional<ScopedEnv> runtime_;
    std::optional<ScopedEnv> remote_;
    SystemClock clock_;
    CapturingLogger log_;
};

TEST_F(PipeWireCaptureTest, TonesInTheDefaultOutputLightTheirBands) {
    ASSERT_TRUE(server_.addNullSink("lumenkey-test-output"));
    PipeWireCapture capture(clock_, log_);
    EXPECT_FALSE(streamListed());
    capture.setWanted(true);
    ASSERT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::capturing; }));
    EXPECT_TRUE(streamListed());

    {
        // 100 Hz at half of full scale: band 4.
        ChildProcess tone = server_.playTone(100, 0.5);
        EXPECT_TRUE(tallestNear(capture, 4)) << "100 Hz";
        tone.stop(SIGTERM);
    }
    {
        ChildProcess tone = server_.playTone(5000, 0.5);
        EXPECT_TRUE(tallestNear(capture, 17)) << "5 kHz";
        tone.stop(SIGTERM);
    }
    // Nothing playing: every band dark, while the stream keeps running.
    EXPECT_TRUE(eventually([&] {
        const auto levels = capture.latest();
        return levels && std::all_of(levels->bands.begin(), levels->bands.end(),
                                     [](double l) { return barHeight(l, 0) == 0; });
    }));
    EXPECT_EQ(capture.state(), AudioCapture::State::capturing);

    // Not wanted: the stream is gone from the server, and no levels are left.
    capture.setWanted(false);
    EXPECT_TRUE(eventually([&] { return !streamListed(); }));
    EXPECT_EQ(capture.state(), AudioCapture::State::idle);
    EXPECT_FALSE(capture.latest());
    // And wanted again, it comes back.
    capture.setWanted(true);
    EXPECT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::capturing; }));
    EXPECT_TRUE(streamListed());
    EXPECT_EQ(countStartingWith(log_.lines(), kNoServerLine), 0);
}

TEST_F(PipeWireCaptureTest, FollowsTheDefaultOutput) {
    ASSERT_TRUE(server_.addNullSink("lumenkey-test-first"));
    PipeWireCapture capture(clock_, log_);
    capture.setWanted(true);
    ASSERT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::capturing; }));
    // A second output, which the user then picks: the tone goes there, and so
    // does the capture.
    ASSERT_TRUE(server_.addNullSink("lumenkey-test-second", false));
    ASSERT_TRUE(server_.chooseDefaultSink("lumenkey-test-second"));
    {
        ChildProcess tone = server_.playTone(1000, 0.5);
        EXPECT_TRUE(tallestNear(capture, 12));
    }
    // The output in use goes away: the capture moves to the one left.
    ASSERT_TRUE(server_.removeNode("lumenkey-test-second"));
    ChildProcess tone = server_.playTone(5000, 0.5);
    EXPECT_TRUE(tallestNear(capture, 17));
}

TEST_F(PipeWireCaptureTest, NoOutputIsSaidOnceAndAnOutputThatComesIsHeard) {
    // An input is there, as a microphone would be; it is never listened to.
    ASSERT_TRUE(server_.addNullSource("lumenkey-test-microphone"));
    PipeWireCapture capture(clock_, log_);
    capture.setWanted(true);
    ASSERT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::noOutput; }));
    EXPECT_TRUE(eventually([&] { return streamListed(); }));
    EXPECT_FALSE(eventually([&] { return !server_.linkedInto(PipeWireCapture::kNodeName).empty(); }, 2.0))
        << server_.linkedInto(PipeWireCapture::kNodeName).front();
    EXPECT_FALSE(capture.latest());
    ASSERT_TRUE(server_.addNullSink("lumenkey-test-late"));
    EXPECT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::capturing; }));
    EXPECT_EQ(server_.linkedInto(PipeWireCapture::kNodeName), std::vector<std::string>(2, "lumenkey-test-late"));
    ChildProcess tone = server_.playTone(100, 0.5);
    EXPECT_TRUE(tallestNear(capture, 4));
    EXPECT_EQ(countStartingWith(log_.lines(), kNoServerLine), 1);
}

TEST_F(PipeWireCaptureTest, AServerThatStopsIsSaidOnceAndOneThatComesBackIsHeard) {
    ASSERT_TRUE(server_.addNullSink("lumenkey-test-output"));
    PipeWireCapture capture(clock_, log_);
    capture.setWanted(true);
    ASSERT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::capturing; }));

    server_.kill();
    EXPECT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::noServer; }));
    EXPECT_FALSE(capture.latest());
    // Tried again every few seconds, said once.
    EXPECT_FALSE(eventually([&] { return capture.state() != AudioCapture::State::noServer; },
                            2.5 * PipeWireCapture::kRetrySeconds));
    EXPECT_EQ(countStartingWith(log_.lines(), kNoServerLine), 1);

    ASSERT_TRUE(server_.restart());
    ASSERT_TRUE(server_.addNullSink("lumenkey-test-output"));
    EXPECT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::capturing; }));
    ChildProcess tone = server_.playTone(5000, 0.5);
    EXPECT_TRUE(tallestNear(capture, 17));
}

// The doctor's look: a server with an output, one without, none at all.
TEST_F(PipeWireCaptureTest, TheProbeTellsWhetherAnOutputCanBeHeard) {
    SoundServerFacts facts = probeSoundServer(10.0);
    EXPECT_EQ(facts.found, SoundServerFacts::Found::noOutput) << facts.problem;
    EXPECT_EQ(facts.problem, "PipeWire has no output to listen to");
    ASSERT_TRUE(server_.addNullSink("lumenkey-test-output"));
    facts = probeSoundServer(10.0);
    EXPECT_EQ(facts.found, SoundServerFacts::Found::output) << facts.problem;
    // It captured nothing and left nothing behind.
    EXPECT_FALSE(streamListed());
    server_.kill();
    facts = probeSoundServer(10.0);
    EXPECT_EQ(facts.found, SoundServerFacts::Found::noServer);
    EXPECT_TRUE(facts.problem.starts_with("cannot connect to PipeWire: ")) << facts.problem;
}

TEST(PipeWireCaptureWithoutServer, SaysSoOnceAndHoldsNoLevels) {
    testing::TempDir empty("lumenkey-nopw");
    ScopedEnv runtime("PIPEWIRE_RUNTIME_DIR", empty.path().c_str());
    ScopedEnv remote("PIPEWIRE_REMOTE", nullptr);
    SystemClock clock;
    CapturingLogger log;
    PipeWireCapture capture(clock, log);
    EXPECT_EQ(capture.state(), AudioCapture::State::idle);
    capture.setWanted(true);
    ASSERT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::noServer; }));
    EXPECT_FALSE(eventually([&] { return capture.state() != AudioCapture::State::noServer; },
                            2.5 * PipeWireCapture::kRetrySeconds));
    EXPECT_FALSE(capture.latest());
    EXPECT_EQ(countStartingWith(log.lines(), kNoServerLine), 1) << (log.lines().empty() ? "" : log.lines()[0]);
    capture.setWanted(false);
    EXPECT_TRUE(eventually([&] { return capture.state() == AudioCapture::State::idle; }));
}

} // namespace
} // namespace lumenkey
