#pragma once

// THE TABLE OF SETTINGS. Every setting is one row of kRows below; the typed
// reads and writes (EffectSettings), what the lighting reads (LightingSettings),
// the bus's ListSettings / GetSetting / SetSetting, the preference rows and the
// list in lumenkey(1) all come from it.
//
// To add a setting, add one row where it belongs (the order is the order of the
// preferences window and of ListSettings):
//
//   number("bgAudioGain", 1.0, in(BackgroundType::audioSpectrum), "Gain", {0, 4, 0.05, "%.2f"}),
//   integer("centipedeLength", 6, in(EffectType::centipede), "Body Length", {2, 16, 1, "%.0f"}),
//   text("whenAway", "keep", general, "When away", Choices::whenAway),
//   map("keyColors", general, "Key colors", Entry::color),
//   list("profileRules", general, "Profile rules", kProfileRuleFields),
//
// then add its line to the SETTINGS section of docs/man/lumenkey.1.scd (a test,
// settings_tests, compares the two and prints the list it expects). A number
// row of a mode's section shows as a slider in that mode's preferences section,
// one of `general` in the "General" group; the bus lists, reads and checks it
// (a map as a{sv}, a list as aa{sv}); a text of `general` with choices shows
// as a drop-down there (its tooltip from hinted(row, "...")); maps and lists
// have no preference row. A
// new mode is a case in ModeTypes.h first (its rows use in(TheType::newCase)).
//
// Reading one in code, by its stored key, checked when compiling:
//
//   settings.readDouble(setting::Double{"bgAudioGain"})             // EffectSettings
//   lighting.number(setting::Double{"bgAudioGain"})                  // LightingSettings, in a frame
//   settings.structured(setting::Map{"keyColors"})                   // shared_ptr<const json>: an
//                                                                    // object of the good entries only
//   settings.derived<KeyColorLayer>(setting::Map{"keyColors"}, build) // your own form, built by
//                                                                    // `build(const json&)` once per change
//
// A map is a JSON object in the file ({"W": "#ff0000"}); a list a JSON array of
// objects ([{"app": "firefox", "profile": "work"}]). An entry of the wrong
// shape is left out where it is read, stays in the file, and is said once in
// the log. `derived` is what the lighting should use for a structured value:
// it is parsed and built again only when that value changed, not per frame.
// LightingSettings::read (app/lighting) takes the frame's snapshot: a number
// of the selected modes' or the General rows is there already (`number`); a
// structured one goes into a field of yours there, as a shared_ptr that
// `derived` gives, so a frame costs one lookup, not a parse.

#include "app/settings/ModeTypes.h"
#include "lowlevel/KeyTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace lumenkey::setting {

enum class Type : unsigned char { text, number, integer, map, list };

// Where a setting belongs: the two selections, one background or effect mode
// (whose preferences section shows its rows), or the "General" group.
struct Section {
    enum class Kind : unsigned char { selection, background, effect, general };
    Kind kind = Kind::general;
    unsigned char mode = 0;  // a BackgroundType::Case or EffectType::Case

    friend constexpr bool operator==(const Section&, const Section&) = default;
};
inline constexpr Section selection{Section::Kind::selection, 0};
inline constexpr Section general{Section::Kind::general, 0};
constexpr Section in(BackgroundType::Case mode) { return {Section::Kind::background, mode}; }
constexpr Section in(EffectType::Case mode) { return {Section::Kind::effect, mode}; }

// The slider of a number: the closed range it covers, the step it moves by from
// the lower bound, the printf format of its value text (one double), and the
// scale the text shows the value at (100 for a percentage).
struct Slider {
    double minimum = 0;
    double maximum = 0;
    double step = 0;
    const char* format = "";
    double shownScale = 1.0;
};

// The stored values a text takes; read with the parsing rules of each.
enum class Choices : unsigned char { none, background, effect, whenAway };

