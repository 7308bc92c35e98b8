#include "app/settings/ModeTypes.h"

namespace lumenkey {

namespace {

struct BackgroundName {
    BackgroundType::Case value;
    std::string_view raw;
    std::string_view display;
};

constexpr std::array<BackgroundName, 6> kBackgroundNames{{
    {BackgroundType::off, "off", "Off"},
    {BackgroundType::gradient, "gradient", "Gradient"},
    {BackgroundType::breathingGradient, "breathingGradient", "Breathing Gradient"},
    {BackgroundType::breathingColor, "breathingColor", "Breathing Color"},
    {BackgroundType::solidColor, "solidColor", "Solid Color"},
    {BackgroundType::audioSpectrum, "audioSpectrum", "Audio Spectrum"},
}};

// Indexed by EffectType::Case, so the order must match it.
constexpr std::array<std::string_view, 5> kEffectNames{"None", "Ripple", "Centipede", "AlphaStick", "AlphaSplat"};

} // namespace

BackgroundType BackgroundType::fromStored(std::string_view text) {
    for (const auto& name : kBackgroundNames) {
        if (text == name.raw) {
            return name.value;
        }
    }
    // Earlier versions stored the display names. Their "Solid Color" was the
    // breathing colour mode, so it keeps meaning that.
    if (text == "Off") {
        return off;
    }
    if (text == "Gradient") {
        return gradient;
    }
    if (text == "Breathing Gradient") {
        return breathingGradient;
    }
    // The raw names were tried first, so "solidColor" has already returned solidColor; only the
    // spaced form gets here.
    if (text == "Breathing Color" || text == "Solid Color") {
        return breathingColor;
    }
    return breathingGradient;
}

std::string_view BackgroundType::rawValue() const {
    return kBackgroundNames[value_].raw;
}

std::string_view BackgroundType::displayName() const {
    return kBackgroundNames[value_].display;
}

EffectType EffectType::fromStored(std::string_view text) {
    for (const auto type : allCases()) {
        if (text == type.rawValue()) {
            return type;
        }
    }
    return ripple;
}

std::string_view EffectType::rawValue() const {
    return kEffectNames[value_];
}

} // namespace lumenkey
