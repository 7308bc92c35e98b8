#pragma once

#include "app/audio/BandLevels.h"

#include <optional>

namespace lumenkey {

// What the desktop plays, as the band levels of its last 100 ms: a capture of the
// default output's monitor, never of a microphone. Only the levels leave it;
// nothing of the sound is kept.
class AudioCapture {
public:
    enum class State {
        idle,        // not wanted: no connection to the sound server
        connecting,  // wanted, connected, no sound arrived yet
        capturing,   // levels arrive
        noServer,    // no sound server to connect to, or it went away
        noOutput,    // a server without any output to listen to
    };

    struct Levels {
        BandLevels bands = silentBands();
        double time = 0;  // uptime of the analysis, seconds
    };

    virtual ~AudioCapture() = default;

    // Capture runs only while wanted; a capture that cannot reach a server or an
    // output tries again every few seconds while wanted. Any thread; returns at
    // once, the work happens on the capture's own thread.
    virtual void setWanted(bool wanted) = 0;
    // The levels last measured and when; none since the capture was last wanted.
    // Any thread.
    virtual std::optional<Levels> latest() const = 0;
    virtual State state() const = 0;
};

} // namespace lumenkey
