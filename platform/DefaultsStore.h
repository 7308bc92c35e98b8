#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenkey {

// The program's persistent key-value store. An absent key is told apart from a
// stored value; a value of another type than the one asked for reads as absent.
// Any JSON number serves both a double and an integer read (an integer read
// truncates toward zero). Every single read or write is safe from any thread, and
// a write is visible to the next read at once.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    virtual std::optional<std::string> getString(std::string_view key) const = 0;
    virtual std::optional<double> getDouble(std::string_view key) const = 0;
    virtual std::optional<int64_t> getInteger(std::string_view key) const = 0;

    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void setDouble(std::string_view key, double value) = 0;
    virtual void setInteger(std::string_view key, int64_t value) = 0;

    // Any JSON value under the key, as stored (maps and lists of structured
    // settings); setValue stores one whole.
    virtual std::optional<nlohmann::json> getValue(std::string_view key) const = 0;
    virtual void setValue(std::string_view key, nlohmann::json value) = 0;

    // Stores every member of `values` (an object) in one write: a reader that
    // compares generation() before and after its reads sees all of them or
    // none.
    virtual void setValues(const nlohmann::json& values) = 0;

    virtual bool contains(std::string_view key) const = 0;

    // Changes whenever any value may have changed (a write, or the file read
    // again): readers that keep something derived from the values compare it.
    virtual uint64_t generation() const = 0;
};

} // namespace lumenkey
