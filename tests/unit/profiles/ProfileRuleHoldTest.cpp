#include "app/profiles/ProfileRuleHold.h"

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

using Decision = ProfileRuleHold::Decision;
using Kind = Decision::Kind;

const std::vector<ProfileRule> kRules = {
    {"firefox", "Browsing"},
    {"steam", "Gaming"},
    {"SuperTuxKart", "Gaming"},
    {"code", "Missing"},  // a profile that cannot be used
    {"code", "Work"},
};

bool usable(const std::string& name) { return name != "Missing"; }

FocusedApplication app(std::vector<std::string> names) { return FocusedApplication{std::move(names)}; }

TEST(ProfileRuleMatch, IgnoresLetterCaseAndMatchesAnyName) {
    EXPECT_EQ(matchingRule(app({"Navigator", "FIREFOX"}), kRules), &kRules[0]);
    EXPECT_EQ(matchingRule(app({"supertuxkart"}), kRules), &kRules[2]);
    EXPECT_EQ(matchingRule(app({"fire"}), kRules), nullptr);  // whole names only
    EXPECT_EQ(matchingRule(app({}), kRules), nullptr);
    EXPECT_EQ(matchingRule(app({""}), {{"", "Work"}}), nullptr);  // an empty rule matches nothing
}

// Each step: what happens, and what the hold decides.
struct Step {
    enum class Event { focus, userChange } event;
    std::vector<std::string> names;
    Decision expected;
};

void runSteps(const std::vector<Step>& steps) {
    ProfileRuleHold hold;
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.event == Step::Event::userChange) {
            hold.userChanged();
            continue;
        }
        EXPECT_EQ(hold.focusChanged(app(step.names), kRules, usable), step.expected);
    }
}

constexpr auto focus = Step::Event::focus;
constexpr auto userChange = Step::Event::userChange;
const Decision nothing{};
Decision use(const std::string& profile, bool keepFirst) { return {Kind::useProfile, profile, keepFirst}; }
const Decision restore{Kind::restoreKept, {}, false};

TEST(ProfileRuleHold, KeepsTheSetupAsideOnceAndPutsItBackWithoutARule) {
    runSteps({
        {focus, {"xterm"}, nothing},
        {focus, {"firefox"}, use("Browsing", true)},
        {focus, {"firefox"}, nothing},           // the same application again
        {focus, {"steam"}, use("Gaming", false)},  // from one rule to the next: the kept setup stays
        {focus, {"supertuxkart"}, nothing},      // another rule, the same profile
        {focus, {"xterm"}, restore},
        {focus, {"xterm"}, nothing},
        {focus, {}, nothing},  // no window in front
        {focus, {"steam"}, use("Gaming", true)},
        {focus, {}, restore},
    });
}

TEST(ProfileRuleHold, AChangeByTheUserEndsTheHoldUntilARuleAppliesAgain) {
    runSteps({
        {focus, {"firefox"}, use("Browsing", true)},
        {userChange, {}, {}},
        {focus, {"xterm"}, nothing},  // the user's setup stays
        {focus, {"firefox"}, use("Browsing", true)},  // kept aside anew: the user's setup
        {focus, {"xterm"}, restore},
    });
}

TEST(ProfileRuleHold, PassesOverARuleWhoseProfileCannotBeUsed) {
    runSteps({
        {focus, {"code"}, use("Work", true)},
        {focus, {"xterm"}, restore},
    });
    ProfileRuleHold hold;
    const std::vector<ProfileRule> onlyMissing = {{"code", "Missing"}};
    EXPECT_EQ(hold.focusChanged(app({"code"}), onlyMissing, usable), nothing);
    EXPECT_FALSE(hold.heldProfile());
}

} // namespace
} // namespace lumenkey
