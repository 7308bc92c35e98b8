#pragma once

#include "app/lighting/Frame.h"

#include <optional>

namespace lumenkey {

// Where the lighting runs, as the engine says on the main thread.
enum class EngineState { stopped, running, waitingForDevice };

// What a window that shows the lighting reads from it: the frame last sent to
// the keyboard and whether the lighting runs. The engine itself in the
// program; a stand-in that asks the program for them in the windows' helper.
// Main thread.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // None while stopped or before the first frame of a run.
    virtual std::optional<Frame> lastFrame() const = 0;
    virtual EngineState state() const = 0;
};

} // namespace lumenkey
