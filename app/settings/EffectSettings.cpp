#include "app/settings/EffectSettings.h"

#include "app/settings/StructuredValue.h"
#include "platform/DefaultsStore.h"
#include "platform/Log.h"

namespace lumenkey {

namespace {

// Problems said once each; beyond this many distinct ones, the rest are not said.
constexpr size_t kMaxProblemsSaid = 256;

} // namespace

std::string EffectSettings::backgroundType() const { return readText(setting::backgroundType); }

void EffectSettings::setBackgroundType(std::string_view raw) { writeText(setting::backgroundType, raw); }

std::string EffectSettings::effectType() const { return readText(setting::effectType); }

void EffectSettings::setEffectType(std::string_view raw) { writeText(setting::effectType, raw); }

double EffectSettings::currentEffectColorDrift() const {
    switch (effect()) {
    case EffectType::none:
        return 0.0;
    case EffectType::ripple:
        return rippleColorDrift();
    case EffectType::centipede:
        return centipedeColorDrift();
    case EffectType::alphaStick:
        return alphaStickColorDrift();
    case EffectType::alphaSplat:
        return alphaSplatColorDrift();
    }
    // Reached only for a value outside the cases above; ripple is also the effect that an absent
    // key selects.
    return rippleColorDrift();
}

WhenAway EffectSettings::whenAway() const { return whenAwayFromStored(readText(setting::whenAway)); }

void EffectSettings::setWhenAway(WhenAway choice) { writeText(setting::whenAway, rawValue(choice)); }

std::string EffectSettings::readText(const setting::Text& s) const {
    return store_.getString(s.key).value_or(std::string(s.defaultValue));
}

void EffectSettings::writeText(const setting::Text& s, std::string_view value) {
    store_.setString(s.key, value);
    changes_.notify();
}

double EffectSettings::readDouble(const setting::Double& s) const {
    const double value = store_.getDouble(s.key).value_or(s.defaultValue);
    const setting::Row& row = s.row();
    // NaN fails both comparisons and reads as the default too.
    if (row.outOfRangeReadsAsDefault && !(value >= row.slider.minimum && value <= row.slider.maximum)) {
        return s.defaultValue;
    }
    return value;
}

// The value is stored as given: setBrightness(1.5) writes 1.5, and brightness() then reads 1.0.
void EffectSettings::writeDouble(const setting::Double& s, double value) {
    store_.setDouble(s.key, value);
    changes_.notify();
}

int64_t EffectSettings::readInteger(const setting::Integer& s) const {
    return store_.getInteger(s.key).value_or(s.defaultValue);
}

void EffectSettings::writeInteger(const setting::Integer& s, int64_t value) {
    store_.setInteger(s.key, value);
    changes_.notify();
}

void EffectSettings::writeValues(const nlohmann::json& values) {
    store_.setValues(values);
    changes_.notify();
}

uint64_t EffectSettings::generation() const { return store_.generation(); }

std::shared_ptr<const nlohmann::json> EffectSettings::structured(const setting::Row& row) const {
    const uint64_t generation = store_.generation();
    std::lock_guard lock(cacheMutex_);
    Structured& entry = structured_[row.key];
    if (entry.read && entry.generation == generation) {
        return entry.value;
    }
    // Something changed, not necessarily this value: parse only when it did.
    nlohmann::json stored = store_.getValue(row.key).value_or(nlohmann::json());
    entry.generation = generation;
    if (entry.read && stored == entry.stored) {
        return entry.value;
    }
    std::vector<std::string> problems;
    nlohmann::json good = stored.is_null() ? (row.type == setting::Type::map ? nlohmann::json::object()
                                                                             : nlohmann::json::array())
                                           : wellShaped(row, stored, problems);
    entry.read = true;
    entry.stored = std::move(stored);
    entry.value = std::make_shared<const nlohmann::json>(std::move(good));
    for (const std::string& problem : problems) {
        if (logger_ != nullptr && said_.size() < kMaxProblemsSaid && said_.insert(problem).second) {
            logger_->log("Lumenkey: settings: " + problem);
        }
    }
    return entry.value;
}

std::optional<nlohmann::json> EffectSettings::storedStructured(const setting::Row& row) const {
    return store_.getValue(row.key);
}

void EffectSettings::writeStructured(const setting::Row& row, nlohmann::json value) {
    store_.setValue(row.key, std::move(value));
    changes_.notify();
}

} // namespace lumenkey
