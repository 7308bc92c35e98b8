#include "app/shell/TerminalEchoOff.h"

#include <unistd.h>

namespace lumenkey {

TerminalEchoOff::TerminalEchoOff(int fd) {
    if (isatty(fd) != 1 || tcgetattr(fd, &saved_) != 0) {
        return;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (tcsetattr(fd, TCSANOW, &quiet) == 0) {
        fd_ = fd;
    }
}

TerminalEchoOff::~TerminalEchoOff() {
    if (fd_ >= 0) {
        (void)tcsetattr(fd_, TCSANOW, &saved_);
    }
}

} // namespace lumenkey
