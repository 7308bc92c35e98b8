#pragma once

#include "app/bus/BusConnection.h"
#include "app/profiles/ProfileService.h"
#include "platform/linux/SdBusHandles.h"

#include <string>
#include <vector>

struct sd_bus_vtable;

namespace lumenkey {

// The profiles on the program's bus object, beside its other members of the
// same interface: ListProfiles, SaveProfile, UseProfile, DeleteProfile,
// RenameProfile, UseNextProfile, the rules by application (BindProfile,
// UnbindProfile, ListProfileRules), and the properties ActiveProfile and BrokenProfiles with
// their change signals. Main thread.
class ProfileBusMethods final {
public:
    ProfileBusMethods(ProfileService& profiles, EffectSettings& settings, BusConnection& connection);
    ~ProfileBusMethods();
    ProfileBusMethods(const ProfileBusMethods&) = delete;
    ProfileBusMethods& operator=(const ProfileBusMethods&) = delete;

    // Serves the members. False when that fails.
    bool exportMethods();
    // The members, for the object that serves the rest of the interface.
    static const sd_bus_vtable* members();

private:
    struct Handlers;
    void publishChanges();

    ProfileService& profiles_;
    EffectSettings& settings_;
    BusConnection& connection_;
    linux_platform::SdBusSlot slot_;
    ChangeNotifier::Subscription changed_;
    std::string shownActive_;
    std::vector<std::string> shownBroken_;
};

} // namespace lumenkey
