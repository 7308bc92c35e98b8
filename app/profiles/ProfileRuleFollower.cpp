#include "app/profiles/ProfileRuleFollower.h"
#include "app/profiles/ProfileRules.h"

namespace lumenkey {

namespace {

std::string describe(const FocusedApplication& focused) {
    return focused.names.empty() ? std::string("no application") : focused.names.front();
}

} // namespace

ProfileRuleFollower::ProfileRuleFollower(EffectSettings& settings, ProfileService& profiles, Logger& logger,
                                         OpenWatch openWatch)
    : settings_(settings), profiles_(profiles), logger_(logger), openWatch_(std::move(openWatch)) {
    settingsChanged_ = settings_.changes().subscribe([this] { settingsChanged(); });
    followFocusWhileRulesExist();
}

ProfileRuleFollower::~ProfileRuleFollower() {
    settingsChanged_.reset();
    watch_.reset();
}

std::vector<ProfileRule> ProfileRuleFollower::rules() const { return profileRulesOf(settings_); }

void ProfileRuleFollower::followFocusWhileRulesExist() {
    const bool wanted = !rules().empty();
    if (!wanted) {
        watch_.reset();
        return;
    }
    if (watch_ || watchLost_ || !unavailable_.empty()) {
        return;
    }
    FocusWatchOpening opening = openWatch_({[this](const FocusedApplication& focused) { focusChanged(focused); },
                                            [this] {
                                                // Said once; the desktop's end ends the program soon anyway.
                                                watchLost_ = true;
                                                logger_.log("Lumenkey: profiles per application: the desktop's "
                                                            "focus announcements ended");
                                            }});
    if (!opening.watch) {
        unavailable_ = opening.problem;
        logger_.log("Lumenkey: profiles per application: " + unavailable_);
        return;
    }
    watch_ = std::move(opening.watch);
}

void ProfileRuleFollower::settingsChanged() {
    if (applying_) {
        return;
    }
    followFocusWhileRulesExist();
    // A change of the lighting by anyone but the rules ends the hold: the
    // user's setup stays until the focus moves to an application with a rule.
    if (hold_.heldProfile() && profiles_.currentValues() != lastApplied_) {
        hold_.userChanged();
        kept_ = nullptr;
    }
}

void ProfileRuleFollower::focusChanged(const FocusedApplication& focused) {
    if (focused == focused_) {
        return;
    }
    focused_ = focused;
    const auto decision =
        hold_.focusChanged(focused, rules(), [this](const std::string& name) { return profiles_.usable(name); });
    switch (decision.kind) {
    case ProfileRuleHold::Decision::Kind::nothing:
        return;
    case ProfileRuleHold::Decision::Kind::useProfile: {
        if (decision.keepCurrentFirst) {
            kept_ = profiles_.currentValues();
        }
        applying_ = true;
        const auto failure = profiles_.use(decision.profile);
        applying_ = false;
        lastApplied_ = profiles_.currentValues();
        if (failure) {
            logger_.log("Lumenkey: profiles: " + describe(focused) + " is in front, but " + failure->message);
        } else {
            logger_.log("Lumenkey: profiles: " + describe(focused) + " is in front: using the profile \"" +
                        decision.profile + "\"");
        }
        return;
    }
    case ProfileRuleHold::Decision::Kind::restoreKept:
        if (!kept_.is_object()) {
            return;
        }
        applying_ = true;
        profiles_.useValues(kept_);
        applying_ = false;
        kept_ = nullptr;
        lastApplied_ = nullptr;
        logger_.log("Lumenkey: profiles: " + describe(focused) +
                    " is in front, with no rule: back to the setup from before");
        return;
    }
}

} // namespace lumenkey