// What each value of a map must be.
enum class Entry : unsigned char {
    text,    // any string
    number,  // any finite number
    color,   // "#rrggbb", hexadecimal digits in either case
};

// One named field of a list's records; every field must be present.
struct Field {
    std::string_view name;
    Entry entry;
};

struct Row {
    std::string_view key;  // what the file holds
    Type type = Type::number;
    Section section;
    std::string_view label;        // of its preference row; "Background", "Effect" for the selections
    std::string_view hint;         // its preference row's tooltip; "" for none
    std::string_view textDefault;  // a text's default
    double numberDefault = 0;      // a number's or an integer's default
    Slider slider;                 // a number's or an integer's range
    Choices choices = Choices::none;
    Entry entry = Entry::text;     // a map's values
    // The names a map's entries may have (null: any), and how they are said in
    // messages ("a key name").
    bool (*nameFits)(std::string_view) = nullptr;
    std::string_view namesAre;
    std::span<const Field> fields; // a list's records
    // A stored number outside the slider's range reads as the default (for the
    // settings the program added itself; the modes' tunables read as stored).
    bool outOfRangeReadsAsDefault = false;
};

constexpr Row row(std::string_view key, Type type, Section section, std::string_view label) {
    Row r{};
    r.key = key;
    r.type = type;
    r.section = section;
    r.label = label;
    return r;
}
constexpr Row number(std::string_view key, double defaultValue, Section section, std::string_view label,
                     Slider slider) {
    Row r = row(key, Type::number, section, label);
    r.numberDefault = defaultValue;
    r.slider = slider;
    return r;
}
constexpr Row integer(std::string_view key, int64_t defaultValue, Section section, std::string_view label,
                      Slider slider) {
    Row r = row(key, Type::integer, section, label);
    r.numberDefault = static_cast<double>(defaultValue);
    r.slider = slider;
    return r;
}
constexpr Row text(std::string_view key, std::string_view defaultValue, Section section, std::string_view label,
                   Choices choices) {
    Row r = row(key, Type::text, section, label);
    r.textDefault = defaultValue;
    r.choices = choices;
    return r;
}
constexpr Row map(std::string_view key, Section section, std::string_view label, Entry entry) {
    Row r = row(key, Type::map, section, label);
    r.entry = entry;
    return r;
}
constexpr Row list(std::string_view key, Section section, std::string_view label, std::span<const Field> fields) {
    Row r = row(key, Type::list, section, label);
    r.fields = fields;
    return r;
}
constexpr Row namedBy(Row row, bool (*fits)(std::string_view), std::string_view namesAre) {
    row.nameFits = fits;
    row.namesAre = namesAre;
    return row;
}
constexpr Row hinted(Row row, std::string_view hint) {
    row.hint = hint;
    return row;
}
constexpr Row clampedToDefault(Row row) {
    row.outOfRangeReadsAsDefault = true;
    return row;
}

// Common sliders.
inline constexpr Slider kShare{0, 1, 0.01, "%.2f"};           // a share from 0 to 1
inline constexpr Slider kBreathSpeed{0, 1, 0.025, "%.3f Hz"};
inline constexpr Slider kBreathMin{0, 0.5, 0.005, "%.3f"};
inline constexpr Slider kBreathMax{0.01, 1, 0.01, "%.2f"};
inline constexpr Slider kDrift{0, 5, 0.1, "%.1f keys/s"};
inline constexpr Slider kColorDrift{0, 5, 0.1, "%.1f"};
inline constexpr Slider kMarkDuration{0.4, 4, 0.05, "%.2f s"};
inline constexpr Slider kMarkIntensity{0.4, 2, 0.05, "%.2f"};

// The records of profileRules: which application in front picks which profile.
inline constexpr auto kProfileRuleFields = std::to_array<Field>({{"app", Entry::text}, {"profile", Entry::text}});

