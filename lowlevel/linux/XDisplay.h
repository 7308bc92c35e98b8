#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace lumenkey::linux_input {

struct XDisplayClose {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
// One open connection to an X server.
using XDisplay = std::unique_ptr<Display, XDisplayClose>;

} // namespace lumenkey::linux_input
