#pragma once

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Sleeper.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumenkey {

// The single-instance step at launch: every other running copy of this program
// that belongs to this user is asked to quit (SIGTERM), given up to 2 seconds
// while the main loop keeps serving events, then forced (SIGKILL); a 0.2-second
// pause follows whenever any copy was found. The copy that starts last wins.
//
// "Another copy" is a process, other than this one, whose real and effective user
// ids are ours and whose executable is ours: the same file (device and inode), or
// the same path when one of the two has been replaced on disk since it started
// (a rebuilt or reinstalled program). Processes are held by pidfd from the moment
// they are matched, so a pid that is reused by an unrelated process while we wait
// is never signalled.
class InstanceTakeover {
public:
    struct Options {
        // The executable whose copies are taken over; empty: /proc/self/exe.
        std::string executable;
        // Runs the main loop for about the given number of seconds.
        std::function<void(double)> runLoopFor;
    };

    InstanceTakeover(Options options, const Clock& clock, Sleeper& sleeper, Logger& logger);

    // Other copies as they are now, in ascending pid order.
    std::vector<pid_t> findOtherInstances() const;

    // The whole step. Returns the pids that had to be forced.
    std::vector<pid_t> terminateOtherInstances();

    static constexpr double kQuitTimeout = 2.0;
    static constexpr double kLoopSlice = 0.1;
    static constexpr double kSettlePause = 0.2;

private:
    Options options_;
    const Clock& clock_;
    Sleeper& sleeper_;
    Logger& logger_;
};

} // namespace lumenkey
