#include "app/bus/InstanceLock.h"

#include "app/bus/InstanceTakeover.h"
#include "app/bus/LockTable.h"
#include "platform/Format.h"
#include "platform/Log.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumenkey {

namespace {

// Numbers are written at offset 0 in one write of a fixed width, so a reader
// never sees a shorter number left over from a longer one.
constexpr int kNumberWidth = 20;

// Who may write into a folder other than its owner.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kOpenToOthers = S_IRWXG | S_IRWXO;

// `forbidden`: the mode bits that must be clear (others writing, or others entering at all).
bool folderOfOurs(const struct stat& st, const std::filesystem::path& folder, mode_t forbidden, std::string& problem) {
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        problem = folder.string() + " is not a folder of this user's";
        return false;
    }
    if ((st.st_mode & forbidden) != 0) {
        problem = folder.string() + ((st.st_mode & kWritableByOthers) != 0 ? " may be written to by other users"
                                                                          : " may be entered by other users");
        return false;
    }
    return true;
}

bool namedFolderOfOurs(const std::filesystem::path& folder, mode_t forbidden, std::string& problem) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        problem = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    return folderOfOurs(st, folder, forbidden, problem);
}

std::optional<uint64_t> readNumber(int fd) {
    char buffer[kNumberWidth + 2] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    // An empty file, as just created, has no number yet; a read error is treated alike.
    if (n <= 0) {
        return std::nullopt;
    }
    const char* begin = buffer;
    const char* end = buffer + n;
    while (begin < end && *begin == ' ') {
        ++begin;
    }
    uint64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr == begin) {
        return std::nullopt;
    }
    return value;
}

void writeNumber(int fd, uint64_t value) {
    char buffer[kNumberWidth + 2];
    // 4242 becomes 16 spaces, the four digits and a newline: 21 bytes whatever the value, as 20
    // digits hold the largest uint64_t.
    std::snprintf(buffer, sizeof buffer, "%*llu\n", kNumberWidth, static_cast<unsigned long long>(value));
    (void)!::pwrite(fd, buffer, kNumberWidth + 1, 0);
}

// Why the file `fd` opened as `path` is not one of ours, or empty when it is.
std::string notOurs(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return path.string() + ": " + std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return path.string() + " is not a regular file";
    }
    if (st.st_uid != ::geteuid()) {
        return path.string() + " belongs to another user";
    }
    if (st.st_nlink != 1) {
        return path.string() + " has other names (hard links)";
    }
    if ((st.st_mode & 07777) != 0600) {
        return strprintf("%s has mode %04o, not 0600", path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    }
    return {};
}

// Opens `name` in the folder `dir`, making it when it is not there; -1, with
// `problem` saying why, when what is there is not a file of ours.
UniqueFd openOurFile(int dir, const std::filesystem::path& folder, const char* name, std::string& problem) {
    const std::filesystem::path path = folder / name;
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    UniqueFd fd(::openat(dir, name, kFlags | O_CREAT | O_EXCL, 0600));
    if (fd) {
        // The umask may have taken bits away; 0600 is what every copy checks.
        (void)::fchmod(fd.get(), 0600);
        return fd;
    }
    if (errno == EEXIST) {
        // O_NOFOLLOW: a link planted at the name is refused, not followed.
        fd.reset(::openat(dir, name, kFlags));
    }
    if (!fd) {
        problem = path.string() + (errno == ELOOP ? std::string(" is a symbolic link") : ": " + std::string(std::strerror(errno)));
        return {};
    }
    problem = notOurs(fd.get(), path);
    if (!problem.empty()) {
        return {};
    }
    return fd;
}

} // namespace

std::optional<std::filesystem::path> instanceLockFolder(const char* runtimeDir, std::string& problem,
                                                        std::string* runtimeProblem,
                                                        const std::filesystem::path& privateBase) {
    std::string whyNotRuntime;
    if (runtimeDir != nullptr && runtimeDir[0] == '/' &&
        namedFolderOfOurs(runtimeDir, kWritableByOthers, whyNotRuntime)) {
        return std::filesystem::path(runtimeDir);
    }
    if (runtimeProblem != nullptr) {
        *runtimeProblem = runtimeDir != nullptr && runtimeDir[0] != '\0' && runtimeDir[0] != '/'
                              ? std::string(runtimeDir) + " is not an absolute path"
                              : whyNotRuntime;
    }
    return privateInstanceLockFolder(problem, privateBase);
}

