#pragma once

#include "app/bus/BusConnection.h"
#include "app/bus/InstanceTakeover.h"

#include <functional>
#include <vector>

namespace lumenkey {

// The program's identity on the session bus: the copy that owns
// io.github.lumenkey.Lumenkey is the user's lighting, wherever it was
// installed. A starting copy queues for the name; when another copy owns it,
// that copy is asked to Quit over the bus and given up to 2 seconds to let the
// name go (the main loop keeps running meanwhile), and is then forced: its pid
// comes from the bus daemon, and it is only signalled when the daemon says it
// runs as our user. The log lines are those of InstanceTakeover.
class SessionBusInstance {
public:
    SessionBusInstance(BusConnection& connection, const Clock& clock, Logger& logger);

    // Queues for the name and takes it over from its owner; the main loop runs
    // on meanwhile. `done` runs, with the pids forced, once this copy may start
    // its lighting: it owns the name, or the old owner was forced and the bus
    // hands the name over once it has noticed. At once when the name was free
    // or cannot be asked for.
    void claimName(std::function<void(std::vector<pid_t>)> done);

private:
    BusConnection& connection_;
    const Clock& clock_;
    Logger& logger_;
};

} // namespace lumenkey
