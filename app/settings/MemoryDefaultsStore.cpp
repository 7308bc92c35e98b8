#include "app/settings/MemoryDefaultsStore.h"

#include <cmath>
#include <limits>

namespace lumenkey {

// Fractions are cut toward zero and large values saturate: 2.9 gives 2, -2.9 gives -2 and 1e300
// gives the largest int64_t. NaN and anything that is not a number give nullopt.
std::optional<int64_t> integerFromNumber(const nlohmann::json& value) {
    // is_number_integer is true for unsigned values too, so those are excluded here and get their
    // own overflow check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::numeric_limits<int64_t>::max();
        }
        return static_cast<int64_t>(u);
    }
    if (!value.is_number_float()) {
        return std::nullopt;
    }
    const double d = value.get<double>();
    if (std::isnan(d)) {
        return std::nullopt;
    }
    // 2^63 is exactly representable; everything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (d >= kLimit) {
        return std::numeric_limits<int64_t>::max();
    }
    // Strictly less, because -2^63 itself fits in int64_t. Both limits must be checked before the
    // cast, which is undefined for values out of range.
    if (d < -kLimit) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(d);
}

MemoryDefaultsStore::MemoryDefaultsStore(nlohmann::json object) {
    if (object.is_object()) {
        object_ = std::move(object);
    }
}

void MemoryDefaultsStore::replaceAll(nlohmann::json object) {
    std::lock_guard lock(mutex_);
    object_ = object.is_object() ? std::move(object) : nlohmann::json::object();
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<std::string> MemoryDefaultsStore::getString(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = object_.find(key);
    if (it == object_.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<double> MemoryDefaultsStore::getDouble(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = object_.find(key);
    // Integers pass as well, so a stored 1 reads as 1.0.
    if (it == object_.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<int64_t> MemoryDefaultsStore::getInteger(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = object_.find(key);
    if (it == object_.end()) {
        return std::nullopt;
    }
    return integerFromNumber(*it);
}

template <typename T>
void MemoryDefaultsStore::set(std::string_view key, T&& value) {
    {
        std::lock_guard lock(mutex_);
        object_[std::string(key)] = std::forward<T>(value);
        ++version_;
        lastWrite_[std::string(key)] = version_;
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    didWrite();
}

void MemoryDefaultsStore::setString(std::string_view key, std::string_view value) {
    set(key, std::string(value));
}

void MemoryDefaultsStore::setDouble(std::string_view key, double value) {
    set(key, value);
}

void MemoryDefaultsStore::setInteger(std::string_view key, int64_t value) {
    set(key, value);
}

std::optional<nlohmann::json> MemoryDefaultsStore::getValue(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = object_.find(key);
    if (it == object_.end()) {
        return std::nullopt;
    }
    return *it;
}

void MemoryDefaultsStore::setValue(std::string_view key, nlohmann::json value) {
    set(key, std::move(value));
}

void MemoryDefaultsStore::setValues(const nlohmann::json& values) {
    if (!values.is_object() || values.empty()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++version_;
        for (const auto& [key, value] : values.items()) {
            object_[key] = value;
            lastWrite_[key] = version_;
        }
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    didWrite();
}

bool MemoryDefaultsStore::contains(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = object_.find(key);
    return it != object_.end() && !it->is_null();
}

size_t MemoryDefaultsStore::size() const {
    std::lock_guard lock(mutex_);
    return object_.size();
}

nlohmann::json MemoryDefaultsStore::snapshot(uint64_t* version) const {
    std::lock_guard lock(mutex_);
    if (version != nullptr) {
        *version = version_;
    }
    return object_;
}

uint64_t MemoryDefaultsStore::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

nlohmann::json MemoryDefaultsStore::snapshotChangedSince(uint64_t since, uint64_t* version,
                                                         std::vector<std::string>* changed) const {
    std::lock_guard lock(mutex_);
    *version = version_;
    changed->clear();
    for (const auto& [key, written] : lastWrite_) {
        // `since` is excluded: with 5, a key set at version 6 is listed and one set at 5 is not.
        if (written > since) {
            changed->push_back(key);
        }
    }
    return object_;
}

bool MemoryDefaultsStore::replaceKeeping(nlohmann::json object, uint64_t keepWrittenAfter) {
    if (!object.is_object()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [key, written] : lastWrite_) {
        const auto it = object_.find(key);
        if (written > keepWrittenAfter && it != object_.end()) {
            object[key] = *it;
        }
    }
    if (object == object_) {
        return false;
    }
    object_ = std::move(object);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool MemoryDefaultsStore::mergeKeeping(const nlohmann::json& object, uint64_t keepWrittenAfter) {
    if (!object.is_object()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (const auto& [key, value] : object.items()) {
        const auto written = lastWrite_.find(key);
        if (written != lastWrite_.end() && written->second > keepWrittenAfter) {
            continue;  // a change not in the file yet
        }
        const auto it = object_.find(key);
        if (it == object_.end() || *it != value) {
            object_[key] = value;
            changed = true;
        }
    }
    if (changed) {
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    return changed;
}

} // namespace lumenkey
