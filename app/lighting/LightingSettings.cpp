/*
 * Takes the snapshot of settings that a frame is composed from, and tells how long a press lasts
 * under it. The two selections are read first, because they decide which groups of values are
 * fetched after them. Groups that are not selected stay at the defaults from the member
 * initialisers, so a snapshot suits only the background and effect it was read with.
 */
#include "app/lighting/LightingSettings.h"

namespace lumenkey {

LightingSettings LightingSettings::read(const EffectSettings& settings) {
    LightingSettings s;
    s.background = settings.background();
    s.effect = settings.effect();
    s.brightness = settings.brightness();
    s.whenAway = settings.whenAway();
    // Switches on the copy in s instead of asking settings again, so the values loaded match the
    // background stored in the snapshot.
    switch (s.background) {
    case BackgroundType::off:
        break;
    case BackgroundType::gradient:
        s.staticGradientBrightness = settings.staticGradientBrightness();
        s.staticGradientDriftSpeed = settings.staticGradientDriftSpeed();
        break;
    // This background's drift is not fetched here but after the switch, where it is read whatever
    // the selection.
    case BackgroundType::breathingGradient:
        s.gradientBreathSpeed = settings.gradientBreathSpeed();
        s.gradientBreathMin = settings.gradientBreathMin();
        s.gradientBreathMax = settings.gradientBreathMax();
        break;
    case BackgroundType::breathingColor:
        s.breathingColorBreathSpeed = settings.breathingColorBreathSpeed();
        s.breathingColorBreathMin = settings.breathingColorBreathMin();
        s.breathingColorBreathMax = settings.breathingColorBreathMax();
        s.breathingColorRed = settings.breathingColorRed();
        s.breathingColorGreen = settings.breathingColorGreen();
        s.breathingColorBlue = settings.breathingColorBlue();
        break;
    case BackgroundType::solidColor:
        s.staticSolidBrightness = settings.staticSolidBrightness();
        s.staticSolidRed = settings.staticSolidRed();
        s.staticSolidGreen = settings.staticSolidGreen();
        s.staticSolidBlue = settings.staticSolidBlue();
        break;
    }
    // The render loop reads the breathing gradient's drift on every tick.
    s.gradientDriftSpeed = settings.gradientDriftSpeed();
    // A new effect needs a case here and one in effectDuration(); without the first, its fields
    // would stay at their defaults whatever the user stored.
    switch (s.effect) {
    case EffectType::none:
        break;
    case EffectType::ripple:
        s.rippleSpeed = settings.rippleSpeed();
        s.rippleWidth = settings.rippleWidth();
        s.rippleDuration = settings.rippleDuration();
        s.rippleMaxRadius = settings.rippleMaxRadius();
        break;
    case EffectType::centipede:
        s.centipedeSpeed = settings.centipedeSpeed();
        s.centipedeLength = settings.centipedeLength();
        s.centipedeDuration = settings.centipedeDuration();
        break;
    case EffectType::alphaStick:
        s.alphaStickDuration = settings.alphaStickDuration();
        s.alphaStickIntensity = settings.alphaStickIntensity();
        break;
    case EffectType::alphaSplat:
        s.alphaSplatDuration = settings.alphaSplatDuration();
        s.alphaSplatIntensity = settings.alphaSplatIntensity();
        s.alphaSplatScrollSpeed = settings.alphaSplatScrollSpeed();
        break;
    }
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
