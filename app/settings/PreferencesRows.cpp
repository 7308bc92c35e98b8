#include "app/settings/PreferencesRows.h"

#include "app/settings/WhenAway.h"

#include <array>
#include <cmath>

namespace lumenkey {

namespace {

bool isSlider(const setting::Row& row) {
    return row.type == setting::Type::number || row.type == setting::Type::integer;
}

std::vector<SliderRowSpec> slidersOf(const setting::Section& section) {
    std::vector<SliderRowSpec> rows;
    for (const setting::Row& row : setting::kRows) {
        if (row.section == section && isSlider(row)) {
            rows.emplace_back(row);
        }
    }
    return rows;
}

// One list per mode, made once from the table.
template <typename Mode>
const std::vector<SliderRowSpec>& rowsOfMode(Mode mode) {
    static const auto all = [] {
        std::array<std::vector<SliderRowSpec>, Mode::allCases().size()> out;
        for (Mode m : Mode::allCases()) {
            out[static_cast<size_t>(m)] = slidersOf(setting::in(static_cast<typename Mode::Case>(m)));
        }
        return out;
    }();
    return all[static_cast<size_t>(mode)];
}

} // namespace

SliderRowSpec::SliderRowSpec(const setting::Row& definition)
    : row(&definition), label(definition.label), minimum(definition.slider.minimum),
      maximum(definition.slider.maximum), step(definition.slider.step), format(definition.slider.format),
      shownScale(definition.slider.shownScale) {}

ChoiceRowSpec::ChoiceRowSpec(const setting::Row& definition)
    : row(&definition), label(definition.label), hint(definition.hint), choices(choicesFor(definition.choices)) {}

std::vector<ChoiceRowSpec::Choice> choicesFor(setting::Choices choices) {
    std::vector<ChoiceRowSpec::Choice> out;
    switch (choices) {
    case setting::Choices::background:
        for (BackgroundType mode : BackgroundType::allCases()) {
            out.push_back({mode.rawValue(), mode.displayName()});
        }
        break;
    case setting::Choices::effect:
        for (EffectType mode : EffectType::allCases()) {
            out.push_back({mode.rawValue(), mode.displayName()});
        }
        break;
    case setting::Choices::whenAway:
        for (WhenAway choice : kAllWhenAway) {
            out.push_back({rawValue(choice), displayName(choice)});
        }
        break;
    case setting::Choices::none: break;
    }
    return out;
}

const std::vector<ChoiceRowSpec>& generalChoiceRows() {
    static const std::vector<ChoiceRowSpec> rows = [] {
        std::vector<ChoiceRowSpec> out;
        for (const setting::Row& row : setting::kRows) {
            if (row.section == setting::general && row.type == setting::Type::text &&
                row.choices != setting::Choices::none) {
                out.emplace_back(row);
            }
        }
        return out;
    }();
    return rows;
}

int SliderRowSpec::stepCount() const { return static_cast<int>(std::lround((maximum - minimum) / step)); }

const std::vector<SliderRowSpec>& generalRows() {
    static const std::vector<SliderRowSpec> rows = slidersOf(setting::general);
    return rows;
}

const SliderRowSpec& brightnessRow() {
    static const SliderRowSpec brightness(setting::brightness.row());
    return brightness;
}

const std::vector<SliderRowSpec>& rowsFor(BackgroundType background) { return rowsOfMode(background); }

const std::vector<SliderRowSpec>& rowsFor(EffectType effect) { return rowsOfMode(effect); }

} // namespace lumenkey
