#pragma once

#include "app/settings/ModeTypes.h"
#include "app/settings/SettingsTable.h"
#include "app/settings/WhenAway.h"
#include "platform/ChangeNotifier.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace lumenkey {

class DefaultsStore;
class Logger;

// The settings that code reads by their property names: handles on rows of the
// table of settings (SettingsTable.h), which holds every key, default and range.
// Several keys differ from the property names ("maxRadius", the "bgSolid" keys
// of the breathing colour mode) because earlier versions stored them so. A
// setting without a name here is read by its key: setting::Double{"bgAudioGain"}.
namespace setting {

inline constexpr Text backgroundType{"backgroundType"};
inline constexpr Text effectType{"effectType"};

inline constexpr Double gradientBreathSpeed{"bgGradientBreathSpeed"};
inline constexpr Double gradientBreathMin{"bgGradientBreathMin"};
inline constexpr Double gradientBreathMax{"bgGradientBreathMax"};
inline constexpr Double gradientDriftSpeed{"bgGradientDriftSpeed"};

inline constexpr Double staticGradientBrightness{"bgStaticGradientBrightness"};
inline constexpr Double staticGradientDriftSpeed{"bgStaticGradientDriftSpeed"};

inline constexpr Double breathingColorBreathSpeed{"bgSolidBreathSpeed"};
inline constexpr Double breathingColorBreathMin{"bgSolidBreathMin"};
inline constexpr Double breathingColorBreathMax{"bgSolidBreathMax"};
inline constexpr Double breathingColorRed{"bgSolidRed"};
inline constexpr Double breathingColorGreen{"bgSolidGreen"};
inline constexpr Double breathingColorBlue{"bgSolidBlue"};

inline constexpr Double staticSolidBrightness{"bgStaticSolidBrightness"};
inline constexpr Double staticSolidRed{"bgStaticSolidRed"};
inline constexpr Double staticSolidGreen{"bgStaticSolidGreen"};
inline constexpr Double staticSolidBlue{"bgStaticSolidBlue"};

inline constexpr Double rippleSpeed{"rippleSpeed"};
inline constexpr Double rippleWidth{"rippleWidth"};
inline constexpr Double rippleDuration{"rippleDuration"};
inline constexpr Double rippleMaxRadius{"maxRadius"};
inline constexpr Double rippleColorDrift{"rippleColorDrift"};

inline constexpr Double centipedeSpeed{"centipedeSpeed"};
inline constexpr Integer centipedeLength{"centipedeLength"};
inline constexpr Double centipedeDuration{"centipedeDuration"};
inline constexpr Double centipedeColorDrift{"centipedeColorDrift"};

inline constexpr Double alphaStickDuration{"alphaStickDuration"};
inline constexpr Double alphaStickIntensity{"alphaStickIntensity"};
inline constexpr Double alphaStickColorDrift{"alphaStickColorDrift"};

inline constexpr Double alphaSplatDuration{"alphaSplatDuration"};
inline constexpr Double alphaSplatIntensity{"alphaSplatIntensity"};
inline constexpr Double alphaSplatScrollSpeed{"alphaSplatScrollSpeed"};
inline constexpr Double alphaSplatColorDrift{"alphaSplatColorDrift"};

// For every mode: the share of full light every frame is sent at (0 to 1), and
// what the lighting does while the user is away.
inline constexpr Double brightness{"brightness"};
inline constexpr double kMinBrightness = brightness.row().slider.minimum;
inline constexpr double kMaxBrightness = brightness.row().slider.maximum;
inline constexpr Text whenAway{"whenAway"};
// Colours of single keys by their names ("W" -> "#ff0000").
inline constexpr Map keyColors{"keyColors"};

} // namespace setting

// Every user choice. Each getter reads the store on every call (an absent key
// reads as its default; nothing is cached, so the render thread sees a change on
// its next tick); each setter writes the store at once and then notifies
// `changes()` on the calling thread. Defaults are never written into the store.
// Single reads and writes are safe from any thread.
//
// A map or list setting reads as the entries of its stored value that have its
// row's shape (the rest stay in the file and are said once in `logger`'s log);
// `structured` and `derived` parse it again only after the store changed.
class EffectSettings {
public:
    explicit EffectSettings(DefaultsStore& store, Logger* logger = nullptr) : store_(store), logger_(logger) {}
    EffectSettings(const EffectSettings&) = delete;
    EffectSettings& operator=(const EffectSettings&) = delete;

