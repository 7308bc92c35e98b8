#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace lumenkey {

// The background modes. A selection is stored under its raw value (the case name);
// the menu shows its display name. A value type: it converts to its Case, so it
// compares with == and works in a switch; std::hash hashes the raw value.
class BackgroundType {
public:
    enum Case : unsigned char { off, gradient, breathingGradient, breathingColor, solidColor, audioSpectrum };

    constexpr BackgroundType(Case value) : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Case() const { return value_; }       // NOLINT(google-explicit-constructor)

    // In menu order.
    static constexpr std::array<BackgroundType, 6> allCases() {
        return {off, gradient, breathingGradient, breathingColor, solidColor, audioSpectrum};
    }

    // Reads a stored selection: the raw values, then the names that earlier
    // versions stored (their display names; "Solid Color" then meant the breathing
    // colour mode), all compared exactly. Anything else is the breathing gradient.
    static BackgroundType fromStored(std::string_view text);

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view displayName() const;


private:
    Case value_;
};

// The key-press effects. Stored and shown under the same capitalised name.
class EffectType {
public:
    enum Case : unsigned char { none, ripple, centipede, alphaStick, alphaSplat };

    constexpr EffectType(Case value) : value_(value) {}  // NOLINT(google-explicit-constructor)
    constexpr operator Case() const { return value_; }   // NOLINT(google-explicit-constructor)

    static constexpr std::array<EffectType, 5> allCases() { return {none, ripple, centipede, alphaStick, alphaSplat}; }

    // Exact match of a raw value; anything else (lower case too) is the ripple.
    static EffectType fromStored(std::string_view text);

    std::string_view rawValue() const;
    std::string_view id() const { return rawValue(); }
    std::string_view displayName() const { return rawValue(); }


private:
    Case value_;
};

} // namespace lumenkey

template <>
struct std::hash<lumenkey::BackgroundType> {
    size_t operator()(lumenkey::BackgroundType type) const noexcept {
        return std::hash<std::string_view>{}(type.rawValue());
    }
};

template <>
struct std::hash<lumenkey::EffectType> {
    size_t operator()(lumenkey::EffectType type) const noexcept {
        return std::hash<std::string_view>{}(type.rawValue());
    }
};