std::optional<std::filesystem::path> privateInstanceLockFolder(std::string& problem,
                                                               const std::filesystem::path& privateBase) {
    const std::filesystem::path fallback = privateBase / ("lumenkey-" + std::to_string(::geteuid()));
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = fallback.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!namedFolderOfOurs(fallback, kOpenToOthers, problem)) {
        return std::nullopt;
    }
    return fallback;
}

std::unique_ptr<InstanceLock> InstanceLock::open(const std::filesystem::path& folder, std::string& problem) {
    // The files are opened in the folder as it was checked, not by a path that
    // could lead elsewhere by then.
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstat(dir.get(), &st) != 0) {
        problem = folder.string() + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!folderOfOurs(st, folder, kWritableByOthers, problem)) {
        return nullptr;
    }
    UniqueFd lockFd = openOurFile(dir.get(), folder, "lumenkey.lock", problem);
    if (!lockFd) {
        return nullptr;
    }
    UniqueFd queueFd = openOurFile(dir.get(), folder, "lumenkey.queue", problem);
    if (!queueFd) {
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(folder / "lumenkey.lock", std::move(lockFd), std::move(queueFd)));
}

std::unique_ptr<InstanceLock> openInstanceLock(const char* runtimeDir, Logger& logger,
                                               const std::filesystem::path& privateBase) {
    std::string problem;
    std::string runtimeProblem;
    const auto folder = instanceLockFolder(runtimeDir, problem, &runtimeProblem, privateBase);
    if (!runtimeProblem.empty()) {
        logger.log("Lumenkey: " + runtimeProblem + "; the running copy is recorded in the private folder instead");
    }
    std::unique_ptr<InstanceLock> lock = folder ? InstanceLock::open(*folder, problem) : nullptr;
    if (!lock && folder && runtimeProblem.empty() && runtimeDir != nullptr && *folder == runtimeDir) {
        // Refused in the runtime folder (a file there that is not ours): every
        // copy then meets in the private folder.
        logger.log("Lumenkey: refusing " + problem + "; the running copy is recorded in the private folder instead");
        const auto fallback = privateInstanceLockFolder(problem, privateBase);
        lock = fallback ? InstanceLock::open(*fallback, problem) : nullptr;
    }
    if (!lock) {
        logger.log("Lumenkey: cannot keep the record of the running copy (" + problem +
                   "); another copy may run beside this one");
    }
    return lock;
}

InstanceLock::InstanceLock(std::filesystem::path lockPath, UniqueFd lockFd, UniqueFd queueFd)
    : lockPath_(std::move(lockPath)), lockFd_(std::move(lockFd)), queueFd_(std::move(queueFd)) {}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryTake() {
    if (held_) {
        return true;
    }
    if (::flock(lockFd_.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    held_ = true;
    writeNumber(lockFd_.get(), static_cast<uint64_t>(::getpid()));
    return true;
}

void InstanceLock::release() {
    if (held_) {
        ::flock(lockFd_.get(), LOCK_UN);
        held_ = false;
    }
}

std::optional<pid_t> InstanceLock::holder() const {
    if (const auto fromTable = flockHolder(lockFd_.get())) {
        return *fromTable > 0 ? fromTable : std::nullopt;
    }
    const auto pid = readNumber(lockFd_.get());
    if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(INT32_MAX)) {
        return std::nullopt;
    }
    const auto candidate = static_cast<pid_t>(*pid);
    // Without the kernel's lock table, only a copy of this very executable counts.
    if (candidate != ::getpid() ? !isOtherCopy(candidate) : !held_) {
        return std::nullopt;  // a pid left by an owner that has ended, or not yet written
    }
    return candidate;
}

uint64_t InstanceLock::takeTicket() {
    // Held only for the read and the write: every start counts once.
    ::flock(queueFd_.get(), LOCK_EX);
    const uint64_t ticket = readNumber(queueFd_.get()).value_or(0) + 1;
    writeNumber(queueFd_.get(), ticket);
    ::flock(queueFd_.get(), LOCK_UN);
    return ticket;
}

uint64_t InstanceLock::newestTicket() const { return readNumber(queueFd_.get()).value_or(0); }

} // namespace lumenkey
