#include "app/bus/InstanceTakeover.h"

#include "platform/Format.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {

namespace {

struct ExecutableIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool haveFile = false;
    bool replaced = false;  // the file it started from has no name left (deleted or replaced)
    std::string path;       // without the kernel's " (deleted)" mark
};

void stripDeleted(std::string& path) {
    static constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
        path.resize(path.size() - kDeleted.size());
    }
}

std::optional<std::string> readLink(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// The identity of the executable behind `path`; for /proc/<pid>/exe the stat
// follows the kernel's link to the file that is running, even a deleted one.
std::optional<ExecutableIdentity> identityOf(const std::string& path, bool isProcLink) {
    ExecutableIdentity id;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        id.device = st.st_dev;
        id.inode = st.st_ino;
        id.haveFile = true;
    }
    if (isProcLink) {
        auto target = readLink(path);
        if (!target) {
            return std::nullopt;  // another user's process, a kernel thread or a zombie
        }
        id.path = *target;
        // Deleted means no name links to the running file any more. The kernel's
        // " (deleted)" mark is only taken off then: a file may really be named so.
        id.replaced = id.haveFile && st.st_nlink == 0;
        if (id.replaced) {
            stripDeleted(id.path);
        }
    } else {
        char resolved[PATH_MAX];
        id.path = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
    }
    if (!id.haveFile && id.path.empty()) {
        return std::nullopt;
    }
    return id;
}

bool sameExecutable(const ExecutableIdentity& a, const ExecutableIdentity& b) {
    if (a.haveFile && b.haveFile && a.device == b.device && a.inode == b.inode) {
        return true;
    }
    // Two different files under one path: only the same program when one copy
    // runs from a file that has since been replaced (an update or a rebuild).
    return (a.replaced || b.replaced) && !a.path.empty() && a.path == b.path;
}

// Real and effective uid from /proc/<pid>/status.
std::optional<std::pair<uid_t, uid_t>> uidsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            unsigned long real = 0;
            unsigned long effective = 0;
            if (std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) == 2) {
                return std::make_pair(static_cast<uid_t>(real), static_cast<uid_t>(effective));
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Through syscall(2): the C library's own wrappers are declared without C
// linkage in some versions of its header.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

int sendSignal(int pidfd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

// A preview shows the lighting on an emulated keyboard beside the user's own
// copy; it is started with --virtual-keyboard, which this finds in its arguments.
bool isPreview(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string argument;
    bool first = true;
    while (std::getline(in, argument, '\0')) {
        if (!first && argument == "--virtual-keyboard") {
            return true;
        }
        first = false;
    }
    return false;
}

bool isOurCopy(pid_t pid, const ExecutableIdentity& ours) {
    const auto uids = uidsOf(pid);
    if (!uids || uids->first != getuid() || uids->second != geteuid()) {
        return false;
    }
    const auto theirs = identityOf("/proc/" + std::to_string(pid) + "/exe", true);
    return theirs && sameExecutable(ours, *theirs) && !isPreview(pid);
}

} // namespace

bool isOtherCopy(pid_t pid, const std::string& executable) {
    const auto ours = executable.empty() ? identityOf("/proc/self/exe", true) : identityOf(executable, false);
    return ours && pid != getpid() && isOurCopy(pid, *ours);
}

bool isOurUsersNonPreview(pid_t pid) {
    const auto uids = uidsOf(pid);
    return uids && uids->first == getuid() && uids->second == geteuid() && !isPreview(pid);
}

bool isLumenkeyOfOurs(pid_t pid, const std::string& executable) {
    if (isOtherCopy(pid, executable)) {
        return true;
    }
    if (pid == getpid() || !isOurUsersNonPreview(pid)) {
        return false;
    }
    const auto theirs = identityOf("/proc/" + std::to_string(pid) + "/exe", true);
    return theirs && std::filesystem::path(theirs->path).filename() == "lumenkey";
}

std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty()) {
        return "?";
    }
    // Any process may name itself anything: only printable text goes to the log.
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            c = '?';
        }
    }
    return name;
}

HeldProcess HeldProcess::open(pid_t pid) { return HeldProcess(pid, openPidfd(pid)); }

HeldProcess::~HeldProcess() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }

void HeldProcess::signal(int sig) const {
    if (fd_ >= 0) {
        (void)sendSignal(fd_, sig);
    }
}

bool HeldProcess::terminated() const {
    if (fd_ < 0) {
        return true;
    }
    // A pidfd turns readable once its process has exited.
    struct pollfd p {fd_, POLLIN, 0};
    const int n = poll(&p, 1, 0);
    return n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

namespace {

void askAllToQuit(std::vector<std::unique_ptr<OtherInstance>>& others, Logger& logger) {
    logger.log(strprintf("Lumenkey: %d other instance(s) running; taking over", static_cast<int>(others.size())));
    for (const auto& other : others) {
        other->askToQuit();
    }
}

bool allGone(const std::vector<std::unique_ptr<OtherInstance>>& others) {
    return std::all_of(others.begin(), others.end(), [](const auto& other) { return other->gone(); });
}

std::vector<pid_t> forceRemaining(std::vector<std::unique_ptr<OtherInstance>>& others, Logger& logger) {
    std::vector<pid_t> forced;
    for (const auto& other : others) {
        if (!other->gone()) {
            logger.log(strprintf("Lumenkey: pid %d ignored quit; forcing", static_cast<int>(other->pid())));
            other->force();
            forced.push_back(other->pid());
        }
    }
    return forced;
}

// One takeover in progress on a main queue; each delayed task holds it.
struct LaterTakeover {
    std::vector<std::unique_ptr<OtherInstance>> others;
    const Clock& clock;
    MainQueue& mainQueue;
    Logger& logger;
    std::function<void(std::vector<pid_t>)> done;
    double deadline = 0;

    static void check(const std::shared_ptr<LaterTakeover>& run) {
        if (!allGone(run->others) && run->clock.uptime() < run->deadline) {
            run->mainQueue.postAfter(InstanceTakeover::kLoopSlice, [run] { check(run); });
            return;
        }
        auto forced = std::make_shared<std::vector<pid_t>>(forceRemaining(run->others, run->logger));
        run->mainQueue.postAfter(InstanceTakeover::kSettlePause, [run, forced] { run->done(std::move(*forced)); });
    }
};

} // namespace

void takeOverLater(std::vector<std::unique_ptr<OtherInstance>> others, const Clock& clock, MainQueue& mainQueue,
                   Logger& logger, std::function<void(std::vector<pid_t>)> done) {
    if (others.empty()) {
        done({});
        return;
    }
    askAllToQuit(others, logger);
    auto run = std::shared_ptr<LaterTakeover>(
        new LaterTakeover{std::move(others), clock, mainQueue, logger, std::move(done), clock.uptime() + InstanceTakeover::kQuitTimeout});
    LaterTakeover::check(run);
}

} // namespace lumenkey
