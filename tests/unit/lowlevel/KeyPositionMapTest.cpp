/*
 * Checks the table that maps key codes to matrix positions, both by walking its entries and by
 * looking codes up. The walk shows that codes and cells are unique and that each entry can be
 * found through the lookup. Fixed cases and the count per row then catch entries that are valid
 * but misplaced.
 */
#include "lowlevel/KeyPositionMap.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

using lumenkey::keyPosition;
using lumenkey::MatrixPosition;

TEST(KeyPositionMap, HundredDistinctKeysAndPositionsInsideTheMatrix) {
    std::set<int64_t> codes;
    std::set<std::pair<int64_t, int64_t>> cells;
    const auto* entries = lumenkey::keyPositionEntries();
    for (int i = 0; i < lumenkey::kKeyPositionCount; ++i) {
        codes.insert(entries[i].keyCode);
        cells.insert({entries[i].position.row, entries[i].position.column});
        EXPECT_GE(entries[i].position.row, 0);
        EXPECT_LE(entries[i].position.row, 5);
        EXPECT_GE(entries[i].position.column, 1);
        EXPECT_LE(entries[i].position.column, 21);
        EXPECT_EQ(keyPosition(entries[i].keyCode), entries[i].position);
    }
    // Sets drop duplicates, so a full hundred in each means that no code and no cell occurs twice.
    EXPECT_EQ(codes.size(), 100u);
    EXPECT_EQ(cells.size(), 100u);
}

TEST(KeyPositionMap, KnownKeysAndGaps) {
    struct Case {
        int64_t code;
        std::optional<MatrixPosition> expected;
    };
    // Code 0 is a real key, so an unmapped code has to give an empty result rather than a zero
    // value.
    const Case cases[] = {
        {53, MatrixPosition{0, 1}},  {122, MatrixPosition{0, 3}}, {49, MatrixPosition{5, 7}},
        {76, MatrixPosition{4, 21}}, {0, MatrixPosition{3, 2}},   {12, MatrixPosition{2, 2}},
        {10, std::nullopt},          {63, std::nullopt},          {81, std::nullopt},
        {-1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyPosition(c.code), c.expected) << "key code " << c.code;
    }
}

TEST(KeyPositionMap, KeysPerRow) {
    int perRow[6] = {};
    const auto* entries = lumenkey::keyPositionEntries();
    for (int i = 0; i < lumenkey::kKeyPositionCount; ++i) {
        ++perRow[entries[i].position.row];
    }
    // The counts add up to 100, the size of the table.
    const int expected[6] = {13, 21, 21, 16, 17, 12};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(perRow[r], expected[r]) << "row " << r;
    }
}
