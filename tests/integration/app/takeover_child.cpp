// A stand-in for another copy of the program in the takeover tests.
//   takeover_child quit [--lock DIR]     ends on SIGTERM, as the tray application does
//   takeover_child ignore [--lock DIR]   ignores SIGTERM, so only SIGKILL ends it
// With --lock it holds the running copy's lock in DIR, as the owner does; with
// --hold FILE it holds an exclusive flock on FILE, as the program holds the
// keyboard's node.
// Other arguments are ignored (they show in /proc/PID/cmdline).
// Prints "ready" once its signal handling (and the lock) is in place, then
// waits for signals.
#include "app/bus/InstanceLock.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    if (std::strcmp(argv[1], "ignore") == 0) {
        std::signal(SIGTERM, SIG_IGN);
    } else {
        std::signal(SIGTERM, SIG_DFL);
    }
    std::unique_ptr<lumenkey::InstanceLock> lock;
    if (argc >= 4 && std::strcmp(argv[2], "--lock") == 0) {
        std::string problem;
        lock = lumenkey::InstanceLock::open(argv[3], problem);
        if (!lock || !lock->tryTake()) {
            std::puts("no lock");
            return 1;
        }
    }
    if (argc >= 4 && std::strcmp(argv[2], "--hold") == 0) {
        const int fd = open(argv[3], O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::puts("no hold");
            return 1;
        }
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
