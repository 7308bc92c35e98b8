#pragma once

#include <string>

namespace lumenkey {

// Whether the background that follows the music can hear anything: a PipeWire
// server to connect to, with at least one output. Connects, reads the server's
// list of nodes once and lets go; captures nothing.
struct SoundServerFacts {
    enum class Found { output, noServer, noOutput };
    Found found = Found::noServer;
    std::string problem;  // why not, for the doctor's line
};
SoundServerFacts probeSoundServer(double timeoutSeconds = 2.0);

} // namespace lumenkey
