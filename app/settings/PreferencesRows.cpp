/*
 * Defines the sliders for each background and effect: which setting each one edits, its range,
 * step and text format. Small helpers build single rows or groups that several modes share, and
 * join() strings the groups together. Each list is a function-local static, built on the first
 * call and handed out by reference, so pointers to its rows stay valid while the program runs.
 */
#include "app/settings/PreferencesRows.h"

#include <cmath>
#include <initializer_list>

namespace lumenkey {

namespace {

// The row keeps the address of `s`, so the setting must outlive the row; passing a temporary would
// leave a dangling pointer.
SliderRowSpec row(std::string_view label, const setting::Double& s, double min, double max, double step,
                  const char* format) {
    return SliderRowSpec{label, &s, nullptr, min, max, step, format};
}

// A share from 0 to 1 in hundredths.
SliderRowSpec fraction(std::string_view label, const setting::Double& s) { return row(label, s, 0, 1, 0.01, "%.2f"); }

// A breath's speed and the brightness it swings between.
std::vector<SliderRowSpec> breath(const setting::Double& speed, const setting::Double& min,
                                  const setting::Double& max) {
    // Steps of 0.025 and 0.005 need three decimals in the text, or neighbouring positions would
    // look the same.
    return {row("Speed", speed, 0, 1, 0.025, "%.3f Hz"), row("Min Brightness", min, 0, 0.5, 0.005, "%.3f"),
            row("Max Brightness", max, 0.01, 1, 0.01, "%.2f")};
}

std::vector<SliderRowSpec> colour(const setting::Double& red, const setting::Double& green,
                                  const setting::Double& blue) {
    return {fraction("Red", red), fraction("Green", green), fraction("Blue", blue)};
}

// How long a key's mark lasts and how strong it is.
std::vector<SliderRowSpec> pressMark(const setting::Double& duration, const setting::Double& intensity) {
    return {row("Duration", duration, 0.4, 4, 0.05, "%.2f s"), row("Intensity", intensity, 0.4, 2, 0.05, "%.2f")};
}

// Copies the rows, since the elements of an initializer_list are const and can't be moved from.
// The order of the parts is the order on screen.
std::vector<SliderRowSpec> join(std::initializer_list<std::vector<SliderRowSpec>> parts) {
    std::vector<SliderRowSpec> rows;
    for (const auto& part : parts) {
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

} // namespace

int SliderRowSpec::stepCount() const { return static_cast<int>(std::lround((maximum - minimum) / step)); }

const SliderRowSpec& brightnessRow() {
    // Range and step are in stored units; only the text is scaled, so a stored 0.5 shows as "50
    // %".
    static const SliderRowSpec brightness{"Brightness", &setting::brightness, nullptr, setting::kMinBrightness,
                                          setting::kMaxBrightness, 0.01, "%.0f %%", 100.0};
    return brightness;
}

// The settings catalog keeps pointers to these rows, so the vectors must not be rebuilt or changed
// once returned.
const std::vector<SliderRowSpec>& rowsFor(BackgroundType background) {
    static const std::vector<SliderRowSpec> none;
    static const std::vector<SliderRowSpec> gradient{
        fraction("Brightness", setting::staticGradientBrightness),
        row("Drift Speed", setting::staticGradientDriftSpeed, 0, 5, 0.1, "%.1f keys/s"),
    };
    static const std::vector<SliderRowSpec> breathingGradient =
        join({breath(setting::gradientBreathSpeed, setting::gradientBreathMin, setting::gradientBreathMax),
              {row("Drift Speed", setting::gradientDriftSpeed, 0, 5, 0.1, "%.1f keys/s")}});
    static const std::vector<SliderRowSpec> breathingColor = join(
        {breath(setting::breathingColorBreathSpeed, setting::breathingColorBreathMin, setting::breathingColorBreathMax),
         colour(setting::breathingColorRed, setting::breathingColorGreen, setting::breathingColorBlue)});
    // The inner braces around the brightness row make it a vector of one row, which is what join()
    // takes.
    static const std::vector<SliderRowSpec> solidColor =
        join({{fraction("Brightness", setting::staticSolidBrightness)},
              colour(setting::staticSolidRed, setting::staticSolidGreen, setting::staticSolidBlue)});
    // Without a default label, compilers that check switches over enums can warn when a new mode
    // has no case here.
    switch (background) {
    case BackgroundType::off: return none;
    case BackgroundType::gradient: return gradient;
    case BackgroundType::breathingGradient: return breathingGradient;
    case BackgroundType::breathingColor: return breathingColor;
    case BackgroundType::solidColor: return solidColor;
    }
    // Reached only by a value that is none of the enumerators; it gets the empty list.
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
    // The body length is built without row(), which only takes a setting::Double; its `number`
    // stays null, and that `integer` is set is what makes isInteger() true.
    static const std::vector<SliderRowSpec> centipede{
        row("Speed", setting::centipedeSpeed, 5, 80, 1, "%.0f cols/s"),
        SliderRowSpec{"Body Length", nullptr, &setting::centipedeLength, 2, 16, 1, "%.0f"},
        row("Duration", setting::centipedeDuration, 0.5, 8, 0.25, "%.2f s"),
        row("Color Drift", setting::centipedeColorDrift, 0, 5, 0.1, "%.1f"),
    };
    static const std::vector<SliderRowSpec> alphaStick =
        join({pressMark(setting::alphaStickDuration, setting::alphaStickIntensity),
              {row("Color Drift", setting::alphaStickColorDrift, 0, 5, 0.1, "%.1f")}});
    static const std::vector<SliderRowSpec> alphaSplat =
        join({pressMark(setting::alphaSplatDuration, setting::alphaSplatIntensity),
              {row("Scroll Speed", setting::alphaSplatScrollSpeed, 2, 60, 1, "%.0f cols/s"),
               row("Color Drift", setting::alphaSplatColorDrift, 0, 5, 0.1, "%.1f")}});
    switch (effect) {
    case EffectType::none: return none;
    case EffectType::ripple: return ripple;
    case EffectType::centipede: return centipede;
    case EffectType::alphaStick: return alphaStick;
    case EffectType::alphaSplat: return alphaSplat;
    }
    // As for backgrounds, a value outside the enumerators gets no rows.
    return none;
}

} // namespace lumenkey
