#include "app/profiles/linux/SwayFocusWatch.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>

namespace lumenkey {

namespace {

// How much one turn of the main loop reads before it lets other work run; the
// rest is read on the next turn (the socket stays readable).
constexpr std::size_t kMostReadPerTurn = 1024 * 1024;

UniqueFd connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return {};
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return socket;
}

} // namespace

std::unique_ptr<SwayFocusWatch> SwayFocusWatch::open(const std::string& socketPath, MainQueue& mainQueue,
                                                    FocusWatchCallbacks callbacks) {
    UniqueFd socket = connectTo(socketPath);
    if (!socket) {
        return nullptr;
    }
    std::unique_ptr<SwayFocusWatch> watch(new SwayFocusWatch(std::move(socket), mainQueue, std::move(callbacks)));
    if (!watch->send(sway_ipc::kSubscribe, R"(["window","workspace"])")) {
        return nullptr;
    }
    watch->askTree();
    if (!watch->socket_) {
        return nullptr;
    }
    return watch;
}

SwayFocusWatch::SwayFocusWatch(UniqueFd socket, MainQueue& mainQueue, FocusWatchCallbacks callbacks)
    : socket_(std::move(socket)), callbacks_(std::move(callbacks)) {
    watch_ = mainQueue.watchReadable(socket_.get(), [this] { onReadable(); });
}

SwayFocusWatch::~SwayFocusWatch() { watch_.reset(); }

bool SwayFocusWatch::send(std::uint32_t type, std::string_view payload) {
    // The requests are a few bytes, into a socket that has just been emptied
    // of replies: one that does not fit at once means sway is not reading.
    const std::string message = sway_ipc::encode(type, payload);
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(socket_.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            watch_.reset();
            socket_.reset();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void SwayFocusWatch::askTree() {
    if (treeAsked_) {
        treeStale_ = true;
        return;
    }
    treeAsked_ = true;
    treeStale_ = false;
    send(sway_ipc::kGetTree, "");
}

void SwayFocusWatch::onReadable() {
    bool ended = false;
    std::size_t readThisTurn = 0;
    char chunk[65536];
    while (readThisTurn < kMostReadPerTurn) {
        const ssize_t n = ::recv(socket_.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            reader_.add(std::string_view(chunk, static_cast<std::size_t>(n)));
            readThisTurn += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    std::optional<FocusedApplication> newest;
    while (auto message = reader_.next()) {
        if (message->type == sway_ipc::kGetTree) {
            treeAsked_ = false;
            if (treeStale_) {
                askTree();
            } else if (auto focused = sway_ipc::focusedInTree(message->payload)) {
                newest = std::move(*focused);
            }
        } else if (message->type == sway_ipc::kWindowEvent) {
            if (auto focused = sway_ipc::focusFromWindowEvent(message->payload)) {
                newest = std::move(*focused);
            } else if (sway_ipc::focusMayHaveMoved(message->type, message->payload)) {
                askTree();
            }
        } else if (sway_ipc::focusMayHaveMoved(message->type, message->payload)) {
            askTree();
        }
    }
    // The callbacks come last: either may end this watch.
    if (ended || reader_.broken() || !socket_) {
        watch_.reset();  // a closed socket stays readable
        socket_.reset();
        if (callbacks_.lost) {
            callbacks_.lost();
        }
        return;
    }
    if (newest && !(reported_ && *newest == last_)) {
        reported_ = true;
        last_ = std::move(*newest);
        if (callbacks_.changed) {
            callbacks_.changed(last_);
        }
    }
}

} // namespace lumenkey
