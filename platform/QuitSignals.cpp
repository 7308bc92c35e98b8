#include "platform/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace lumenkey {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The pipe's ends, made once and kept for the whole run: a signal may come at
// any moment, also after every watch has gone.
std::atomic<int> gReadFd{-1};
std::atomic<int> gWriteFd{-1};

extern "C" void onQuitSignal(int signal) {
    const int saved = errno;
    const int fd = gWriteFd.load();
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        (void)!write(fd, &number, 1);  // a full pipe already holds a quit
    }
    errno = saved;
}

extern "C" void onBrokenPipe(int) {}

bool install() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    gReadFd.store(fds[0]);
    gWriteFd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    action.sa_flags = SA_RESTART;
    sigfillset(&action.sa_mask);
    bool ok = true;
    for (const int signal : kSignals) {
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    }
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = &onBrokenPipe;
    brokenPipe.sa_flags = SA_RESTART;
    ok = sigaction(SIGPIPE, &brokenPipe, nullptr) == 0 && ok;
    // Signals a parent left blocked for us would never reach the handlers.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kSignals) {
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    return ok;
}

} // namespace

bool QuitSignals::catchSignals() {
    static std::once_flag once;
    static bool caught = false;
    std::call_once(once, [] { caught = install(); });
    return caught;
}

int QuitSignals::pendingDescriptor() { return gReadFd.load(); }

QuitSignals::QuitSignals(MainQueue& mainQueue, std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    ok_ = catchSignals();
    if (const int fd = pendingDescriptor(); fd >= 0) {
        // Signals that came before this watch (during start-up) are read on
        // the loop's first turn.
        watch_ = mainQueue.watchReadable(fd, [this] { drain(); });
    }
}

// The handlers stay: once the program is on its way out, a second quit signal
// (another copy taking over, a session manager repeating itself) must not end
// it by the default action in the middle of its orderly end.
QuitSignals::~QuitSignals() = default;

void QuitSignals::drain() {
    unsigned char numbers[16];
    int last = 0;
    for (;;) {
        const ssize_t n = read(pendingDescriptor(), numbers, sizeof numbers);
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
