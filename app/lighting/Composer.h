#pragma once

#include "app/lighting/Frame.h"
#include "app/lighting/KeyEvent.h"
#include "app/lighting/LightingSettings.h"

#include <span>
#include <vector>

namespace lumenkey {

// One frame: the selected background, then every event drawn with the selected
// effect (each channel the maximum of the layers), stored clamped to 0..255.
// Pure: the same inputs always give the same bytes. Allocates nothing.
Frame composeFrame(const LightingSettings& settings, std::span<const KeyEvent> events, double t0);

// Drops every event whose age at t0 has reached `duration` (age >= duration); the
// rest keep their order. A press made after t0 (negative age) stays.
void pruneEvents(std::vector<KeyEvent>& events, double t0, double duration);

} // namespace lumenkey
