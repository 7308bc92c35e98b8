#include "app/profiles/ProfileName.h"

namespace lumenkey {

namespace {

constexpr std::size_t kLongestName = 64;

// The number of code points in `text`, or nullopt when it is not UTF-8 or
// holds a control character.
std::optional<std::size_t> printableCodePoints(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) {
            return std::nullopt;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            point = (point << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 2 && point < 0x80) || (length == 3 && point < 0x800) ||
                              (length == 4 && point < 0x10000);
        if (overlong || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) || point < 0x20 ||
            (point >= 0x7F && point < 0xA0)) {
            return std::nullopt;
        }
        i += length;
    }
    return count;
}

} // namespace

std::optional<std::string> profileNameProblem(std::string_view name) {
    if (name.empty()) {
        return "a profile's name cannot be empty";
    }
    const auto length = printableCodePoints(name);
    if (!length) {
        return "a profile's name must be text without control characters";
    }
    if (*length > kLongestName) {
        return "a profile's name has at most 64 characters";
    }
    if (name.find('/') != std::string_view::npos) {
        return "a profile's name cannot hold \"/\"";
    }
    if (name.front() == '.') {
        return "a profile's name cannot start with \".\"";
    }
    return std::nullopt;
}

} // namespace lumenkey
