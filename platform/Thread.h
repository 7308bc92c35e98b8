#pragma once

#include <string_view>

namespace lumenkey {

// Names the calling thread for diagnostics (ps, gdb, top). Linux keeps the first
// 15 bytes of the name.
void setCurrentThreadName(std::string_view name);

// Best effort: asks for the scheduling boost of an interactive thread. Never asks
// for privileges; silently keeps the default when refused.
void raiseCurrentThreadPriority();

} // namespace lumenkey
