#pragma once

// A measuring aid for the virtual keyboard: key presses written into a FIFO are
// handed to the program as if typed, and each is timed until the emulated
// keyboard has received the whole frame that shows it. Only the virtual keyboard
// mode offers it, so the presses only ever light the emulated keyboard.
//
// Lines in the FIFO: "<CLOCK_MONOTONIC nanoseconds of the press> <row> <column>".
// A press counts as shown when a frame whose last row has just arrived has the
// press's cell lit; the measurement therefore wants a dark background and an
// effect that lights the pressed key at once (scripts/measure-running.sh sets
// them). The first line "mark" starts the frame count, a later one ends it. When the
// probe ends it writes "<path>.out": one latency in milliseconds per line, then
// "frames <N>" (the whole frames the keyboard received between the marks).

#include "emulator/KeyboardEmulator.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace lumenkey::emulator {

class PressProbe {
public:
    using Press = std::function<void(int64_t row, int64_t column)>;

    // The probe named by the environment variable LUMENKEY_PRESS_PROBE (the path
    // of a FIFO), or nullptr when it is unset. `problem` says why a named one
    // could not be used.
    static std::unique_ptr<PressProbe> fromEnvironment(std::shared_ptr<KeyboardEmulator> keyboard, MainQueue& mainQueue,
                                                       Press press, std::string& problem);

    PressProbe(const PressProbe&) = delete;
    PressProbe& operator=(const PressProbe&) = delete;
    ~PressProbe();

    struct State;  // shared with the keyboard's change observer

private:
    PressProbe(std::string path, int fd, std::shared_ptr<KeyboardEmulator> keyboard, MainQueue& mainQueue,
               Press press);
    void readLines();

    std::string path_;
    int fd_;
    std::shared_ptr<KeyboardEmulator> keyboard_;
    Press press_;
    std::string buffer_;
    std::shared_ptr<State> state_;
    ChangeNotifier::Subscription subscription_;
    std::unique_ptr<Cancellable> watch_;
};

}  // namespace lumenkey::emulator
