#pragma once

#include "app/settings/EffectSettings.h"
#include "app/settings/ModeTypes.h"
#include "app/settings/SettingsTable.h"

#include <string_view>
#include <vector>

namespace lumenkey {

// One slider of the preferences window, made from a number or integer row of
// the table of settings: the setting it edits, the closed range the slider
// covers, the step it moves by from the lower bound, and the printf format of
// its value text. An integer row shows the bare decimal integer.
struct SliderRowSpec {
    const setting::Row* row = nullptr;
    std::string_view label;
    double minimum = 0;
    double maximum = 1;
    double step = 0.01;
    const char* format = "%.2f";
    // The value text shows the value times this (100 for a percentage).
    double shownScale = 1.0;

    explicit SliderRowSpec(const setting::Row& definition);

    bool isInteger() const { return row->type == setting::Type::integer; }
    std::string_view key() const { return row->key; }
    setting::Double number() const { return setting::Double::at(setting::indexOf(*row)); }
    setting::Integer integer() const { return setting::Integer::at(setting::indexOf(*row)); }
    // Slider positions 0 ... stepCount(), each `step` apart.
    int stepCount() const;
};

// One drop-down of the preferences window, made from a text row of the table
// with choices: the setting it edits, its label and tooltip, and its choices in
// menu order, each as stored and as shown.
struct ChoiceRowSpec {
    struct Choice {
        std::string_view stored;
        std::string_view shown;
    };
    const setting::Row* row = nullptr;
    std::string_view label;
    std::string_view hint;
    std::vector<Choice> choices;

    explicit ChoiceRowSpec(const setting::Row& definition);

    std::string_view key() const { return row->key; }
};

// The choices of a text setting, in menu order; empty for free text.
std::vector<ChoiceRowSpec::Choice> choicesFor(setting::Choices choices);

// The brightness row of the "General" group, which both sections show: the
// share of full light, 0 to 1, shown as a percentage.
const SliderRowSpec& brightnessRow();
// Every slider of the "General" group, in the table's order.
const std::vector<SliderRowSpec>& generalRows();
// Every drop-down of the "General" group (its texts with choices), in the
// table's order.
const std::vector<ChoiceRowSpec>& generalChoiceRows();

// The rows of each mode, top to bottom, in the table's order; empty for "off"
// and "none" (and any mode without rows).
const std::vector<SliderRowSpec>& rowsFor(BackgroundType background);
const std::vector<SliderRowSpec>& rowsFor(EffectType effect);

} // namespace lumenkey
