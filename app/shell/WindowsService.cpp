#include "app/shell/WindowsService.h"

#include "app/bus/BusConnection.h"
#include "app/engine/EffectEngine.h"
#include "app/profiles/ProfileService.h"
#include "app/settings/EffectSettings.h"
#include "app/shell/WindowsWire.h"
#include "emulator/KeyboardEmulator.h"
#include "platform/DefaultsStore.h"

#include <systemd/sd-bus.h>

#include <string_view>

namespace lumenkey {

namespace {

// Every setting the store holds, as one object.
nlohmann::json settingsObject(const DefaultsStore& store) {
    nlohmann::json object = nlohmann::json::object();
    for (const setting::Row& row : setting::kRows) {
        if (auto value = store.getValue(row.key)) {
            object[std::string(row.key)] = std::move(*value);
        }
    }
    return object;
}

bool fitsType(const setting::Row& row, const nlohmann::json& value) {
    switch (row.type) {
    case setting::Type::text: return value.is_string();
    case setting::Type::number:
    case setting::Type::integer: return value.is_number();
    case setting::Type::map: return value.is_object();
    case setting::Type::list: return value.is_array();
    }
    return false;
}

// The members of `written` that are settings of the table with a value of
// their type.
nlohmann::json checkedSettings(const nlohmann::json& written) {
    nlohmann::json kept = nlohmann::json::object();
    if (!written.is_object()) {
        return kept;
    }
    for (const setting::Row& row : setting::kRows) {
        const auto found = written.find(row.key);
        if (found != written.end() && fitsType(row, *found)) {
            kept[std::string(row.key)] = *found;
        }
    }
    return kept;
}

int appendBytes(sd_bus_message* message, std::span<const uint8_t> bytes) {
    return sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size());
}

int appendProfiles(sd_bus_message* message, const ProfileService* profiles) {
    int r = sd_bus_message_open_container(message, 'a', "(sb)");
    if (profiles != nullptr) {
        for (const auto& listed : profiles->profiles()) {
            if (r >= 0) {
                r = sd_bus_message_append(message, "(sb)", listed.name.c_str(), listed.broken ? 1 : 0);
            }
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

} // namespace

struct WindowsService::Handlers {
    static WindowsService& self(void* userdata) { return *static_cast<WindowsService*>(userdata); }

    static int settings(sd_bus_message* call, void* userdata, sd_bus_error*) {
        const std::string text = settingsObject(*self(userdata).parts_.store).dump();
        return sd_bus_reply_method_return(call, "s", text.c_str());
    }

    static int setValues(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        WindowsService& service = self(userdata);
        const char* text = nullptr;
        if (int r = sd_bus_message_read(call, "s", &text); r < 0) {
            return r;
        }
        const nlohmann::json written = nlohmann::json::parse(text, nullptr, false);
        if (written.is_discarded() || !written.is_object()) {
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "not a JSON object");
        }
        const nlohmann::json kept = checkedSettings(written);
        if (!kept.empty()) {
            service.parts_.store->setValues(kept);
            service.parts_.settings->changes().notify();
        }
        return sd_bus_reply_method_return(call, "");
    }

    static int frame(sd_bus_message* call, void* userdata, sd_bus_error*) {
        WindowsService& service = self(userdata);
        linux_platform::SdBusMessage reply;
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(call, &raw);
        reply.reset(raw);
        const EngineState state = service.parts_.engine ? service.parts_.engine->state() : EngineState::stopped;
        const std::optional<Frame> last = service.parts_.engine ? service.parts_.engine->lastFrame() : std::nullopt;
        if (r >= 0) {
            r = sd_bus_message_append(raw, "u", windows_wire::stateNumber(state));
        }
        if (r >= 0) {
            r = last ? appendBytes(raw, *last) : appendBytes(raw, {});
        }
        return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
    }

    static int profiles(sd_bus_message* call, void* userdata, sd_bus_error*) {
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(call, &raw);
        linux_platform::SdBusMessage reply(raw);
        if (r >= 0) {
            r = appendProfiles(raw, self(userdata).parts_.profiles);
        }
        return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
    }

    static int saveProfile(sd_bus_message* call, void* userdata, sd_bus_error*) {
        WindowsService& service = self(userdata);
        const char* name = nullptr;
        if (int r = sd_bus_message_read(call, "s", &name); r < 0) {
            return r;
        }
        std::string problem = "There are no profiles without a home folder";
        if (service.parts_.profiles != nullptr) {
            const auto failure = service.parts_.profiles->save(name);
            problem = failure ? failure->message : "";
        }
        return sd_bus_reply_method_return(call, "s", problem.c_str());
    }

    static int keyboardSnapshot(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        WindowsService& service = self(userdata);
        if (!service.parts_.keyboard) {
            return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "no emulated keyboard");
        }
        const emulator::KeyboardSnapshot shown = service.parts_.keyboard->snapshot();
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(call, &raw);
        linux_platform::SdBusMessage reply(raw);
        const uint8_t colour[3] = {shown.staticColour.r, shown.staticColour.g, shown.staticColour.b};
        if (r >= 0) {
            r = sd_bus_message_append(raw, "bu", shown.plugged ? 1 : 0, windows_wire::modeNumber(shown.mode));
        }
        if (r >= 0) {
            r = appendBytes(raw, colour);
        }
        if (r >= 0) {
            r = appendBytes(raw, windows_wire::ledBytes(shown.leds));
        }
        if (r >= 0) {
            r = sd_bus_message_append(raw, "t", shown.changeCount);
        }
        return r < 0 ? r : sd_bus_send(nullptr, raw, nullptr);
    }

    // The ways out run on a turn of their own, after the answer went.
    static int quit(sd_bus_message* call, void* userdata, sd_bus_error*) {
        WindowsService& service = self(userdata);
        if (service.parts_.quit) {
            service.connection_.mainQueue().post(service.parts_.quit);
        }
        return sd_bus_reply_method_return(call, "");
    }

    static int keyboardWindowClosed(sd_bus_message* call, void* userdata, sd_bus_error*) {
        WindowsService& service = self(userdata);
        if (service.parts_.keyboardWindowClosed) {
            service.connection_.mainQueue().post(service.parts_.keyboardWindowClosed);
        }
        return sd_bus_reply_method_return(call, "");
    }
};

WindowsService::WindowsService(Parts parts, BusConnection& connection)
    : parts_(std::move(parts)), connection_(connection),
      settingsChanged_(connection.mainQueue(), [this] { announceSettings(); }),
      profilesChanged_(connection.mainQueue(), [this] { announceProfiles(); }) {
    settingsChanged_.observe(parts_.settings->changes());
    if (parts_.profiles != nullptr) {
        profilesChanged_.observe(parts_.profiles->changes());
    }
}

WindowsService::~WindowsService() {
    settingsChanged_.end();
    profilesChanged_.end();
    object_.reset();
}

bool WindowsService::exportObject() {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Settings", "", "s", &WindowsService::Handlers::settings, 0),
        SD_BUS_METHOD("SetValues", "s", "", &WindowsService::Handlers::setValues, 0),
        SD_BUS_METHOD("Frame", "", "uay", &WindowsService::Handlers::frame, 0),
        SD_BUS_METHOD("Profiles", "", "a(sb)", &WindowsService::Handlers::profiles, 0),
        SD_BUS_METHOD("SaveProfile", "s", "s", &WindowsService::Handlers::saveProfile, 0),
        SD_BUS_METHOD("KeyboardSnapshot", "", "buayayt", &WindowsService::Handlers::keyboardSnapshot, 0),
        SD_BUS_METHOD("Quit", "", "", &WindowsService::Handlers::quit, 0),
        SD_BUS_METHOD("KeyboardWindowClosed", "", "", &WindowsService::Handlers::keyboardWindowClosed, 0),
        SD_BUS_SIGNAL("SettingsChanged", "s", 0),
        SD_BUS_SIGNAL("ProfilesChanged", "a(sb)", 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(connection_.get(), &slot, windows_wire::kProgramPath,
                                 windows_wire::kProgramInterface, kVtable, this) < 0) {
        return false;
    }
    object_.reset(slot);
    return true;
}

void WindowsService::announceSettings() {
    const std::string text = settingsObject(*parts_.store).dump();
    (void)sd_bus_emit_signal(connection_.get(), windows_wire::kProgramPath, windows_wire::kProgramInterface,
                             "SettingsChanged", "s", text.c_str());
    connection_.processSoon();
}

void WindowsService::announceProfiles() {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(connection_.get(), &raw, windows_wire::kProgramPath,
                                  windows_wire::kProgramInterface, "ProfilesChanged") < 0) {
        return;
    }
    linux_platform::SdBusMessage signal(raw);
    if (appendProfiles(raw, parts_.profiles) >= 0) {
        (void)sd_bus_send(connection_.get(), raw, nullptr);
    }
    connection_.processSoon();
}

} // namespace lumenkey
