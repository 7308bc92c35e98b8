#include "app/tray/TrayPixmapFit.h"

#include <algorithm>

namespace lumenkey {

namespace {

uint32_t premultiplied(uint32_t pixel) {
    const uint32_t alpha = pixel >> 24;
    const auto scaled = [alpha](uint32_t channel) { return (channel * alpha + 127) / 255; };
    return (alpha << 24) | (scaled((pixel >> 16) & 0xff) << 16) | (scaled((pixel >> 8) & 0xff) << 8) |
           scaled(pixel & 0xff);
}

const TrayPixmap* nearestAtLeast(std::span<const TrayPixmap> picture, int edge) {
    const TrayPixmap* chosen = nullptr;
    for (const TrayPixmap& pixmap : picture) {
        if (pixmap.argb == nullptr || pixmap.width < 1 || pixmap.height < 1) {
            continue;
        }
        const int size = std::min(pixmap.width, pixmap.height);
        if (chosen == nullptr) {
            chosen = &pixmap;
            continue;
        }
        const int chosenSize = std::min(chosen->width, chosen->height);
        const bool fits = size >= edge;
        const bool chosenFits = chosenSize >= edge;
        // A fitting one beats one that does not; among fitting ones the
        // smallest, among the rest the largest.
        if ((fits && !chosenFits) || (fits && chosenFits && size < chosenSize) ||
            (!fits && !chosenFits && size > chosenSize)) {
            chosen = &pixmap;
        }
    }
    return chosen;
}

} // namespace

std::vector<uint32_t> fitPremultiplied(std::span<const TrayPixmap> picture, int edge) {
    const TrayPixmap* source = nearestAtLeast(picture, edge);
    if (source == nullptr || edge < 1) {
        return {};
    }
    std::vector<uint32_t> fitted(static_cast<size_t>(edge) * static_cast<size_t>(edge));
    for (int y = 0; y < edge; ++y) {
        // The source rows and columns this pixel covers: at least one.
        const int top = y * source->height / edge;
        const int bottom = std::max(top + 1, (y + 1) * source->height / edge);
        for (int x = 0; x < edge; ++x) {
            const int left = x * source->width / edge;
            const int right = std::max(left + 1, (x + 1) * source->width / edge);
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int sy = top; sy < bottom; ++sy) {
                for (int sx = left; sx < right; ++sx) {
                    const uint32_t pixel =
                        premultiplied(source->argb[static_cast<size_t>(sy) * source->width + sx]);
                    for (int channel = 0; channel < 4; ++channel) {
                        sum[channel] += (pixel >> (8 * channel)) & 0xff;
                    }
                }
            }
            const auto count = static_cast<uint32_t>((bottom - top) * (right - left));
            uint32_t averaged = 0;
            for (int channel = 0; channel < 4; ++channel) {
                averaged |= ((sum[channel] + count / 2) / count) << (8 * channel);
            }
            fitted[static_cast<size_t>(y) * edge + x] = averaged;
        }
    }
    return fitted;
}

} // namespace lumenkey
