#include "app/shell/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace lumenkey {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the current watch's pipe, for the handler.
std::atomic<int>& handlerFd() {
    static std::atomic<int> fd{-1};
    return fd;
}

extern "C" void onQuitSignal(int signal) {
    const int saved = errno;
    const int fd = handlerFd().load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        (void)!write(fd, &number, 1);  // a full pipe already holds a quit
    }
    errno = saved;
}

} // namespace

sigset_t QuitSignals::set() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kSignals) {
        sigaddset(&signals, signal);
    }
    return signals;
}

QuitSignals::QuitSignals(MainQueue& mainQueue, std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    readFd_ = fds[0];
    writeFd_ = fds[1];
    watch_ = mainQueue.watchReadable(readFd_, [this] { drain(); });
    handlerFd().store(writeFd_);
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    for (const int signal : kSignals) {
        if (sigaction(signal, &action, nullptr) != 0) {
            return;
        }
    }
    ok_ = true;
    // Signals that came while they were blocked arrive now, through the pipe.
    const sigset_t signals = set();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

QuitSignals::~QuitSignals() {
    // The handler stays: once the program is on its way out, a second quit
    // signal (another copy taking over, a session manager repeating itself) must
    // not end it by the default action in the middle of its orderly end. With no
    // pipe to write to, the handler does nothing; a program started later still
    // gets the default actions, which exec restores.
    handlerFd().store(-1);
    watch_.reset();
    if (readFd_ >= 0) {
        close(readFd_);
    }
    if (writeFd_ >= 0) {
        close(writeFd_);
    }
}

void QuitSignals::drain() {
    unsigned char numbers[16];
    int last = 0;
    for (;;) {
        const ssize_t n = read(readFd_, numbers, sizeof numbers);
        if (n <= 0) {
            break;
        }
        last = numbers[n - 1];
    }
    if (last != 0 && onSignal_) {
        onSignal_(last);
    }
}

} // namespace lumenkey
