#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lumenkey {
namespace {

// Pointers to member functions let one loop call any row's accessors, as in (settings.*p.get)().
// Key and default are written out here independently, so changing either in the settings class
// fails a test; a changed key would leave values already stored under the old one unread.
struct DoubleProperty {
    const char* key;
    double defaultValue;
    double (EffectSettings::*get)() const;
    void (EffectSettings::*set)(double);
};

// Getter and setter names are separate arguments because the preprocessor cannot capitalise a
// letter.
#define PROPERTY(name, Setter, key, value) DoubleProperty{key, value, &EffectSettings::name, &EffectSettings::Setter}
// Keys cannot be derived from the accessor names: breathingColorRed is stored as bgSolidRed,
// staticSolidRed as bgStaticSolidRed, and rippleMaxRadius as plain maxRadius.
const DoubleProperty kDoubles[] = {
    PROPERTY(gradientBreathSpeed, setGradientBreathSpeed, "bgGradientBreathSpeed", 0.25),
    PROPERTY(gradientBreathMin, setGradientBreathMin, "bgGradientBreathMin", 0.04),
    PROPERTY(gradientBreathMax, setGradientBreathMax, "bgGradientBreathMax", 0.18),
    PROPERTY(gradientDriftSpeed, setGradientDriftSpeed, "bgGradientDriftSpeed", 1.0),
    PROPERTY(staticGradientBrightness, setStaticGradientBrightness, "bgStaticGradientBrightness", 0.18),
    PROPERTY(staticGradientDriftSpeed, setStaticGradientDriftSpeed, "bgStaticGradientDriftSpeed", 1.0),
    PROPERTY(breathingColorBreathSpeed, setBreathingColorBreathSpeed, "bgSolidBreathSpeed", 0.25),
    PROPERTY(breathingColorBreathMin, setBreathingColorBreathMin, "bgSolidBreathMin", 0.04),
    PROPERTY(breathingColorBreathMax, setBreathingColorBreathMax, "bgSolidBreathMax", 0.18),
    PROPERTY(breathingColorRed, setBreathingColorRed, "bgSolidRed", 0.1),
    PROPERTY(breathingColorGreen, setBreathingColorGreen, "bgSolidGreen", 0.65),
    PROPERTY(breathingColorBlue, setBreathingColorBlue, "bgSolidBlue", 1.0),
    PROPERTY(staticSolidBrightness, setStaticSolidBrightness, "bgStaticSolidBrightness", 1.0),
    PROPERTY(staticSolidRed, setStaticSolidRed, "bgStaticSolidRed", 0.1),
    PROPERTY(staticSolidGreen, setStaticSolidGreen, "bgStaticSolidGreen", 0.65),
    PROPERTY(staticSolidBlue, setStaticSolidBlue, "bgStaticSolidBlue", 1.0),
    PROPERTY(rippleSpeed, setRippleSpeed, "rippleSpeed", 20.0),
    PROPERTY(rippleWidth, setRippleWidth, "rippleWidth", 2.5),
    PROPERTY(rippleDuration, setRippleDuration, "rippleDuration", 1.0),
    PROPERTY(rippleMaxRadius, setRippleMaxRadius, "maxRadius", 8.0),
    PROPERTY(rippleColorDrift, setRippleColorDrift, "rippleColorDrift", 1.0),
    PROPERTY(centipedeSpeed, setCentipedeSpeed, "centipedeSpeed", 30.0),
    PROPERTY(centipedeDuration, setCentipedeDuration, "centipedeDuration", 3.0),
    PROPERTY(centipedeColorDrift, setCentipedeColorDrift, "centipedeColorDrift", 1.0),
    PROPERTY(alphaStickDuration, setAlphaStickDuration, "alphaStickDuration", 1.4),
    PROPERTY(alphaStickIntensity, setAlphaStickIntensity, "alphaStickIntensity", 1.1),
    PROPERTY(alphaStickColorDrift, setAlphaStickColorDrift, "alphaStickColorDrift", 1.0),
    PROPERTY(alphaSplatDuration, setAlphaSplatDuration, "alphaSplatDuration", 1.4),
    PROPERTY(alphaSplatIntensity, setAlphaSplatIntensity, "alphaSplatIntensity", 1.1),
    PROPERTY(alphaSplatScrollSpeed, setAlphaSplatScrollSpeed, "alphaSplatScrollSpeed", 20.0),
    PROPERTY(alphaSplatColorDrift, setAlphaSplatColorDrift, "alphaSplatColorDrift", 1.0),
};
#undef PROPERTY

TEST(EffectSettings, FreshStoreReadsDefaultsAndStaysEmpty) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    EXPECT_EQ(settings.backgroundType(), "breathingGradient");
    EXPECT_EQ(settings.effectType(), "Ripple");
    for (const auto& p : kDoubles) {
        EXPECT_EQ((settings.*p.get)(), p.defaultValue) << p.key;
    }
    EXPECT_EQ(settings.centipedeLength(), 6);
    // With nothing stored the effect is Ripple, so this is the default of rippleColorDrift.
    EXPECT_EQ(settings.currentEffectColorDrift(), 1.0);
    // A getter that saved the default it returned would make this count rise.
    EXPECT_EQ(store.size(), 0u);
}

