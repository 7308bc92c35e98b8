#pragma once

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumenkey {

// Taking over from another running copy: it is asked to quit, given up to
// 2 seconds while the main loop keeps serving events, then forced.
//
// "Another copy" is a process, other than this one, whose real and effective
// user ids are ours, whose executable is ours (the same file, device and inode,
// or the same path when one of the two has been replaced on disk since it
// started: a rebuilt or reinstalled program) and that is not a preview (started
// with --virtual-keyboard), which is never taken over. Processes are held by
// pidfd from the moment they are matched, so a pid that is reused by an
// unrelated process while we wait is never signalled.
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

// The takeover without holding up the main loop, on any main queue: logs the
// count, asks each copy to quit, looks whether they are gone every kLoopSlice
// from delayed tasks for up to kQuitTimeout, forces and logs each one still
// there, pauses kSettlePause (a delay too), and `done` then gets the pids
// forced. With `others` empty, `done` runs at once (no line, no pause).
void takeOverLater(std::vector<std::unique_ptr<OtherInstance>> others, const Clock& clock, MainQueue& mainQueue,
                   Logger& logger, std::function<void(std::vector<pid_t>)> done);

// Whether `pid` is another copy of this program as described above; the
// executable is /proc/self/exe, or `executable` when given (tests).
bool isOtherCopy(pid_t pid, const std::string& executable = {});
// Whether `pid` runs as this user (real and effective ids) and is not a preview.
bool isOurUsersNonPreview(pid_t pid);
// Whether `pid` is this user's Lumenkey, the one copy that may ever be asked to
// quit or signalled: another copy as above, or a process of this user's, no
// preview, running an executable named "lumenkey" (another installation of
// the program).
bool isLumenkeyOfOurs(pid_t pid, const std::string& executable = {});
// The process's name as the kernel keeps it (/proc/<pid>/comm), printable; "?"
// when it cannot be read. For log lines.
std::string processName(pid_t pid);

struct InstanceTakeover {
    static constexpr double kQuitTimeout = 2.0;
    static constexpr double kLoopSlice = 0.1;
    static constexpr double kSettlePause = 0.2;
};

} // namespace lumenkey
