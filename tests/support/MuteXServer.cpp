#include "tests/support/MuteXServer.h"

#include <array>
#include <cstddef>
#include <fcntl.h>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace lumenkey::testing {

namespace {

// A successful connection setup in the little-endian byte order of an x86 or
// arm client: protocol 11.0, resource ids, no vendor, no pixmap format, no screen.
std::vector<uint8_t> setupReply() {
    std::vector<uint8_t> reply(8 + 32, 0);
    reply[0] = 1;  // Success
    reply[2] = 11;  // major version
    reply[6] = 8;   // 8 four-byte units follow
    const auto put32 = [&reply](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            reply[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put32(12, 0x00200000);  // resource-id base
    put32(16, 0x001fffff);  // resource-id mask
    reply[26] = 0xff;       // maximum request length (16 bits)
    reply[27] = 0xff;
    reply[32] = 32;  // bitmap scanline unit
    reply[33] = 32;  // bitmap scanline pad
    reply[34] = 8;   // min keycode
    reply[35] = 255; // max keycode
    return reply;
}

} // namespace

MuteXServer::MuteXServer() {
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        return;
    }
    // A display number far above the ones X servers pick for themselves.
    for (int number = 9000 + static_cast<int>(getpid() % 500); number < 9900; ++number) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        std::memcpy(address.sun_path + 1, path.data(), path.size());  // abstract: a leading NUL
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0) {
            listener_ = fd;
            display_ = ":" + std::to_string(number);
            break;
        }
        close(fd);
    }
    if (listener_ >= 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

MuteXServer::~MuteXServer() {
    if (thread_.joinable()) {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
    }
    for (const int fd : {listener_, stop_[0], stop_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void MuteXServer::serve() {
    struct Client {
        int fd;
        bool let_in;  // its setup is answered; nothing else will be
    };
    std::vector<Client> clients;
    const std::vector<uint8_t> reply = setupReply();
    for (;;) {
        std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Client& client : clients) {
            fds.push_back({client.fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            break;
        }
        for (size_t i = fds.size(); i-- > 2;) {
            if (fds[i].revents == 0) {
                continue;
            }
            Client& client = clients[i - 2];
            std::array<uint8_t, 4096> asked{};
            const ssize_t got = read(client.fd, asked.data(), asked.size());
            if (got <= 0) {
                close(client.fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 2));
                continue;
            }
            // The setup request comes first; anything after it is left unanswered.
            if (!client.let_in) {
                client.let_in = true;
                (void)!write(client.fd, reply.data(), reply.size());
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, false});
            }
        }
    }
    for (const Client& client : clients) {
        close(client.fd);
    }
}

} // namespace lumenkey::testing
