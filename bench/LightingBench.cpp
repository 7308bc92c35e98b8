// What one frame and one key press cost. A frame has 50 ms; composing it should
// take a thousandth of that (under 50 us with 10 queued presses) on any mode.

#include "app/engine/EffectEngine.h"
#include "app/lighting/Composer.h"
#include "app/lighting/LightingSettings.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MemoryDefaultsStore.h"
#include "lowlevel/RazerDevice.h"
#include "platform/Clock.h"
#include "platform/PollEventLoop.h"
#include "platform/Sleeper.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace lumenkey {
namespace {

// Presses spread over the keyboard and over the last second, with letters, so
// every effect has work for each of them.
std::vector<KeyEvent> recentPresses(int count, double t0) {
    std::vector<KeyEvent> events;
    for (int i = 0; i < count; ++i) {
        const int64_t row = i % 6;
        const int64_t col = 1 + (i * 7) % 21;
        const double age = 0.9 * (i + 1) / (count + 1);
        events.push_back(makeKeyEvent(row, col, U'A' + static_cast<char32_t>(i % 26), t0 - age, 1.0));
    }
    return events;
}

void composeFrameBench(benchmark::State& state) {
    LightingSettings settings;
    settings.background = BackgroundType::allCases()[static_cast<size_t>(state.range(0))];
    settings.effect = EffectType::allCases()[static_cast<size_t>(state.range(1))];
    const int count = static_cast<int>(state.range(2));
    double t0 = 5000.0;
    const std::vector<KeyEvent> events = recentPresses(count, t0);
    state.SetLabel(std::string(settings.background.rawValue()) + "/" + std::string(settings.effect.rawValue()) +
                   "/" + std::to_string(count));
    for (auto _ : state) {
        const Frame frame = composeFrame(settings, events, t0);
        benchmark::DoNotOptimize(frame);
    }
}

void allModes(benchmark::internal::Benchmark* b) {
    for (int64_t background = 0; background < 5; ++background) {
        for (int64_t effect = 0; effect < 5; ++effect) {
            for (const int64_t events : {0, 10, 100}) {
                b->Args({background, effect, events});
            }
        }
    }
}
BENCHMARK(composeFrameBench)->Apply(allModes)->Unit(benchmark::kMicrosecond);

// A whole tick's reading of the settings from the store the program uses.
void readSettingsBench(benchmark::State& state) {
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    settings.setBackgroundType(BackgroundType::breathingColor);
    settings.setEffectType(EffectType::centipede);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LightingSettings::read(settings));
    }
}
BENCHMARK(readSettingsBench);

void keyPressedBench(benchmark::State& state) {
    SystemClock clock;
    SystemSleeper sleeper;
    PollEventLoop loop(clock);
    MemoryDefaultsStore store;
    EffectSettings settings(store);
    // The engine is never started: keyPressed touches only the clock, the
    // settings and the queue.
    auto engine = EffectEngine::create(settings, RazerDevice::shared(), loop, clock, sleeper);
    int64_t i = 0;
    for (auto _ : state) {
        engine->keyPressed(i % 6, i % 22, U'K');
        ++i;
    }
}
BENCHMARK(keyPressedBench);

} // namespace
} // namespace lumenkey

BENCHMARK_MAIN();
