#pragma once

#include "app/lighting/Frame.h"
#include "app/lighting/KeyColorLayer.h"
#include "app/lighting/KeyEvent.h"
#include "app/lighting/LightingSettings.h"
#include "app/lighting/SpectrumBars.h"

#include <span>
#include <vector>

namespace lumenkey {

// The layers of colours per key a frame draws besides the modes; null: none.
struct KeyLayers {
    const KeyColorLayer* painted = nullptr;  // the user's key colours, in place of the background
    const KeyColorLayer* live = nullptr;     // the bus callers' live colours, over everything
};

// One frame: the selected background with the painted keys' colours in place of
// its own, then every event drawn with the selected effect (each channel the
// maximum of the layers), then the live colours in place of all that, stored
// clamped to 0..255. Without layers the frame is the modes' alone. The
// background that follows the music shows `bars` (SpectrumBars); the others do
// not use them. Pure: the same inputs always give the same bytes. Allocates
// nothing.
Frame composeFrame(const LightingSettings& settings, std::span<const KeyEvent> events, double t0,
                   KeyLayers layers = {}, const BarHeights& bars = {});

// Drops every event whose age at t0 has reached `duration` (age >= duration); the
// rest keep their order. A press made after t0 (negative age) stays.
void pruneEvents(std::vector<KeyEvent>& events, double t0, double duration);

} // namespace lumenkey
