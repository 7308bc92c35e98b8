#pragma once

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Sleeper.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumenkey {

// The single-instance step at launch: every other running copy of this program
// that belongs to this user is asked to quit (SIGTERM), given up to 2 seconds
// while the main loop keeps serving events, then forced (SIGKILL); a 0.2-second
// pause follows whenever any copy was found. The copy that starts last wins.
//
// This is how copies are found without a session bus (with one, the bus name is
// the program's identity). "Another copy" is a process, other than this one,
// whose real and effective user ids are ours, whose executable is ours (the same
// file, device and inode, or the same path when one of the two has been replaced
// on disk since it started: a rebuilt or reinstalled program) and that is not a
// preview (started with --virtual-keyboard), which is never taken over. Processes are held by pidfd from the moment
// they are matched, so a pid that is reused by an unrelated process while we wait
// is never signalled.
// One other running copy as the takeover handles it: asked to quit, watched
// until it is gone, forced when it is not gone in time.
class OtherInstance {
public:
    virtual ~OtherInstance() = default;
    virtual pid_t pid() const = 0;
    virtual void askToQuit() = 0;
    virtual bool gone() const = 0;
    virtual void force() = 0;
};

// A process held by pidfd: signals reach exactly the process that was opened,
// even if its pid is reused later.
class HeldProcess {
public:
    // Invalid (fd -1) when the process is gone already.
    static HeldProcess open(pid_t pid);
    ~HeldProcess();
    HeldProcess(HeldProcess&& other) noexcept;
    HeldProcess& operator=(HeldProcess&&) = delete;
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;

    bool valid() const { return fd_ >= 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const;
    // True once the process has exited (also while it is an unreaped zombie).
    bool terminated() const;

private:
    HeldProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    pid_t pid_;
    int fd_;
};

// The steps shared by every way of finding the other copies: log the count, ask
// each to quit, run the main loop in slices for up to kQuitTimeout until all are
// gone, force and log each one still there, then pause kSettlePause. Nothing at
// all (no line, no pause) when `others` is empty. Returns the pids forced.
std::vector<pid_t> takeOverFrom(std::vector<std::unique_ptr<OtherInstance>>& others, const Clock& clock,
                                Sleeper& sleeper, Logger& logger, const std::function<void(double)>& runLoopFor);

// The same steps without holding up the main loop, on any main queue: whether
// the copies are gone is looked at every kLoopSlice from delayed tasks, the
// pause is a delay too, and `done` then gets the pids forced. With `others`
// empty, `done` runs at once (no line, no pause).
void takeOverLater(std::vector<std::unique_ptr<OtherInstance>> others, const Clock& clock, MainQueue& mainQueue,
                   Logger& logger, std::function<void(std::vector<pid_t>)> done);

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
    // The whole step while `mainQueue` runs on (see takeOverLater); runLoopFor is not used.
    void terminateOtherInstancesLater(MainQueue& mainQueue, std::function<void(std::vector<pid_t>)> done);

    static constexpr double kQuitTimeout = 2.0;
    static constexpr double kLoopSlice = 0.1;
    static constexpr double kSettlePause = 0.2;

private:
    // The other copies, each held by pidfd and checked again once held.
    std::vector<std::unique_ptr<OtherInstance>> holdOtherInstances() const;

    Options options_;
    const Clock& clock_;
    Sleeper& sleeper_;
    Logger& logger_;
};

} // namespace lumenkey
