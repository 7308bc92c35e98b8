#pragma once

#include <cstdint>

namespace lumenkey {

// A PipeWire listener's table of callbacks: the version of the headers it was
// built with, the callbacks `follow` sets, every other one unset (PipeWire calls
// only those that are set). PipeWire keeps a pointer to the table while the
// listener is added, so callers keep the table in a static.
template <typename Events, typename Follow>
Events pipeWireEvents(uint32_t version, Follow follow) {
    Events events{};
    events.version = version;
    follow(events);
    return events;
}

} // namespace lumenkey
