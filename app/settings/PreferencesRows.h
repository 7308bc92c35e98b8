#pragma once

#include "app/settings/EffectSettings.h"
#include "app/settings/ModeTypes.h"

#include <string_view>
#include <vector>

namespace lumenkey {

// One slider of the preferences window: the setting it edits, the closed range
// the slider covers, the step it moves by from the lower bound, and the printf
// format of its value text. An integer row edits `integer` instead of `number`
// and shows the bare decimal integer.
struct SliderRowSpec {
    std::string_view label;
    const setting::Double* number = nullptr;
    const setting::Integer* integer = nullptr;
    double minimum = 0;
    double maximum = 1;
    double step = 0.01;
    const char* format = "%.2f";
    // The value text shows the value times this (100 for a percentage).
    double shownScale = 1.0;

    bool isInteger() const { return integer != nullptr; }
    std::string_view key() const { return isInteger() ? integer->key : number->key; }
    // Slider positions 0 ... stepCount(), each `step` apart.
    int stepCount() const;
};

// The brightness row of the "General" group, which both sections show: the
// share of full light, 0 to 1, shown as a percentage.
const SliderRowSpec& brightnessRow();

// The rows of each mode, top to bottom; empty for "off" and "none".
const std::vector<SliderRowSpec>& rowsFor(BackgroundType background);
const std::vector<SliderRowSpec>& rowsFor(EffectType effect);

} // namespace lumenkey