TEST(EffectSettings, EachPropertyWritesItsOwnKey) {
    for (const auto& p : kDoubles) {
        // A new store for each row lets the size of 1 prove that the setter wrote its own key and
        // no other. The value 0.123 is no row's default, so a getter that ignored the store would
        // be caught too.
        MemoryDefaultsStore store;
        EffectSettings settings(store);
        (settings.*p.set)(0.123);
        EXPECT_EQ(store.getDouble(p.key), 0.123) << p.key;
        EXPECT_EQ(store.size(), 1u) << p.key;
        EXPECT_EQ((settings.*p.get)(), 0.123) << p.key;
    }
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    settings.setCentipedeLength(9);
    settings.setBackgroundType(BackgroundType::solidColor);
    settings.setEffectType(EffectType::alphaSplat);
    EXPECT_EQ(store.getInteger("centipedeLength"), 9);
    EXPECT_EQ(store.getString("backgroundType"), "solidColor");
    EXPECT_EQ(store.getString("effectType"), "AlphaSplat");
    EXPECT_FALSE(store.contains("rippleMaxRadius"));
}

TEST(EffectSettings, StoredValuesComeBackUnclamped) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    // The values go straight into the store, past the setters. These getters return them as they
    // are, so code using a radius or a length must cope with negative and huge numbers.
    store.setDouble("maxRadius", -1e300);
    store.setInteger("centipedeLength", -4);
    EXPECT_EQ(settings.rippleMaxRadius(), -1e300);
    EXPECT_EQ(settings.centipedeLength(), -4);
}

TEST(EffectSettings, SettersNotifyAfterTheValueIsStored) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    std::vector<double> seen;
    // The callback gets no value and reads the setting back, so seeing 33 proves the store was
    // updated before the notification. The second 33 comes from setEffectType: a subscriber hears
    // of changes to other properties as well and is not told which one changed.
    auto subscription = settings.changes().subscribe([&] { seen.push_back(settings.rippleSpeed()); });
    settings.setRippleSpeed(33);
    settings.setEffectType(EffectType::none);
    EXPECT_EQ(seen, (std::vector<double>{33, 33}));
    // Resetting the subscription ends the calls, so the write of 1 adds no third entry.
    subscription.reset();
    settings.setRippleSpeed(1);
    EXPECT_EQ(seen.size(), 2u);
}

