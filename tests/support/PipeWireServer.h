#pragma once

// A sound server of a test's own: pipewire and wireplumber (the session
// manager, which links streams and picks the default output) on a private
// XDG_RUNTIME_DIR, state and config folders and session bus, so nothing of the
// machine's own sound is touched. There is no sound card: outputs are null
// sinks made with pw-cli, and tones are played into the default output with
// pw-play from WAV files the test writes.

#include "tests/support/ChildProcess.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TempDir.h"

#include <optional>
#include <string>
#include <vector>

namespace lumenkey::testing {

class PipeWireServer {
public:
    PipeWireServer();
    ~PipeWireServer();
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    // The server listens and the session manager runs.
    bool ready() const { return ready_; }
    // The folder the server's socket is in: PIPEWIRE_RUNTIME_DIR for clients.
    std::string runtimeDir() const;
    // "NAME=value" entries that point a client at this server and nowhere else.
    std::vector<std::string> clientEnvironment() const;

    // A null sink named `name` (an output without a card); true once the
    // server lists it and, unless `becomesDefault` is false, the session
    // manager made it the default output.
    bool addNullSink(const std::string& name, bool becomesDefault = true);
    // A null source named `name`: an input, as a microphone is one.
    bool addNullSource(const std::string& name);
    // The user picks the output named `name`; true once it is the default.
    bool chooseDefaultSink(const std::string& name);
    // Removes the node named `name`.
    bool removeNode(const std::string& name);
    // The default output's node name, as the session manager set it.
    std::optional<std::string> defaultSink();
    // The names of every node the server has now.
    std::vector<std::string> nodeNames();
    // The names of the nodes linked into the node named `name`.
    std::vector<std::string> linkedInto(const std::string& name);

    // Plays a stereo sine of `hz` at `amplitude` (1 is full scale) into the
    // default output for `seconds`, or silence with amplitude 0.
    ChildProcess playTone(double hz, double amplitude, double seconds = 60.0);

    // Ends the server (and with it the session manager), as a crash would.
    void kill();
    // Starts them again on the same folders.
    bool restart();

private:
    bool launch();
    void stop();
    std::string run(const std::vector<std::string>& command, double seconds = 10.0);
    std::vector<std::string> environment() const;

    TempDir dir_{"lumenkey-pw"};
    SessionBus bus_;
    ChildProcess server_;
    ChildProcess manager_;
    bool ready_ = false;
    int tones_ = 0;
};

} // namespace lumenkey::testing
