#include "app/shell/ExitGuard.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lumenkey {

namespace {

std::atomic<ExitGuard*>& armedGuard() {
    static std::atomic<ExitGuard*> guard{nullptr};
    return guard;
}

// The thread running a guard's quitNow, while it runs.
std::atomic<std::thread::id>& quittingThread() {
    static std::atomic<std::thread::id> thread{};
    return thread;
}

extern "C" void quitBeforeExit() { ExitGuard::quitNow("the process is exiting"); }

} // namespace

ExitGuard::ExitGuard(std::function<void(const char* why)> quitNow) : quitNow_(std::move(quitNow)) {
    // Registered after everything the program set up by now, so it runs
    // before their destructors do.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&quitBeforeExit); });
    armedGuard().store(this);
}

ExitGuard::~ExitGuard() {
    ExitGuard* self = this;
    armedGuard().compare_exchange_strong(self, nullptr);
}

void ExitGuard::quitNow(const char* why) {
    if (ExitGuard* guard = armedGuard().exchange(nullptr)) {
        quittingThread().store(std::this_thread::get_id());
        guard->quitNow_(why);
        quittingThread().store(std::thread::id{});
        return;
    }
    const std::thread::id running = quittingThread().load();
    if (running != std::thread::id{} && running != std::this_thread::get_id()) {
        // Another thread of the toolkit met the same end while the keyboard is
        // being handed back: it must not end the process first. The quit under
        // way ends it.
        for (;;) {
            pause();
        }
    }
}

} // namespace lumenkey