TEST(BackgroundType, CasesNamesAndStoredForms) {
    const auto all = BackgroundType::allCases();
    const char* raw[] = {"off", "gradient", "breathingGradient", "breathingColor", "solidColor", "audioSpectrum"};
    const char* shown[] = {"Off", "Gradient", "Breathing Gradient", "Breathing Color", "Solid Color",
                           "Audio Spectrum"};
    ASSERT_EQ(all.size(), 6u);
    std::unordered_set<BackgroundType> distinct;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), raw[i]);
        EXPECT_EQ(all[i].id(), raw[i]);
        EXPECT_EQ(all[i].displayName(), shown[i]);
        EXPECT_EQ(static_cast<int>(all[i]), static_cast<int>(i));
        distinct.insert(all[i]);
    }
    EXPECT_EQ(distinct.size(), 6u);

    struct Case {
        const char* stored;
        BackgroundType expected;
    };
    const Case cases[] = {
        {"off", BackgroundType::off},
        {"gradient", BackgroundType::gradient},
        {"breathingGradient", BackgroundType::breathingGradient},
        {"breathingColor", BackgroundType::breathingColor},
        {"solidColor", BackgroundType::solidColor},
        {"audioSpectrum", BackgroundType::audioSpectrum},
        {"Off", BackgroundType::off},
        {"Gradient", BackgroundType::gradient},
        {"Breathing Gradient", BackgroundType::breathingGradient},
        {"Breathing Color", BackgroundType::breathingColor},
        {"Solid Color", BackgroundType::breathingColor},  // what that name meant when it was stored
        {"SOLIDCOLOR", BackgroundType::breathingGradient},
        {"OFF", BackgroundType::breathingGradient},
        {"solid color", BackgroundType::breathingGradient},
        {"", BackgroundType::breathingGradient},
        {"sparkles", BackgroundType::breathingGradient},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BackgroundType::fromStored(c.stored), c.expected) << '"' << c.stored << '"';
    }
}

TEST(EffectType, CasesNamesAndStoredForms) {
    const auto all = EffectType::allCases();
    const char* raw[] = {"None", "Ripple", "Centipede", "AlphaStick", "AlphaSplat"};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), raw[i]);
        EXPECT_EQ(all[i].displayName(), raw[i]);
        EXPECT_EQ(EffectType::fromStored(raw[i]), all[i]);
    }
    // Neither case nor spaces are forgiven, and the fallback is ripple: a stored "none" in lower
    // case still gives an effect.
    for (const char* other : {"ripple", "none", "", "alphastick", "Ripple "}) {
        EXPECT_EQ(EffectType::fromStored(other), EffectType::ripple) << '"' << other << '"';
    }
}

TEST(EffectSettings, CurrentEffectColorDrift) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    settings.setRippleColorDrift(1.5);
    settings.setCentipedeColorDrift(2.5);
    settings.setAlphaStickColorDrift(3.5);
    settings.setAlphaSplatColorDrift(4.5);
    struct Case {
        const char* stored;
        double drift;
    };
    // Each effect has a different drift, so reading the wrong property shows up. "None" gives 0.0,
    // while "centipede" and the empty string fall back to Ripple and so give 1.5, not 2.5.
    for (const auto& c : {Case{"None", 0.0}, Case{"Ripple", 1.5}, Case{"Centipede", 2.5}, Case{"AlphaStick", 3.5},
                          Case{"AlphaSplat", 4.5}, Case{"centipede", 1.5}, Case{"", 1.5}}) {
        // The text overload lets in names that an EffectType value could not express.
        settings.setEffectType(std::string_view(c.stored));
        EXPECT_EQ(settings.currentEffectColorDrift(), c.drift) << c.stored;
    }
}

TEST(EffectSettings, OlderBackgroundNameIsReadNotRewritten) {
    MemoryDefaultsStore store;
    store.setString("backgroundType", "Solid Color");
    EffectSettings settings(store);
    EXPECT_EQ(settings.background(), BackgroundType::breathingColor);
    // The old name is translated on each read; the stored text stays as it was.
    EXPECT_EQ(store.getString("backgroundType"), "Solid Color");
}

} // namespace
} // namespace lumenkey
