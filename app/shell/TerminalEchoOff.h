#pragma once

#include <termios.h>

namespace lumenkey {

// While it lives, a terminal does not echo what is typed on it (the keys
// typed to light the virtual keyboard would otherwise land on its picture);
// everything else about the terminal stays, so Ctrl+C still quits. Nothing
// happens when the descriptor is not a terminal. The terminal's settings come
// back when it goes.
class TerminalEchoOff {
public:
    explicit TerminalEchoOff(int fd);
    ~TerminalEchoOff();
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;

private:
    int fd_ = -1;  // -1: nothing was changed
    termios saved_{};
};

} // namespace lumenkey
