#pragma once

#include <memory>

// Xlib's display type, declared here so that headers need not pull in Xlib's
// macros (None, Bool, Status, ...).
struct _XDisplay;

namespace lumenkey::linux_input {

struct XDisplayClose {
    void operator()(_XDisplay* display) const;  // XCloseDisplay
};
// One open connection to an X server.
using XDisplay = std::unique_ptr<_XDisplay, XDisplayClose>;

} // namespace lumenkey::linux_input
