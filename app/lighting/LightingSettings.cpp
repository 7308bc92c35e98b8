#include "app/lighting/LightingSettings.h"

namespace lumenkey {

const std::array<double, setting::kRowCount>& LightingSettings::defaults() {
    static const auto all = [] {
        std::array<double, setting::kRowCount> out{};
        for (size_t i = 0; i < setting::kRowCount; ++i) {
            out[i] = setting::kRows[i].numberDefault;
        }
        return out;
    }();
    return all;
}

LightingSettings LightingSettings::read(const EffectSettings& settings) {
    // Several settings written together (a profile put in use) are all seen or
    // none: a read that a write overlapped is made again. A writer that never
    // pauses cannot hold a frame: the last try is taken as it is.
    constexpr int kTries = 4;
    for (int attempt = 1;; ++attempt) {
        const uint64_t generation = settings.generation();
        LightingSettings s = readOnce(settings);
        if (attempt == kTries || settings.generation() == generation) {
            return s;
        }
    }
}

LightingSettings LightingSettings::readOnce(const EffectSettings& settings) {
    LightingSettings s;
    s.background = settings.background();
    s.effect = settings.effect();
    s.whenAway = settings.whenAway();
    const setting::Section background = setting::in(static_cast<BackgroundType::Case>(s.background));
    const setting::Section effect = setting::in(static_cast<EffectType::Case>(s.effect));
    // The bars that follow the music take the gradient's colours.
    const setting::Section colours =
        s.background == BackgroundType::audioSpectrum ? setting::in(BackgroundType::gradient) : background;
    for (size_t i = 0; i < setting::kRowCount; ++i) {
        const setting::Row& row = setting::kRows[i];
        // The render loop reads the breathing gradient's drift on every tick.
        const bool used = row.section == background || row.section == colours || row.section == effect ||
                          row.section == setting::general ||
                          i == setting::gradientDriftSpeed.index;
        if (!used) {
            continue;
        }
        if (row.type == setting::Type::number) {
            s.values[i] = settings.readDouble(setting::Double::at(i));
        } else if (row.type == setting::Type::integer) {
            const int64_t whole = settings.readInteger(setting::Integer::at(i));
            s.values[i] = static_cast<double>(whole);
            // Kept whole as well: beyond 2^53 a double would not give back what the store holds.
            if (i == setting::centipedeLength.index) {
                s.centipedeLength = whole;
            }
        }
    }
    s.gradientBreathSpeed = s.number(setting::gradientBreathSpeed);
    s.gradientBreathMin = s.number(setting::gradientBreathMin);
    s.gradientBreathMax = s.number(setting::gradientBreathMax);
    s.gradientDriftSpeed = s.number(setting::gradientDriftSpeed);
    s.staticGradientBrightness = s.number(setting::staticGradientBrightness);
    s.staticGradientDriftSpeed = s.number(setting::staticGradientDriftSpeed);
    s.breathingColorBreathSpeed = s.number(setting::breathingColorBreathSpeed);
    s.breathingColorBreathMin = s.number(setting::breathingColorBreathMin);
    s.breathingColorBreathMax = s.number(setting::breathingColorBreathMax);
    s.breathingColorRed = s.number(setting::breathingColorRed);
    s.breathingColorGreen = s.number(setting::breathingColorGreen);
    s.breathingColorBlue = s.number(setting::breathingColorBlue);
    s.staticSolidBrightness = s.number(setting::staticSolidBrightness);
    s.staticSolidRed = s.number(setting::staticSolidRed);
    s.staticSolidGreen = s.number(setting::staticSolidGreen);
    s.staticSolidBlue = s.number(setting::staticSolidBlue);
    s.rippleSpeed = s.number(setting::rippleSpeed);
    s.rippleWidth = s.number(setting::rippleWidth);
    s.rippleDuration = s.number(setting::rippleDuration);
    s.rippleMaxRadius = s.number(setting::rippleMaxRadius);
    s.centipedeSpeed = s.number(setting::centipedeSpeed);
    s.centipedeDuration = s.number(setting::centipedeDuration);
    s.alphaStickDuration = s.number(setting::alphaStickDuration);
    s.alphaStickIntensity = s.number(setting::alphaStickIntensity);
    s.alphaSplatDuration = s.number(setting::alphaSplatDuration);
    s.alphaSplatIntensity = s.number(setting::alphaSplatIntensity);
    s.alphaSplatScrollSpeed = s.number(setting::alphaSplatScrollSpeed);
    s.brightness = s.number(setting::brightness);
    return s;
}

// Relies on read() having loaded the group of the same effect: changing effect on a finished
// snapshot would give that effect's default duration, not the stored one.
double LightingSettings::effectDuration() const {
    switch (effect) {
    case EffectType::none:
        // As the duration given to pruneEvents, 0 removes every press whose age is zero or more.
        return 0.0;
    case EffectType::ripple:
        return rippleDuration;
    case EffectType::centipede:
        return centipedeDuration;
    case EffectType::alphaStick:
        return alphaStickDuration;
    case EffectType::alphaSplat:
        return alphaSplatDuration;
    }
    // Reached only when effect matches no case; after read(), rippleDuration then still holds its
    // default.
    return rippleDuration;
}

} // namespace lumenkey
