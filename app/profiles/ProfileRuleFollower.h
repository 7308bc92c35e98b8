#pragma once

#include "app/profiles/FocusWatch.h"
#include "app/profiles/ProfileRuleHold.h"
#include "app/profiles/ProfileService.h"
#include "platform/Log.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumenkey {

// Puts the profile that the rules name for the application in front in use,
// and the setup from before back when an application without a rule comes to
// the front (ProfileRuleHold). The focus is followed only while there are
// rules. Main thread.
class ProfileRuleFollower {
public:
    // Opens the desktop's focus announcements; a test passes its own.
    using OpenWatch = std::function<FocusWatchOpening(FocusWatchCallbacks)>;

    ProfileRuleFollower(EffectSettings& settings, ProfileService& profiles, Logger& logger, OpenWatch openWatch);
    ~ProfileRuleFollower();
    ProfileRuleFollower(const ProfileRuleFollower&) = delete;
    ProfileRuleFollower& operator=(const ProfileRuleFollower&) = delete;

    // Why the focus cannot be followed on this desktop, once rules asked for
    // it; "" while it can (or nothing asked).
    const std::string& unavailable() const { return unavailable_; }

    // The application in front changed (the watch calls this).
    void focusChanged(const FocusedApplication& focused);

private:
    void settingsChanged();
    void followFocusWhileRulesExist();
    std::vector<ProfileRule> rules() const;

    EffectSettings& settings_;
    ProfileService& profiles_;
    Logger& logger_;
    OpenWatch openWatch_;
    ProfileRuleHold hold_;
    std::unique_ptr<FocusWatch> watch_;
    std::string unavailable_;
    bool watchLost_ = false;
    FocusedApplication focused_;
    nlohmann::json kept_;           // the setup from before the first rule applied
    nlohmann::json lastApplied_;    // what this follower last put in use
    bool applying_ = false;
    ChangeNotifier::Subscription settingsChanged_;
};

} // namespace lumenkey
