#pragma once

#include "app/audio/AudioCapture.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace lumenkey {

class Clock;
class Logger;

// The capture of the default output's monitor through PipeWire: a capture stream
// with stream.capture.sink, which the session manager links to the default sink
// and moves along when the user picks another output. Its own thread
// "Lumenkey.audio" runs the PipeWire client's loop; PipeWire's data thread
// (under the same name) receives the sound and measures the levels; the render
// thread reads only the levels.
//
// The thread is started when the capture is first wanted, and while it is not
// wanted it holds no connection to the server and waits without waking.
class PipeWireCapture final : public AudioCapture {
public:
    PipeWireCapture(const Clock& clock, Logger& logger);
    ~PipeWireCapture() override;
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    void setWanted(bool wanted) override;
    std::optional<Levels> latest() const override;
    State state() const override { return state_.load(); }

    // How long after a failed attempt to reach a server the next one is made,
    // while wanted.
    static constexpr double kRetrySeconds = 2.0;
    // The stream's node name, as the server lists it.
    static constexpr const char* kNodeName = "lumenkey-audio-spectrum";

private:
    class Client;  // the PipeWire client, on the capture's thread

    // What the capture's thread posts.
    void publish(const BandLevels& bands);
    void clearLevels();

    const Clock& clock_;
    Logger& logger_;
    std::atomic<State> state_{State::idle};

    mutable std::mutex levelsLock_;  // held only to copy the 21 levels in or out
    std::optional<Levels> levels_;

    std::mutex threadLock_;  // guards starting the thread and client_
    std::unique_ptr<Client> client_;
    std::thread thread_;
};

} // namespace lumenkey
