// The settings file from bytes to keyboard: the bytes become the settings file,
// the store loads it, every setting is read, frames are composed from them with
// key presses of every effect, and a write goes back to the file, which must
// then load again with the same numbers.

#include "app/lighting/Composer.h"
#include "app/lighting/KeyEvent.h"
#include "app/lighting/LightingSettings.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/JsonFileDefaultsStore.h"
#include "platform/Log.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/CapturingLogger.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lumenkey;
namespace fs = std::filesystem;

// Every setting, read through the same getters the program uses.
LightingSettings readEverySetting(const EffectSettings& s) {
    LightingSettings l;
    l.background = s.background();
    l.effect = s.effect();
    l.gradientBreathSpeed = s.gradientBreathSpeed();
    l.gradientBreathMin = s.gradientBreathMin();
    l.gradientBreathMax = s.gradientBreathMax();
    l.gradientDriftSpeed = s.gradientDriftSpeed();
    l.staticGradientBrightness = s.staticGradientBrightness();
    l.staticGradientDriftSpeed = s.staticGradientDriftSpeed();
    l.breathingColorBreathSpeed = s.breathingColorBreathSpeed();
    l.breathingColorBreathMin = s.breathingColorBreathMin();
    l.breathingColorBreathMax = s.breathingColorBreathMax();
    l.breathingColorRed = s.breathingColorRed();
    l.breathingColorGreen = s.breathingColorGreen();
    l.breathingColorBlue = s.breathingColorBlue();
    l.staticSolidBrightness = s.staticSolidBrightness();
    l.staticSolidRed = s.staticSolidRed();
    l.staticSolidGreen = s.staticSolidGreen();
    l.staticSolidBlue = s.staticSolidBlue();
    l.rippleSpeed = s.rippleSpeed();
    l.rippleWidth = s.rippleWidth();
    l.rippleDuration = s.rippleDuration();
    l.rippleMaxRadius = s.rippleMaxRadius();
    l.centipedeSpeed = s.centipedeSpeed();
    l.centipedeLength = s.centipedeLength();
    l.centipedeDuration = s.centipedeDuration();
    l.alphaStickDuration = s.alphaStickDuration();
    l.alphaStickIntensity = s.alphaStickIntensity();
    l.alphaSplatDuration = s.alphaSplatDuration();
    l.alphaSplatIntensity = s.alphaSplatIntensity();
    l.alphaSplatScrollSpeed = s.alphaSplatScrollSpeed();
    (void)s.currentEffectColorDrift();
    return l;
}

// The numbers as a list, to compare a load with the next one (NaN equals NaN).
std::vector<double> numbers(const LightingSettings& l) {
    return {l.gradientBreathSpeed, l.gradientBreathMin, l.gradientBreathMax, l.gradientDriftSpeed,
            l.staticGradientBrightness, l.staticGradientDriftSpeed, l.breathingColorBreathSpeed,
            l.breathingColorBreathMin, l.breathingColorBreathMax, l.breathingColorRed, l.breathingColorGreen,
            l.breathingColorBlue, l.staticSolidBrightness, l.staticSolidRed, l.staticSolidGreen, l.staticSolidBlue,
            l.rippleSpeed, l.rippleWidth, l.rippleDuration, l.rippleMaxRadius, l.centipedeSpeed,
            static_cast<double>(l.centipedeLength), l.centipedeDuration, l.alphaStickDuration, l.alphaStickIntensity,
            l.alphaSplatDuration, l.alphaSplatIntensity, l.alphaSplatScrollSpeed};
}

bool sameNumbers(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) {
            return false;
        }
    }
    return true;
}

void composeWithEveryEffect(LightingSettings settings, double drift) {
    const double t0 = 100.0;
    std::vector<KeyEvent> events;
    events.push_back(makeKeyEvent(2, 7, U'A', t0 - 0.1, drift));
    events.push_back(makeKeyEvent(0, 21, std::nullopt, t0 - 0.5, drift));
    for (const auto effect : EffectType::allCases()) {
        settings.effect = effect;
        (void)composeFrame(settings, events, t0);
    }
}

// A folder of this process's own for the file, on a memory file system when
// there is one (the store syncs every write).
fs::path fuzzFolder() {
    const char* base = std::getenv("LUMENKEY_FUZZ_DIR");
    std::string pattern = (fs::path(base != nullptr ? base : (fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp")) /
                           "lumenkey-fuzz-XXXXXX")
                              .string();
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr, "a scratch folder");
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path folder = fuzzFolder();
    const fs::path path = folder / "lumenkey" / "settings.json";
    std::error_code ignored;
    fs::remove_all(folder / "lumenkey", ignored);
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    CapturingLogger logger;
    std::vector<double> before;
    {
        JsonFileDefaultsStore store(path, logger, 0);
        EffectSettings settings(store);
        const auto all = readEverySetting(settings);
        before = numbers(all);
        composeWithEveryEffect(all, settings.currentEffectColorDrift());
        // The program writes back everything it loaded, plus the change.
        settings.setEffectType(settings.effect());
        if (store.writable()) {
            FUZZ_CHECK(store.flush(), "a loaded file can be written back");
        }
    }
    fs::remove(path.string() + ".corrupt", ignored);  // an unusable input was set aside
    // The written file loads as it was left, with the same numbers.
    CapturingLogger again;
    JsonFileDefaultsStore reloaded(path, again, 0);
    EffectSettings settings(reloaded);
    FUZZ_CHECK(!fs::exists(path.string() + ".corrupt"), "what the store writes, it can read");
    FUZZ_CHECK(sameNumbers(numbers(readEverySetting(settings)), before), "numbers survive a write and a load");
    return 0;
}
