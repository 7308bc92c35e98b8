#include "app/lighting/Effects.h"

#include <algorithm>
#include <cmath>

namespace lumenkey {

namespace {

using Cells = std::array<WorkingColor, kMatrixCells>;

WorkingColor scaled(const Rgb& color, double k) {
    return WorkingColor{truncChannel(color.r * k), truncChannel(color.g * k), truncChannel(color.b * k)};
}

void brightenCell(Cells& cells, int row, int col, const WorkingColor& color) {
    brighten(cells[static_cast<size_t>(row * kMatrixColumns + col)], color);
}

// ---- ripple

// The ring's outer radius and whether it has passed its limit.
struct RippleTerms {
    double age;
    double radius;
    bool passed;
};

RippleTerms rippleTerms(const KeyEvent& event, double t0, const LightingSettings& s) {
    const double age = t0 - event.time;
    const double radius = s.rippleSpeed * age;
    return RippleTerms{age, radius, radius > s.rippleWidth + s.rippleMaxRadius};
}

std::optional<WorkingColor> rippleAt(const KeyEvent& event, const RippleTerms& terms, int row, int col,
                                     const LightingSettings& s) {
    // In doubles: a key position far outside the matrix must not overflow.
    const double dr = static_cast<double>(event.row) - row;
    const double dc = static_cast<double>(event.col) - col;
    const double dist = std::sqrt(dr * dr + dc * dc);
    if (!(dist <= terms.radius && dist <= s.rippleMaxRadius && dist >= terms.radius - s.rippleWidth)) {
        return std::nullopt;
    }
    const double edge = s.rippleMaxRadius - s.rippleWidth;
    const double f = dist <= edge ? 1.0 : 1 - std::max((dist - edge) / s.rippleWidth, 0.0);
    const double k = std::max(1 - terms.age / s.rippleDuration, 0.0) * f;
    return scaled(event.color, k);
}

// ---- centipede

// A key in the matrix can send a segment at most 21 columns to the edge of its
// row and then 21 columns along each of at most five rows below; a segment that
// has travelled further has fallen off the bottom row.
constexpr double kMaxTravel = 21.0 * kMatrixRows;
// Segments follow 1.2 columns apart, so at most 106 of them can be on the matrix
// at once; the walk visits those and a few before them. However long the stored
// centipede is, this bounds the work per event. (Only where speed x age is so large
// that neighbouring segments' distances are no longer told apart in a double,
// beyond 10^15 columns, can this miss a segment.)
constexpr int kMaxSegmentWalks = 128;

// Calls `lit(row, col, colour)` for every segment of the event that is on the
// matrix at t0, head first.
template <typename Lit>
void forEachCentipedeSegment(const KeyEvent& event, double t0, const LightingSettings& s, Lit&& lit) {
    const int64_t length = s.centipedeLength;
    if (length < 1) {
        return;
    }
    // Keys reach the engine inside the matrix; a position outside it has no path.
    if (event.row < 0 || event.row >= kMatrixRows || event.col < 0 || event.col >= kMatrixColumns) {
        return;
    }
    const double age = t0 - event.time;
    const double fade = std::max(1 - age / s.centipedeDuration, 0.0);
    const double travelled = s.centipedeSpeed * age;

    // Skip the segments that are surely off the bottom already.
    double first = std::floor((travelled - kMaxTravel) / 1.2) - 1;
    if (!(first > 0)) {
        first = 0;  // also NaN
    }
    if (first >= static_cast<double>(length)) {
        return;
    }
    const int step = event.direction > 0 ? 1 : -1;
    auto j = static_cast<int64_t>(first);
    for (int walks = 0; walks < kMaxSegmentWalks && j < length; ++walks, ++j) {
        double d = travelled - 1.2 * static_cast<double>(j);
        if (d < 0) {
            break;  // this segment has not left the key, nor has any behind it
        }
        if (d > kMaxTravel) {
            continue;
        }
        double x = static_cast<double>(event.col);
        int64_t y = event.row;
        int s = step;
        bool fell = false;
        while (d > 0) {
            const double room = s == 1 ? 21 - x : x;
            if (d <= room) {
                x = x + s * d;
                break;
            }
            d = d - room;
            x = s == 1 ? 21 : 0;
            y = y + 1;
            s = -s;
            if (y > kMatrixRows - 1) {
                fell = true;
                break;
            }
        }
        if (fell) {
            continue;
        }
        const double q = (1 - static_cast<double>(j) / static_cast<double>(length)) * fade;
        // x stays within 0..21; the clamp only absorbs rounding at the edges.
        const auto col = static_cast<int>(std::lround(std::clamp(x, 0.0, 21.0)));
        lit(static_cast<int>(y), col, scaled(event.color, q));
    }
}

// ---- letters

const GlyphBitmap* glyphOf(const KeyEvent& event) {
    if (!event.glyph) {
        return nullptr;
    }
    const auto& font = glyphBitmaps();
    const auto it = font.find(*event.glyph);
    return it == font.end() ? nullptr : &it->second;
}

// The letter's strength, or nothing once it has faded.
std::optional<double> letterStrength(double age, double duration, double intensity) {
    const double fade = 1 - age / duration;
    if (!(fade > 0)) {
        return std::nullopt;
    }
    return std::min(fade * intensity, 1.0);
}

// The leftmost matrix column of a standing letter: centred on the key, pushed
// inward so all five columns stay on the matrix.
int64_t stickLeft(int64_t col) {
    return col < 2 ? 0 : (col > 19 ? 17 : col - 2);
}

// The scrolling letter's offset in whole columns; nullopt when it cannot be on
// the matrix (also for NaN), so no out-of-range double becomes an integer.
std::optional<int64_t> splatOffset(double age, double speed) {
    const double offset = std::trunc(age * speed);
    if (!(offset >= -(kMatrixColumns + 4) && offset <= kMatrixColumns + 4)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(offset);
}

std::optional<WorkingColor> letterPixel(const KeyEvent& event, const GlyphBitmap& bitmap, int row, int64_t k,
                                        double strength) {
    if (k < 0 || k > 4 || row < 0 || row >= kMatrixRows) {
        return std::nullopt;
    }
    if (((bitmap[static_cast<size_t>(row)] >> (4 - k)) & 1) == 0) {
        return std::nullopt;
    }
    return scaled(event.color, strength);
}

void paintLetter(const KeyEvent& event, const GlyphBitmap& bitmap, int64_t left, double strength, Cells& cells) {
    for (int64_t k = 0; k < 5; ++k) {
        const int64_t col = left + k;
        if (col < 0 || col >= kMatrixColumns) {
            continue;
        }
        for (int row = 0; row < kMatrixRows; ++row) {
            if (auto c = letterPixel(event, bitmap, row, k, strength)) {
                brightenCell(cells, row, static_cast<int>(col), *c);
            }
        }
    }
}

} // namespace

std::optional<WorkingColor> rippleContribution(const KeyEvent& event, int row, int col, double t0,
                                               const LightingSettings& s) {
    const RippleTerms terms = rippleTerms(event, t0, s);
    if (terms.passed) {
        return std::nullopt;
    }
    return rippleAt(event, terms, row, col, s);
}

std::optional<WorkingColor> centipedeContribution(const KeyEvent& event, int row, int col, double t0,
                                                  const LightingSettings& s) {
    std::optional<WorkingColor> result;
    forEachCentipedeSegment(event, t0, s, [&](int r, int c, const WorkingColor& color) {
        if (r == row && c == col) {
            if (!result) {
                result = color;
            } else {
                brighten(*result, color);
            }
        }
    });
    return result;
}

std::optional<WorkingColor> alphaStickContribution(const KeyEvent& event, int row, int col, double t0,
                                                   const LightingSettings& s) {
    const GlyphBitmap* bitmap = glyphOf(event);
    if (bitmap == nullptr) {
        return std::nullopt;
    }
    const auto strength = letterStrength(t0 - event.time, s.alphaStickDuration, s.alphaStickIntensity);
    if (!strength) {
        return std::nullopt;
    }
    return letterPixel(event, *bitmap, row, col - stickLeft(event.col), *strength);
}

std::optional<WorkingColor> alphaSplatContribution(const KeyEvent& event, int row, int col, double t0,
                                                   const LightingSettings& s) {
    const GlyphBitmap* bitmap = glyphOf(event);
    if (bitmap == nullptr) {
        return std::nullopt;
    }
    const double age = t0 - event.time;
    const auto strength = letterStrength(age, s.alphaSplatDuration, s.alphaSplatIntensity);
    if (!strength) {
        return std::nullopt;
    }
    const auto offset = splatOffset(age, s.alphaSplatScrollSpeed);
    if (!offset) {
        return std::nullopt;
    }
    return letterPixel(event, *bitmap, row, col - *offset, *strength);
}

const std::unordered_map<char32_t, GlyphBitmap>& glyphBitmaps() {
    static const std::unordered_map<char32_t, GlyphBitmap> font{
        {U'A', {0x0E, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {U'B', {0x1E, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
        {U'C', {0x0F, 0x10, 0x10, 0x10, 0x10, 0x0F}}, {U'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x1E}},
        {U'E', {0x1F, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {U'F', {0x1F, 0x10, 0x1E, 0x10, 0x10, 0x10}},
        {U'G', {0x0F, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {U'H', {0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
        {U'I', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x1F}}, {U'J', {0x07, 0x02, 0x02, 0x02, 0x12, 0x0C}},
        {U'K', {0x11, 0x12, 0x1C, 0x12, 0x11, 0x11}}, {U'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
        {U'M', {0x11, 0x1B, 0x15, 0x11, 0x11, 0x11}}, {U'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
        {U'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {U'P', {0x1E, 0x11, 0x1E, 0x10, 0x10, 0x10}},
        {U'Q', {0x0E, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {U'R', {0x1E, 0x11, 0x1E, 0x12, 0x11, 0x11}},
        {U'S', {0x0F, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {U'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04}},
        {U'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {U'V', {0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
        {U'W', {0x11, 0x11, 0x11, 0x15, 0x1B, 0x11}}, {U'X', {0x11, 0x0A, 0x04, 0x04, 0x0A, 0x11}},
        {U'Y', {0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}}, {U'Z', {0x1F, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    };
    return font;
}

void paintEvent(EffectType effect, const KeyEvent& event, double t0, const LightingSettings& s, Cells& cells) {
    switch (effect) {
    case EffectType::none:
        return;
    case EffectType::ripple: {
        const RippleTerms terms = rippleTerms(event, t0, s);
        if (terms.passed) {
            return;
        }
        for (int row = 0; row < kMatrixRows; ++row) {
            for (int col = 0; col < kMatrixColumns; ++col) {
                if (auto c = rippleAt(event, terms, row, col, s)) {
                    brightenCell(cells, row, col, *c);
                }
            }
        }
        return;
    }
    case EffectType::centipede:
        forEachCentipedeSegment(event, t0, s,
                                [&](int row, int col, const WorkingColor& c) { brightenCell(cells, row, col, c); });
        return;
    case EffectType::alphaStick: {
        const GlyphBitmap* bitmap = glyphOf(event);
        if (bitmap == nullptr) {
            return;
        }
        if (const auto strength = letterStrength(t0 - event.time, s.alphaStickDuration, s.alphaStickIntensity)) {
            paintLetter(event, *bitmap, stickLeft(event.col), *strength, cells);
        }
        return;
    }
    case EffectType::alphaSplat: {
        const GlyphBitmap* bitmap = glyphOf(event);
        if (bitmap == nullptr) {
            return;
        }
        const double age = t0 - event.time;
        const auto strength = letterStrength(age, s.alphaSplatDuration, s.alphaSplatIntensity);
        const auto offset = splatOffset(age, s.alphaSplatScrollSpeed);
        if (strength && offset) {
            paintLetter(event, *bitmap, *offset, *strength, cells);
        }
        return;
    }
    }
}

} // namespace lumenkey