// Several keys differ from the property names (see EffectSettings.h):
// "maxRadius" and the "bgSolid" keys of the breathing colour mode, because
// earlier versions stored them so.
inline constexpr auto kRows = std::to_array<Row>({
    text("backgroundType", "breathingGradient", selection, "Background", Choices::background),
    text("effectType", "Ripple", selection, "Effect", Choices::effect),

    number("bgStaticGradientBrightness", 0.18, in(BackgroundType::gradient), "Brightness", kShare),
    number("bgStaticGradientDriftSpeed", 1.0, in(BackgroundType::gradient), "Drift Speed", kDrift),

    number("bgGradientBreathSpeed", 0.25, in(BackgroundType::breathingGradient), "Speed", kBreathSpeed),
    number("bgGradientBreathMin", 0.04, in(BackgroundType::breathingGradient), "Min Brightness", kBreathMin),
    number("bgGradientBreathMax", 0.18, in(BackgroundType::breathingGradient), "Max Brightness", kBreathMax),
    number("bgGradientDriftSpeed", 1.0, in(BackgroundType::breathingGradient), "Drift Speed", kDrift),

    number("bgSolidBreathSpeed", 0.25, in(BackgroundType::breathingColor), "Speed", kBreathSpeed),
    number("bgSolidBreathMin", 0.04, in(BackgroundType::breathingColor), "Min Brightness", kBreathMin),
    number("bgSolidBreathMax", 0.18, in(BackgroundType::breathingColor), "Max Brightness", kBreathMax),
    number("bgSolidRed", 0.1, in(BackgroundType::breathingColor), "Red", kShare),
    number("bgSolidGreen", 0.65, in(BackgroundType::breathingColor), "Green", kShare),
    number("bgSolidBlue", 1.0, in(BackgroundType::breathingColor), "Blue", kShare),

    number("bgStaticSolidBrightness", 1.0, in(BackgroundType::solidColor), "Brightness", kShare),
    number("bgStaticSolidRed", 0.1, in(BackgroundType::solidColor), "Red", kShare),
    number("bgStaticSolidGreen", 0.65, in(BackgroundType::solidColor), "Green", kShare),
    number("bgStaticSolidBlue", 1.0, in(BackgroundType::solidColor), "Blue", kShare),

    // The bars that follow the music take the gradient's colours (its rows
    // above); these say how many dB louder the bands read and how many rows per
    // second a bar falls at most.
    number("bgAudioGain", 0.0, in(BackgroundType::audioSpectrum), "Gain", {-20, 20, 1, "%.0f dB"}),
    number("bgAudioFall", 12.0, in(BackgroundType::audioSpectrum), "Fall", {2, 40, 1, "%.0f rows/s"}),

    number("rippleSpeed", 20.0, in(EffectType::ripple), "Speed", {1, 60, 1, "%.0f"}),
    number("rippleWidth", 2.5, in(EffectType::ripple), "Width", {0.5, 8, 0.25, "%.2f"}),
    number("rippleDuration", 1.0, in(EffectType::ripple), "Duration", {0.1, 3, 0.05, "%.2f s"}),
    number("maxRadius", 8.0, in(EffectType::ripple), "Max Radius", {2, 25, 0.5, "%.1f"}),
    number("rippleColorDrift", 1.0, in(EffectType::ripple), "Color Drift", kColorDrift),

    number("centipedeSpeed", 30.0, in(EffectType::centipede), "Speed", {5, 80, 1, "%.0f cols/s"}),
    integer("centipedeLength", 6, in(EffectType::centipede), "Body Length", {2, 16, 1, "%.0f"}),
    number("centipedeDuration", 3.0, in(EffectType::centipede), "Duration", {0.5, 8, 0.25, "%.2f s"}),
    number("centipedeColorDrift", 1.0, in(EffectType::centipede), "Color Drift", kColorDrift),

    number("alphaStickDuration", 1.4, in(EffectType::alphaStick), "Duration", kMarkDuration),
    number("alphaStickIntensity", 1.1, in(EffectType::alphaStick), "Intensity", kMarkIntensity),
    number("alphaStickColorDrift", 1.0, in(EffectType::alphaStick), "Color Drift", kColorDrift),

    number("alphaSplatDuration", 1.4, in(EffectType::alphaSplat), "Duration", kMarkDuration),
    number("alphaSplatIntensity", 1.1, in(EffectType::alphaSplat), "Intensity", kMarkIntensity),
    number("alphaSplatScrollSpeed", 20.0, in(EffectType::alphaSplat), "Scroll Speed", {2, 60, 1, "%.0f cols/s"}),
    number("alphaSplatColorDrift", 1.0, in(EffectType::alphaSplat), "Color Drift", kColorDrift),

    // For every mode: the share of full light every frame is sent at, shown as
    // a percentage, and what the lighting does while the user is away.
    clampedToDefault(number("brightness", 1.0, general, "Brightness", {0, 1, 0.01, "%.0f %%", 100.0})),
    hinted(text("whenAway", "keep", general, "When away", Choices::whenAway),
           "What the keyboard shows while the screen is locked, the session idle or the screensaver on"),
    list("profileRules", general, "Profile rules", kProfileRuleFields),
    // Colours of single keys in place of the background's, by the keys' names.
    namedBy(map("keyColors", general, "Key colors", Entry::color), &isLitKeyName, "a key name"),
});

