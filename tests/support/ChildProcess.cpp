/*
 * Runs a helper program for a test and collects its end exactly once. The constructor turns the
 * options into posix_spawn file actions; afterwards pid_, reaped_ and status_ hold the state that
 * the other methods share. Each path to the end of a child goes through waitpid and then sets
 * reaped_, after which the pid is neither signalled nor waited for again. ReadyLine is the
 * start-up handshake: create it before the child, then read it once the child is started.
 */
#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lumenkey::testing {

ReadyLine::ReadyLine() {
    if (::pipe(fds_) != 0) {
        fds_[0] = fds_[1] = -1;
    }
}

ReadyLine::~ReadyLine() {
    for (int fd : fds_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::string ReadyLine::read(double seconds) {
    // The test's copy of the write end goes first, so that a child that ends
    // without writing ends the read too.
    if (fds_[1] >= 0) {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    std::string line;
    if (fds_[0] < 0) {
        return line;
    }
    // One deadline for the whole line, not for each byte: with 20 s given and 5 s used, the next
    // poll waits at most 15000 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pollfd p{fds_[0], POLLIN, 0};
    char c = 0;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Reading one byte at a time lets poll guard each read. A closed pipe makes read return 0,
        // which ends the loop with the text so far.
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            ::read(fds_[0], &c, 1) != 1 || c == '\n') {
            return line;
        }
        line.push_back(c);
    }
}

ChildProcess::ChildProcess(const std::vector<std::string>& command, const ChildOptions& options) {
    if (command.empty()) {
        return;
    }
    // posix_spawn wants mutable char pointers. They point into these copies, which must stay
    // unchanged until the spawn call returns.
    std::vector<std::string> commandCopy = command;
    std::vector<char*> argv;
    for (std::string& argument : commandCopy) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentCopy = options.environment.value_or(std::vector<std::string>{});
    std::vector<char*> envp;
    for (std::string& entry : environmentCopy) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    constexpr int kWrite = O_WRONLY | O_CREAT | O_TRUNC;
    if (!options.standardOutput.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.standardOutput.c_str(), kWrite, 0644);
    }
    if (!options.standardError.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.standardError.c_str(), kWrite, 0644);
    }
    if (options.ready != nullptr) {
        posix_spawn_file_actions_addclose(&actions, options.ready->fds_[0]);
        // File actions run in the order added, so this dup2 comes after the open above and the
        // pipe wins over a standardOutput file.
        if (options.readyOnStandardOutput) {
            posix_spawn_file_actions_adddup2(&actions, options.ready->fds_[1], STDOUT_FILENO);
        }
    }
    // A list that is set but empty gives the child an empty environment; only an unset one
    // inherits ours.
    char** childEnvironment = options.environment ? envp.data() : environ;
    const int failed = options.searchPath
                           ? posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), childEnvironment)
                           : posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), childEnvironment);
    if (failed != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() { release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), status_(other.status_) {
    // Without this both objects would own the child, and the first destructor would kill it.
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = other.pid_;
        reaped_ = other.reaped_;
        status_ = other.status_;
        other.pid_ = -1;
    }
    return *this;
}

void ChildProcess::release() {
    if (pid_ > 0 && !reaped_) {
        stop(SIGKILL);
    }
}

void ChildProcess::reap(int status) {
    reaped_ = true;
    // Exit code 3 gives 3; death by SIGKILL gives -9.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

int ChildProcess::wait() {
    if (pid_ <= 0 || reaped_) {
        return status_;
    }
    int status = 0;
    pid_t got = -1;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got == pid_) {
        reap(status);
    } else {
        reaped_ = true;  // not ours to wait for (any more): nothing to give
    }
    return status_;
}

bool ChildProcess::ended() {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
    }
    reap(status);
    return true;
}

int ChildProcess::stop(int signal) {
    // Until it is reaped, an ended child keeps its pid, so the signal cannot reach an unrelated
    // process.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, signal);
        ::kill(pid_, SIGCONT);
    }
    return wait();
}

} // namespace lumenkey::testing
