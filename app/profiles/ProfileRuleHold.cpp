#include "app/profiles/ProfileRuleHold.h"

#include <algorithm>

namespace lumenkey {

namespace {

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
}

} // namespace

bool ruleMatches(const FocusedApplication& focused, const ProfileRule& rule) {
    return !rule.app.empty() && std::any_of(focused.names.begin(), focused.names.end(), [&](const std::string& name) {
        return equalIgnoringAsciiCase(rule.app, name);
    });
}

const ProfileRule* matchingRule(const FocusedApplication& focused, const std::vector<ProfileRule>& rules) {
    auto found = std::find_if(rules.begin(), rules.end(),
                              [&](const ProfileRule& rule) { return ruleMatches(focused, rule); });
    return found == rules.end() ? nullptr : &*found;
}

ProfileRuleHold::Decision ProfileRuleHold::focusChanged(const FocusedApplication& focused,
                                                        const std::vector<ProfileRule>& rules,
                                                        const std::function<bool(const std::string&)>& usable) {
    // Rules are tried in order; one whose profile cannot be used is not there.
    auto found = std::find_if(rules.begin(), rules.end(), [&](const ProfileRule& rule) {
        return ruleMatches(focused, rule) && usable(rule.profile);
    });
    if (found == rules.end()) {
        if (!held_) {
            return {};
        }
        held_.reset();
        return {Decision::Kind::restoreKept, {}, false};
    }
    if (held_ == found->profile) {
        return {};
    }
    const bool first = !held_.has_value();
    held_ = found->profile;
    return {Decision::Kind::useProfile, found->profile, first};
}

void ProfileRuleHold::userChanged() { held_.reset(); }

} // namespace lumenkey
