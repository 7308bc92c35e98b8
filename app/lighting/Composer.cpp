#include "app/lighting/Composer.h"

#include "app/lighting/Backgrounds.h"
#include "app/lighting/Effects.h"

#include <algorithm>

namespace lumenkey {

Frame composeFrame(const LightingSettings& settings, std::span<const KeyEvent> events, double t0, KeyLayers layers,
                   const BarHeights& bars) {
    std::array<WorkingColor, kMatrixCells> cells;
    const double level = backgroundLevel(settings.background, settings, t0);
    fillBackground(settings.background, t0, level, settings, cells);
    if (settings.background == BackgroundType::audioSpectrum) {
        keepBarCells(bars, cells);
    }
    if (layers.painted != nullptr && !layers.painted->empty()) {
        layers.painted->drawOver(cells);
    }
    for (const KeyEvent& event : events) {
        paintEvent(settings.effect, event, t0, settings, cells);
    }
    if (layers.live != nullptr && !layers.live->empty()) {
        layers.live->drawOver(cells);
    }
    Frame frame{};
    for (size_t i = 0; i < cells.size(); ++i) {
        frame[i * 3] = storeChannel(cells[i].r);
        frame[i * 3 + 1] = storeChannel(cells[i].g);
        frame[i * 3 + 2] = storeChannel(cells[i].b);
    }
    return frame;
}

void pruneEvents(std::vector<KeyEvent>& events, double t0, double duration) {
    // With a duration of 2, a press at 10 goes once t0 reaches 12. A NaN age or duration compares
    // false and keeps the event.
    std::erase_if(events, [&](const KeyEvent& e) { return t0 - e.time >= duration; });
}

} // namespace lumenkey
