// A stand-in for an older copy of the program in the takeover tests.
//   takeover_child quit     ends on SIGTERM, as the tray application does
//   takeover_child ignore   ignores SIGTERM, so only SIGKILL ends it
// Further arguments are ignored (they show in /proc/PID/cmdline).
// Prints "ready" once its signal handling is in place, then waits for signals.
#include <csignal>
#include <cstdio>
#include <cstring>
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
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
