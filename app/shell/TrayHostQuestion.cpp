#include "app/shell/TrayHostQuestion.h"

#include "app/bus/BusConnection.h"
#include "platform/linux/XDisplay.h"
#include "platform/linux/XEmbedTray.h"

namespace lumenkey {

namespace {

constexpr uint64_t kWatcherAnswersWithinMicroseconds = 1'000'000;

} // namespace

TrayHostQuestion::TrayHostQuestion(MainQueue& mainQueue, BusConnection* bus, linux_platform::XEmbedTrayWatch* xembed,
                                   std::function<void(TrayHostAnswer, bool)> answer)
    : mainQueue_(mainQueue), bus_(bus), xembed_(xembed), answer_(std::move(answer)) {
    // Answered on a later turn even when nothing can be asked: the asker
    // holds the handle only once this returns.
    deadline_ = mainQueue_.scheduleOnce(0, [this] {
        deadline_.reset();
        askWatcher();
    });
}

TrayHostQuestion::~TrayHostQuestion() {
    deadline_.reset();
    ownerQuestion_.reset();
    call_.reset();
}

void TrayHostQuestion::askWatcher() {
    sd_bus_message* raw = nullptr;
    int r = bus_ == nullptr ? -ENOTCONN
                            : sd_bus_message_new_method_call(bus_->get(), &raw, kStatusNotifierWatcher,
                                                             kStatusNotifierWatcherPath,
                                                             "org.freedesktop.DBus.Properties", "Get");
    const linux_platform::SdBusMessage call(raw);
    if (r >= 0) {
        r = sd_bus_message_append(raw, "ss", kStatusNotifierWatcher, "IsStatusNotifierHostRegistered");
    }
    if (r >= 0) {
        call_ = linux_platform::SdBusCall::send(
            bus_->get(), raw, kWatcherAnswersWithinMicroseconds,
            [this](sd_bus_message* reply) { watcherAnswered(reply); }, r);
    }
    if (r >= 0) {
        // Sent from a timer, outside the connection's own processing: the
        // connection is to time the call (and write what the socket did not take).
        bus_->processSoon();
    }
    if (r < 0) {
        askXEmbed();  // no bus: the watcher counts as absent
    }
}

void TrayHostQuestion::watcherAnswered(sd_bus_message* reply) {
    int registered = 0;
    if (!sd_bus_message_is_method_error(reply, nullptr)) {
        if (sd_bus_message_read(reply, "v", "b", &registered) >= 0 && registered != 0) {
            hostOnBus_ = true;
            finish(TrayHostAnswer::present);
            return;
        }
    } else if (sd_bus_error_has_names(sd_bus_message_get_error(reply), SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT)) {
        busAnswer_ = TrayHostAnswer::noAnswer;  // the watcher's name is owned, but its panel is busy
    }
    askXEmbed();
}

void TrayHostQuestion::askXEmbed() {
    if (xembed_ == nullptr) {
        finish(busAnswer_);
        return;
    }
    ownerQuestion_ = xembed_->askOwner([this](bool owned) {
        finish(owned ? TrayHostAnswer::present : busAnswer_);
    });
    deadline_ = mainQueue_.scheduleOnce(linux_platform::kDisplayAnswerSeconds,
                                        [this] { finish(TrayHostAnswer::noAnswer); });
}

void TrayHostQuestion::finish(TrayHostAnswer answer) {
    deadline_.reset();
    ownerQuestion_.reset();
    std::function<void(TrayHostAnswer, bool)> then = std::move(answer_);
    answer_ = nullptr;
    if (then) {
        then(answer, hostOnBus_);  // may destroy this question
    }
}

} // namespace lumenkey
