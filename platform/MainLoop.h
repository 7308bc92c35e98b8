#pragma once

#include "platform/MainQueue.h"

namespace lumenkey {

// The main thread's event loop as the application drives it: run until quit,
// and run what was posted just before the loop ended. The program runs a
// PollEventLoop in every mode.
class MainLoop : public MainQueue {
public:
    // Runs on the calling thread (the main thread) until quit() is called.
    virtual void run() = 0;
    // Ends run() after the work that is running now; callable from any thread,
    // also before run() (it then returns at once).
    virtual void quit() = 0;
    // Runs the work that is already posted, without waiting for more.
    virtual void runPosted() = 0;
};

} // namespace lumenkey