    ChangeNotifier& changes() { return changes_; }

    // The selections hold the stored strings; parse them with fromStored.
    std::string backgroundType() const;
    void setBackgroundType(std::string_view raw);
    void setBackgroundType(BackgroundType type) { setBackgroundType(type.rawValue()); }
    std::string effectType() const;
    void setEffectType(std::string_view raw);
    void setEffectType(EffectType type) { setEffectType(type.rawValue()); }

    BackgroundType background() const { return BackgroundType::fromStored(backgroundType()); }
    EffectType effect() const { return EffectType::fromStored(effectType()); }

    // The colour drift of the selected effect; 0 for none.
    double currentEffectColorDrift() const;

#define LUMENKEY_DOUBLE_SETTING(name, Setter)                          \
    double name() const { return readDouble(setting::name); }          \
    void Setter(double value) { writeDouble(setting::name, value); }

    LUMENKEY_DOUBLE_SETTING(gradientBreathSpeed, setGradientBreathSpeed)
    LUMENKEY_DOUBLE_SETTING(gradientBreathMin, setGradientBreathMin)
    LUMENKEY_DOUBLE_SETTING(gradientBreathMax, setGradientBreathMax)
    LUMENKEY_DOUBLE_SETTING(gradientDriftSpeed, setGradientDriftSpeed)
    LUMENKEY_DOUBLE_SETTING(staticGradientBrightness, setStaticGradientBrightness)
    LUMENKEY_DOUBLE_SETTING(staticGradientDriftSpeed, setStaticGradientDriftSpeed)
    LUMENKEY_DOUBLE_SETTING(breathingColorBreathSpeed, setBreathingColorBreathSpeed)
    LUMENKEY_DOUBLE_SETTING(breathingColorBreathMin, setBreathingColorBreathMin)
    LUMENKEY_DOUBLE_SETTING(breathingColorBreathMax, setBreathingColorBreathMax)
    LUMENKEY_DOUBLE_SETTING(breathingColorRed, setBreathingColorRed)
    LUMENKEY_DOUBLE_SETTING(breathingColorGreen, setBreathingColorGreen)
    LUMENKEY_DOUBLE_SETTING(breathingColorBlue, setBreathingColorBlue)
    LUMENKEY_DOUBLE_SETTING(staticSolidBrightness, setStaticSolidBrightness)
    LUMENKEY_DOUBLE_SETTING(staticSolidRed, setStaticSolidRed)
    LUMENKEY_DOUBLE_SETTING(staticSolidGreen, setStaticSolidGreen)
    LUMENKEY_DOUBLE_SETTING(staticSolidBlue, setStaticSolidBlue)
    LUMENKEY_DOUBLE_SETTING(rippleSpeed, setRippleSpeed)
    LUMENKEY_DOUBLE_SETTING(rippleWidth, setRippleWidth)
    LUMENKEY_DOUBLE_SETTING(rippleDuration, setRippleDuration)
    LUMENKEY_DOUBLE_SETTING(rippleMaxRadius, setRippleMaxRadius)
    LUMENKEY_DOUBLE_SETTING(rippleColorDrift, setRippleColorDrift)
    LUMENKEY_DOUBLE_SETTING(centipedeSpeed, setCentipedeSpeed)
    LUMENKEY_DOUBLE_SETTING(centipedeDuration, setCentipedeDuration)
    LUMENKEY_DOUBLE_SETTING(centipedeColorDrift, setCentipedeColorDrift)
    LUMENKEY_DOUBLE_SETTING(alphaStickDuration, setAlphaStickDuration)
    LUMENKEY_DOUBLE_SETTING(alphaStickIntensity, setAlphaStickIntensity)
    LUMENKEY_DOUBLE_SETTING(alphaStickColorDrift, setAlphaStickColorDrift)
    LUMENKEY_DOUBLE_SETTING(alphaSplatDuration, setAlphaSplatDuration)
    LUMENKEY_DOUBLE_SETTING(alphaSplatIntensity, setAlphaSplatIntensity)
    LUMENKEY_DOUBLE_SETTING(alphaSplatScrollSpeed, setAlphaSplatScrollSpeed)
    LUMENKEY_DOUBLE_SETTING(alphaSplatColorDrift, setAlphaSplatColorDrift)
#undef LUMENKEY_DOUBLE_SETTING

