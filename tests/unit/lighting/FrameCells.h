#pragma once

// What the lighting tests read off a composed frame, and the settings that
// show one background with no effect over it.

#include "app/lighting/Frame.h"
#include "app/lighting/LightingSettings.h"

namespace lumenkey {

inline Rgb cellOf(const Frame& frame, int row, int column) {
    const size_t o = cellOffset(row, column);
    return Rgb{frame[o], frame[o + 1], frame[o + 2]};
}

inline LightingSettings withBackground(BackgroundType background) {
    LightingSettings s;
    s.background = background;
    s.effect = EffectType::none;
    return s;
}

} // namespace lumenkey
