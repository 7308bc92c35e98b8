#pragma once

// A process a test starts (a bus daemon, an X server, a mock service, a program
// of ours, a helper): started with posix_spawn with the environment and
// standard streams the test asks for, and killed and reaped if the test ends
// before it does.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lumenkey::testing {

// A pipe a starting child writes one line into once it is ready (its bus
// address, its display number, "ready"): the child gets the write end, the
// test reads the line.
class ReadyLine {
public:
    ReadyLine();
    ~ReadyLine();
    ReadyLine(const ReadyLine&) = delete;
    ReadyLine& operator=(const ReadyLine&) = delete;

    // The write end's number, for the child's command line ("-displayfd N").
    int writeEnd() const { return fds_[1]; }
    // Once the child is started: the line without its newline, or what came
    // before the child closed the pipe or `seconds` passed.
    std::string read(double seconds = 20.0);

private:
    friend class ChildProcess;
    int fds_[2] = {-1, -1};
};

struct ChildOptions {
    // The child's whole environment ("NAME=value"); none: this process's.
    std::optional<std::vector<std::string>> environment;
    bool searchPath = false;     // the program is looked up in PATH
    std::string standardOutput;  // a file it writes into (made or emptied); "": the test's own
    std::string standardError;
    // Its write end stays open in the child (the read end does not), as
    // standard output with `readyOnStandardOutput`.
    ReadyLine* ready = nullptr;
    bool readyOnStandardOutput = false;
};

class ChildProcess {
public:
    // What wait() gives when there is no status to give (never started).
    static constexpr int kNoStatus = -1000;

    ChildProcess() = default;
    // `command`: the program, then its arguments.
    explicit ChildProcess(const std::vector<std::string>& command, const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Started and not yet reaped (it may have ended unnoticed).
    bool running() const { return pid_ > 0 && !reaped_; }
    pid_t pid() const { return pid_; }

    // Waits for the end: the exit status, or -signal when a signal ended it.
    int wait();
    // Whether it has ended (then wait() returns at once), without waiting.
    bool ended();
    // Sends `signal` (and SIGCONT, so that a stopped child takes it) and waits
    // for the end; nothing when it has ended already.
    int stop(int signal);

private:
    void reap(int status);
    void release();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = kNoStatus;
};

} // namespace lumenkey::testing
