#pragma once

#include "app/audio/AudioCapture.h"

#include <atomic>
#include <mutex>

namespace lumenkey::testing {

// The sound server's side, as a test sets it: the levels and state it reports,
// and whether it was asked to capture.
class FakeAudioCapture final : public AudioCapture {
public:
    void setWanted(bool wanted) override { wanted_.store(wanted); }
    std::optional<Levels> latest() const override {
        std::lock_guard lock(mutex_);
        return levels_;
    }
    State state() const override { return state_.load(); }

    bool wanted() const { return wanted_.load(); }
    void setState(State state) { state_.store(state); }
    void setLevels(std::optional<Levels> levels) {
        std::lock_guard lock(mutex_);
        levels_ = levels;
    }

private:
    std::atomic<bool> wanted_{false};
    std::atomic<State> state_{State::capturing};
    mutable std::mutex mutex_;
    std::optional<Levels> levels_;
};

} // namespace lumenkey::testing
