#include "app/engine/MusicBars.h"

#include "tests/support/FakeAudioCapture.h"

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

using testing::FakeAudioCapture;
using State = AudioCapture::State;

LightingSettings withBackground(BackgroundType background) {
    LightingSettings s;
    s.background = background;
    return s;
}

AudioCapture::Levels loudAt(double time) {
    AudioCapture::Levels levels;
    levels.bands.fill(kSilenceDb);
    levels.bands[3] = 0;       // column 4: full
    levels.bands[16] = -30;    // column 17: half
    levels.time = time;
    return levels;
}

TEST(MusicBars, CapturesOnlyWhileItsBackgroundIsSelectedAndUntilTheRunEnds) {
    auto capture = std::make_shared<FakeAudioCapture>();
    capture->setLevels(loudAt(10.0));
    {
        MusicBars music(capture);
        EXPECT_EQ(music.next(withBackground(BackgroundType::gradient), 10.0), BarHeights{});
        EXPECT_FALSE(capture->wanted());
        const BarHeights& bars = music.next(withBackground(BackgroundType::audioSpectrum), 10.05);
        EXPECT_TRUE(capture->wanted());
        EXPECT_EQ(bars[3], 6);
        EXPECT_EQ(bars[16], 3);
        EXPECT_EQ(bars[0], 0);
        // Another background: the capture stops and its bars are gone.
        EXPECT_EQ(music.next(withBackground(BackgroundType::solidColor), 10.1), BarHeights{});
        EXPECT_FALSE(capture->wanted());
        music.next(withBackground(BackgroundType::audioSpectrum), 10.15);
        EXPECT_TRUE(capture->wanted());
        music.pause();
        EXPECT_FALSE(capture->wanted());
        music.next(withBackground(BackgroundType::audioSpectrum), 10.2);
        EXPECT_TRUE(capture->wanted());
    }
    EXPECT_FALSE(capture->wanted());
}

TEST(MusicBars, LevelsThatStopComingAreSilence) {
    auto capture = std::make_shared<FakeAudioCapture>();
    MusicBars music(capture);
    LightingSettings s = withBackground(BackgroundType::audioSpectrum);
    s.values[setting::Double{"bgAudioFall"}.index] = 1e9;  // no fall: the bars show what each frame hears
    capture->setLevels(loudAt(20.0));
    EXPECT_EQ(music.next(s, 20.0 + MusicBars::kStaleSeconds - 0.01)[3], 6);
    EXPECT_EQ(music.next(s, 20.0 + MusicBars::kStaleSeconds + 0.05)[3], 0);
    capture->setLevels(std::nullopt);
    EXPECT_EQ(music.next(s, 30.0), BarHeights{});
}

TEST(MusicBars, TheGainAndFallSettingsApply) {
    auto capture = std::make_shared<FakeAudioCapture>();
    MusicBars music(capture);
    LightingSettings s = withBackground(BackgroundType::audioSpectrum);
    s.values[setting::Double{"bgAudioGain"}.index] = 20;
    s.values[setting::Double{"bgAudioFall"}.index] = 12;
    capture->setLevels(loudAt(1.0));
    EXPECT_EQ(music.next(s, 1.0)[16], 5);  // -30 dB + 20 dB
    AudioCapture::Levels quiet = loudAt(1.25);
    quiet.bands.fill(kSilenceDb);
    capture->setLevels(quiet);
    EXPECT_EQ(music.next(s, 1.25)[3], 3);  // 6 rows, 12 rows/s for 0.25 s
}

TEST(MusicBars, SaysOnceWhenTheMusicCannotBeHeard) {
    auto capture = std::make_shared<FakeAudioCapture>();
    MusicBars music(capture);
    const LightingSettings spectrum = withBackground(BackgroundType::audioSpectrum);
    music.next(spectrum, 1.0);
    EXPECT_EQ(music.statusChange(), std::nullopt);  // nothing to say or take back
    for (const State problem : {State::noServer, State::noOutput}) {
        capture->setState(problem);
        music.next(spectrum, 1.1);
        EXPECT_EQ(music.statusChange(), true);
        music.next(spectrum, 1.2);
        EXPECT_EQ(music.statusChange(), std::nullopt);
        // Said again after something else was published meanwhile.
        music.forget();
        music.next(spectrum, 1.3);
        EXPECT_EQ(music.statusChange(), true);
        capture->setState(State::capturing);
        music.next(spectrum, 1.4);
        EXPECT_EQ(music.statusChange(), false);
    }
    // Another background has nothing to say about the music.
    capture->setState(State::noServer);
    music.next(spectrum, 2.0);
    EXPECT_EQ(music.statusChange(), true);
    music.next(withBackground(BackgroundType::gradient), 2.1);
    EXPECT_EQ(music.statusChange(), false);
}

TEST(MusicBars, WithoutACaptureEveryBarIsDark) {
    MusicBars music(nullptr);
    EXPECT_EQ(music.next(withBackground(BackgroundType::audioSpectrum), 1.0), BarHeights{});
    EXPECT_FALSE(music.noSound());
}

} // namespace
} // namespace lumenkey
