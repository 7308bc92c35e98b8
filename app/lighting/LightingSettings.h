#pragma once

#include "app/settings/EffectSettings.h"

#include <array>
#include <cstdint>

namespace lumenkey {

// Everything one frame needs from the settings, read once per tick (one store read
// per value), so the composition is a pure function of (this, events, t0).
// Values are taken as stored, however odd: the renderers cope with any of them.
struct LightingSettings {
    BackgroundType background = BackgroundType::fromStored(setting::backgroundType.defaultValue);
    EffectType effect = EffectType::fromStored(setting::effectType.defaultValue);

    double gradientBreathSpeed = setting::gradientBreathSpeed.defaultValue;
    double gradientBreathMin = setting::gradientBreathMin.defaultValue;
    double gradientBreathMax = setting::gradientBreathMax.defaultValue;
    double gradientDriftSpeed = setting::gradientDriftSpeed.defaultValue;
    double staticGradientBrightness = setting::staticGradientBrightness.defaultValue;
    double staticGradientDriftSpeed = setting::staticGradientDriftSpeed.defaultValue;
    double breathingColorBreathSpeed = setting::breathingColorBreathSpeed.defaultValue;
    double breathingColorBreathMin = setting::breathingColorBreathMin.defaultValue;
    double breathingColorBreathMax = setting::breathingColorBreathMax.defaultValue;
    double breathingColorRed = setting::breathingColorRed.defaultValue;
    double breathingColorGreen = setting::breathingColorGreen.defaultValue;
    double breathingColorBlue = setting::breathingColorBlue.defaultValue;
    double staticSolidBrightness = setting::staticSolidBrightness.defaultValue;
    double staticSolidRed = setting::staticSolidRed.defaultValue;
    double staticSolidGreen = setting::staticSolidGreen.defaultValue;
    double staticSolidBlue = setting::staticSolidBlue.defaultValue;

    double rippleSpeed = setting::rippleSpeed.defaultValue;
    double rippleWidth = setting::rippleWidth.defaultValue;
    double rippleDuration = setting::rippleDuration.defaultValue;
    double rippleMaxRadius = setting::rippleMaxRadius.defaultValue;

    double centipedeSpeed = setting::centipedeSpeed.defaultValue;
    int64_t centipedeLength = setting::centipedeLength.defaultValue;
    double centipedeDuration = setting::centipedeDuration.defaultValue;

    double alphaStickDuration = setting::alphaStickDuration.defaultValue;
    double alphaStickIntensity = setting::alphaStickIntensity.defaultValue;
    double alphaSplatDuration = setting::alphaSplatDuration.defaultValue;
    double alphaSplatIntensity = setting::alphaSplatIntensity.defaultValue;
    double alphaSplatScrollSpeed = setting::alphaSplatScrollSpeed.defaultValue;

    // How the composed frame goes out (SendLevel.h); the composition itself
    // does not use them.
    double brightness = setting::brightness.defaultValue;
    WhenAway whenAway = whenAwayFromStored(setting::whenAway.defaultValue);

    // Every number and integer row of the table of settings, by row index: those
    // of the selected background and effect and of the General group as stored,
    // the others at their defaults. The named fields above are copies of these.
    std::array<double, setting::kRowCount> values = defaults();

    // A row without a named field, by its key: number(setting::Double{"bgAudioGain"}).
    double number(const setting::Double& s) const { return values[s.index]; }
    int64_t integer(const setting::Integer& s) const { return static_cast<int64_t>(values[s.index]); }

    // Reads the selections and the values the selected background and effect use
    // (one store read each); the others keep their defaults.
    static LightingSettings read(const EffectSettings& settings);

    // How long a press lives under the selected effect: 0 for none.
    double effectDuration() const;

private:
    static const std::array<double, setting::kRowCount>& defaults();
    static LightingSettings readOnce(const EffectSettings& settings);
};

// The settings one frame after another needs, read from the store again only
// when its generation moved on: a frame at 20 or more a second then reads no
// setting at all (each read takes the store's lock) while nothing changes, and
// a change still shows from the next frame on. One reader thread.
class LightingSettingsCache {
public:
    const LightingSettings& current(const EffectSettings& settings) {
        // Before the values: a write that lands while they are read moves the
        // generation on again, so the next frame reads them once more.
        const uint64_t generation = settings.generation();
        if (!read_ || generation != generation_) {
            settings_ = LightingSettings::read(settings);
            generation_ = generation;
            read_ = true;
        }
        return settings_;
    }

private:
    LightingSettings settings_;
    uint64_t generation_ = 0;
    bool read_ = false;
};

} // namespace lumenkey
