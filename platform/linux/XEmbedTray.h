#pragma once

#include "platform/linux/XDisplay.h"
#include "platform/Lifetime.h"
#include "platform/MainQueue.h"

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lumenkey::linux_platform {

// The XEmbed system tray of an X screen: a tray host owns the selection
// _NET_SYSTEM_TRAY_S<screen> and, when it takes it, announces itself to every
// client with a MANAGER client message on the root window.
bool xembedTrayManagerPresent(_XDisplay* display);

// Follows the tray selection of the default screen on an XCB connection of
// its own, watched on the main queue: `onManager` runs whenever a tray host
// announces itself, and once soon after the start (a tray host may be there
// already). It never waits for the server, and a connection that breaks is let
// go of quietly.
class XEmbedTrayWatch {
public:
    XEmbedTrayWatch(MainQueue& mainQueue, XcbConnection connection, std::function<void()> onManager);
    ~XEmbedTrayWatch();
    XEmbedTrayWatch(const XEmbedTrayWatch&) = delete;
    XEmbedTrayWatch& operator=(const XEmbedTrayWatch&) = delete;

    // Asks the server whether a tray host owns the selection now, without
    // waiting: `answer` runs on the main queue once the server said, unless
    // the handle is destroyed first. A server that never answers never calls
    // it (the asker keeps its own deadline).
    [[nodiscard]] std::unique_ptr<Cancellable> askOwner(std::function<void(bool owned)> answer);

private:
    struct OwnerQuestion {
        uint64_t id = 0;
        std::optional<unsigned int> query;  // sent once the selection's atom is known
        std::function<void(bool owned)> answer;
    };
    void onReadable();
    void sendOwnerQuestions();
    void takeOwnerAnswers();

    MainQueue& mainQueue_;
    XcbConnection connection_;
    std::function<void()> onManager_;
    uint32_t selection_ = 0;  // the selection's atom, once the server named it
    uint32_t manager_ = 0;    // the MANAGER atom
    std::optional<unsigned int> selectionQuery_;
    std::optional<unsigned int> managerQuery_;
    std::vector<OwnerQuestion> ownerQuestions_;
    uint64_t nextQuestion_ = 1;
    std::unique_ptr<Cancellable> watch_;
    Lifetime life_;
};

} // namespace lumenkey::linux_platform
