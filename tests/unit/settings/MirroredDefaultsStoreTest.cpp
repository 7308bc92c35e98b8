#include "app/settings/EffectSettings.h"
#include "app/settings/MirroredDefaultsStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace lumenkey {
namespace {

// The windows' copy of the program's settings, with what it hands on recorded.
struct Sent {
    nlohmann::json changed;
    uint64_t lastWrite = 0;
};

class MirroredStoreTest : public ::testing::Test {
protected:
    MirroredDefaultsStore store_{nlohmann::json{{"brightness", 0.5}, {"effectType", "ripple"}},
                                 [this](const nlohmann::json& changed, uint64_t lastWrite) {
                                     sent_.push_back({changed, lastWrite});
                                 }};
    std::vector<Sent> sent_;
};

TEST_F(MirroredStoreTest, EachWriteIsReadAtOnceAndHandedOnWithOnlyTheKeysItChanged) {
    EffectSettings settings(store_);
    settings.setBrightness(0.25);
    EXPECT_DOUBLE_EQ(settings.brightness(), 0.25);
    store_.setValues({{"rippleSpeed", 3.0}, {"rippleWidth", 2.0}});

    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].changed, (nlohmann::json{{"brightness", 0.25}}));
    EXPECT_EQ(sent_[1].changed, (nlohmann::json{{"rippleSpeed", 3.0}, {"rippleWidth", 2.0}}));
    EXPECT_LT(sent_[0].lastWrite, sent_[1].lastWrite);
}

// The program's announcements cross the writes on their way: a value set here
// never jumps back to the program's older one, and once the program has
// stored it, the program's word is the copy's.
TEST_F(MirroredStoreTest, TheProgramsValuesWinExceptForWritesItHasNotAcknowledged) {
    store_.setDouble("brightness", 0.9);
    store_.setString("effectType", "centipede");
    ASSERT_EQ(sent_.size(), 2u);

    // Announced before either write reached the program.
    EXPECT_TRUE(store_.takeTheirs({{"brightness", 0.5}, {"effectType", "ripple"}, {"rippleSpeed", 4.0}}));
    EXPECT_EQ(store_.getDouble("brightness"), 0.9);
    EXPECT_EQ(store_.getString("effectType"), "centipede");
    EXPECT_EQ(store_.getDouble("rippleSpeed"), 4.0) << "what only the program changed is taken";

    // The first write stored; then the program (or a hand edit) moved it on.
    store_.acknowledged(sent_[0].lastWrite);
    EXPECT_TRUE(store_.takeTheirs({{"brightness", 0.1}, {"effectType", "ripple"}}));
    EXPECT_EQ(store_.getDouble("brightness"), 0.1);
    EXPECT_EQ(store_.getString("effectType"), "centipede") << "still on its way";
    EXPECT_FALSE(store_.contains("rippleSpeed")) << "gone from the program's settings, gone here";

    store_.acknowledged(sent_[1].lastWrite);
    EXPECT_TRUE(store_.takeTheirs({{"brightness", 0.1}, {"effectType", "ripple"}}));
    EXPECT_EQ(store_.getString("effectType"), "ripple");
    EXPECT_FALSE(store_.takeTheirs({{"brightness", 0.1}, {"effectType", "ripple"}})) << "nothing new";
    EXPECT_EQ(sent_.size(), 2u) << "taking the program's values hands nothing back";
}

} // namespace
} // namespace lumenkey
