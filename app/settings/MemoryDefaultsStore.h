#pragma once

#include "platform/DefaultsStore.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumenkey {

// A defaults store held in memory as one JSON object: the test double of the
// settings file and the in-memory half of JsonFileDefaultsStore. A string or
// number read asks for that type; getValue gives any JSON value (maps, lists).
class MemoryDefaultsStore : public DefaultsStore {
public:
    MemoryDefaultsStore() = default;
    explicit MemoryDefaultsStore(nlohmann::json object);

    std::optional<std::string> getString(std::string_view key) const override;
    std::optional<double> getDouble(std::string_view key) const override;
    std::optional<int64_t> getInteger(std::string_view key) const override;

    void setString(std::string_view key, std::string_view value) override;
    void setDouble(std::string_view key, double value) override;
    void setInteger(std::string_view key, int64_t value) override;

    std::optional<nlohmann::json> getValue(std::string_view key) const override;
    void setValue(std::string_view key, nlohmann::json value) override;
    void setValues(const nlohmann::json& values) override;

    bool contains(std::string_view key) const override;
    uint64_t generation() const override { return generation_.load(std::memory_order_acquire); }

    size_t size() const;
    // The whole object and the number of writes so far, taken together.
    nlohmann::json snapshot(uint64_t* version = nullptr) const;
    uint64_t version() const;

protected:
    // Called after every write, outside the lock.
    virtual void didWrite() {}
    // Replaces the whole content (loading); not counted as a write.
    void replaceAll(nlohmann::json object);
    // The whole object and the number of writes so far, with the keys written
    // after write number `since` (up to the one returned), taken together.
    nlohmann::json snapshotChangedSince(uint64_t since, uint64_t* version, std::vector<std::string>* changed) const;
    // Replaces the content with `object` (the file as it is now), except the
    // keys written after write number `keepWrittenAfter`, which keep their
    // values (changes not yet in the file). Not counted as a write. True when
    // any value changed.
    bool replaceKeeping(nlohmann::json object, uint64_t keepWrittenAfter);
    // Puts the values of `object` (the file as it is now) over the content,
    // except the keys written after write number `keepWrittenAfter`; keys
    // `object` lacks keep their values. Not counted as a write. True when any
    // value changed.
    bool mergeKeeping(const nlohmann::json& object, uint64_t keepWrittenAfter);

private:
    template <typename T>
    void set(std::string_view key, T&& value);

    mutable std::mutex mutex_;
    nlohmann::json object_ = nlohmann::json::object();
    uint64_t version_ = 0;
    std::atomic<uint64_t> generation_{0};  // bumped after every change of object_, under mutex_
    std::map<std::string, uint64_t, std::less<>> lastWrite_;  // key: the write number that last set it
};

// How a JSON number reads as an integer setting: truncated toward zero; beyond
// the 64-bit range it saturates; NaN reads as absent. Never undefined behaviour.
std::optional<int64_t> integerFromNumber(const nlohmann::json& value);

} // namespace lumenkey
