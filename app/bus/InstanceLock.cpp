/*
 * Keeps two small number files in one folder: a lock file whose flock marks the running copy and
 * whose content names its pid, and a queue file that counts starts. The folder is checked first,
 * then both files are opened and stay open for the object's life. The pid can outlive its writer,
 * so holder() believes it only after a check against the kernel's lock table. The queue file has
 * its own brief lock, so a start can draw a number while another copy holds the main one.
 */
#include "app/bus/InstanceLock.h"

#include "app/bus/InstanceTakeover.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace lumenkey {

namespace {

// Numbers are written at offset 0 in one write of a fixed width, so a reader
// never sees a shorter number left over from a longer one.
constexpr int kNumberWidth = 20;

bool privateFolderOfOurs(const std::filesystem::path& folder, bool requirePrivate, std::string& problem) {
    struct stat st {};
    // lstat does not follow links, so a link to a folder fails S_ISDIR below even if its target is
    // ours.
    if (::lstat(folder.c_str(), &st) != 0) {
        problem = folder.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        problem = folder.string() + " is not a folder of this user's";
        return false;
    }
    // Any group or other bit refuses the folder: 0755 & 077 is 055, while 0700 gives 0.
    if (requirePrivate && (st.st_mode & 077) != 0) {
        problem = folder.string() + " may be entered by other users";
        return false;
    }
    return true;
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

int openFile(const std::filesystem::path& path, std::string& problem) {
    // O_NOFOLLOW: a link planted at the name is refused, not followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) {
        problem = path.string() + ": " + std::strerror(errno);
    }
    return fd;
}

} // namespace

std::optional<std::filesystem::path> instanceLockFolder(const char* runtimeDir, std::string& problem) {
    std::string runtimeProblem;
    if (runtimeDir != nullptr && runtimeDir[0] == '/' &&
        privateFolderOfOurs(runtimeDir, false, runtimeProblem)) {
        return std::filesystem::path(runtimeDir);
    }
    const std::filesystem::path fallback = "/tmp/lumenkey-" + std::to_string(::geteuid());
    // EEXIST is no failure here: the check below judges the folder whether it was made now or
    // found.
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = fallback.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!privateFolderOfOurs(fallback, true, problem)) {
        return std::nullopt;
    }
    return fallback;
}

std::unique_ptr<InstanceLock> InstanceLock::open(const std::filesystem::path& folder, std::string& problem) {
    const std::filesystem::path lockPath = folder / "lumenkey.lock";
    const int lockFd = openFile(lockPath, problem);
    if (lockFd < 0) {
        return nullptr;
    }
    const int queueFd = openFile(folder / "lumenkey.queue", problem);
    if (queueFd < 0) {
        ::close(lockFd);
        return nullptr;
    }
    return std::unique_ptr<InstanceLock>(new InstanceLock(lockPath, lockFd, queueFd));
}

InstanceLock::InstanceLock(std::filesystem::path lockPath, int lockFd, int queueFd)
    : lockPath_(std::move(lockPath)), lockFd_(lockFd), queueFd_(queueFd) {}

InstanceLock::~InstanceLock() {
    ::close(queueFd_);
    ::close(lockFd_);  // lets the lock go
}

bool InstanceLock::tryTake() {
    if (held_) {
        return true;
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    held_ = true;
    // Written only after the lock is won, so a losing copy cannot overwrite the owner's pid.
    writeNumber(lockFd_, static_cast<uint64_t>(::getpid()));
    return true;
}

// The pid stays in the file; holder() drops it once the kernel's table no longer lists the lock.
void InstanceLock::release() {
    if (held_) {
        ::flock(lockFd_, LOCK_UN);
        held_ = false;
    }
}

std::optional<pid_t> InstanceLock::holder() const {
    const auto pid = readNumber(lockFd_);
    // The upper bound keeps the cast to pid_t from turning a damaged number negative.
    if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(INT32_MAX)) {
        return std::nullopt;
    }
    // The fallback is false for this process's own pid, so without the table a copy does not find
    // itself as holder.
    const auto candidate = static_cast<pid_t>(*pid);
    // Without the kernel's lock table, only a copy of this very executable counts.
    const bool holds = lockedBy(candidate).value_or(isOtherCopy(candidate));
    if (!holds) {
        return std::nullopt;  // a pid left by an owner that has ended, or not yet written
    }
    return candidate;
}

std::optional<bool> InstanceLock::lockedBy(pid_t pid) const {
    struct stat st {};
    std::ifstream locks("/proc/locks");
    if (::fstat(lockFd_, &st) != 0 || !locks) {
        return std::nullopt;
    }
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:1a:123 0 EOF"; a waiter's
    // line has "->" after the number and holds nothing.
    char file[64];
    // Same form as in the table: device 0:26 with inode 123 gives "00:1a:123".
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        char kind[16] = {};
        char mode[16] = {};
        char access[16] = {};
        int lockPid = 0;
        char where[64] = {};
        const char* rest = std::strchr(line.c_str(), ':');
        // For a waiter, "->" lands in `kind`, the rest shifts by one and %d meets "WRITE": three
        // fields instead of five, so the line is skipped.
        if (rest == nullptr ||
            std::sscanf(rest + 1, " %15s %15s %15s %d %63s", kind, mode, access, &lockPid, where) != 5) {
            continue;
        }
        if (std::strcmp(kind, "FLOCK") == 0 && lockPid == pid && std::strcmp(where, file) == 0) {
            return true;
        }
    }
    return false;
}

uint64_t InstanceLock::takeTicket() {
    // Held only for the read and the write: every start counts once.
    ::flock(queueFd_, LOCK_EX);
    // An empty or unreadable file counts as 0, so the first start gets 1.
    const uint64_t ticket = readNumber(queueFd_).value_or(0) + 1;
    writeNumber(queueFd_, ticket);
    ::flock(queueFd_, LOCK_UN);
    return ticket;
}

uint64_t InstanceLock::newestTicket() const { return readNumber(queueFd_).value_or(0); }

} // namespace lumenkey
