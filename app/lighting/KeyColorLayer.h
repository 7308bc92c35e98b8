#pragma once

#include "app/lighting/Frame.h"

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace lumenkey {

// Colours of single cells of the lighting matrix, drawn in place of what lies
// below them: the user's key colours in place of the background, a bus caller's
// live colours over everything. Built when its colours change, read by every
// frame.
class KeyColorLayer {
public:
    void set(int row, int column, Rgb color) {
        const size_t cell = static_cast<size_t>(row * kMatrixColumns + column);
        colored_.set(cell);
        colors_[cell] = color;
    }
    void clear(int row, int column) { colored_.reset(static_cast<size_t>(row * kMatrixColumns + column)); }

    bool empty() const { return colored_.none(); }
    bool colored(size_t cell) const { return colored_.test(cell); }
    std::optional<Rgb> at(int row, int column) const {
        const size_t cell = static_cast<size_t>(row * kMatrixColumns + column);
        return colored_.test(cell) ? std::optional<Rgb>(colors_[cell]) : std::nullopt;
    }

    // Puts this layer's colours in place of those of `cells` (row-major).
    void drawOver(std::array<WorkingColor, kMatrixCells>& cells) const {
        for (size_t cell = 0; cell < cells.size(); ++cell) {
            if (colored_.test(cell)) {
                cells[cell] = WorkingColor{colors_[cell].r, colors_[cell].g, colors_[cell].b};
            }
        }
    }

    // Puts this layer's colours in place of those of `below`.
    void drawOver(KeyColorLayer& below) const {
        for (size_t cell = 0; cell < colors_.size(); ++cell) {
            if (colored_.test(cell)) {
                below.colored_.set(cell);
                below.colors_[cell] = colors_[cell];
            }
        }
    }

    friend bool operator==(const KeyColorLayer&, const KeyColorLayer&) = default;

private:
    std::bitset<kMatrixCells> colored_;
    std::array<Rgb, kMatrixCells> colors_{};
};

// "#rrggbb", hexadecimal digits in either case; nullopt for anything else.
std::optional<Rgb> parseHexColor(std::string_view text);
// "#rrggbb" in lower case.
std::string hexColor(Rgb color);

} // namespace lumenkey
