#pragma once

#include "app/bus/InstanceLock.h"
#include "platform/Clock.h"
#include "platform/Log.h"

#include <memory>
#include <string>

namespace lumenkey {

// Becoming the user's running Lumenkey, before anything else is read or
// opened. The copy takes a ticket, then the lock. When another copy holds it,
// that copy is asked to quit (over the session bus when it is reachable there,
// else by SIGTERM to the lock's holder as the kernel's lock table names it),
// given 2 seconds, then forced (SIGKILL); this copy owns the lock once the
// kernel has let it go. Only a holder that is this user's Lumenkey (see
// isLumenkeyOfOurs; or the owner of the program's name on the bus) is ever
// asked or signalled: any other holder is named in the log and this copy ends
// (`unreachable`). Copies starting at once queue on the lock and the last
// to take its ticket wins: a copy that sees a newer ticket ends without ever
// owning anything.
//
// Blocks the calling thread while it waits (the main loop has not started);
// `interruptFd`, when readable, means this copy was asked to quit meanwhile.
struct OwnerClaim {
    enum class Outcome {
        owner,        // `lock` is held
        unguarded,    // no lock could be made (said in the log); the copy runs without one
        newerCopy,    // a copy started after this one: this one ends
        interrupted,  // asked to quit while waiting
        unreachable,  // the holder cannot be asked to quit; this copy ends
    };
    Outcome outcome = Outcome::unguarded;
    std::unique_ptr<InstanceLock> lock;
};

OwnerClaim claimOwnership(const Clock& clock, Logger& logger, int interruptFd);
// The same on a given lock (tests); `executable` as for isOtherCopy.
OwnerClaim claimOwnership(std::unique_ptr<InstanceLock> lock, const Clock& clock, Logger& logger, int interruptFd,
                          const std::string& executable = {});

} // namespace lumenkey
