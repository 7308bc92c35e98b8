#pragma once

#include "app/profiles/ProfileFolder.h"
#include "app/profiles/ProfileFolderWatch.h"
#include "app/profiles/ProfileList.h"
#include "app/settings/EffectSettings.h"
#include "platform/ChangeNotifier.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// The user's profiles: lighting setups kept as files, saved from the current
// settings, put in use all at once (a frame sees the old setup or the new one,
// never part of each), deleted and renamed; which one is in use. Main thread.
class ProfileService final : public ProfileList {
public:
    using Listed = ProfileListing;
    using Failure = ProfileFailure;

    ProfileService(EffectSettings& settings, ProfileFolder folder, MainQueue& mainQueue, Logger& logger);
    ~ProfileService() override;
    ProfileService(const ProfileService&) = delete;
    ProfileService& operator=(const ProfileService&) = delete;

    // Every profile in name order, broken ones marked.
    const std::vector<Listed>& profiles() const override { return listed_; }
    bool usable(const std::string& name) const;
    // The profile whose values are the current settings' (the first in name
    // order, should several be alike), or "".
    const std::string& activeProfile() const { return active_; }

    std::optional<Failure> save(const std::string& name) override;
    std::optional<Failure> use(const std::string& name);
    std::optional<Failure> remove(const std::string& name);
    std::optional<Failure> rename(const std::string& from, const std::string& to);

    // The profile after the active one in name order (the first when none is
    // active), skipping broken ones: for a key binding that steps through them.
    std::optional<Failure> useNext();

    // The current lighting setup, to put back later (ProfileRuleHold).
    nlohmann::json currentValues() const;
    void useValues(const nlohmann::json& values);

    // Told after the list of profiles or the active one changed.
    ChangeNotifier& changes() override { return changes_; }

    // Reads the folder again now (the watch does so by itself after changes).
    void reload();

private:
    struct Known {
        Listed listed;
        nlohmann::json values;  // as the lighting reads them; null when broken
    };
    void refreshActive();
    std::optional<Failure> checkName(const std::string& name) const;
    const Known* find(const std::string& name) const;

    EffectSettings& settings_;
    ProfileFolder folder_;
    Logger& logger_;
    std::vector<Known> known_;
    std::vector<Listed> listed_;
    std::string active_;
    std::vector<std::string> saidBroken_;
    ChangeNotifier changes_;
    ChangeNotifier::Subscription settingsChanged_;
    std::unique_ptr<ProfileFolderWatch> watch_;
};

} // namespace lumenkey
