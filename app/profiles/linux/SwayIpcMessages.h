#pragma once

#include "app/profiles/FocusedApplication.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenkey {

// sway's IPC as the focus watch speaks it: each message is the magic
// "i3-ipc", the payload's length and the message type (both 32-bit, in the
// machine's byte order), then the payload (JSON).
namespace sway_ipc {

constexpr std::uint32_t kSubscribe = 2;
constexpr std::uint32_t kGetTree = 4;
constexpr std::uint32_t kEventBit = 0x80000000u;
constexpr std::uint32_t kWorkspaceEvent = kEventBit | 0u;
constexpr std::uint32_t kWindowEvent = kEventBit | 3u;

// A tree of thousands of windows stays well below this; a longer payload is
// not sway speaking, and ends the connection instead of growing the buffer.
constexpr std::uint32_t kLongestPayload = 16u * 1024u * 1024u;

std::string encode(std::uint32_t type, std::string_view payload);

struct Message {
    std::uint32_t type = 0;
    std::string payload;
};

// Cuts the byte stream into messages.
class MessageReader {
public:
    // Adds what was read from the socket.
    void add(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole message, if one is there. Sets `broken` (and returns
    // nothing from then on) when the stream is not sway's.
    std::optional<Message> next();
    bool broken() const { return broken_; }

private:
    std::string buffer_;
    bool broken_ = false;
};

// The application of the window with the focus in a GET_TREE reply: empty
// names when the focus is on an empty workspace; nothing when the payload is
// not a tree.
std::optional<FocusedApplication> focusedInTree(std::string_view payload);

// What a window event says: the application that now has the focus, or
// nothing when the event is of another kind (a title changed, a window moved).
std::optional<FocusedApplication> focusFromWindowEvent(std::string_view payload);

// Whether an event may have moved the focus without naming where: to another
// workspace (which may be empty), or away from a window that closed. The tree
// then says what has the focus.
bool focusMayHaveMoved(std::uint32_t type, std::string_view payload);

} // namespace sway_ipc
} // namespace lumenkey
