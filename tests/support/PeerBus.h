#pragma once

// The two ends of a peer-to-peer sd-bus connection over a socketpair, as a
// program and a helper process of its own hold them: no bus daemon, no names;
// the serving end authenticates the other by its uid. Both ends are started
// and authenticate as their connections are processed.

#include "platform/linux/SdBusHandles.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

#include <sys/socket.h>
#include <unistd.h>

namespace lumenkey::testing {

struct PeerBuses {
    linux_platform::SdBus server;
    linux_platform::SdBus client;
};

namespace peer_bus_detail {

inline linux_platform::SdBus startEnd(int fd, bool server) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0) {
        close(fd);
        return {};
    }
    linux_platform::SdBus bus(raw);
    sd_id128_t id{};
    if (sd_bus_set_fd(raw, fd, fd) < 0) {
        close(fd);
        return {};
    }
    if (server && (sd_id128_randomize(&id) < 0 || sd_bus_set_server(raw, 1, id) < 0)) {
        return {};
    }
    if (sd_bus_start(raw) < 0) {
        return {};
    }
    return bus;
}

} // namespace peer_bus_detail

// Both ends, or null ones when the socketpair or sd-bus refused.
inline PeerBuses connectPeers() {
    int fds[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) < 0) {
        return {};
    }
    PeerBuses buses;
    buses.server = peer_bus_detail::startEnd(fds[0], true);
    buses.client = peer_bus_detail::startEnd(fds[1], false);
    return buses;
}

} // namespace lumenkey::testing
