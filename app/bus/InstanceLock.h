#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace lumenkey {

class InstanceLock;
class Logger;

// Where the user's running copy is recorded: $XDG_RUNTIME_DIR when it is an
// absolute path to a folder of this user's that no one else may write to, else
// the private folder. nullopt, with `problem` saying why, when neither serves;
// `runtimeProblem` says why a runtime folder that was given is not used.
std::optional<std::filesystem::path> instanceLockFolder(const char* runtimeDir, std::string& problem,
                                                        std::string* runtimeProblem = nullptr,
                                                        const std::filesystem::path& privateBase = "/tmp");
// The private folder: <privateBase>/lumenkey-<uid>, made 0700 and used only
// while it is a real folder (not a link) of this user's that no one else may
// enter.
std::optional<std::filesystem::path> privateInstanceLockFolder(std::string& problem,
                                                               const std::filesystem::path& privateBase = "/tmp");
// The record in the folder above; where the runtime folder is not used, or
// holds files that are not ours, the log says so and the private folder serves.
// nullptr, said in the log, when neither does.
std::unique_ptr<InstanceLock> openInstanceLock(const char* runtimeDir, Logger& logger,
                                               const std::filesystem::path& privateBase = "/tmp");

// "Which copy is the user's Lumenkey" as one fact the kernel keeps: an
// exclusive flock on lumenkey.lock, held by the owning copy for its whole life
// and let go by the kernel when that process ends, however it ends. The owner
// writes its pid into the file. Beside it, lumenkey.queue counts the copies
// that ever started, so that copies starting at once know which started last.
//
// Both files are trusted only as what this program makes them: opened without
// following a link, then, as opened, a regular file of this user's with no
// other name (one link) and mode 0600. Anything else is refused without a
// byte written to it: a link to another user's file, another user's file, a
// file others may write.
class InstanceLock {
public:
    // nullptr, with `problem` saying why, when `folder` is not this user's, may
    // be written by others, or holds a file named so that is not ours.
    static std::unique_ptr<InstanceLock> open(const std::filesystem::path& folder, std::string& problem);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock when it is free, and then records this process's pid.
    bool tryTake();
    bool held() const { return held_; }
    // Lets the lock go (a copy that found a newer one behind it).
    void release();

    // The process that holds the lock now, as the kernel's lock table says;
    // nullopt while no one does. Without the lock table: the pid the file
    // names, when that process is a copy of this executable.
    std::optional<pid_t> holder() const;

    // This start's number in the queue (1, 2, ...).
    uint64_t takeTicket();
    // The number of the newest start so far.
    uint64_t newestTicket() const;

    const std::filesystem::path& path() const { return lockPath_; }

private:
    InstanceLock(std::filesystem::path lockPath, UniqueFd lockFd, UniqueFd queueFd);

    std::filesystem::path lockPath_;
    UniqueFd lockFd_;  // closing it lets the lock go
    UniqueFd queueFd_;
    bool held_ = false;
};

} // namespace lumenkey
