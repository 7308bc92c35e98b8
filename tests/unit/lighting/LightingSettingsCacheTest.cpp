// The frame's settings are read from the store only when it changed, and every
// kind of change is seen by the next frame.

#include "app/lighting/LightingSettings.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"

#include <gtest/gtest.h>

namespace lumenkey {
namespace {

// The in-memory store read again as a whole, as the settings file's store does
// after a hand edit.
class ReloadedStore final : public MemoryDefaultsStore {
public:
    using MemoryDefaultsStore::replaceAll;
};

// The in-memory store, counting the reads that reach it.
class CountingStore final : public DefaultsStore {
public:
    std::optional<std::string> getString(std::string_view key) const override {
        ++reads;
        return inner.getString(key);
    }
    std::optional<double> getDouble(std::string_view key) const override {
        ++reads;
        return inner.getDouble(key);
    }
    std::optional<int64_t> getInteger(std::string_view key) const override {
        ++reads;
        return inner.getInteger(key);
    }
    std::optional<nlohmann::json> getValue(std::string_view key) const override {
        ++reads;
        return inner.getValue(key);
    }
    void setString(std::string_view key, std::string_view value) override { inner.setString(key, value); }
    void setDouble(std::string_view key, double value) override { inner.setDouble(key, value); }
    void setInteger(std::string_view key, int64_t value) override { inner.setInteger(key, value); }
    void setValue(std::string_view key, nlohmann::json value) override { inner.setValue(key, std::move(value)); }
    void setValues(const nlohmann::json& values) override { inner.setValues(values); }
    bool contains(std::string_view key) const override { return inner.contains(key); }
    uint64_t generation() const override { return inner.generation(); }

    ReloadedStore inner;
    mutable int reads = 0;
};

TEST(LightingSettingsCache, ReadsTheStoreOnlyAfterItChanged) {
    CountingStore store;
    EffectSettings settings(store);
    settings.setEffectType(EffectType::ripple);
    LightingSettingsCache cache;

    EXPECT_EQ(cache.current(settings).rippleSpeed, setting::rippleSpeed.defaultValue);
    EXPECT_GT(store.reads, 0);
    const int afterFirst = store.reads;
    for (int frame = 0; frame < 20; ++frame) {
        cache.current(settings);
    }
    EXPECT_EQ(store.reads, afterFirst);

    // Through the typed settings, straight into the store (the bus, a test),
    // and the whole file read again after a hand edit.
    settings.writeDouble(setting::rippleSpeed, 31.0);
    EXPECT_EQ(cache.current(settings).rippleSpeed, 31.0);
    store.setDouble("rippleSpeed", 32.0);
    EXPECT_EQ(cache.current(settings).rippleSpeed, 32.0);
    store.inner.replaceAll(nlohmann::json{{"effectType", "Centipede"}, {"centipedeSpeed", 7.0}});
    const LightingSettings& now = cache.current(settings);
    EXPECT_EQ(now.effect, EffectType::centipede);
    EXPECT_EQ(now.centipedeSpeed, 7.0);
    EXPECT_EQ(now.rippleSpeed, setting::rippleSpeed.defaultValue);
}

}  // namespace
}  // namespace lumenkey
