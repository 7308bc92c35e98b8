#pragma once

#include <libudev.h>

#include <memory>
#include <utility>
#include <unistd.h>

namespace lumenkey::linux_input {

template <typename T, T* (*Unref)(T*)>
struct UdevRelease {
    void operator()(T* object) const { Unref(object); }
};
using Udev = std::unique_ptr<udev, UdevRelease<udev, udev_unref>>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevRelease<udev_enumerate, udev_enumerate_unref>>;
using UdevDevice = std::unique_ptr<udev_device, UdevRelease<udev_device, udev_device_unref>>;
using UdevMonitor = std::unique_ptr<udev_monitor, UdevRelease<udev_monitor, udev_monitor_unref>>;

// A move-only file descriptor; -1 means none. close is not retried on EINTR:
// Linux has released the descriptor by then.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace lumenkey::linux_input