inline constexpr size_t kRowCount = kRows.size();

// Not a constant expression: a handle naming a key the table lacks, or naming
// it with the wrong type, fails to compile here.
void noSuchSettingOfThisType();

consteval size_t rowIndex(std::string_view key, Type type) {
    for (size_t i = 0; i < kRows.size(); ++i) {
        if (kRows[i].key == key) {
            if (kRows[i].type != type) {
                noSuchSettingOfThisType();
            }
            return i;
        }
    }
    noSuchSettingOfThisType();
    return kRows.size();
}

// Typed handles on rows, made from the stored key at compile time
// (`setting::Double{"rippleSpeed"}`) or from a row found at run time (`at`).
template <Type kType>
struct Handle {
    consteval Handle(std::string_view name)  // NOLINT(google-explicit-constructor)
        : index(rowIndex(name, kType)), key(kRows[index].key) {}
    // `i` must be the index of a row of this type.
    static constexpr Handle at(size_t i) { return Handle(i, 0); }
    constexpr const Row& row() const { return kRows[index]; }

    size_t index;
    std::string_view key;

private:
    constexpr Handle(size_t i, int) : index(i), key(kRows[i].key) {}
};

struct Text : Handle<Type::text> {
    consteval Text(std::string_view name) : Text(Handle(name)) {}                     // NOLINT
    constexpr Text(Handle h) : Handle(h), defaultValue(h.row().textDefault) {}        // NOLINT
    std::string_view defaultValue;
};
struct Double : Handle<Type::number> {
    consteval Double(std::string_view name) : Double(Handle(name)) {}                 // NOLINT
    constexpr Double(Handle h) : Handle(h), defaultValue(h.row().numberDefault) {}    // NOLINT
    double defaultValue;
};
struct Integer : Handle<Type::integer> {
    consteval Integer(std::string_view name) : Integer(Handle(name)) {}               // NOLINT
    constexpr Integer(Handle h) : Handle(h), defaultValue(static_cast<int64_t>(h.row().numberDefault)) {}  // NOLINT
    int64_t defaultValue;
};
using Map = Handle<Type::map>;
using List = Handle<Type::list>;

// The row with this stored key; nullptr when there is none.
const Row* findRow(std::string_view key);
constexpr size_t indexOf(const Row& row) { return static_cast<size_t>(&row - kRows.data()); }

// The display name of the mode a row tunes; "" for a selection; "General".
std::string_view sectionName(const Section& section);

} // namespace lumenkey::setting
