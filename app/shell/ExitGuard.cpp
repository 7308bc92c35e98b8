#include "app/shell/ExitGuard.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace lumenkey {

namespace {

std::atomic<ExitGuard*>& armedGuard() {
    static std::atomic<ExitGuard*> guard{nullptr};
    return guard;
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
        guard->quitNow_(why);
    }
}

} // namespace lumenkey
