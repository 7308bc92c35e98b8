#pragma once

#include "app/lighting/Frame.h"
#include "app/lighting/LightingSettings.h"

namespace lumenkey {

// The tick's brightness level of a background mode: the breathing modes swing
// between their min and max once every 1/speed seconds; the static gradient uses
// its brightness; off and the solid colour have none (0).
double backgroundLevel(BackgroundType mode, const LightingSettings& settings, double t0);

// One cell's background colour at t0 with the tick's level. The music's bars
// take the gradient's colour (and its settings) on every cell; the frame then
// keeps only the cells of the bars lit (keepBarCells).
WorkingColor backgroundColor(BackgroundType mode, int row, int col, double t0, double level,
                             const LightingSettings& settings);

// Every cell of the background, row-major: the per-row and per-tick terms are
// computed once, with the same results as backgroundColor per cell.
void fillBackground(BackgroundType mode, double t0, double level, const LightingSettings& settings,
                    std::array<WorkingColor, kMatrixCells>& cells);

} // namespace lumenkey
