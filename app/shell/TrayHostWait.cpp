#include "app/shell/TrayHostWait.h"

#include <algorithm>

namespace lumenkey {

TrayHostWait::TrayHostWait(MainQueue& mainQueue, Ask ask, std::function<void()> onPresent,
                           std::function<void()> onSilent)
    : mainQueue_(mainQueue), ask_(std::move(ask)), onPresent_(std::move(onPresent)), onSilent_(std::move(onSilent)) {}

TrayHostWait::~TrayHostWait() {
    retry_.reset();
    question_.reset();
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
    // The question answered last may be the one whose answer runs this: a
    // question may be let go from inside its own answer.
    question_ = ask_([this](TrayHostAnswer answer) { answered(answer); });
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
