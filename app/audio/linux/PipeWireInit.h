#pragma once

#include <pipewire/pipewire.h>

#include <mutex>

namespace lumenkey {

// PipeWire's library is set up once per process, by whichever user of it comes
// first, and kept until exit.
inline void initPipeWireOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

} // namespace lumenkey
