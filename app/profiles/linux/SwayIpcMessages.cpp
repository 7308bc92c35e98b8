#include "app/profiles/linux/SwayIpcMessages.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace lumenkey::sway_ipc {

namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * sizeof(std::uint32_t);
// sway nests outputs, workspaces and containers; a tree deeper than this is
// not one it sends, and is not walked further.
constexpr int kDeepestTree = 64;

using Json = nlohmann::json;

std::optional<Json> parse(std::string_view payload) {
    Json json = Json::parse(payload.begin(), payload.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::string stringAt(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

// A Wayland window names its app id; an Xwayland window its X11 instance and class.
FocusedApplication applicationOf(const Json& container) {
    FocusedApplication application;
    if (std::string appId = stringAt(container, "app_id"); !appId.empty()) {
        application.names.push_back(std::move(appId));
    }
    auto properties = container.find("window_properties");
    if (properties != container.end() && properties->is_object()) {
        for (const char* key : {"instance", "class"}) {
            if (std::string name = stringAt(*properties, key); !name.empty()) {
                application.names.push_back(std::move(name));
            }
        }
    }
    return application;
}

const Json* focusedNode(const Json& node, int depth) {
    if (!node.is_object() || depth > kDeepestTree) {
        return nullptr;
    }
    auto focused = node.find("focused");
    if (focused != node.end() && focused->is_boolean() && focused->get<bool>()) {
        return &node;
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        auto children = node.find(key);
        if (children == node.end() || !children->is_array()) {
            continue;
        }
        for (const Json& child : *children) {
            if (const Json* found = focusedNode(child, depth + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace

std::string encode(std::uint32_t type, std::string_view payload) {
    std::string message(kMagic);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof length);
    message.append(reinterpret_cast<const char*>(&type), sizeof type);
    message.append(payload);
    return message;
}

std::optional<Message> MessageReader::next() {
    if (broken_ || buffer_.size() < kHeaderSize) {
        return std::nullopt;
    }
    if (std::string_view(buffer_).substr(0, kMagic.size()) != kMagic) {
        broken_ = true;
        return std::nullopt;
    }
    std::uint32_t length = 0;
    std::uint32_t type = 0;
    std::memcpy(&length, buffer_.data() + kMagic.size(), sizeof length);
    std::memcpy(&type, buffer_.data() + kMagic.size() + sizeof length, sizeof type);
    if (length > kLongestPayload) {
        broken_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    if (buffer_.size() - kHeaderSize < length) {
        return std::nullopt;
    }
    Message message{type, buffer_.substr(kHeaderSize, length)};
    buffer_.erase(0, kHeaderSize + length);
    return message;
}

std::optional<FocusedApplication> focusedInTree(std::string_view payload) {
    auto tree = parse(payload);
    if (!tree) {
        return std::nullopt;
    }
    const Json* node = focusedNode(*tree, 0);
    if (node == nullptr || stringAt(*node, "type") == "workspace" || stringAt(*node, "type") == "output") {
        return FocusedApplication{};
    }
    return applicationOf(*node);
}

std::optional<FocusedApplication> focusFromWindowEvent(std::string_view payload) {
    auto event = parse(payload);
    if (!event || stringAt(*event, "change") != "focus") {
        return std::nullopt;
    }
    auto container = event->find("container");
    if (container == event->end() || !container->is_object()) {
        return std::nullopt;
    }
    return applicationOf(*container);
}

bool focusMayHaveMoved(std::uint32_t type, std::string_view payload) {
    if (type != kWorkspaceEvent && type != kWindowEvent) {
        return false;
    }
    auto event = parse(payload);
    if (!event) {
        return false;
    }
    const std::string change = stringAt(*event, "change");
    return type == kWorkspaceEvent ? change == "focus" : change == "close";
}

} // namespace lumenkey::sway_ipc
