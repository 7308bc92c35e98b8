#include "app/shell/TrayHostWait.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace lumenkey {

// What a question's thread shares with the main loop: the queue to answer on,
// cleared once the wait is gone.
struct TrayHostWait::Shared {
    std::mutex mutex;
    TrayHostWait* wait = nullptr;  // main loop only, read under `mutex` by the thread
    MainQueue* queue = nullptr;
};

TrayHostWait::TrayHostWait(MainQueue& mainQueue, Ask ask, std::function<void()> onPresent,
                           std::function<void()> onSilent)
    : mainQueue_(mainQueue), ask_(std::move(ask)), onPresent_(std::move(onPresent)), onSilent_(std::move(onSilent)),
      shared_(std::make_shared<Shared>()) {
    shared_->wait = this;
    shared_->queue = &mainQueue_;
}

TrayHostWait::~TrayHostWait() {
    retry_.reset();
    std::lock_guard lock(shared_->mutex);
    shared_->wait = nullptr;
    shared_->queue = nullptr;
}

void TrayHostWait::askAgain() {
    if (found_) {
        return;
    }
    if (asking_) {
        askAfter_ = true;
        return;
    }
    retry_.reset();
    asking_ = true;
    std::thread([shared = shared_, ask = ask_] {
        const TrayHostAnswer answer = ask();
        std::lock_guard lock(shared->mutex);
        if (shared->queue == nullptr) {
            return;
        }
        shared->queue->post([shared, answer] {
            // On the main loop, where the wait is destroyed: no lock needed to
            // read it, but it may be gone.
            TrayHostWait* wait = nullptr;
            {
                std::lock_guard lock(shared->mutex);
                wait = shared->wait;
            }
            if (wait != nullptr) {
                wait->answered(answer);
            }
        });
    }).detach();
}

void TrayHostWait::answered(TrayHostAnswer answer) {
    asking_ = false;
    if (found_) {
        return;
    }
    if (answer == TrayHostAnswer::present) {
        found_ = true;
        onPresent_();  // may destroy this wait
        return;
    }
    if (askAfter_) {
        askAfter_ = false;
        askAgain();
        return;
    }
    if (answer == TrayHostAnswer::noAnswer) {
        if (!toldSilent_) {
            toldSilent_ = true;
            onSilent_();
        }
        retry_ = mainQueue_.scheduleOnce(retrySeconds_, [this] { askAgain(); });
        retrySeconds_ = std::min(retrySeconds_ * 2, kLongestRetrySeconds);
        return;
    }
    retrySeconds_ = kFirstRetrySeconds;  // answered: the next silence starts the back-off again
}

} // namespace lumenkey
