#pragma once

#include "app/shell/TrayHostProbe.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>

namespace lumenkey {

// Asks for a system tray host until one answers, so that a panel that is busy
// (or stopped for a moment) when the program starts still gets the icon. Each
// question is asked on the main loop without waiting, and its answer comes
// back there. A question that gets no answer is asked again after 1 s, then
// 2 s, then every 4 s; one answered "no host" waits for `askAgain`, which the
// watcher's and the XEmbed selection's signals call. `onPresent` runs once,
// when a host is there.
class TrayHostWait {
public:
    using Answer = std::function<void(TrayHostAnswer)>;
    // Sends one question; `answer` runs on the main loop with what it got
    // (noAnswer once its time is up), unless the handle is destroyed first
    // (which may happen from inside `answer`).
    using Ask = std::function<std::unique_ptr<Cancellable>(Answer answer)>;
    static constexpr double kFirstRetrySeconds = 1.0;
    static constexpr double kLongestRetrySeconds = 4.0;

    // `onSilent` runs (on the main loop) the first time a question gets no answer.
    TrayHostWait(MainQueue& mainQueue, Ask ask, std::function<void()> onPresent, std::function<void()> onSilent);
    // A question still out is cancelled.
    ~TrayHostWait();
    TrayHostWait(const TrayHostWait&) = delete;
    TrayHostWait& operator=(const TrayHostWait&) = delete;

    // Asks now, or once the question out now is answered.
    void askAgain();
    // An answer got elsewhere (the first question, asked before the loop runs),
    // taken as one of its own.
    void answered(TrayHostAnswer answer);
    // Whether a question is out, its answer not yet taken on the main loop.
    bool asking() const { return asking_; }

private:
    MainQueue& mainQueue_;
    Ask ask_;
    std::function<void()> onPresent_;
    std::function<void()> onSilent_;
    bool asking_ = false;
    bool askAfter_ = false;
    bool found_ = false;
    bool toldSilent_ = false;
    double retrySeconds_ = kFirstRetrySeconds;
    std::unique_ptr<Cancellable> retry_;
    std::unique_ptr<Cancellable> question_;  // the question out, or the last one answered
};

} // namespace lumenkey
