#pragma once

#include "platform/ChangeNotifier.h"

#include <functional>
#include <memory>
#include <vector>

namespace lumenkey {

class MainQueue;

// Follows observable objects whose changes are announced on any thread and
// answers them on one thread of its owner's: `onChange` runs there, on a later
// turn of that thread's loop, once for a burst of announcements that arrive
// before it runs. Made, fed, asked and ended on that thread; once it is ended
// (or gone), calls already on their way do nothing.
class QueuedObserver {
public:
    // Hands work to the owner's thread; called from any thread.
    using Post = std::function<void(std::function<void()>)>;

    QueuedObserver(Post post, std::function<void()> onChange);
    QueuedObserver(MainQueue& queue, std::function<void()> onChange);
    ~QueuedObserver();
    QueuedObserver(const QueuedObserver&) = delete;
    QueuedObserver& operator=(const QueuedObserver&) = delete;

    void observe(ChangeNotifier& changes);
    // Asks for a call as if a change had been announced.
    void schedule();
    // Stops following and drops the calls on their way.
    void end();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::vector<ChangeNotifier::Subscription> subscriptions_;
};

} // namespace lumenkey
