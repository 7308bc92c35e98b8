#pragma once

#include "app/profiles/FocusWatch.h"
#include "app/profiles/linux/SwayIpcMessages.h"
#include "platform/UniqueFd.h"

#include <memory>
#include <string>

namespace lumenkey {

// The focused application of a sway session, from its IPC socket: the tree
// once at start (and when focus moves without naming a window), then the
// window focus events.
class SwayFocusWatch final : public FocusWatch {
public:
    // Null when nothing answers at `socketPath`.
    static std::unique_ptr<SwayFocusWatch> open(const std::string& socketPath, MainQueue& mainQueue,
                                                FocusWatchCallbacks callbacks);
    ~SwayFocusWatch() override;
    SwayFocusWatch(const SwayFocusWatch&) = delete;
    SwayFocusWatch& operator=(const SwayFocusWatch&) = delete;

private:
    SwayFocusWatch(UniqueFd socket, MainQueue& mainQueue, FocusWatchCallbacks callbacks);
    bool send(std::uint32_t type, std::string_view payload);
    void askTree();
    void onReadable();

    UniqueFd socket_;
    FocusWatchCallbacks callbacks_;
    std::unique_ptr<Cancellable> watch_;
    sway_ipc::MessageReader reader_;
    bool treeAsked_ = false;
    bool treeStale_ = false;
    bool reported_ = false;
    FocusedApplication last_;
};

} // namespace lumenkey
