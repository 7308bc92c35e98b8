#include "app/profiles/ProfileRules.h"

#include "app/profiles/ProfileName.h"

#include <algorithm>

namespace lumenkey {

namespace {

inline constexpr setting::List kProfileRules{"profileRules"};
// An application id is a short name (an app id, a WM_CLASS); more rules than
// this are no one's setup.
constexpr std::size_t kLongestAppId = 256;
constexpr std::size_t kMostRules = 256;

bool sameApp(const std::string& a, const std::string& b) {
    return ruleMatches(FocusedApplication{{a}}, ProfileRule{b, ""});
}

void store(EffectSettings& settings, const std::vector<ProfileRule>& rules) {
    nlohmann::json records = nlohmann::json::array();
    for (const ProfileRule& rule : rules) {
        records.push_back({{"app", rule.app}, {"profile", rule.profile}});
    }
    settings.writeStructured(kProfileRules.row(), std::move(records));
}

} // namespace

std::vector<ProfileRule> profileRulesOf(const EffectSettings& settings) {
    std::vector<ProfileRule> rules;
    for (const auto& record : *settings.structured(kProfileRules)) {
        rules.push_back({record.value("app", ""), record.value("profile", "")});
    }
    return rules;
}

std::optional<std::string> bindProfileRule(EffectSettings& settings, const std::string& app,
                                           const std::string& profile) {
    if (app.empty() || app.size() > kLongestAppId || app.find_first_of(std::string("\0\n\t", 3)) != std::string::npos) {
        return "an application id is 1 to 256 characters on one line";
    }
    if (auto problem = profileNameProblem(profile)) {
        return problem;
    }
    std::vector<ProfileRule> rules = profileRulesOf(settings);
    auto found = std::find_if(rules.begin(), rules.end(), [&](const ProfileRule& r) { return sameApp(r.app, app); });
    if (found != rules.end()) {
        *found = {app, profile};
    } else if (rules.size() >= kMostRules) {
        return "there are 256 rules already";
    } else {
        rules.push_back({app, profile});
    }
    store(settings, rules);
    return std::nullopt;
}

bool unbindProfileRule(EffectSettings& settings, const std::string& app) {
    std::vector<ProfileRule> rules = profileRulesOf(settings);
    const auto removed = std::erase_if(rules, [&](const ProfileRule& r) { return sameApp(r.app, app); });
    if (removed == 0) {
        return false;
    }
    store(settings, rules);
    return true;
}

} // namespace lumenkey
