#include "app/bus/KeyColorMethods.h"

#include "app/bus/BusNames.h"
#include "app/bus/BusReplies.h"
#include "app/engine/PaintedKeys.h"
#include "lowlevel/KeyNames.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace lumenkey {

namespace {

// A caller's unique name, without which no layer can be its own.
std::string senderOf(sd_bus_message* call) {
    const char* sender = sd_bus_message_get_sender(call);
    return sender != nullptr ? sender : "";
}

} // namespace

int readKeyColorNames(sd_bus_message* message, KeyColorNames& names) {
    int r = sd_bus_message_enter_container(message, 'a', "{ss}");
    // Entry by entry, each string read as what it is: sd_bus_message_read
    // parses its format again for every entry, which made it a third of a
    // request's cost for a caller drawing on every key 20 times a second.
    while (r >= 0 && names.size() <= kMaxKeyColorEntries &&
           (r = sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "ss")) > 0) {
        const char* name = nullptr;
        const char* color = nullptr;
        if ((r = sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &name)) <= 0 ||
            (r = sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &color)) <= 0 ||
            (r = sd_bus_message_exit_container(message)) < 0) {
            r = r < 0 ? r : -EBADMSG;  // an entry of the signature "ss" holds two strings
            break;
        }
        names.emplace_back(name, color);
    }
    if (r < 0) {
        return r;
    }
    if (names.size() > kMaxKeyColorEntries) {
        return 0;  // refused whole: the rest need not be read
    }
    return sd_bus_message_exit_container(message);
}

int replyKeyColorProblem(sd_bus_message* call, const KeyColorProblem& problem) {
    switch (problem.kind) {
    case KeyColorProblem::Kind::unknownKey: return replyError(call, bus::kErrorUnknownKey, problem.message);
    case KeyColorProblem::Kind::invalidValue: return replyError(call, bus::kErrorInvalidValue, problem.message);
    case KeyColorProblem::Kind::tooMany: break;
    }
    return replyError(call, SD_BUS_ERROR_LIMITS_EXCEEDED, problem.message);
}

KeyColorMethods::KeyColorMethods(EffectSettings& settings, std::shared_ptr<LiveColors> live, const Clock& clock)
    : settings_(settings), live_(std::move(live)), clock_(clock) {}

KeyColorMethods::~KeyColorMethods() { leaving_.reset(); }

bool KeyColorMethods::followCallers(sd_bus* bus) {
    sd_bus_slot* slot = nullptr;
    // arg2 '': the name has no owner any more.
    const int r = sd_bus_add_match_async(bus, &slot,
                                         "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                         "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''",
                                         &KeyColorMethods::callerLeft, nullptr, this);
    leaving_.reset(slot);
    return r >= 0;
}

int KeyColorMethods::callerLeft(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) < 0 || name == nullptr || name[0] != ':' ||
        after == nullptr || after[0] != '\0') {
        return 0;
    }
    static_cast<KeyColorMethods*>(userdata)->live_->remove(name);
    return 0;
}

int KeyColorMethods::listKeys(sd_bus_message* call) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    const linux_platform::SdBusMessage reply(raw);
    if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'a', "(syy)");
    for (const KeyDefinition* key : litKeys()) {
        const std::string name(key->name);
        if (r >= 0) {
            r = sd_bus_message_append(reply.get(), "(syy)", name.c_str(), static_cast<uint8_t>(key->row),
                                      static_cast<uint8_t>(key->column));
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(reply.get());
    return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
}

int KeyColorMethods::setKeyColors(sd_bus_message* call) {
    KeyColorNames names;
    const int r = readKeyColorNames(call, names);
    if (r < 0) {
        return r;
    }
    if (const auto problem = paintKeys(settings_, names)) {
        return replyKeyColorProblem(call, *problem);
    }
    return sd_bus_reply_method_return(call, nullptr);
}

int KeyColorMethods::getKeyColors(sd_bus_message* call) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_return(call, &raw);
    const linux_platform::SdBusMessage reply(raw);
    if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'a', "{ss}");
    for (const auto& [key, color] : paintedKeys(settings_)) {
        const std::string name(key->name);
        if (r >= 0) r = sd_bus_message_append(reply.get(), "{ss}", name.c_str(), hexColor(color).c_str());
    }
    if (r >= 0) r = sd_bus_message_close_container(reply.get());
    return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
}

int KeyColorMethods::clearKeyColors(sd_bus_message* call) {
    clearPaintedKeys(settings_);
    return sd_bus_reply_method_return(call, nullptr);
}

int KeyColorMethods::setLiveColors(sd_bus_message* call) {
    KeyColorNames names;
    int r = readKeyColorNames(call, names);
    if (r < 0) {
        return r;
    }
    double holdSeconds = 0;
    if (names.size() <= kMaxKeyColorEntries && (r = sd_bus_message_read(call, "d", &holdSeconds)) < 0) {
        return r;
    }
    // Live colours are drawn, not cleared key by key: every colour must be one.
    auto resolved = resolveKeyColors(names, false);
    if (const auto* problem = std::get_if<KeyColorProblem>(&resolved)) {
        return replyKeyColorProblem(call, *problem);
    }
    if (std::isnan(holdSeconds)) {
        return replyError(call, bus::kErrorInvalidValue, "holdSeconds takes a number of seconds, not NaN");
    }
    const auto& changes = std::get<std::vector<KeyColorChange>>(resolved);
    std::vector<LiveColors::Cell> cells;
    cells.reserve(changes.size());
    for (const KeyColorChange& change : changes) {
        cells.push_back({change.key->row, change.key->column, change.color.value_or(Rgb{})});
    }
    if (!live_->set(senderOf(call), cells, holdSeconds, clock_.uptime())) {
        return replyError(call, SD_BUS_ERROR_LIMITS_EXCEEDED,
                          "at most " + std::to_string(live_->limits().callers) +
                              " programs draw live colours at once; one of them must clear its colours first");
    }
    return sd_bus_reply_method_return(call, nullptr);
}

int KeyColorMethods::clearLiveColors(sd_bus_message* call) {
    live_->remove(senderOf(call));
    return sd_bus_reply_method_return(call, nullptr);
}

} // namespace lumenkey
