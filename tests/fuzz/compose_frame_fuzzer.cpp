// Frame composition with whatever a settings file or a clock could hand it:
// every double from raw bits (NaN, infinities, subnormals, 1e308), integers at
// their extremes, key presses at any row, column, time and glyph. The sanitizers
// catch undefined behaviour (float-to-integer overflow included); the target
// checks that the same input gives the same frame, and how old presses are
// pruned.

#include "app/lighting/Composer.h"
#include "app/lighting/LightingSettings.h"
#include "app/lighting/SpectrumBars.h"
#include "tests/fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

using namespace lumenkey;

// The same press, bit for bit (a NaN time is the same NaN).
bool samePress(const KeyEvent& a, const KeyEvent& b) {
    return std::bit_cast<uint64_t>(a.time) == std::bit_cast<uint64_t>(b.time) && a.row == b.row && a.col == b.col &&
           a.color == b.color && a.direction == b.direction && a.glyph == b.glyph;
}

double rawDouble(FuzzedDataProvider& input) {
    return std::bit_cast<double>(input.ConsumeIntegral<uint64_t>());
}

// An integer that is often one of the edges, else anything.
int64_t edgyInteger(FuzzedDataProvider& input) {
    static constexpr int64_t kEdges[] = {INT64_MIN, INT64_MIN + 1, -1, 0, 1, 5, 6, 21, 22, INT64_MAX - 1, INT64_MAX};
    if (input.ConsumeBool()) {
        return kEdges[input.ConsumeIntegralInRange<size_t>(0, std::size(kEdges) - 1)];
    }
    return input.ConsumeIntegral<int64_t>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    LightingSettings s;
    s.background = BackgroundType::allCases()[input.ConsumeIntegralInRange<size_t>(
        0, BackgroundType::allCases().size() - 1)];
    s.effect = EffectType::allCases()[input.ConsumeIntegralInRange<size_t>(0, 4)];
    for (double* value :
         {&s.gradientBreathSpeed, &s.gradientBreathMin, &s.gradientBreathMax, &s.gradientDriftSpeed,
          &s.staticGradientBrightness, &s.staticGradientDriftSpeed, &s.breathingColorBreathSpeed,
          &s.breathingColorBreathMin, &s.breathingColorBreathMax, &s.breathingColorRed, &s.breathingColorGreen,
          &s.breathingColorBlue, &s.staticSolidBrightness, &s.staticSolidRed, &s.staticSolidGreen, &s.staticSolidBlue,
          &s.rippleSpeed, &s.rippleWidth, &s.rippleDuration, &s.rippleMaxRadius, &s.centipedeSpeed,
          &s.centipedeDuration, &s.alphaStickDuration, &s.alphaStickIntensity, &s.alphaSplatDuration,
          &s.alphaSplatIntensity, &s.alphaSplatScrollSpeed}) {
        // Keep the defaults sometimes, so the rest reaches its own branches.
        if (input.ConsumeBool()) {
            *value = rawDouble(input);
        }
    }
    s.centipedeLength = edgyInteger(input);
    const double t0 = input.ConsumeBool() ? rawDouble(input) : input.ConsumeFloatingPointInRange(0.0, 1e6);

    std::vector<KeyEvent> events(input.ConsumeIntegralInRange<size_t>(0, 12));
    for (auto& event : events) {
        event.time = input.ConsumeBool() ? rawDouble(input) : t0 - input.ConsumeFloatingPointInRange(0.0, 4.0);
        event.row = edgyInteger(input);
        event.col = edgyInteger(input);
        event.color = Rgb{input.ConsumeIntegral<uint8_t>(), input.ConsumeIntegral<uint8_t>(),
                          input.ConsumeIntegral<uint8_t>()};
        event.direction = edgyInteger(input);
        if (input.ConsumeBool()) {
            event.glyph = input.ConsumeBool() ? input.ConsumeIntegral<char32_t>()
                                              : static_cast<char32_t>(U'A' + input.ConsumeIntegralInRange(0, 25));
        }
    }

    // The music's bars as its levels, gain, fall and times make them.
    SpectrumBars music;
    for (int step = input.ConsumeIntegralInRange(0, 3); step > 0; --step) {
        BandLevels levels;
        for (double& level : levels) {
            level = input.ConsumeBool() ? rawDouble(input) : input.ConsumeFloatingPointInRange(-130.0, 10.0);
        }
        const double gain = input.ConsumeBool() ? rawDouble(input) : 0.0;
        const double fall = input.ConsumeBool() ? rawDouble(input) : 12.0;
        music.update(levels, gain, fall, input.ConsumeBool() ? rawDouble(input) : t0 + step);
        for (const uint8_t rows : music.heights()) {
            FUZZ_CHECK(rows <= kBarRows, "a bar is at most six rows");
        }
    }
    BarHeights bars = music.heights();
    if (input.ConsumeBool()) {
        bars[input.ConsumeIntegralInRange<size_t>(0, bars.size() - 1)] = input.ConsumeIntegral<uint8_t>();
    }

    const Frame first = composeFrame(s, events, t0, {}, bars);
    const Frame second = composeFrame(s, events, t0, {}, bars);
    FUZZ_CHECK(first == second, "the same input gives the same frame");

    const double duration = rawDouble(input);
    std::vector<KeyEvent> kept = events;
    pruneEvents(kept, t0, duration);
    size_t next = 0;
    for (const auto& event : events) {
        const bool expired = t0 - event.time >= duration;
        if (!expired) {
            FUZZ_CHECK(next < kept.size() && samePress(kept[next], event), "the live presses stay, in order");
            ++next;
        }
    }
    FUZZ_CHECK(next == kept.size(), "only the live presses stay");
    return 0;
}
