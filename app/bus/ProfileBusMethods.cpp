#include "app/bus/ProfileBusMethods.h"

#include "app/bus/BusNames.h"
#include "app/profiles/ProfileRules.h"

#include <systemd/sd-bus.h>

namespace lumenkey {

namespace {

std::vector<std::string> brokenOf(const ProfileService& profiles) {
    std::vector<std::string> broken;
    for (const auto& profile : profiles.profiles()) {
        if (profile.broken) {
            broken.push_back(profile.name);
        }
    }
    return broken;
}

int appendStrings(sd_bus_message* message, const std::vector<std::string>& strings) {
    int r = sd_bus_message_open_container(message, 'a', "s");
    for (const std::string& s : strings) {
        if (r >= 0) {
            r = sd_bus_message_append(message, "s", s.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(message);
}

// Answers a call with nothing, or with the error its failure names. A call
// that fails changes nothing.
int replyWith(sd_bus_message* call, const std::optional<ProfileService::Failure>& failure) {
    if (!failure) {
        return sd_bus_reply_method_return(call, "");
    }
    const char* name = SD_BUS_ERROR_FAILED;
    switch (failure->kind) {
    case ProfileService::Failure::Kind::noSuchProfile: name = bus::kErrorNoSuchProfile; break;
    case ProfileService::Failure::Kind::invalidName:
    case ProfileService::Failure::Kind::exists: name = bus::kErrorInvalidName; break;
    case ProfileService::Failure::Kind::broken: name = bus::kErrorInvalidValue; break;
    case ProfileService::Failure::Kind::writeFailed: name = SD_BUS_ERROR_FAILED; break;
    }
    linux_platform::SdBusError error;
    sd_bus_error_set(error.get(), name, failure->message.c_str());
    return sd_bus_reply_method_error(call, error.get());
}

} // namespace

struct ProfileBusMethods::Handlers {
    static ProfileBusMethods& self(void* userdata) { return *static_cast<ProfileBusMethods*>(userdata); }

    static int property(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* name,
                        sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
        ProfileBusMethods& object = self(userdata);
        if (std::string_view(name) == "ActiveProfile") {
            return sd_bus_message_append(reply, "s", object.shownActive_.c_str());
        }
        return appendStrings(reply, object.shownBroken_);
    }

    static int list(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        std::vector<std::string> names;
        for (const auto& profile : self(userdata).profiles_.profiles()) {
            names.push_back(profile.name);
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(call, &raw);
        linux_platform::SdBusMessage reply(raw);
        if (r >= 0) {
            r = appendStrings(reply.get(), names);
        }
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    // One name, for the calls that take one.
    template <std::optional<ProfileService::Failure> (ProfileService::*kAct)(const std::string&)>
    static int withName(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        const char* name = nullptr;
        if (const int r = sd_bus_message_read(call, "s", &name); r < 0) {
            return r;
        }
        return replyWith(call, (self(userdata).profiles_.*kAct)(name));
    }

    static int rename(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        const char* from = nullptr;
        const char* to = nullptr;
        if (const int r = sd_bus_message_read(call, "ss", &from, &to); r < 0) {
            return r;
        }
        return replyWith(call, self(userdata).profiles_.rename(from, to));
    }

    static int useNext(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        return replyWith(call, self(userdata).profiles_.useNext());
    }

    static int bind(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        const char* app = nullptr;
        const char* profile = nullptr;
        if (const int r = sd_bus_message_read(call, "ss", &app, &profile); r < 0) {
            return r;
        }
        if (auto problem = bindProfileRule(self(userdata).settings_, app, profile)) {
            return replyWith(call, ProfileService::Failure{ProfileService::Failure::Kind::invalidName, *problem});
        }
        return sd_bus_reply_method_return(call, "");
    }

    static int unbind(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        const char* app = nullptr;
        if (const int r = sd_bus_message_read(call, "s", &app); r < 0) {
            return r;
        }
        if (!unbindProfileRule(self(userdata).settings_, app)) {
            linux_platform::SdBusError error;
            sd_bus_error_set(error.get(), SD_BUS_ERROR_INVALID_ARGS,
                             ("No rule for the application \"" + std::string(app) + "\"").c_str());
            return sd_bus_reply_method_error(call, error.get());
        }
        return sd_bus_reply_method_return(call, "");
    }

    static int rules(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(call, &raw);
        linux_platform::SdBusMessage reply(raw);
        if (r >= 0) {
            r = sd_bus_message_open_container(reply.get(), 'a', "(ss)");
        }
        for (const ProfileRule& rule : profileRulesOf(self(userdata).settings_)) {
            if (r >= 0) {
                r = sd_bus_message_append(reply.get(), "(ss)", rule.app.c_str(), rule.profile.c_str());
            }
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(reply.get());
        }
        return r < 0 ? r : sd_bus_send(nullptr, reply.get(), nullptr);
    }

    static const sd_bus_vtable kVtable[];
};

const sd_bus_vtable ProfileBusMethods::Handlers::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("ActiveProfile", "s", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("BrokenProfiles", "as", &Handlers::property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_METHOD_WITH_NAMES("ListProfiles", "", , "as", SD_BUS_PARAM(names), &Handlers::list, 0),
    SD_BUS_METHOD_WITH_NAMES("SaveProfile", "s", SD_BUS_PARAM(name), "", , &Handlers::withName<&ProfileService::save>,
                             0),
    SD_BUS_METHOD_WITH_NAMES("UseProfile", "s", SD_BUS_PARAM(name), "", , &Handlers::withName<&ProfileService::use>, 0),
    SD_BUS_METHOD_WITH_NAMES("DeleteProfile", "s", SD_BUS_PARAM(name), "", ,
                             &Handlers::withName<&ProfileService::remove>, 0),
    SD_BUS_METHOD_WITH_NAMES("RenameProfile", "ss", SD_BUS_PARAM(name) SD_BUS_PARAM(newName), "", , &Handlers::rename,
                             0),
    SD_BUS_METHOD("UseNextProfile", "", "", &Handlers::useNext, 0),
    SD_BUS_METHOD_WITH_NAMES("BindProfile", "ss", SD_BUS_PARAM(app) SD_BUS_PARAM(name), "", , &Handlers::bind, 0),
    SD_BUS_METHOD_WITH_NAMES("UnbindProfile", "s", SD_BUS_PARAM(app), "", , &Handlers::unbind, 0),
    SD_BUS_METHOD_WITH_NAMES("ListProfileRules", "", , "a(ss)", SD_BUS_PARAM(rules), &Handlers::rules, 0),
    SD_BUS_VTABLE_END,
};

const sd_bus_vtable* ProfileBusMethods::members() { return Handlers::kVtable; }

ProfileBusMethods::ProfileBusMethods(ProfileService& profiles, EffectSettings& settings, BusConnection& connection)
    : profiles_(profiles), settings_(settings), connection_(connection), shownActive_(profiles.activeProfile()),
      shownBroken_(brokenOf(profiles)) {}

ProfileBusMethods::~ProfileBusMethods() {
    changed_.reset();
    slot_.reset();
}

bool ProfileBusMethods::exportMethods() {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(connection_.get(), &slot, bus::kObjectPath, bus::kInterface, Handlers::kVtable,
                                 this) < 0) {
        return false;
    }
    slot_.reset(slot);
    changed_ = profiles_.changes().subscribe([this] { publishChanges(); });
    return true;
}

void ProfileBusMethods::publishChanges() {
    std::vector<const char*> changed;
    if (profiles_.activeProfile() != shownActive_) {
        shownActive_ = profiles_.activeProfile();
        changed.push_back("ActiveProfile");
    }
    if (auto broken = brokenOf(profiles_); broken != shownBroken_) {
        shownBroken_ = std::move(broken);
        changed.push_back("BrokenProfiles");
    }
    if (changed.empty()) {
        return;
    }
    changed.push_back(nullptr);
    sd_bus_emit_properties_changed_strv(connection_.get(), bus::kObjectPath, bus::kInterface,
                                        const_cast<char**>(changed.data()));
    connection_.processSoon();
}

} // namespace lumenkey
