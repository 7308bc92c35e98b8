/*
 * Maps each user choice to a keyed entry in the shared DefaultsStore and falls back to the default
 * in `setting` when the store yields no value. Data passes through without range checks on the way
 * in; checking and parsing happen on the way out. Setters write first and notify second, so a
 * listener that reads back from the callback finds the new value.
 */
#include "app/settings/EffectSettings.h"

#include "platform/DefaultsStore.h"

namespace lumenkey {

std::string EffectSettings::backgroundType() const {
    return store_.getString(setting::backgroundType.key).value_or(std::string(setting::backgroundType.defaultValue));
}

void EffectSettings::setBackgroundType(std::string_view raw) {
    store_.setString(setting::backgroundType.key, raw);
    changes_.notify();
}

std::string EffectSettings::effectType() const {
    return store_.getString(setting::effectType.key).value_or(std::string(setting::effectType.defaultValue));
}

void EffectSettings::setEffectType(std::string_view raw) {
    store_.setString(setting::effectType.key, raw);
    changes_.notify();
}

double EffectSettings::currentEffectColorDrift() const {
    switch (effect()) {
    case EffectType::none:
        return 0.0;
    case EffectType::ripple:
        return rippleColorDrift();
    case EffectType::centipede:
        return centipedeColorDrift();
    case EffectType::alphaStick:
        return alphaStickColorDrift();
    case EffectType::alphaSplat:
        return alphaSplatColorDrift();
    }
    // Reached only for a value outside the cases above; ripple is also the effect that an absent
    // key selects.
    return rippleColorDrift();
}

int64_t EffectSettings::readInteger(const setting::Integer& s) const {
    return store_.getInteger(s.key).value_or(s.defaultValue);
}

void EffectSettings::writeInteger(const setting::Integer& s, int64_t value) {
    store_.setInteger(s.key, value);
    changes_.notify();
}

double EffectSettings::brightness() const {
    // An out-of-range value is replaced, not clamped: a stored -0.2 reads as 1.0, not 0.0.
    const double value = readDouble(setting::brightness);
    // NaN fails both comparisons and reads as the default too.
    return value >= setting::kMinBrightness && value <= setting::kMaxBrightness ? value
                                                                                : setting::brightness.defaultValue;
}

WhenAway EffectSettings::whenAway() const {
    const auto stored = store_.getString(setting::whenAway.key);
    // The parser gets a view into `stored`, which therefore has to outlive the call.
    return whenAwayFromStored(stored ? *stored : setting::whenAway.defaultValue);
}

void EffectSettings::setWhenAway(WhenAway choice) {
    store_.setString(setting::whenAway.key, rawValue(choice));
    changes_.notify();
}

double EffectSettings::readDouble(const setting::Double& s) const {
    return store_.getDouble(s.key).value_or(s.defaultValue);
}

// The value is stored as given: setBrightness(1.5) writes 1.5, and brightness() then reads 1.0.
void EffectSettings::writeDouble(const setting::Double& s, double value) {
    store_.setDouble(s.key, value);
    changes_.notify();
}

} // namespace lumenkey
