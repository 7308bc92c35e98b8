#include "app/settings/PreferencesRows.h"

#include <cmath>

namespace lumenkey {

namespace {

SliderRowSpec row(std::string_view label, const setting::Double& s, double min, double max, double step,
                  const char* format) {
    return SliderRowSpec{label, &s, nullptr, min, max, step, format};
}

} // namespace

int SliderRowSpec::stepCount() const { return static_cast<int>(std::lround((maximum - minimum) / step)); }

const SliderRowSpec& brightnessRow() {
    static const SliderRowSpec brightness{"Brightness", &setting::brightness, nullptr, setting::kMinBrightness,
                                          setting::kMaxBrightness, 0.01, "%.0f %%", 100.0};
    return brightness;
}

const std::vector<SliderRowSpec>& rowsFor(BackgroundType background) {
    static const std::vector<SliderRowSpec> none;
    static const std::vector<SliderRowSpec> gradient{
        row("Brightness", setting::staticGradientBrightness, 0, 1, 0.01, "%.2f"),
        row("Drift Speed", setting::staticGradientDriftSpeed, 0, 5, 0.1, "%.1f keys/s"),
    };
    static const std::vector<SliderRowSpec> breathingGradient{
        row("Speed", setting::gradientBreathSpeed, 0, 1, 0.025, "%.3f Hz"),
        row("Min Brightness", setting::gradientBreathMin, 0, 0.5, 0.005, "%.3f"),
        row("Max Brightness", setting::gradientBreathMax, 0.01, 1, 0.01, "%.2f"),
        row("Drift Speed", setting::gradientDriftSpeed, 0, 5, 0.1, "%.1f keys/s"),
    };
    static const std::vector<SliderRowSpec> breathingColor{
        row("Speed", setting::breathingColorBreathSpeed, 0, 1, 0.025, "%.3f Hz"),
        row("Min Brightness", setting::breathingColorBreathMin, 0, 0.5, 0.005, "%.3f"),
        row("Max Brightness", setting::breathingColorBreathMax, 0.01, 1, 0.01, "%.2f"),
        row("Red", setting::breathingColorRed, 0, 1, 0.01, "%.2f"),
        row("Green", setting::breathingColorGreen, 0, 1, 0.01, "%.2f"),
        row("Blue", setting::breathingColorBlue, 0, 1, 0.01, "%.2f"),
    };
    static const std::vector<SliderRowSpec> solidColor{
        row("Brightness", setting::staticSolidBrightness, 0, 1, 0.01, "%.2f"),
        row("Red", setting::staticSolidRed, 0, 1, 0.01, "%.2f"),
        row("Green", setting::staticSolidGreen, 0, 1, 0.01, "%.2f"),
        row("Blue", setting::staticSolidBlue, 0, 1, 0.01, "%.2f"),
    };
    switch (background) {
    case BackgroundType::off: return none;
    case BackgroundType::gradient: return gradient;
    case BackgroundType::breathingGradient: return breathingGradient;
    case BackgroundType::breathingColor: return breathingColor;
    case BackgroundType::solidColor: return solidColor;
    }
    return none;
}

const std::vector<SliderRowSpec>& rowsFor(EffectType effect) {
    static const std::vector<SliderRowSpec> none;
    static const std::vector<SliderRowSpec> ripple{
        row("Speed", setting::rippleSpeed, 1, 60, 1, "%.0f"),
        row("Width", setting::rippleWidth, 0.5, 8, 0.25, "%.2f"),
        row("Duration", setting::rippleDuration, 0.1, 3, 0.05, "%.2f s"),
        row("Max Radius", setting::rippleMaxRadius, 2, 25, 0.5, "%.1f"),
        row("Color Drift", setting::rippleColorDrift, 0, 5, 0.1, "%.1f"),
    };
    static const std::vector<SliderRowSpec> centipede{
        row("Speed", setting::centipedeSpeed, 5, 80, 1, "%.0f cols/s"),
        SliderRowSpec{"Body Length", nullptr, &setting::centipedeLength, 2, 16, 1, "%.0f"},
        row("Duration", setting::centipedeDuration, 0.5, 8, 0.25, "%.2f s"),
        row("Color Drift", setting::centipedeColorDrift, 0, 5, 0.1, "%.1f"),
    };
    static const std::vector<SliderRowSpec> alphaStick{
        row("Duration", setting::alphaStickDuration, 0.4, 4, 0.05, "%.2f s"),
        row("Intensity", setting::alphaStickIntensity, 0.4, 2, 0.05, "%.2f"),
        row("Color Drift", setting::alphaStickColorDrift, 0, 5, 0.1, "%.1f"),
    };
    static const std::vector<SliderRowSpec> alphaSplat{
        row("Duration", setting::alphaSplatDuration, 0.4, 4, 0.05, "%.2f s"),
        row("Intensity", setting::alphaSplatIntensity, 0.4, 2, 0.05, "%.2f"),
        row("Scroll Speed", setting::alphaSplatScrollSpeed, 2, 60, 1, "%.0f cols/s"),
        row("Color Drift", setting::alphaSplatColorDrift, 0, 5, 0.1, "%.1f"),
    };
    switch (effect) {
    case EffectType::none: return none;
    case EffectType::ripple: return ripple;
    case EffectType::centipede: return centipede;
    case EffectType::alphaStick: return alphaStick;
    case EffectType::alphaSplat: return alphaSplat;
    }
    return none;
}

} // namespace lumenkey
