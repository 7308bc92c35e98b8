#include "app/bus/LumenkeyBusObject.h"

#include "app/engine/EffectEngine.h"
#include "app/bus/BusNames.h"
#include "app/bus/BusReplies.h"
#include "app/engine/LightingActions.h"
#include "app/engine/Presence.h"
#include "app/settings/SettingsCatalog.h"
#include "lowlevel/KeyboardMonitor.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstring>
#include <limits>
#include <string_view>

namespace lumenkey {

namespace {

using linux_platform::SdBusMessage;

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The texts are what clients see as the State property, so changing one changes the bus interface.
// The return after the switch covers a value outside the enumerators.
const char* stateName(EffectEngine::State state) {
    switch (state) {
    case EffectEngine::State::stopped: return "stopped";
    case EffectEngine::State::running: return "running";
    case EffectEngine::State::waitingForDevice: return "waitingForDevice";
    }
    return "stopped";
}

const char* modeName(emulator::KeyboardMode mode) {
    switch (mode) {
    case emulator::KeyboardMode::spectrum: return "spectrum";
    case emulator::KeyboardMode::staticColour: return "static";
    case emulator::KeyboardMode::customFrame: return "custom";
    }
    return "spectrum";
}

// A null `a` equals nothing, not even an empty `b`. The null test comes first because comparing a
// string_view with a null pointer is undefined. In the filter, a message that names no interface
// therefore matches none of the interface tests.
bool same(const char* a, std::string_view b) { return a != nullptr && b == a; }

// One JSON value of a map or record as the content of a variant: strings,
// numbers and booleans as themselves, anything nested as its JSON text.
int appendJsonVariant(sd_bus_message* message, const nlohmann::json& value) {
    if (value.is_string()) {
        return sd_bus_message_append(message, "v", "s", value.get_ref<const std::string&>().c_str());
    }
    if (value.is_boolean()) {
        return sd_bus_message_append(message, "v", "b", static_cast<int>(value.get<bool>()));
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return sd_bus_message_append(message, "v", "x", value.get<int64_t>());
    }
    if (value.is_number()) {
        return sd_bus_message_append(message, "v", "d", value.get<double>());
    }
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return sd_bus_message_append(message, "v", "s", text.c_str());
}

// A JSON object as a{sv}.
int appendJsonObject(sd_bus_message* message, const nlohmann::json& object) {
    int r = sd_bus_message_open_container(message, 'a', "{sv}");
    for (const auto& [name, value] : object.items()) {
        if (r >= 0) r = sd_bus_message_open_container(message, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(message, "s", name.c_str());
        if (r >= 0) r = appendJsonVariant(message, value);
        if (r >= 0) r = sd_bus_message_close_container(message);
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

// A map as a{sv}, a list of records as aa{sv}.
const char* structuredSignature(const nlohmann::json& value) { return value.is_array() ? "aa{sv}" : "a{sv}"; }

int appendStructured(sd_bus_message* message, const nlohmann::json& value) {
    if (!value.is_array()) {
        return appendJsonObject(message, value.is_object() ? value : nlohmann::json::object());
    }
    int r = sd_bus_message_open_container(message, 'a', "a{sv}");
    for (const nlohmann::json& record : value) {
        if (r >= 0) r = appendJsonObject(message, record.is_object() ? record : nlohmann::json::object());
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

// A setting value as a variant: s, d, x, a{sv} (a map) or aa{sv} (a list).
int appendVariant(sd_bus_message* message, const SettingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return sd_bus_message_append(message, "v", "s", text->c_str());
    }
    if (const auto* number = std::get_if<double>(&value)) {
        return sd_bus_message_append(message, "v", "d", *number);
    }
    if (const auto* json = std::get_if<nlohmann::json>(&value)) {
        int r = sd_bus_message_open_container(message, 'v', structuredSignature(*json));
        if (r >= 0) r = appendStructured(message, *json);
        if (r >= 0) r = sd_bus_message_close_container(message);
        return r;
    }
    return sd_bus_message_append(message, "v", "x", std::get<int64_t>(value));
}

// ListSettings puts a variant holding the value into each entry's a{sv}, as it
// always has: lumenkeyctl and other callers unwrap one level more there.
int appendNestedVariant(sd_bus_message* message, const char* key, const SettingValue& value) {
    // The containers nest as dictionary entry, key, outer variant of signature "v", then the inner
    // variant from appendVariant. A double 0.5 arrives as a variant holding a variant holding 0.5.
    // The two closes undo the two opens, innermost first.
    int r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(message, 'v', "v");
    if (r >= 0) r = appendVariant(message, value);
    if (r >= 0) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

// Writes one {sv} pair whose variant holds a single basic value; only the first letter of
// `signature` picks the type. `value` is untyped: for "s" it points to the characters themselves,
// for other types to the variable, whose size must fit the letter.
int appendEntry(sd_bus_message* message, const char* key, const char* signature, const void* value) {
    int r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(message, 'v', signature);
    if (r >= 0) {
        r = signature[0] == 's' ? sd_bus_message_append_basic(message, 's', static_cast<const char*>(value))
                                : sd_bus_message_append_basic(message, signature[0], value);
    }
    if (r >= 0) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

int appendText(sd_bus_message* message, const char* key, std::string_view text) {
    // A string_view need not end in a null character, which sd-bus expects, hence the copy. It has
    // to live only until appendEntry returns, since the message takes its own copy.
    const std::string copy(text);
    return appendEntry(message, key, "s", copy.c_str());
}

// An array does not fit appendEntry, which writes basic values, so the entry is built by hand.
// After an error the loop still runs but appends nothing, and the first negative result is
// returned.
int appendChoices(sd_bus_message* message, const SettingInfo& info) {
    int r = sd_bus_message_open_container(message, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(message, "s", "choices");
    if (r >= 0) r = sd_bus_message_open_container(message, 'v', "as");
    if (r >= 0) r = sd_bus_message_open_container(message, 'a', "s");
    for (std::string_view choice : choicesOf(info)) {
        const std::string copy(choice);
        if (r >= 0) r = sd_bus_message_append(message, "s", copy.c_str());
    }
    // Three closes for the three opens, in reverse: the array, the variant, the dictionary entry.
    if (r >= 0) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_close_container(message);
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

const char* typeSignature(SettingInfo::Kind kind) {
    switch (kind) {
    case SettingInfo::Kind::text: return "s";
    case SettingInfo::Kind::number: return "d";
    case SettingInfo::Kind::integer: return "x";
    case SettingInfo::Kind::map: return "a{sv}";
    case SettingInfo::Kind::list: return "aa{sv}";
    }
    return "d";
}

// One ListSettings entry, its keys in the order the program has always sent them.
int appendSetting(sd_bus_message* message, const SettingInfo& info, const EffectSettings& settings) {
    int r = sd_bus_message_open_container(message, 'a', "{sv}");
    if (r >= 0 && info.isSelection()) r = appendChoices(message, info);
    if (r >= 0) r = appendNestedVariant(message, "default", defaultValue(info));
    if (r >= 0) r = appendText(message, "key", info.key);
    if (r >= 0) r = appendText(message, "label", info.label);
    if (r >= 0 && info.row != nullptr) {
        r = appendEntry(message, "maximum", "d", &info.row->maximum);
        if (r >= 0) r = appendEntry(message, "minimum", "d", &info.row->minimum);
    }
    if (r >= 0) r = appendText(message, "mode", info.mode);
    if (r >= 0) {
        r = appendText(message, "type", typeSignature(info.kind));
    }
    if (r >= 0) r = appendNestedVariant(message, "value", readSetting(settings, info));
    if (r >= 0) r = sd_bus_message_close_container(message);
    return r;
}

// T must have exactly the size D-Bus gives `type`, because sd-bus writes through an untyped
// pointer. The types used here all fit into int64_t without loss: the largest uint32_t,
// 4294967295, stays the same number.
template <typename T>
std::optional<SettingValue> readWhole(sd_bus_message* message, char type) {
    T whole{};
    if (sd_bus_message_read_basic(message, type, &whole) < 0) {
        return std::nullopt;
    }
    return SettingValue(static_cast<int64_t>(whole));
}

// One value of a basic type that a setting can take: s, d, or any integer type.
std::optional<SettingValue> readBasic(sd_bus_message* message, char type) {
    std::optional<SettingValue> value;
    switch (type) {
    case 's': {
        const char* text = nullptr;
        if (sd_bus_message_read_basic(message, 's', &text) >= 0 && text != nullptr) {
            value = SettingValue(std::string(text));
        }
        break;
    }
    case 'd': {
        double number = 0;
        if (sd_bus_message_read_basic(message, 'd', &number) >= 0) {
            value = SettingValue(number);
        }
        break;
    }
    case 'y': value = readWhole<uint8_t>(message, 'y'); break;
    case 'n': value = readWhole<int16_t>(message, 'n'); break;
    case 'q': value = readWhole<uint16_t>(message, 'q'); break;
    case 'i': value = readWhole<int32_t>(message, 'i'); break;
    case 'u': value = readWhole<uint32_t>(message, 'u'); break;
    case 'x': value = readWhole<int64_t>(message, 'x'); break;
    case 't': {
        uint64_t whole = 0;
        if (sd_bus_message_read_basic(message, 't', &whole) >= 0) {
            if (whole > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                value.emplace(std::in_place_type<double>, static_cast<double>(whole));  // far out of every range
            } else {
                value.emplace(std::in_place_type<int64_t>, static_cast<int64_t>(whole));
            }
        }
        break;
    }
    default: break;
    }
    return value;
}

// One basic value (or a variant holding one) as JSON; nullopt for anything else.
std::optional<nlohmann::json> readJsonValue(sd_bus_message* message) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) {
        return std::nullopt;
    }
    if (type == 'v') {
        if (contents == nullptr || std::strlen(contents) != 1 ||
            sd_bus_message_enter_container(message, 'v', contents) < 0) {
            return std::nullopt;
        }
        auto inner = readJsonValue(message);
        if (sd_bus_message_exit_container(message) < 0) {
            return std::nullopt;
        }
        return inner;
    }
    if (type == 'b') {
        int flag = 0;
        if (sd_bus_message_read_basic(message, 'b', &flag) < 0) return std::nullopt;
        return nlohmann::json(flag != 0);
    }
    const auto value = readBasic(message, type);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*value)) return nlohmann::json(*text);
    if (const auto* whole = std::get_if<int64_t>(&*value)) return nlohmann::json(*whole);
    const double number = std::get<double>(*value);
    if (!std::isfinite(number)) return std::nullopt;
    return nlohmann::json(number);
}

// An array of {s, basic or variant} entries as a JSON object.
std::optional<nlohmann::json> readJsonObject(sd_bus_message* message, const char* entryContents) {
    if (sd_bus_message_enter_container(message, 'a', entryContents) < 0) {
        return std::nullopt;
    }
    // "{sv}" holds entries "sv"; named, so that the end of the array reads as 0.
    const std::string_view braced(entryContents);
    const std::string entry(braced.substr(1, braced.size() - 2));
    nlohmann::json object = nlohmann::json::object();
    for (;;) {
        const int entered = sd_bus_message_enter_container(message, 'e', entry.c_str());
        if (entered < 0) return std::nullopt;
        if (entered == 0) break;
        const char* name = nullptr;
        if (sd_bus_message_read_basic(message, 's', &name) < 0 || name == nullptr) return std::nullopt;
        auto value = readJsonValue(message);
        if (!value || sd_bus_message_exit_container(message) < 0) return std::nullopt;
        object[name] = std::move(*value);
    }
    if (sd_bus_message_exit_container(message) < 0) return std::nullopt;
    return object;
}

// A map (a{sv}, a{ss}, a{sd}, ...) or a list of records (aa{sv}, ...) in a variant.
std::optional<SettingValue> readStructuredVariant(sd_bus_message* message, const char* contents) {
    const std::string_view signature(contents);
    const bool isList = signature.substr(0, 3) == "aa{" && signature.size() == 6 && signature[3] == 's';
    const bool isMap = signature.substr(0, 2) == "a{" && signature.size() == 5 && signature[2] == 's';
    if ((!isList && !isMap) || sd_bus_message_enter_container(message, 'v', contents) < 0) {
        return std::nullopt;
    }
    std::optional<nlohmann::json> value;
    if (isMap) {
        value = readJsonObject(message, std::string(signature.substr(1)).c_str());
    } else if (sd_bus_message_enter_container(message, 'a', std::string(signature.substr(1)).c_str()) >= 0) {
        nlohmann::json records = nlohmann::json::array();
        const std::string entry(signature.substr(2));
        bool good = true;
        while (good) {
            const int more = sd_bus_message_at_end(message, false);
            if (more != 0) {
                good = more > 0;
                break;
            }
            auto record = readJsonObject(message, entry.c_str());
            good = record.has_value();
            if (good) records.push_back(std::move(*record));
        }
        if (good && sd_bus_message_exit_container(message) >= 0) {
            value = std::move(records);
        }
    }
    if (!value || sd_bus_message_exit_container(message) < 0) {
        return std::nullopt;
    }
    return SettingValue(std::move(*value));
}

// The value inside SetSetting's variant as a setting value; nullopt for a type
// no setting takes (booleans, arrays, structures, ...). `contents` is its signature.
std::optional<SettingValue> readVariant(sd_bus_message* message, const char* contents) {
    if (contents != nullptr && std::strlen(contents) > 1) {
        return readStructuredVariant(message, contents);
    }
    if (contents == nullptr || std::strlen(contents) != 1 || sd_bus_message_enter_container(message, 'v', contents) < 0) {
        return std::nullopt;
    }
    std::optional<SettingValue> value = readBasic(message, contents[0]);
    if (sd_bus_message_exit_container(message) < 0) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// The callbacks sd-bus calls; `userdata` is the object.
struct LumenkeyBusObject::Handlers {
    // The pointer is the `this` that exportObject registers. The table entries use offset 0, so
    // sd-bus passes it on unchanged, and the cast is right only while both stay so.
    static LumenkeyBusObject& self(void* userdata) { return *static_cast<LumenkeyBusObject*>(userdata); }

    // One getter serves all properties, for Get, GetAll and PropertiesChanged alike. It reads the
    // cache and never the live objects, so the caller must have brought shown_ up to date. The
    // filter also calls it directly with null for the unnamed parameters, so these must stay
    // unused.
    static int property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* name,
                        sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        const Values& v = self(userdata).shown_;
        // A name that matches no test falls through to the device array. A property added to
        // kInterface needs its own test here, or it would be answered with a value that does not
        // fit its signature.
        const std::string_view property(name);
        if (property == "State") return sd_bus_message_append(reply, "s", v.state.c_str());
        if (property == "StatusMessage") return sd_bus_message_append(reply, "s", v.statusMessage.c_str());
        if (property == "Background") return sd_bus_message_append(reply, "s", v.background.c_str());
        if (property == "Effect") return sd_bus_message_append(reply, "s", v.effect.c_str());
        // "b" reads an int from the varargs, and a bool is promoted to int when passed, so the
        // sizes agree.
        if (property == "AccessibilityGranted") return sd_bus_message_append(reply, "b", v.accessibilityGranted);
        if (property == "InputMonitoringGranted") return sd_bus_message_append(reply, "b", v.inputMonitoringGranted);
        if (property == "ReceivingKeyPresses") return sd_bus_message_append(reply, "b", v.receivingKeyPresses);
        if (property == "HasDisplay") return sd_bus_message_append(reply, "b", v.hasDisplay);
        if (property == "Away") return sd_bus_message_append(reply, "b", v.away);
        // Devices
        int r = sd_bus_message_open_container(reply, 'a', "(qs)");
        for (const RazerDeviceEntry& device : v.devices) {
            if (r >= 0) r = sd_bus_message_append(reply, "(qs)", device.id, device.name.c_str());
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int start(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        LumenkeyBusObject& object = self(userdata);
        startLighting(*object.parts_.controls.engine, *object.parts_.controls.monitor);
        // Publishing before the reply puts the PropertiesChanged signal ahead of it, so a client
        // that has its answer has already been sent the new values. This also asks for the
        // permissions again.
        object.publishAll();
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int stop(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        LumenkeyBusObject& object = self(userdata);
        stopLighting(*object.parts_.controls.engine, *object.parts_.controls.monitor);
        // As in start, changed values are announced before the caller gets its answer.
        object.publishAll();
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int testEffect(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        // Nothing is published here: a change the engine announces because of it arrives through
        // changes_.
        fireTestEffect(*self(userdata).parts_.controls.engine);
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int quit(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        LumenkeyBusObject& object = self(userdata);
        const int r = sd_bus_reply_method_return(call, nullptr);
        // After the reply has gone out: quitting ends the event loop.
        object.connection_.mainQueue().post(object.life_.guard([&object] { object.parts_.controls.quit(); }));
        return r;
    }

    static int showPreferences(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        LumenkeyBusObject& object = self(userdata);
        const char* section = nullptr;
        const int r = sd_bus_message_read(call, "s", &section);
        if (r < 0) {
            return r;
        }
        const std::string_view which(section != nullptr ? section : "");
        if (which != "background" && which != "effect" && which != "keys" && !which.empty()) {
            return replyError(call, SD_BUS_ERROR_INVALID_ARGS,
                              "ShowPreferences takes \"background\", \"effect\" or \"keys\", not \"" +
                                  std::string(which) + "\"");
        }
        if (!object.parts_.showPreferences) {
            return replyError(call, bus::kErrorNoDisplay,
                              "Lumenkey runs without a display: there is no preferences window to show");
        }
        object.parts_.showPreferences(which == "effect" ? PreferencesFocus::currentEffect
                                      : which == "keys" ? PreferencesFocus::keyColors
                                                        : PreferencesFocus::currentBackground);
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int getSetting(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        LumenkeyBusObject& object = self(userdata);
        const char* key = nullptr;
        int r = sd_bus_message_read(call, "s", &key);
        if (r < 0) {
            return r;
        }
        const SettingInfo* info = findSetting(key != nullptr ? key : "");
        if (info == nullptr) {
            return replyError(call, bus::kErrorUnknownSetting, "No setting named \"" + std::string(key) + "\"");
        }
        sd_bus_message* raw = nullptr;
        r = sd_bus_message_new_method_return(call, &raw);
        // Takes over the reference at once, so every return below releases it. If creating the
        // reply failed, `raw` is still null and the negative `r` keeps it from being used.
        SdBusMessage reply(raw);
        // Settings are read live, unlike properties, which come from shown_.
        if (r >= 0) r = appendVariant(reply.get(), readSetting(*object.parts_.controls.settings, *info));
        // With no bus given, sd-bus sends the reply on the bus the message belongs to.
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    static int setSetting(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        LumenkeyBusObject& object = self(userdata);
        const char* key = nullptr;
        int r = sd_bus_message_read(call, "s", &key);
        if (r < 0) {
            return r;
        }
        const std::string name(key != nullptr ? key : "");
        const SettingInfo* info = findSetting(name);
        if (info == nullptr) {
            return replyError(call, bus::kErrorUnknownSetting,
                              "No setting named \"" + name + "\"; ListSettings lists them");
        }
        char type = 0;
        const char* contents = nullptr;
        r = sd_bus_message_peek_type(call, &type, &contents);
        if (r < 0) {
            return r;
        }
        const std::string signature(contents != nullptr ? contents : "");
        const std::optional<SettingValue> value = readVariant(call, contents);
        if (!value) {
            const char* expected = info->isSelection()                        ? "string"
                                   : info->kind == SettingInfo::Kind::integer ? "whole number"
                                   : info->kind == SettingInfo::Kind::map     ? "map (a{sv})"
                                   : info->kind == SettingInfo::Kind::list    ? "list (aa{sv})"
                                                                              : "number";
            return replyError(call, bus::kErrorWrongType,
                              name + " takes a " + expected + ", not a value of D-Bus type '" + signature + "'");
        }
        if (const auto error = writeSetting(*object.parts_.controls.settings, *info, *value)) {
            return replyError(call,
                              error->kind == SettingWriteError::Kind::wrongType ? bus::kErrorWrongType
                                                                                : bus::kErrorInvalidValue,
                              error->message);
        }
        return sd_bus_reply_method_return(call, nullptr);
    }

    static int listSettings(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        LumenkeyBusObject& object = self(userdata);
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(call, &raw);
        SdBusMessage reply(raw);
        // The outer array takes one a{sv} per setting, in the order of allSettings(). If an entry
        // fails, the half-built reply is dropped and the error returned.
        if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'a', "a{sv}");
        for (const SettingInfo& info : allSettings()) {
            if (r >= 0) r = appendSetting(reply.get(), info, *object.parts_.controls.settings);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply.get());
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    static int listKeys(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return self(userdata).keyColors_.listKeys(call);
    }
    static int setKeyColors(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return self(userdata).keyColors_.setKeyColors(call);
    }
    static int getKeyColors(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return self(userdata).keyColors_.getKeyColors(call);
    }
    static int clearKeyColors(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return self(userdata).keyColors_.clearKeyColors(call);
    }
    static int setLiveColors(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return self(userdata).keyColors_.setLiveColors(call);
    }
    static int clearLiveColors(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return self(userdata).keyColors_.clearLiveColors(call);
    }

    static int snapshot(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        // The emulator is not tested for null, because exportObject registers this method only
        // when there is one. A single snapshot is taken so that mode and colours belong together.
        const emulator::KeyboardSnapshot snapshot = self(userdata).parts_.emulator->snapshot();
        std::vector<uint8_t> leds;
        // The colours are flattened row by row, three bytes per LED in the order red, green, blue.
        // With rows of 10 LEDs, row 1, column 2 would start at byte 3 * (10 + 2) = 36.
        for (const auto& row : snapshot.leds) {
            for (const emulator::Rgb& led : row) {
                leds.insert(leds.end(), {led.r, led.g, led.b});
            }
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(call, &raw);
        SdBusMessage reply(raw);
        // "unplugged" takes the place of the mode; the colour bytes are sent in either case.
        if (r >= 0) r = sd_bus_message_append(reply.get(), "s", snapshot.plugged ? modeName(snapshot.mode) : "unplugged");
        if (r >= 0) r = sd_bus_message_append_array(reply.get(), 'y', leds.data(), leds.size());
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    // Sees every incoming message before the object does. A read of the
    // properties first looks at the permissions again and announces what
    // changed; calls the interface does not take are answered here, in the
    // words the program has always used.
    static int filter(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/);
    // A method or property of the interface, in the object's own table or one
    // served beside it.
    static const sd_bus_vtable* member(const LumenkeyBusObject& object, int type, const char* name);
    static const sd_bus_vtable* knownProperty(const LumenkeyBusObject& object, const char* owner, const char* name);

    // sd-bus keeps a pointer to a registered table instead of copying it, so both tables have to
    // outlive the slots, which static storage ensures. The filter searches kInterface too, so an
    // entry added there is known to it at once.
    static const sd_bus_vtable kInterface[];
    static const sd_bus_vtable kEmulator[];
};

// The order and the names are those of data/io.github.lumenkey.Lumenkey1.xml.
const sd_bus_vtable LumenkeyBusObject::Handlers::kInterface[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("State", "s", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("StatusMessage", "s", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Background", "s", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Effect", "s", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("AccessibilityGranted", "b", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("InputMonitoringGranted", "b", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ReceivingKeyPresses", "b", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Devices", "a(qs)", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("HasDisplay", "b", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Away", "b", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD("Start", "", "", &Handlers::start, 0),
    SD_BUS_METHOD("Stop", "", "", &Handlers::stop, 0),
    SD_BUS_METHOD("TestEffect", "", "", &Handlers::testEffect, 0),
    SD_BUS_METHOD_WITH_NAMES("ShowPreferences", "s", SD_BUS_PARAM(section), "", , &Handlers::showPreferences, 0),
    SD_BUS_METHOD_WITH_NAMES("GetSetting", "s", SD_BUS_PARAM(key), "v", SD_BUS_PARAM(value), &Handlers::getSetting, 0),
    SD_BUS_METHOD_WITH_NAMES("SetSetting", "sv", SD_BUS_PARAM(key) SD_BUS_PARAM(value), "", , &Handlers::setSetting, 0),
    SD_BUS_METHOD_WITH_NAMES("ListSettings", "", , "aa{sv}", SD_BUS_PARAM(settings), &Handlers::listSettings, 0),
    SD_BUS_METHOD("Quit", "", "", &Handlers::quit, 0),
    SD_BUS_METHOD_WITH_NAMES("ListKeys", "", , "a(syy)", SD_BUS_PARAM(keys), &Handlers::listKeys, 0),
    SD_BUS_METHOD_WITH_NAMES("SetKeyColors", "a{ss}", SD_BUS_PARAM(colors), "", , &Handlers::setKeyColors, 0),
    SD_BUS_METHOD_WITH_NAMES("GetKeyColors", "", , "a{ss}", SD_BUS_PARAM(colors), &Handlers::getKeyColors, 0),
    SD_BUS_METHOD("ClearKeyColors", "", "", &Handlers::clearKeyColors, 0),
    SD_BUS_METHOD_WITH_NAMES("SetLiveColors", "a{ss}d", SD_BUS_PARAM(colors) SD_BUS_PARAM(holdSeconds), "", ,
                             &Handlers::setLiveColors, 0),
    SD_BUS_METHOD("ClearLiveColors", "", "", &Handlers::clearLiveColors, 0),
    SD_BUS_VTABLE_END,
};

// Served at the same path as the main interface. "say" is two results: the mode as a string, then
// the LED bytes as an array.
const sd_bus_vtable LumenkeyBusObject::Handlers::kEmulator[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("Snapshot", "", , "say", SD_BUS_PARAM(mode) SD_BUS_PARAM(leds), &Handlers::snapshot, 0),
    SD_BUS_VTABLE_END,
};

// The property `name` of this object's interface, when `owner` names that
// interface or none; else null.
const sd_bus_vtable* LumenkeyBusObject::Handlers::member(const LumenkeyBusObject& object, int type,
                                                         const char* name) {
    auto in = [&](const sd_bus_vtable* table) -> const sd_bus_vtable* {
        for (const sd_bus_vtable* e = table; e->type != _SD_BUS_VTABLE_END; ++e) {
            const char* entryName = e->type == _SD_BUS_VTABLE_METHOD     ? e->x.method.member
                                    : e->type == _SD_BUS_VTABLE_PROPERTY ? e->x.property.member
                                                                         : nullptr;
            if (e->type == type && same(name, entryName != nullptr ? entryName : "")) {
                return e;
            }
        }
        return nullptr;
    };
    if (const sd_bus_vtable* found = in(kInterface)) {
        return found;
    }
    for (const sd_bus_vtable* table : object.moreMembers_) {
        if (const sd_bus_vtable* found = in(table)) {
            return found;
        }
    }
    return nullptr;
}

const sd_bus_vtable* LumenkeyBusObject::Handlers::knownProperty(const LumenkeyBusObject& object, const char* owner,
                                                                const char* name) {
    if (!same(owner, bus::kInterface) && !same(owner, "")) {
        return nullptr;
    }
    return member(object, _SD_BUS_VTABLE_PROPERTY, name);
}

int LumenkeyBusObject::Handlers::filter(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    LumenkeyBusObject& object = self(userdata);
    if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0 ||
        !same(sd_bus_message_get_path(message), bus::kObjectPath)) {
        return 0;
    }
    const char* interface = sd_bus_message_get_interface(message);
    const std::string member = sd_bus_message_get_member(message) != nullptr ? sd_bus_message_get_member(message) : "";
    const std::string signature = sd_bus_message_get_signature(message, 1) != nullptr
                                      ? sd_bus_message_get_signature(message, 1)
                                      : "";

    if (same(interface, kPropertiesInterface)) {
        if (member == "Set") {
            const char* owner = nullptr;
            const char* name = nullptr;
            if (signature == "ssv" && sd_bus_message_read(message, "ss", &owner, &name) >= 0) {
                if (!knownProperty(object, owner, name)) {
                    return replyError(message, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                                      "No property " + std::string(name) + " on " + std::string(owner));
                }
                return replyError(message, SD_BUS_ERROR_PROPERTY_READ_ONLY,
                                  std::string(name) + " is read-only; change settings with SetSetting");
            }
            return 0;
        }
        if (member != "Get" && member != "GetAll") {
            return 0;
        }
        // A permission may have changed since it was last looked at.
        Values current;
        object.readCheap(current);
        current.accessibilityGranted = object.parts_.controls.monitor->hasAccessibilityPermission();
        current.inputMonitoringGranted = object.parts_.controls.monitor->hasInputMonitoringPermission();
        object.publishChanges(current, true);

        const char* owner = nullptr;
        const char* name = nullptr;
        if (member == "Get" && signature == "ss" && sd_bus_message_read(message, "ss", &owner, &name) >= 0) {
            const sd_bus_vtable* entry = knownProperty(object, owner, name);
            if (entry == nullptr) {
                return replyError(message, SD_BUS_ERROR_UNKNOWN_PROPERTY,
                                  "No property " + std::string(name) + " on " + std::string(owner));
            }
            const bool own = entry >= std::begin(kInterface) && entry < std::end(kInterface);
            if (same(owner, "") && own) {
                // No interface named, as GetAll("") allows: the one interface
                // with properties answers (sd-bus itself would look for "").
                sd_bus_message* raw = nullptr;
                int r = sd_bus_message_new_method_return(message, &raw);
                SdBusMessage reply(raw);
                if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'v', entry->x.property.signature);
                if (r >= 0) r = property(nullptr, nullptr, nullptr, name, reply.get(), userdata, nullptr);
                if (r >= 0) r = sd_bus_message_close_container(reply.get());
                if (r >= 0) {
                    (void)sd_bus_send(nullptr, reply.get(), nullptr);
                }
                return 1;
            }
        } else if (member == "GetAll" && signature == "s" && sd_bus_message_read(message, "s", &owner) >= 0 &&
                   !same(owner, bus::kInterface) && !same(owner, "")) {
            // Another interface of the object: it has no properties.
            sd_bus_message* raw = nullptr;
            int r = sd_bus_message_new_method_return(message, &raw);
            SdBusMessage reply(raw);
            if (r >= 0) r = sd_bus_message_append(reply.get(), "a{sv}", 0);
            if (r >= 0) {
                (void)sd_bus_send(nullptr, reply.get(), nullptr);
            }
            return 1;  // a filter that fails would fail the whole connection's processing
        }
        sd_bus_message_rewind(message, 1);
        return 0;
    }

    if (same(interface, bus::kEmulatorInterface) && object.emulatorSlot_) {
        if (member != "Snapshot" || !signature.empty()) {
            return replyError(message, SD_BUS_ERROR_UNKNOWN_METHOD,
                              std::string(bus::kEmulatorInterface) + " has only Snapshot()");
        }
        return 0;
    }
    if (!same(interface, bus::kInterface)) {
        return 0;
    }
    const sd_bus_vtable* method = Handlers::member(object, _SD_BUS_VTABLE_METHOD, member.c_str());
    if (method == nullptr) {
        return replyError(message, SD_BUS_ERROR_UNKNOWN_METHOD, "No method " + member + " on " + bus::kInterface);
    }
    if (signature != method->x.method.signature) {
        return replyError(message, SD_BUS_ERROR_INVALID_ARGS,
                          member + " takes (" + method->x.method.signature + "), not (" + signature + ")");
    }
    return 0;
}

LumenkeyBusObject::LumenkeyBusObject(Parts parts, BusConnection& connection)
    : parts_(std::move(parts)), connection_(connection),
      keyColors_(*parts_.controls.settings, parts_.liveColors, parts_.clock != nullptr ? *parts_.clock : systemClock_),
      changes_(connection_.mainQueue(), [this] { publishAnnounced(); }) {
    // Announcements may come from any thread; properties are read on the main one.
    changes_.observe(parts_.controls.engine->changes());
    changes_.observe(parts_.controls.settings->changes());
    changes_.observe(parts_.controls.watcher->changes());
    changes_.observe(parts_.controls.monitor->changes());
    if (parts_.controls.presence != nullptr) {
        changes_.observe(parts_.controls.presence->changes());
    }
}

// The observer ends first so that no further announcement is published during the teardown. The
// slots follow, with the filter first, because the filter and both tables carry this object as
// userdata and must not be called after it is gone.
LumenkeyBusObject::~LumenkeyBusObject() {
    changes_.end();
    readFilter_.reset();
    emulatorSlot_.reset();
    objectSlot_.reset();
}

void LumenkeyBusObject::serveMembersOf(const sd_bus_vtable* vtable) { moreMembers_.push_back(vtable); }

bool LumenkeyBusObject::exportObject() {
    sd_bus* bus = connection_.get();
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus, &slot, bus::kObjectPath, bus::kInterface, Handlers::kInterface, this) < 0) {
        return false;
    }
    objectSlot_.reset(slot);
    if (parts_.emulator) {
        slot = nullptr;
        if (sd_bus_add_object_vtable(bus, &slot, bus::kObjectPath, bus::kEmulatorInterface, Handlers::kEmulator, this) < 0) {
            return false;
        }
        emulatorSlot_.reset(slot);
    }
    slot = nullptr;
    if (sd_bus_add_filter(bus, &slot, &Handlers::filter, this) < 0) {
        return false;
    }
    readFilter_.reset(slot);
    if (!keyColors_.followCallers(bus)) {
        return false;
    }

    readCheap(shown_);
    shown_.accessibilityGranted = parts_.controls.monitor->hasAccessibilityPermission();
    shown_.inputMonitoringGranted = parts_.controls.monitor->hasInputMonitoringPermission();
    return true;
}

void LumenkeyBusObject::readCheap(Values& values) const {
    values.state = stateName(parts_.controls.engine->state());
    values.statusMessage = parts_.controls.engine->statusMessage();
    // What the selections read as, as the menu shows them: an older stored
    // name ("Solid Color") gives the stored name of its mode.
    values.background = std::string(parts_.controls.settings->background().rawValue());
    values.effect = std::string(parts_.controls.settings->effect().rawValue());
    values.receivingKeyPresses = parts_.controls.monitor->receivingEvents();
    values.devices = parts_.controls.watcher->devices();
    values.hasDisplay = static_cast<bool>(parts_.showPreferences);
    values.away = parts_.controls.presence != nullptr && parts_.controls.presence->away();
}

void LumenkeyBusObject::publishAll() {
    Values current;
    readCheap(current);
    current.accessibilityGranted = parts_.controls.monitor->hasAccessibilityPermission();
    current.inputMonitoringGranted = parts_.controls.monitor->hasInputMonitoringPermission();
    publishChanges(current, true);
}

void LumenkeyBusObject::publishAnnounced() {
    // Starts from the cache so that the permissions keep their shown values; readCheap overwrites
    // everything else.
    Values current = shown_;
    readCheap(current);
    publishChanges(current, false);
}

void LumenkeyBusObject::publishChanges(const Values& current, bool withPermissions) {
    std::vector<const char*> changed;
    // Compares one value, stores the new one and notes the property's name. The names must be
    // spelled as in kInterface, since sd-bus looks the getters up by them. If only the state moves
    // from "stopped" to "running", the list holds just "State", and the signal carries "running"
    // from shown_.
    auto take = [&](auto& shown, const auto& now, const char* name) {
        if (!(shown == now)) {
            shown = now;
            changed.push_back(name);
        }
    };
    take(shown_.state, current.state, "State");
    take(shown_.statusMessage, current.statusMessage, "StatusMessage");
    take(shown_.background, current.background, "Background");
    take(shown_.effect, current.effect, "Effect");
    // A permission left out here keeps its old value in shown_, so a difference is still found the
    // next time it is asked for.
    if (withPermissions) {
        take(shown_.accessibilityGranted, current.accessibilityGranted, "AccessibilityGranted");
        take(shown_.inputMonitoringGranted, current.inputMonitoringGranted, "InputMonitoringGranted");
    }
    take(shown_.receivingKeyPresses, current.receivingKeyPresses, "ReceivingKeyPresses");
    take(shown_.devices, current.devices, "Devices");
    take(shown_.hasDisplay, current.hasDisplay, "HasDisplay");
    take(shown_.away, current.away, "Away");
    // By now shown_ has taken the new values even when nothing is sent, so changes before the
    // export are not announced later.
    if (changed.empty() || !objectSlot_) {
        return;
    }
    // sd-bus expects a list of names that ends with a null pointer.
    changed.push_back(nullptr);
    // The values come from the getters, which read shown_.
    sd_bus_emit_properties_changed_strv(connection_.get(), bus::kObjectPath, bus::kInterface,
                                        const_cast<char**>(changed.data()));
    connection_.processSoon();  // a signal that did not fit into the socket at once
}

} // namespace lumenkey
