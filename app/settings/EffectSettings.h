#pragma once

#include "app/settings/ModeTypes.h"
#include "app/settings/WhenAway.h"
#include "platform/ChangeNotifier.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lumenkey {

class DefaultsStore;

// Every setting's key and default, in one place. The keys are what the settings
// file holds; several differ from the property names ("maxRadius", the "bgSolid"
// keys of the breathing colour mode) because earlier versions stored them so.
namespace setting {

struct Text {
    std::string_view key;
    std::string_view defaultValue;
};
struct Double {
    std::string_view key;
    double defaultValue;
};
struct Integer {
    std::string_view key;
    int64_t defaultValue;
};

inline constexpr Text backgroundType{"backgroundType", "breathingGradient"};
inline constexpr Text effectType{"effectType", "Ripple"};

inline constexpr Double gradientBreathSpeed{"bgGradientBreathSpeed", 0.25};
inline constexpr Double gradientBreathMin{"bgGradientBreathMin", 0.04};
inline constexpr Double gradientBreathMax{"bgGradientBreathMax", 0.18};
inline constexpr Double gradientDriftSpeed{"bgGradientDriftSpeed", 1.0};

inline constexpr Double staticGradientBrightness{"bgStaticGradientBrightness", 0.18};
inline constexpr Double staticGradientDriftSpeed{"bgStaticGradientDriftSpeed", 1.0};

inline constexpr Double breathingColorBreathSpeed{"bgSolidBreathSpeed", 0.25};
inline constexpr Double breathingColorBreathMin{"bgSolidBreathMin", 0.04};
inline constexpr Double breathingColorBreathMax{"bgSolidBreathMax", 0.18};
inline constexpr Double breathingColorRed{"bgSolidRed", 0.1};
inline constexpr Double breathingColorGreen{"bgSolidGreen", 0.65};
inline constexpr Double breathingColorBlue{"bgSolidBlue", 1.0};

inline constexpr Double staticSolidBrightness{"bgStaticSolidBrightness", 1.0};
inline constexpr Double staticSolidRed{"bgStaticSolidRed", 0.1};
inline constexpr Double staticSolidGreen{"bgStaticSolidGreen", 0.65};
inline constexpr Double staticSolidBlue{"bgStaticSolidBlue", 1.0};

inline constexpr Double rippleSpeed{"rippleSpeed", 20.0};
inline constexpr Double rippleWidth{"rippleWidth", 2.5};
inline constexpr Double rippleDuration{"rippleDuration", 1.0};
inline constexpr Double rippleMaxRadius{"maxRadius", 8.0};
inline constexpr Double rippleColorDrift{"rippleColorDrift", 1.0};

inline constexpr Double centipedeSpeed{"centipedeSpeed", 30.0};
inline constexpr Integer centipedeLength{"centipedeLength", 6};
inline constexpr Double centipedeDuration{"centipedeDuration", 3.0};
inline constexpr Double centipedeColorDrift{"centipedeColorDrift", 1.0};

inline constexpr Double alphaStickDuration{"alphaStickDuration", 1.4};
inline constexpr Double alphaStickIntensity{"alphaStickIntensity", 1.1};
inline constexpr Double alphaStickColorDrift{"alphaStickColorDrift", 1.0};

inline constexpr Double alphaSplatDuration{"alphaSplatDuration", 1.4};
inline constexpr Double alphaSplatIntensity{"alphaSplatIntensity", 1.1};
inline constexpr Double alphaSplatScrollSpeed{"alphaSplatScrollSpeed", 20.0};
inline constexpr Double alphaSplatColorDrift{"alphaSplatColorDrift", 1.0};

// For every mode: the share of full light every frame is sent at (0 to 1), and
// what the lighting does while the user is away.
inline constexpr Double brightness{"brightness", 1.0};
inline constexpr double kMinBrightness = 0.0;
inline constexpr double kMaxBrightness = 1.0;
inline constexpr Text whenAway{"whenAway", "keep"};

} // namespace setting

// Every user choice. Each getter reads the store on every call (an absent key
// reads as its default; nothing is cached, so the render thread sees a change on
// its next tick); each setter writes the store at once and then notifies
// `changes()` on the calling thread. Defaults are never written into the store.
// Single reads and writes are safe from any thread.
class EffectSettings {
public:
    explicit EffectSettings(DefaultsStore& store) : store_(store) {}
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
    double brightness() const;
    void setBrightness(double value) { writeDouble(setting::brightness, value); }
    // The stored choice, parsed: anything but "keep", "dim" or "off" reads as "keep".
    WhenAway whenAway() const;
    void setWhenAway(WhenAway choice);

    // Generic access by the tables in `setting`, for views that list tunables.
    double readDouble(const setting::Double& s) const;
    void writeDouble(const setting::Double& s, double value);
    int64_t readInteger(const setting::Integer& s) const;
    void writeInteger(const setting::Integer& s, int64_t value);

private:
    DefaultsStore& store_;
    ChangeNotifier changes_;
};

} // namespace lumenkey
