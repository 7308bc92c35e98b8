#include "app/engine/LightingActions.h"

#include "app/engine/EffectEngine.h"
#include "lowlevel/KeyboardMonitor.h"

namespace lumenkey {

void startLighting(EffectEngine& engine, KeyboardMonitor& monitor) {
    // Checked before either start, so a call that arrives after quitLighting leaves the monitor
    // stopped too.
    if (engine.isShutDown()) {
        return;
    }
    engine.start();
    monitor.start();
}

bool stopLighting(EffectEngine& engine, KeyboardMonitor& monitor) {
    monitor.stop();
    return engine.stop();
}

bool quitLighting(EffectEngine& engine, KeyboardMonitor& monitor) {
    monitor.stop();
    return engine.shutDown();
}

void fireTestEffect(EffectEngine& engine) {
    engine.keyPressed(3, 7, U'A');
    engine.keyPressed(2, 15, U'B');
}

} // namespace lumenkey
