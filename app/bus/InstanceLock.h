#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumenkey {

// Where the user's running copy is recorded: $XDG_RUNTIME_DIR when it is an
// absolute path to a folder of this user's, else /tmp/lumenkey-<uid>, made
// 0700 and used only while it is a real folder (not a link) of this user's that
// no one else may enter. nullopt, with `problem` saying why, when neither serves.
std::optional<std::filesystem::path> instanceLockFolder(const char* runtimeDir, std::string& problem);

// "Which copy is the user's Lumenkey" as one fact the kernel keeps: an
// exclusive flock on lumenkey.lock, held by the owning copy for its whole life
// and let go by the kernel when that process ends, however it ends. The owner
// writes its pid into the file. Beside it, lumenkey.queue counts the copies
// that ever started, so that copies starting at once know which started last.
class InstanceLock {
public:
    static std::unique_ptr<InstanceLock> open(const std::filesystem::path& folder, std::string& problem);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock when it is free, and then records this process's pid.
    bool tryTake();
    bool held() const { return held_; }
    // Lets the lock go (a copy that found a newer one behind it).
    void release();

    // The pid the file names, when that process holds the lock now (as the
    // kernel's lock table says); nullopt while no one does, or while the
    // holder has not written its pid yet.
    std::optional<pid_t> holder() const;

    // This start's number in the queue (1, 2, ...).
    uint64_t takeTicket();
    // The number of the newest start so far.
    uint64_t newestTicket() const;

    const std::filesystem::path& path() const { return lockPath_; }

private:
    InstanceLock(std::filesystem::path lockPath, int lockFd, int queueFd);
    // From the kernel's lock table; nullopt when it cannot be read.
    std::optional<bool> lockedBy(pid_t pid) const;

    std::filesystem::path lockPath_;
    int lockFd_;
    int queueFd_;
    bool held_ = false;
};

} // namespace lumenkey
