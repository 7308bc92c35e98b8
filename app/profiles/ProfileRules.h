#pragma once

#include "app/profiles/ProfileRuleHold.h"
#include "app/settings/EffectSettings.h"

#include <optional>
#include <string>
#include <vector>

namespace lumenkey {

// The rules of the profileRules setting, in order.
std::vector<ProfileRule> profileRulesOf(const EffectSettings& settings);

// Makes `profile` the one used while `app` is in front (replacing the rule
// that named `app`, letter case ignored, or adding one at the end). What is
// wrong with the names otherwise.
std::optional<std::string> bindProfileRule(EffectSettings& settings, const std::string& app, const std::string& profile);
// Removes the rule for `app`; false when there is none.
bool unbindProfileRule(EffectSettings& settings, const std::string& app);

} // namespace lumenkey
