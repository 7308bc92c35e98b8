#pragma once

#include "platform/MainLoop.h"

#include <memory>

class QObject;

namespace lumenkey {

// The main queue on top of the Qt event loop of the thread that creates it (the
// GUI thread). `post` and `postAfter` are safe from any thread, also from threads
// that Qt did not start (the render and event-tap threads): work is handed to the
// main thread as a queued call, and only there turned into a timer.
//
// Work posted after the queue is gone is dropped rather than run against a
// destroyed context, so a render thread that outlives the application at exit
// cannot touch freed memory.
//
// As a main loop it runs the application's event loop (QCoreApplication::exec),
// so a QCoreApplication must exist while it runs.
class QtMainQueue final : public MainLoop {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    std::unique_ptr<Cancellable> scheduleRepeating(double seconds, std::function<void()> tick) override;
    std::unique_ptr<Cancellable> watchReadable(int fd, std::function<void()> onReadable) override;

    void run() override;
    void quit() override;
    void runPosted() override;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Hands `work` to the GUI thread's event loop, from any thread: for the widgets,
// which follow the program's observable objects without knowing the main queue.
void postToGuiThread(std::function<void()> work);

} // namespace lumenkey
