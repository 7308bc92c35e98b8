#pragma once

#include "app/audio/AudioCapture.h"
#include "app/lighting/LightingSettings.h"
#include "app/lighting/SpectrumBars.h"

#include <memory>
#include <optional>

namespace lumenkey {

// The render thread's side of the background that follows the music: at each
// frame it asks the capture to run exactly while that background is selected,
// takes the levels it measured last (levels older than kStaleSeconds are
// silence: a stream that stopped delivering must not hold the bars up), and
// moves the bars. When the object goes (the run's render loop ends) the
// capture stops. Render thread only, apart from the capture's own threads.
class MusicBars {
public:
    static constexpr double kStaleSeconds = 0.3;

    explicit MusicBars(std::shared_ptr<AudioCapture> capture) : capture_(std::move(capture)) {}
    ~MusicBars() { pause(); }
    MusicBars(const MusicBars&) = delete;
    MusicBars& operator=(const MusicBars&) = delete;

    // The bars of the frame at t0. All dark for any other background, and
    // without a capture.
    const BarHeights& next(const LightingSettings& settings, double t0);
    // No frames for a while (the keyboard is away): the capture stops, the bars
    // start dark again.
    void pause();

    // Whether the status should say that the music cannot be heard: the
    // background is selected and there is no sound server or no output.
    bool noSound() const { return noSound_; }
    // The status the engine shows changed to true or false, once per change;
    // none when it stays. After something else was published, forget() makes
    // the next frame say it again.
    std::optional<bool> statusChange();
    void forget() { shown_.reset(); }

private:
    std::shared_ptr<AudioCapture> capture_;
    SpectrumBars bars_;
    bool wanted_ = false;
    bool noSound_ = false;
    std::optional<bool> shown_;
};

} // namespace lumenkey
