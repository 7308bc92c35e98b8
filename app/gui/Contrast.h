#pragma once

#include <QColor>

namespace lumenkey {

// Text contrast as the WCAG 2 defines it: relative luminance from the sRGB
// channels, and the ratio (L1 + 0.05) / (L2 + 0.05) of the lighter to the darker
// colour, from 1 (none) to 21 (black on white). 4.5 is the least for body text.
double relativeLuminance(const QColor& colour);
double contrastRatio(const QColor& a, const QColor& b);

inline constexpr double kReadableContrast = 4.5;

// A quieter text colour for secondary text: `text` moved toward `background` as
// far as it can go while it keeps `minimumRatio` against `background` (with a
// little to spare for rounding to 8-bit channels). `text` itself when it has no
// more than that to give.
QColor secondaryTextColour(const QColor& text, const QColor& background, double minimumRatio = kReadableContrast);

} // namespace lumenkey
