#pragma once

#include "app/profiles/FocusedApplication.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// "When this application is in front, use that profile."
struct ProfileRule {
    std::string app;      // matched against the focused application's names, ignoring letter case
    std::string profile;  // the profile's name

    bool operator==(const ProfileRule&) const = default;
};

// Whether the rule's application is one of `focused`'s names (ASCII letter
// case ignored).
bool ruleMatches(const FocusedApplication& focused, const ProfileRule& rule);

// The first rule whose application is one of `focused`'s names (ASCII letter
// case ignored), or null.
const ProfileRule* matchingRule(const FocusedApplication& focused, const std::vector<ProfileRule>& rules);

// Decides what the window in front asks of the lighting. The first time a
// rule applies, the setup in use is kept aside and the rule's profile used;
// while rules keep applying, each one's profile is used in turn; when focus
// goes to an application without a rule, the setup kept aside comes back. A
// change the user makes while a rule's profile is in use ends the hold: the
// user's setup stays, and nothing is put back until a rule applies again.
// Pure: the caller keeps the setup aside and applies the profiles.
class ProfileRuleHold {
public:
    struct Decision {
        enum class Kind {
            nothing,
            useProfile,    // use `profile`; when `keepCurrentFirst`, keep the setup in use aside first
            restoreKept,   // put the setup kept aside back
        };
        Kind kind = Kind::nothing;
        std::string profile;
        bool keepCurrentFirst = false;

        bool operator==(const Decision&) const = default;
    };

    // `usable(name)` tells whether the profile exists and can be applied; a
    // rule naming one that cannot is passed over as if it were not there.
    Decision focusChanged(const FocusedApplication& focused, const std::vector<ProfileRule>& rules,
                          const std::function<bool(const std::string&)>& usable);

    // The user changed a lighting setting (not a rule's switch).
    void userChanged();

    // The profile a rule put in use, while it holds.
    const std::optional<std::string>& heldProfile() const { return held_; }

private:
    std::optional<std::string> held_;
};

} // namespace lumenkey
