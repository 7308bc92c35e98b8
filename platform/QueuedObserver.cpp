#include "platform/QueuedObserver.h"

#include "platform/MainQueue.h"

#include <atomic>

namespace lumenkey {

struct QueuedObserver::State {
    Post post;
    std::function<void()> onChange;
    std::atomic<bool> pending{false};
    bool ended = false;  // only touched on the owner's thread

    static void announce(const std::shared_ptr<State>& state) {
        if (state->pending.exchange(true)) {
            return;
        }
        state->post([state] {
            state->pending.store(false);
            if (!state->ended) {
                state->onChange();
            }
        });
    }
};

QueuedObserver::QueuedObserver(Post post, std::function<void()> onChange) : state_(std::make_shared<State>()) {
    state_->post = std::move(post);
    state_->onChange = std::move(onChange);
}

QueuedObserver::QueuedObserver(MainQueue& queue, std::function<void()> onChange)
    : QueuedObserver([&queue](std::function<void()> work) { queue.post(std::move(work)); }, std::move(onChange)) {}

QueuedObserver::~QueuedObserver() { end(); }

void QueuedObserver::observe(ChangeNotifier& changes) {
    // The state, not the observer, is kept by the subscription: an announcement
    // already running on another thread when this ends still finds it.
    subscriptions_.push_back(changes.subscribe([state = state_] { State::announce(state); }));
}

void QueuedObserver::schedule() { State::announce(state_); }

void QueuedObserver::end() {
    subscriptions_.clear();
    state_->ended = true;
}

} // namespace lumenkey