    int64_t centipedeLength() const { return readInteger(setting::centipedeLength); }
    void setCentipedeLength(int64_t value) { writeInteger(setting::centipedeLength, value); }

    // The share of full light every frame is sent at. A stored value outside
    // 0 to 1 (or not a number) reads as the default, 1.
    double brightness() const { return readDouble(setting::brightness); }
    void setBrightness(double value) { writeDouble(setting::brightness, value); }
    // The stored choice, parsed: anything but "keep", "dim" or "off" reads as "keep".
    WhenAway whenAway() const;
    void setWhenAway(WhenAway choice);

    // Access by the table's rows, for views that list settings. A number stored
    // outside its range reads as stored, but for the rows marked
    // outOfRangeReadsAsDefault; a value of another type reads as the default.
    std::string readText(const setting::Text& s) const;
    void writeText(const setting::Text& s, std::string_view value);
    double readDouble(const setting::Double& s) const;
    void writeDouble(const setting::Double& s, double value);
    int64_t readInteger(const setting::Integer& s) const;
    void writeInteger(const setting::Integer& s, int64_t value);
    // A map's or list's well-shaped entries (StructuredValue.h): an object or
    // an array, never null. The same object until the store changes.
    std::shared_ptr<const nlohmann::json> structured(const setting::Row& row) const;
    std::shared_ptr<const nlohmann::json> structured(setting::Map s) const { return structured(s.row()); }
    std::shared_ptr<const nlohmann::json> structured(setting::List s) const { return structured(s.row()); }
    // Stores a whole map or list; the caller checked its shape (writeSetting does).
    void writeStructured(const setting::Row& row, nlohmann::json value);
    // A map's or list's value as the store holds it, entries of the wrong shape
    // too: what a change of some entries starts from, so that it keeps the rest.
    std::optional<nlohmann::json> storedStructured(const setting::Row& row) const;

    // `build(structured(row))`, built again only when the structured value
    // itself changed: cheap enough for every frame. `row` is a map or list row.
    template <typename T>
    std::shared_ptr<const T> derived(const setting::Row& row, T (*build)(const nlohmann::json&)) const {
        const auto parsed = structured(row);
        std::lock_guard lock(cacheMutex_);
        auto& entry = derived_[{row.key, reinterpret_cast<uintptr_t>(build)}];
        if (entry.from != parsed) {
            entry.value = std::make_shared<const T>(build(*parsed));
            entry.from = parsed;
        }
        return std::static_pointer_cast<const T>(entry.value);
    }
    template <typename T>
    std::shared_ptr<const T> derived(setting::Map s, T (*build)(const nlohmann::json&)) const {
        return derived(s.row(), build);
    }
    template <typename T>
    std::shared_ptr<const T> derived(setting::List s, T (*build)(const nlohmann::json&)) const {
        return derived(s.row(), build);
    }

    // Stores several settings in one write (each member of `values` under its
    // key, as it is), notified once: a frame reads all of them or none.
    void writeValues(const nlohmann::json& values);

    // Changes whenever any setting may have changed.
    uint64_t generation() const;

private:
    struct Structured {
        uint64_t generation = 0;
        bool read = false;
        nlohmann::json stored;                       // as the store held it
        std::shared_ptr<const nlohmann::json> value; // its well-shaped part
    };
    struct Derived {
        std::shared_ptr<const nlohmann::json> from;
        std::shared_ptr<const void> value;
    };

    DefaultsStore& store_;
    Logger* logger_;
    ChangeNotifier changes_;
    mutable std::mutex cacheMutex_;
    // By key: the rows live as long as the program (the table, or a test's own).
    mutable std::map<std::string_view, Structured> structured_;
    mutable std::map<std::pair<std::string_view, uintptr_t>, Derived> derived_;
    mutable std::set<std::string> said_;  // problems already in the log
};

} // namespace lumenkey
