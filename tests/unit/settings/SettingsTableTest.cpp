#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "app/settings/PreferencesRows.h"
#include "app/settings/SettingsCatalog.h"
#include "app/settings/SettingsTable.h"
#include "app/settings/StructuredValue.h"
#include "platform/Format.h"
#include "tests/support/CapturingLogger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace lumenkey {
namespace {

using setting::kRows;

// Every setting as the design lists it, written out again here: the table must
// say the same, row for row and in this order.
struct Expected {
    const char* key;
    const char* section;  // "" for a selection
    const char* label;
    double defaultValue;  // numbers
    const char* textDefault;
    double minimum;
    double maximum;
    double step;
    const char* format;
};
const Expected kExpected[] = {
    {"backgroundType", "", "Background", 0, "breathingGradient", 0, 0, 0, ""},
    {"effectType", "", "Effect", 0, "Ripple", 0, 0, 0, ""},
    {"bgStaticGradientBrightness", "Gradient", "Brightness", 0.18, "", 0, 1, 0.01, "%.2f"},
    {"bgStaticGradientDriftSpeed", "Gradient", "Drift Speed", 1.0, "", 0, 5, 0.1, "%.1f keys/s"},
    {"bgGradientBreathSpeed", "Breathing Gradient", "Speed", 0.25, "", 0, 1, 0.025, "%.3f Hz"},
    {"bgGradientBreathMin", "Breathing Gradient", "Min Brightness", 0.04, "", 0, 0.5, 0.005, "%.3f"},
    {"bgGradientBreathMax", "Breathing Gradient", "Max Brightness", 0.18, "", 0.01, 1, 0.01, "%.2f"},
    {"bgGradientDriftSpeed", "Breathing Gradient", "Drift Speed", 1.0, "", 0, 5, 0.1, "%.1f keys/s"},
    {"bgSolidBreathSpeed", "Breathing Color", "Speed", 0.25, "", 0, 1, 0.025, "%.3f Hz"},
    {"bgSolidBreathMin", "Breathing Color", "Min Brightness", 0.04, "", 0, 0.5, 0.005, "%.3f"},
    {"bgSolidBreathMax", "Breathing Color", "Max Brightness", 0.18, "", 0.01, 1, 0.01, "%.2f"},
    {"bgSolidRed", "Breathing Color", "Red", 0.1, "", 0, 1, 0.01, "%.2f"},
    {"bgSolidGreen", "Breathing Color", "Green", 0.65, "", 0, 1, 0.01, "%.2f"},
    {"bgSolidBlue", "Breathing Color", "Blue", 1.0, "", 0, 1, 0.01, "%.2f"},
    {"bgStaticSolidBrightness", "Solid Color", "Brightness", 1.0, "", 0, 1, 0.01, "%.2f"},
    {"bgStaticSolidRed", "Solid Color", "Red", 0.1, "", 0, 1, 0.01, "%.2f"},
    {"bgStaticSolidGreen", "Solid Color", "Green", 0.65, "", 0, 1, 0.01, "%.2f"},
    {"bgStaticSolidBlue", "Solid Color", "Blue", 1.0, "", 0, 1, 0.01, "%.2f"},
    {"rippleSpeed", "Ripple", "Speed", 20.0, "", 1, 60, 1, "%.0f"},
    {"rippleWidth", "Ripple", "Width", 2.5, "", 0.5, 8, 0.25, "%.2f"},
    {"rippleDuration", "Ripple", "Duration", 1.0, "", 0.1, 3, 0.05, "%.2f s"},
    {"maxRadius", "Ripple", "Max Radius", 8.0, "", 2, 25, 0.5, "%.1f"},
    {"rippleColorDrift", "Ripple", "Color Drift", 1.0, "", 0, 5, 0.1, "%.1f"},
    {"centipedeSpeed", "Centipede", "Speed", 30.0, "", 5, 80, 1, "%.0f cols/s"},
    {"centipedeLength", "Centipede", "Body Length", 6, "", 2, 16, 1, "%.0f"},
    {"centipedeDuration", "Centipede", "Duration", 3.0, "", 0.5, 8, 0.25, "%.2f s"},
    {"centipedeColorDrift", "Centipede", "Color Drift", 1.0, "", 0, 5, 0.1, "%.1f"},
    {"alphaStickDuration", "AlphaStick", "Duration", 1.4, "", 0.4, 4, 0.05, "%.2f s"},
    {"alphaStickIntensity", "AlphaStick", "Intensity", 1.1, "", 0.4, 2, 0.05, "%.2f"},
    {"alphaStickColorDrift", "AlphaStick", "Color Drift", 1.0, "", 0, 5, 0.1, "%.1f"},
    {"alphaSplatDuration", "AlphaSplat", "Duration", 1.4, "", 0.4, 4, 0.05, "%.2f s"},
    {"alphaSplatIntensity", "AlphaSplat", "Intensity", 1.1, "", 0.4, 2, 0.05, "%.2f"},
    {"alphaSplatScrollSpeed", "AlphaSplat", "Scroll Speed", 20.0, "", 2, 60, 1, "%.0f cols/s"},
    {"alphaSplatColorDrift", "AlphaSplat", "Color Drift", 1.0, "", 0, 5, 0.1, "%.1f"},
    {"brightness", "General", "Brightness", 1.0, "", 0, 1, 0.01, "%.0f %%"},
    {"whenAway", "General", "When away", 0, "keep", 0, 0, 0, ""},
};

TEST(SettingsTableTest, EveryRowHoldsTheKeyDefaultRangeAndLabelTheDesignGives) {
    // Rows others add (new modes, colours per key, ...) come after these or
    // between them; these stay, in this order.
    size_t next = 0;
    for (const Expected& e : kExpected) {
        SCOPED_TRACE(e.key);
        const setting::Row* row = setting::findRow(e.key);
        ASSERT_NE(row, nullptr);
        const size_t index = setting::indexOf(*row);
        EXPECT_GE(index, next) << "in the design's order";
        next = index + 1;
        EXPECT_EQ(setting::sectionName(row->section), e.section);
        EXPECT_EQ(row->label, e.label);
        if (row->type == setting::Type::text) {
            EXPECT_EQ(row->textDefault, e.textDefault);
            continue;
        }
        EXPECT_EQ(row->numberDefault, e.defaultValue);
        EXPECT_EQ(row->slider.minimum, e.minimum);
        EXPECT_EQ(row->slider.maximum, e.maximum);
        EXPECT_EQ(row->slider.step, e.step);
        EXPECT_STREQ(row->slider.format, e.format);
        // Every default lies on a step of its slider.
        const double steps = (e.defaultValue - e.minimum) / e.step;
        EXPECT_NEAR(steps, std::round(steps), 1e-9);
    }
    EXPECT_EQ(setting::findRow("centipedeLength")->type, setting::Type::integer);
    EXPECT_EQ(setting::findRow("rippleMaxRadius"), nullptr) << "keys are the stored ones, not property names";
    // Each key once.
    for (const setting::Row& row : kRows) {
        EXPECT_EQ(setting::findRow(row.key), &row) << row.key;
    }
}

TEST(SettingsTableTest, TheBusCatalogueAndThePreferenceRowsComeFromTheTable) {
    ASSERT_EQ(allSettings().size(), setting::kRowCount);
    for (size_t i = 0; i < setting::kRowCount; ++i) {
        EXPECT_EQ(allSettings()[i].key, kRows[i].key);
        EXPECT_EQ(allSettings()[i].label, kRows[i].label);
    }
    // The preferences section of a mode lists exactly that mode's rows, in order.
    for (BackgroundType mode : BackgroundType::allCases()) {
        std::vector<std::string_view> shown;
        for (const SliderRowSpec& slider : rowsFor(mode)) {
            shown.push_back(slider.key());
        }
        std::vector<std::string_view> inTable;
        for (const setting::Row& row : kRows) {
            if (row.section == setting::in(static_cast<BackgroundType::Case>(mode))) {
                inTable.push_back(row.key);
            }
        }
        EXPECT_EQ(shown, inTable) << mode.rawValue();
    }
    EXPECT_TRUE(rowsFor(BackgroundType::off).empty());
    EXPECT_TRUE(rowsFor(EffectType::none).empty());
    EXPECT_EQ(rowsFor(EffectType::centipede).at(1).label, "Body Length");
    EXPECT_TRUE(rowsFor(EffectType::centipede).at(1).isInteger());
}

// The entry of one row in the manual's SETTINGS list.
std::string manualEntry(const setting::Row& row) {
    const SettingInfo& info = *findSetting(row.key);
    std::string head = "*" + std::string(row.key) + "* - ";
    switch (row.type) {
    case setting::Type::text: {
        std::string choices;
        for (std::string_view choice : choicesOf(info)) {
            choices += (choices.empty() ? "" : ", ") + std::string(choice);
        }
        head += "text, one of " + choices + "; default " + std::string(row.textDefault);
        break;
    }
    case setting::Type::number:
    case setting::Type::integer:
        head += std::string(row.type == setting::Type::integer ? "whole number" : "number") +
                strprintf(", %g to %g; default %g", row.slider.minimum, row.slider.maximum, row.numberDefault);
        break;
    case setting::Type::map: head += "map of names to values; default empty"; break;
    case setting::Type::list: head += "list of records; default empty"; break;
    }
    const std::string_view section = setting::sectionName(row.section);
    std::string where = section.empty() ? "The selection" : std::string(section);
    // The unit the row's value text shows: what follows the conversion of its format.
    std::string unit;
    if (row.type == setting::Type::number) {
        const std::string format(row.slider.format);
        unit = format.substr(format.find_first_of("fdg", format.find('%')) + 1);
        if (const size_t percent = unit.find("%%"); percent != std::string::npos) {
            unit.replace(percent, 2, "%");
        }
        unit.erase(0, unit.find_first_not_of(' '));
    }
    return head + "\n\t" + where + ": \"" + std::string(row.label) + "\"" + (unit.empty() ? "" : ", in " + unit);
}

TEST(SettingsTableTest, TheManualListsEverySettingAsTheTableHasIt) {
    std::ifstream file(LUMENKEY_MANUAL_PAGE);
    ASSERT_TRUE(file) << LUMENKEY_MANUAL_PAGE;
    std::stringstream all;
    all << file.rdbuf();
    const std::string text = all.str();
    const size_t begin = text.find("\n# SETTINGS\n");
    ASSERT_NE(begin, std::string::npos) << "the manual has a SETTINGS section";
    const size_t end = text.find("\n# ", begin + 1);
    const std::string section = text.substr(begin, end - begin);

    std::string expected;
    for (const setting::Row& row : kRows) {
        expected += manualEntry(row) + "\n\n";
    }
    // The list sits between these two markers of the section.
    const std::string from = "*lumenkeyctl list* shows them:\n\n";
    const size_t listBegin = section.find(from);
    ASSERT_NE(listBegin, std::string::npos) << section;
    const size_t listEnd = section.find("The values are used as stored", listBegin);
    ASSERT_NE(listEnd, std::string::npos) << section;
    EXPECT_EQ(section.substr(listBegin + from.size(), listEnd - listBegin - from.size()), expected)
        << "the list lumenkey(1) should hold:\n" << expected;
}

// A map and a list, as the rows that use them will declare them.
constexpr setting::Field kRuleFields[] = {{"app", setting::Entry::text}, {"profile", setting::Entry::text}};
constexpr setting::Row kColors = setting::map("keyColors", setting::general, "Key colors", setting::Entry::color);
constexpr setting::Row kRules = setting::list("profileRules", setting::general, "Profile rules", kRuleFields);

TEST(SettingsTableTest, AStructuredValueKeepsOnlyItsWellShapedEntries) {
    std::vector<std::string> problems;
    const auto colors = nlohmann::json::parse(R"({"W": "#ff0000", "A": "#00FF00", "Q": "red", "E": 7, "R": "#12345"})");
    EXPECT_EQ(wellShaped(kColors, colors, problems), nlohmann::json::parse(R"({"W": "#ff0000", "A": "#00FF00"})"));
    EXPECT_EQ(problems.size(), 3u);
    for (const std::string& p : problems) {
        EXPECT_EQ(p.rfind("keyColors: ignored the entry ", 0), 0u) << p;
    }

    problems.clear();
    const auto rules = nlohmann::json::parse(
        R"([{"app": "firefox", "profile": "work", "note": [1]}, {"app": "term"}, "x", {"app": 1, "profile": "p"}])");
    EXPECT_EQ(wellShaped(kRules, rules, problems),
              nlohmann::json::parse(R"([{"app": "firefox", "profile": "work", "note": [1]}])"))
        << "a record keeps fields it does not need";
    EXPECT_EQ(problems.size(), 3u);

    problems.clear();
    EXPECT_EQ(wellShaped(kColors, nlohmann::json::array(), problems), nlohmann::json::object());
    EXPECT_EQ(wellShaped(kRules, nlohmann::json("x"), problems), nlohmann::json::array());
    EXPECT_EQ(problems.size(), 2u);
}

// What a renderer keeps: here, how many colours there are.
size_t countEntries(const nlohmann::json& value) { return value.size(); }
int builds = 0;
size_t countAndTally(const nlohmann::json& value) {
    ++builds;
    return value.size();
}

TEST(SettingsTableTest, AStructuredSettingIsParsedOncePerChangeAndItsBadEntriesAreSaidOnce) {
    MemoryDefaultsStore store;
    CapturingLogger log;
    EffectSettings settings(store, &log);
    EXPECT_EQ(*settings.structured(kColors), nlohmann::json::object()) << "absent: empty";
    EXPECT_EQ(*settings.structured(kRules), nlohmann::json::array());

    store.setValue("keyColors", nlohmann::json::parse(R"({"W": "#ff0000", "Q": "red"})"));
    const auto first = settings.structured(kColors);
    EXPECT_EQ(*first, nlohmann::json::parse(R"({"W": "#ff0000"})"));
    builds = 0;
    EXPECT_EQ(*settings.derived(kColors, &countAndTally), 1u);
    EXPECT_EQ(*settings.derived(kColors, &countAndTally), 1u);
    EXPECT_EQ(builds, 1) << "built once while nothing changed";

    // Another setting changes: the map is the same object, nothing is built again.
    settings.setRippleSpeed(30);
    EXPECT_EQ(settings.structured(kColors), first);
    EXPECT_EQ(*settings.derived(kColors, &countAndTally), 1u);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(*settings.derived(kColors, &countEntries), 1u) << "each form is its own";

    settings.writeStructured(kColors, nlohmann::json::parse(R"({"W": "#ff0000", "Q": "red", "E": "#00ff00"})"));
    EXPECT_EQ(*settings.derived(kColors, &countAndTally), 2u);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(store.getValue("keyColors")->size(), 3u) << "the bad entry stays where it is stored";

    size_t said = 0;
    for (const std::string& line : log.lines()) {
        said += line.find("\"Q\"") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(said, 1u) << "said once, though read again";
}

TEST(SettingsTableTest, AStructuredValueIsWrittenWholeOnlyWhenEveryEntryHasItsShape) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    const SettingInfo colors{"keyColors", SettingInfo::Kind::map, "General", "Key colors", nullptr, &kColors};
    const SettingInfo rules{"profileRules", SettingInfo::Kind::list, "General", "Profile rules", nullptr, &kRules};

    struct Case {
        const SettingInfo* info;
        SettingValue value;
        SettingWriteError::Kind kind;
    };
    const Case refused[] = {
        {&colors, std::string("#ff0000"), SettingWriteError::Kind::wrongType},
        {&colors, nlohmann::json::array(), SettingWriteError::Kind::wrongType},
        {&colors, nlohmann::json::parse(R"({"W": "#ff0000", "Q": "#ff00"})"), SettingWriteError::Kind::invalidValue},
        {&rules, nlohmann::json::object(), SettingWriteError::Kind::wrongType},
        {&rules, nlohmann::json::parse(R"([{"app": "a"}])"), SettingWriteError::Kind::invalidValue},
    };
    for (const Case& c : refused) {
        const auto error = writeSetting(settings, *c.info, c.value);
        ASSERT_TRUE(error.has_value()) << c.info->key;
        EXPECT_EQ(error->kind, c.kind) << error->message;
        EXPECT_EQ(error->message.rfind(c.info->key, 0), 0u) << "names the key: " << error->message;
    }
    EXPECT_EQ(store.size(), 0u);

    const auto map = nlohmann::json::parse(R"({"W": "#ff0000", "ESC": "#00ff00"})");
    EXPECT_FALSE(writeSetting(settings, colors, map));
    EXPECT_EQ(std::get<nlohmann::json>(readSetting(settings, colors)), map);
    const auto list = nlohmann::json::parse(R"([{"app": "firefox", "profile": "work"}])");
    EXPECT_FALSE(writeSetting(settings, rules, list));
    EXPECT_EQ(std::get<nlohmann::json>(readSetting(settings, rules)), list);
    EXPECT_EQ(std::get<nlohmann::json>(defaultValue(colors)), nlohmann::json::object());
}

} // namespace
} // namespace lumenkey
