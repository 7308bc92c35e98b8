#include "app/settings/SettingsCatalog.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/lighting/LightingSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace lumenkey {
namespace {

TEST(SettingsCatalogTest, ListsEverySettingOnceWithItsPreferencesRange) {
    std::vector<std::string_view> keys;
    for (const SettingInfo& info : allSettings()) {
        keys.push_back(info.key);
        EXPECT_EQ(findSetting(info.key), &info);
        const bool structured = info.kind == SettingInfo::Kind::map || info.kind == SettingInfo::Kind::list;
        if (!info.isSelection() && !structured) {
            ASSERT_NE(info.row, nullptr) << info.key;
            EXPECT_LT(info.row->minimum, info.row->maximum) << info.key;
        }
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "a key listed twice";
    // The two selections, the 34 tunables of the modes, brightness, whenAway,
    // the profile rules and keyColors.
    EXPECT_EQ(keys.size(), 40u);
    EXPECT_EQ(findSetting("maxRadius")->mode, "Ripple");
    EXPECT_EQ(findSetting("centipedeLength")->kind, SettingInfo::Kind::integer);
    EXPECT_EQ(findSetting("rippleMaxRadius"), nullptr) << "keys are the stored ones, not property names";
}

TEST(SettingsCatalogTest, ModesAreFoundByStoredAndMenuNamesInAnyCase) {
    struct Case {
        const char* name;
        std::optional<BackgroundType> background;
    };
    const Case cases[] = {
        {"solidColor", BackgroundType::solidColor},
        {"Solid Color", BackgroundType::solidColor},  // the menu's name, not the older stored meaning
        {"SOLID COLOR", BackgroundType::solidColor},
        {"breathing-gradient", BackgroundType::breathingGradient},
        {"off", BackgroundType::off},
        {"plaid", std::nullopt},
        {"", std::nullopt},
    };
    // Case is ignored and both spellings lead to one mode, while an unknown or empty name gives no
    // value instead of a fallback.
    for (const Case& c : cases) {
        EXPECT_EQ(backgroundNamed(c.name), c.background) << c.name;
    }
    EXPECT_EQ(effectNamed("alphasplat"), EffectType::alphaSplat);
    // One letter too many is enough to miss: names are compared whole, not by their beginning.
    EXPECT_EQ(effectNamed("Ripples"), std::nullopt);
}

TEST(SettingsCatalogTest, AWriteOfTheWrongTypeOrOutOfRangeStoresNothing) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    int notified = 0;
    auto subscription = settings.changes().subscribe([&] { ++notified; });

    struct Case {
        const char* key;
        SettingValue value;
        SettingWriteError::Kind kind;
    };
    // The kind of error depends on the type first and the value second. A whole number is accepted
    // for a fractional setting, so brightness -1 fails on its range; a fractional type is not
    // accepted for a whole one, so centipedeLength 6.0 fails on its type although it has no
    // fraction.
    const Case cases[] = {
        {"rippleSpeed", std::string("fast"), SettingWriteError::Kind::wrongType},
        {"rippleSpeed", 61.0, SettingWriteError::Kind::invalidValue},
        {"rippleSpeed", std::numeric_limits<double>::quiet_NaN(), SettingWriteError::Kind::invalidValue},
        {"rippleSpeed", std::numeric_limits<double>::infinity(), SettingWriteError::Kind::invalidValue},
        {"centipedeLength", 6.0, SettingWriteError::Kind::wrongType},
        {"centipedeLength", int64_t{17}, SettingWriteError::Kind::invalidValue},
        {"centipedeLength", std::numeric_limits<int64_t>::min(), SettingWriteError::Kind::invalidValue},
        // Whole numbers beyond 64 bits arrive as doubles: out of range, not fractional.
        {"centipedeLength", 1e20, SettingWriteError::Kind::invalidValue},
        {"centipedeLength", -1e300, SettingWriteError::Kind::invalidValue},
        {"backgroundType", int64_t{1}, SettingWriteError::Kind::wrongType},
        {"effectType", std::string("ripple!"), SettingWriteError::Kind::invalidValue},
        {"brightness", 1.01, SettingWriteError::Kind::invalidValue},
        {"brightness", int64_t{-1}, SettingWriteError::Kind::invalidValue},
        {"brightness", std::string("half"), SettingWriteError::Kind::wrongType},
        {"whenAway", int64_t{0}, SettingWriteError::Kind::wrongType},
        {"whenAway", std::string("sleep"), SettingWriteError::Kind::invalidValue},
    };
    for (const Case& c : cases) {
        // The lookup is dereferenced unchecked, so each key in the table must be one the catalog
        // lists.
        const auto error = writeSetting(settings, *findSetting(c.key), c.value);
        ASSERT_TRUE(error.has_value()) << c.key;
        EXPECT_EQ(error->kind, c.kind) << c.key << ": " << error->message;
        // With a start position of 0, rfind can match at the very beginning alone, so 0 means that
        // the message opens with the key.
        EXPECT_EQ(error->message.rfind(c.key, 0), 0u) << "names the key: " << error->message;
    }
    // Checked once after the whole table: a single refused write that got through would leave an
    // entry in the store or a notification behind.
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(notified, 0);
}

// A file edited by hand may hold any number: the bus reads it as stored, as the
// lighting does (the renderers cope with it), and an older mode name as the
// mode the lighting and the menu take it for.
TEST(SettingsCatalogTest, AValueStoredOutOfItsRangeOrUnderAnOlderNameReadsAsTheLightingReadsIt) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    store.setDouble("rippleSpeed", 1e9);
    store.setDouble("bgGradientBreathMin", -3.0);
    store.setInteger("centipedeLength", std::numeric_limits<int64_t>::max());
    store.setDouble("rippleWidth", 3.0);
    store.setString("backgroundType", "Solid Color");
    store.setString("effectType", "ripple");
    const LightingSettings lighting = LightingSettings::read(settings);

