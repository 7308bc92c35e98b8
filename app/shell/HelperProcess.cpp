#include "app/shell/HelperProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace lumenkey {

namespace {

// Without a pidfd (a kernel before 5.3) the child's end is asked for this often.
constexpr double kReapRetrySeconds = 0.25;

std::string errnoText(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// posix_spawn's attributes and file actions, freed on every way out.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

std::unique_ptr<HelperProcess> HelperProcess::start(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments, MainQueue& mainQueue,
                                                    std::function<void(int status)> onEnded, UniqueFd& socket,
                                                    std::string& problem) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        problem = errnoText("socketpair", errno);
        return nullptr;
    }
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    if (theirs.get() == kChildSocketFd) {
        // dup2 onto itself would leave it close-on-exec.
        theirs.reset(fcntl(pair[1], F_DUPFD_CLOEXEC, kChildSocketFd + 1));
        if (!theirs) {
            problem = errnoText("fcntl", errno);
            return nullptr;
        }
    }
    // The child end blocks, as a program's own socket does.
    const int flags = fcntl(theirs.get(), F_GETFL);
    if (flags >= 0) {
        (void)fcntl(theirs.get(), F_SETFL, flags & ~O_NONBLOCK);
    }

    SpawnSetup setup;
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, theirs.get(), kChildSocketFd);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, kChildSocketFd + 1);

    std::vector<std::string> line{program.string()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : line) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (spawned != 0) {
        problem = errnoText(program.c_str(), spawned);
        return nullptr;
    }
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        (void)fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
    }
    socket = std::move(ours);
    return std::unique_ptr<HelperProcess>(new HelperProcess(pid, std::move(pidfd), mainQueue, std::move(onEnded)));
}

HelperProcess::HelperProcess(pid_t pid, UniqueFd pidfd, MainQueue& mainQueue, std::function<void(int status)> onEnded)
    : pid_(pid), pidfd_(std::move(pidfd)), mainQueue_(mainQueue), onEnded_(std::move(onEnded)) {
    if (pidfd_) {
        watch_ = mainQueue_.watchReadable(pidfd_.get(), [this] { reap(); });
    } else {
        retry_ = mainQueue_.scheduleOnce(kReapRetrySeconds, [this] { reap(); });
    }
}

HelperProcess::~HelperProcess() {
    watch_.reset();
    retry_.reset();
    if (!ended_) {
        int status = 0;
        (void)waitpid(pid_, &status, WNOHANG);
    }
}

void HelperProcess::reap() {
    if (ended_) {
        return;
    }
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) {
        if (!pidfd_) {
            retry_ = mainQueue_.scheduleOnce(kReapRetrySeconds, [this] { reap(); });
        }
        return;  // a pidfd turns readable only once the child ended: not yet reapable is a race
    }
    ended_ = true;
    // The watch may be running this very call: let it go on a later turn.
    mainQueue_.post(life_.guard([this] { watch_.reset(); }));
    if (r < 0) {
        status = 0;  // reaped by someone else (SIGCHLD ignored): its status is unknown
    }
    if (onEnded_) {
        auto onEnded = std::move(onEnded_);
        onEnded(status);  // may destroy this object
    }
}

std::string HelperProcess::describeStatus(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return std::string("killed by SIG") + (name != nullptr ? name : "?");
    }
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    return "ended";
}

} // namespace lumenkey
