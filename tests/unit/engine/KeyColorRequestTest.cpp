#include "app/engine/KeyColorRequest.h"

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

std::vector<KeyColorChange> resolved(const KeyColorNames& request, bool emptyClears = true) {
    auto result = resolveKeyColors(request, emptyClears);
    if (const auto* problem = std::get_if<KeyColorProblem>(&result)) {
        ADD_FAILURE() << problem->message;
        return {};
    }
    return std::get<std::vector<KeyColorChange>>(result);
}

TEST(KeyColorRequest, NamesAndGroupsWithALaterEntryWinning) {
    // "WASD red, the rest blue", in one call.
    const auto changes = resolved({{"all", "#0000FF"}, {"w", "#ff0000"}, {"A", "#ff0000"}, {"s", "#ff0000"},
                                   {"D", "#ff0000"}, {"digits", ""}});
    ASSERT_EQ(changes.size(), 100u) << "one change per key";
    int red = 0;
    int blue = 0;
    int cleared = 0;
    for (const KeyColorChange& change : changes) {
        if (!change.color) {
            ++cleared;
        } else if (*change.color == Rgb{255, 0, 0}) {
            ++red;
        } else if (*change.color == Rgb{0, 0, 255}) {
            ++blue;
        }
    }
    EXPECT_EQ(red, 4);
    EXPECT_EQ(cleared, 10);
    EXPECT_EQ(blue, 86);
    EXPECT_EQ(changes.front().key->name, "ESC") << "in the table's order";
}

TEST(KeyColorRequest, AnyBadEntryRefusesTheWholeRequest) {
    struct Case {
        KeyColorNames request;
        bool emptyClears;
        KeyColorProblem::Kind kind;
        std::string message;
    };
    KeyColorNames tooMany;
    for (size_t i = 0; i <= kMaxKeyColorEntries; ++i) {
        tooMany.emplace_back("W", "#ffffff");
    }
    const std::vector<Case> cases{
        {{{"W", "#ff0000"}, {"NOSUCHKEY", "#ff0000"}}, true, KeyColorProblem::Kind::unknownKey,
         "No key or group named \"NOSUCHKEY\"; ListKeys lists the keys"},
        {{{"W", "#ff0000"}, {"A", "red"}}, true, KeyColorProblem::Kind::invalidValue,
         "\"red\" for A is not a colour \"#rrggbb\" (or \"\" to clear the key)"},
        {{{"W", ""}}, false, KeyColorProblem::Kind::invalidValue, "\"\" for W is not a colour \"#rrggbb\""},
        {{{"", "#ff0000"}}, true, KeyColorProblem::Kind::unknownKey, "No key or group named \"\"; ListKeys lists the keys"},
        {tooMany, true, KeyColorProblem::Kind::tooMany, "at most 256 keys and groups in one call, not 257"},
    };
    for (const Case& c : cases) {
        const auto result = resolveKeyColors(c.request, c.emptyClears);
        const auto* problem = std::get_if<KeyColorProblem>(&result);
        ASSERT_NE(problem, nullptr) << c.message;
        EXPECT_EQ(problem->kind, c.kind) << c.message;
        EXPECT_EQ(problem->message, c.message);
    }
}

} // namespace
} // namespace lumenkey
