#include "app/engine/MusicBars.h"

namespace lumenkey {

namespace {

// Handles made once, at compile time.
constexpr setting::Double kGain{"bgAudioGain"};
constexpr setting::Double kFall{"bgAudioFall"};

} // namespace

const BarHeights& MusicBars::next(const LightingSettings& settings, double t0) {
    const bool wanted = settings.background == BackgroundType::audioSpectrum && capture_ != nullptr;
    if (wanted != wanted_) {
        if (capture_) {
            capture_->setWanted(wanted);
        }
        wanted_ = wanted;
        bars_.reset();
    }
    if (!wanted) {
        noSound_ = false;
        return bars_.heights();
    }
    const AudioCapture::State state = capture_->state();
    noSound_ = state == AudioCapture::State::noServer || state == AudioCapture::State::noOutput;
    BandLevels levels = silentBands();
    if (const auto latest = capture_->latest(); latest && t0 - latest->time <= kStaleSeconds) {
        levels = latest->bands;
    }
    return bars_.update(levels, settings.number(kGain), settings.number(kFall), t0);
}

void MusicBars::pause() {
    if (wanted_ && capture_) {
        capture_->setWanted(false);
    }
    wanted_ = false;
    noSound_ = false;
    bars_.reset();
}

std::optional<bool> MusicBars::statusChange() {
    if (shown_ == noSound_) {
        return std::nullopt;
    }
    // Nothing to take back while it was never said.
    const bool first = !shown_.has_value();
    shown_ = noSound_;
    if (first && !noSound_) {
        return std::nullopt;
    }
    return noSound_;
}

} // namespace lumenkey
