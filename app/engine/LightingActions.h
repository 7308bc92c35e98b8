#pragma once

namespace lumenkey {

class EffectEngine;
class KeyboardMonitor;

// What the tray menu, the session-bus service and the desktop actions do to the
// lighting, in one place so that every way in takes the same path.

// The engine before the monitor, so the first press already has a keyboard.
// Nothing once the program is quitting (the engine is shut down).
void startLighting(EffectEngine& engine, KeyboardMonitor& monitor);
// The monitor before the engine; the engine hands the keyboard back to its own
// spectrum effect before this returns, or gives up waiting for a keyboard that
// does not answer (false; it gets the command once it answers).
bool stopLighting(EffectEngine& engine, KeyboardMonitor& monitor);
// As stopLighting, for good: no start from any caller opens the keyboard again.
bool quitLighting(EffectEngine& engine, KeyboardMonitor& monitor);
// Two presses, as if typed: "A" at row 3, column 7, then "B" at row 2, column 15.
void fireTestEffect(EffectEngine& engine);

} // namespace lumenkey
