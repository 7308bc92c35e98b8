#pragma once

#include "app/lighting/Frame.h"
#include "app/lighting/KeyEvent.h"
#include "app/lighting/LightingSettings.h"

#include <array>
#include <optional>
#include <unordered_map>

namespace lumenkey {

// What one event adds to one cell under an effect at t0: a colour, or nothing
// when the event does not light the cell. A cell's colour is the channel-wise
// maximum of its background and every contribution.
std::optional<WorkingColor> rippleContribution(const KeyEvent& event, int row, int col, double t0,
                                               const LightingSettings& settings);
std::optional<WorkingColor> centipedeContribution(const KeyEvent& event, int row, int col, double t0,
                                                  const LightingSettings& settings);
std::optional<WorkingColor> alphaStickContribution(const KeyEvent& event, int row, int col, double t0,
                                                   const LightingSettings& settings);
std::optional<WorkingColor> alphaSplatContribution(const KeyEvent& event, int row, int col, double t0,
                                                   const LightingSettings& settings);

// The 5 x 6 letters "A" to "Z": byte i is pixel row i (matrix row i), bit 4 the
// leftmost column. Built once; exact lookup, so lower case is not found.
using GlyphBitmap = std::array<uint8_t, 6>;
const std::unordered_map<char32_t, GlyphBitmap>& glyphBitmaps();

// Brightens `cells` (row-major) with every contribution of one event under
// `effect`: the same per cell as the contribution functions, but each event's
// shape is worked out once instead of once per cell.
void paintEvent(EffectType effect, const KeyEvent& event, double t0, const LightingSettings& settings,
                std::array<WorkingColor, kMatrixCells>& cells);

} // namespace lumenkey