    EXPECT_EQ(std::get<double>(readSetting(settings, *findSetting("rippleSpeed"))), 1e9);
    EXPECT_EQ(std::get<double>(readSetting(settings, *findSetting("rippleSpeed"))), lighting.rippleSpeed);
    EXPECT_EQ(std::get<double>(readSetting(settings, *findSetting("bgGradientBreathMin"))), -3.0);
    EXPECT_EQ(std::get<int64_t>(readSetting(settings, *findSetting("centipedeLength"))),
              std::numeric_limits<int64_t>::max());
    EXPECT_EQ(std::get<double>(readSetting(settings, *findSetting("rippleWidth"))), 3.0);
    EXPECT_EQ(std::get<std::string>(readSetting(settings, *findSetting("backgroundType"))), "breathingColor");
    EXPECT_EQ(lighting.background, BackgroundType::breathingColor);
    EXPECT_EQ(std::get<std::string>(readSetting(settings, *findSetting("effectType"))), "Ripple");
    EXPECT_EQ(store.getString("backgroundType"), "Solid Color") << "the store keeps what it holds";
}

TEST(SettingsCatalogTest, AGoodWriteStoresWhatTheMenuAndTheWindowStore) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    // An empty result means success, hence EXPECT_FALSE. The menu's name goes in and the stored
    // name comes out: "Breathing Color" is kept as "breathingColor".
    EXPECT_FALSE(writeSetting(settings, *findSetting("backgroundType"), std::string("Breathing Color")));
    EXPECT_EQ(store.getString("backgroundType"), "breathingColor");
    // The integer 12 is converted for a fractional setting, so the store holds the double 12.0.
    EXPECT_FALSE(writeSetting(settings, *findSetting("maxRadius"), int64_t{12}));
    EXPECT_EQ(store.getDouble("maxRadius"), 12.0);
    // 16 is accepted where the table of refused writes has 17, which puts the upper end of the
    // range at 16.
    EXPECT_FALSE(writeSetting(settings, *findSetting("centipedeLength"), int64_t{16}));
    EXPECT_EQ(store.getInteger("centipedeLength"), 16);
    EXPECT_EQ(std::get<int64_t>(readSetting(settings, *findSetting("centipedeLength"))), 16);
    EXPECT_EQ(std::get<double>(readSetting(settings, *findSetting("rippleSpeed"))), 20.0) << "the default when absent";

    // Zero is a legal brightness and must not be taken for a missing value.
    EXPECT_FALSE(writeSetting(settings, *findSetting("brightness"), int64_t{0}));
    EXPECT_EQ(settings.brightness(), 0.0);
    EXPECT_FALSE(writeSetting(settings, *findSetting("whenAway"), std::string("Turn off")));
    EXPECT_EQ(store.getString("whenAway"), "off");
    EXPECT_FALSE(writeSetting(settings, *findSetting("whenAway"), std::string("DIM")));
    EXPECT_EQ(std::get<std::string>(readSetting(settings, *findSetting("whenAway"))), "dim");
    EXPECT_EQ(choicesOf(*findSetting("whenAway")), (std::vector<std::string_view>{"keep", "dim", "off"}));
    // What the file holds by hand reads as the default.
    store.setString("whenAway", "sometimes");
    // Placed in the store directly, since writeSetting would refuse it; reading must still give a
    // usable brightness.
    store.setDouble("brightness", 7);
    EXPECT_EQ(std::get<std::string>(readSetting(settings, *findSetting("whenAway"))), "keep");
    EXPECT_EQ(std::get<double>(readSetting(settings, *findSetting("brightness"))), 1.0);
}

} // namespace
} // namespace lumenkey
