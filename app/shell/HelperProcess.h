#pragma once

#include "platform/Lifetime.h"
#include "platform/MainQueue.h"
#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumenkey {

// A child program of ours, started with one end of a socket pair as its only
// descriptor beyond standard input (/dev/null), output and error: nothing else
// the program holds reaches it, whether or not it was opened close-on-exec.
// Signals start at their defaults and unblocked in it. Its end is reaped on
// the main loop when the kernel says it ended (a pidfd turning readable):
// nothing waits for it. Main thread only.
class HelperProcess {
public:
    // The descriptor number the child finds its end of the socket pair at.
    static constexpr int kChildSocketFd = 3;

    // `onEnded` runs once, on the loop, with waitpid's status. Null with
    // `problem` set when the program cannot be started; `socket` is the
    // program's end of the pair.
    static std::unique_ptr<HelperProcess> start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, MainQueue& mainQueue,
                                                std::function<void(int status)> onEnded, UniqueFd& socket,
                                                std::string& problem);

    // Leaves a child that still runs alone (it ends when its connection
    // closes); reaps one that has ended.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool ended() const { return ended_; }

    // "exited with status 1", "killed by SIGKILL".
    static std::string describeStatus(int status);

private:
    HelperProcess(pid_t pid, UniqueFd pidfd, MainQueue& mainQueue, std::function<void(int status)> onEnded);
    void reap();

    pid_t pid_;
    UniqueFd pidfd_;
    MainQueue& mainQueue_;
    std::function<void(int status)> onEnded_;
    std::unique_ptr<Cancellable> watch_;
    std::unique_ptr<Cancellable> retry_;  // without a pidfd: asked again now and then
    bool ended_ = false;
    Lifetime life_;
};

} // namespace lumenkey
