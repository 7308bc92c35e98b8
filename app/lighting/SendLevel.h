#pragma once

#include "app/lighting/Frame.h"
#include "app/settings/WhenAway.h"

namespace lumenkey {

// What share of a composed frame's light goes out to the keyboard: the
// brightness setting, and while the user is away a quarter of it ("dim") or
// none ("off"). Outside 0 to 1 a brightness is limited to that range; NaN
// counts as full brightness.
double sendLevel(double brightness, WhenAway whenAway, bool away);

// Multiplies every channel of `frame` by `level` and truncates toward zero,
// after the frame is composed. At level 1 every byte stays as it is; at 0 the
// frame is dark. A dimmed frame is truncated once, from channel × brightness ×
// 0.25 (multiplying by a quarter is exact, so the order of the factors cannot
// change a byte).
void scaleFrame(Frame& frame, double level);

} // namespace lumenkey
