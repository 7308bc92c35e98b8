#pragma once

#include "app/shell/TrayHostProbe.h"
#include "platform/linux/SdBusCall.h"
#include "platform/MainQueue.h"

#include <functional>
#include <memory>

namespace lumenkey {

class BusConnection;
namespace linux_platform {
class XEmbedTrayWatch;
}

// The question for a system tray host asked on the main loop, without
// waiting: the StatusNotifierWatcher over `bus` (an asynchronous call with a
// second to answer), then, with no StatusNotifier host registered, the owner
// of the XEmbed tray selection over `xembed`'s connection (as long as an X
// display takes to answer). Either may be null. `answer` runs once, on the
// main loop, and says too whether the host found is the watcher's (not the
// XEmbed tray's); destroying the question cancels it, also from inside
// `answer`.
class TrayHostQuestion final : public Cancellable {
public:
    TrayHostQuestion(MainQueue& mainQueue, BusConnection* bus, linux_platform::XEmbedTrayWatch* xembed,
                     std::function<void(TrayHostAnswer answer, bool onBus)> answer);
    ~TrayHostQuestion() override;
    TrayHostQuestion(const TrayHostQuestion&) = delete;
    TrayHostQuestion& operator=(const TrayHostQuestion&) = delete;

private:
    void askWatcher();
    void watcherAnswered(sd_bus_message* reply);
    void askXEmbed();
    void finish(TrayHostAnswer answer);

    MainQueue& mainQueue_;
    BusConnection* bus_;
    linux_platform::XEmbedTrayWatch* xembed_;
    std::function<void(TrayHostAnswer, bool)> answer_;
    TrayHostAnswer busAnswer_ = TrayHostAnswer::absent;
    bool hostOnBus_ = false;
    std::unique_ptr<linux_platform::SdBusCall> call_;
    std::unique_ptr<Cancellable> ownerQuestion_;
    std::unique_ptr<Cancellable> deadline_;
};

} // namespace lumenkey
