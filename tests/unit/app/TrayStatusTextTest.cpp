// What the tray's tooltip and the menu's status line say, from the state they
// are given.
#include "app/tray/TrayStatusText.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace lumenkey {
namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(TrayToolTip, SaysTheStatusTheSelectionAndWhetherKeysArrive) {
    struct Case {
        const char* name;
        EffectEngine::State state;
        const char* message;
        bool keys;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"stopped", EffectEngine::State::stopped, "Idle", true,
         {"Lumenkey", "\u25CB Stopped", "Background: Breathing Color \u00B7 Effect: AlphaSplat",
          "Key presses: not listened to while stopped"}},
        {"running, no key yet", EffectEngine::State::running, "Running", false,
         {"Lumenkey", "\u25CF Running", "Background: Breathing Color \u00B7 Effect: AlphaSplat",
          "Key presses: none seen yet (lumenkey --doctor says why, if typing stays dark)"}},
        {"running, keys arrive", EffectEngine::State::running, "Running", true,
         {"Lumenkey", "\u25CF Running", "Background: Breathing Color \u00B7 Effect: AlphaSplat",
          "Key presses: arriving"}},
        {"paused for another session", EffectEngine::State::running, EffectEngine::kYieldedMessage, true,
         {"Lumenkey", "\u25D0 Paused: another session is active",
          "Background: Breathing Color \u00B7 Effect: AlphaSplat", "Key presses: arriving"}},
        {"waiting for the keyboard", EffectEngine::State::waitingForDevice, "Keyboard not found. Searching...", false,
         {"Lumenkey", "\u25D0 Keyboard not found. Searching...",
          "Background: Breathing Color \u00B7 Effect: AlphaSplat",
          "Key presses: none seen yet (lumenkey --doctor says why, if typing stays dark)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrayStatus status;
        status.state = c.state;
        status.statusMessage = c.message;
        status.background = BackgroundType::breathingColor;
        status.effect = EffectType::alphaSplat;
        status.keyPressesArrive = c.keys;
        EXPECT_EQ(lines(trayToolTip(status)), c.lines);
        EXPECT_EQ(statusLineFor(c.state, c.message), c.lines[1]) << "the menu's status line is the tooltip's";
    }
}

// The preview beside the user's copy: its tooltip says so.
TEST(TrayToolTip, ThePreviewSaysItIsThePreview) {
    TrayStatus status;
    status.preview = true;
    EXPECT_EQ(trayToolTip(status).rfind("Lumenkey preview (virtual keyboard; your settings are not changed)\n", 0), 0u)
        << trayToolTip(status);
    status.preview = false;
    EXPECT_EQ(trayToolTip(status).rfind("Lumenkey\n", 0), 0u);
}

TEST(TrayToolTip, TheStatusLineSaysWhenTheLightingIsDimmedOrDarkWhileAway) {
    struct Case {
        EffectEngine::State state;
        bool away;
        WhenAway whenAway;
        const char* statusLine;
    };
    const Case cases[] = {
        {EffectEngine::State::running, true, WhenAway::dim, "\u25CF Running \u00B7 dimmed while away"},
        {EffectEngine::State::running, true, WhenAway::off, "\u25CF Running \u00B7 dark while away"},
        {EffectEngine::State::running, true, WhenAway::keep, "\u25CF Running"},
        {EffectEngine::State::running, false, WhenAway::off, "\u25CF Running"},
        // Stopped, the keyboard shows its own effect: nothing is dimmed.
        {EffectEngine::State::stopped, true, WhenAway::off, "\u25CB Stopped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        TrayStatus status;
        status.state = c.state;
        status.away = c.away;
        status.whenAway = c.whenAway;
        EXPECT_EQ(lines(trayToolTip(status)).at(1), c.statusLine);
    }
}

// The music's background without a sound server: the keys are dark, and the
// tooltip's status line says why (the menu's stays "Running").
TEST(TrayToolTip, SaysWhenTheMusicCannotBeHeard) {
    TrayStatus status;
    status.state = EffectEngine::State::running;
    status.statusMessage = EffectEngine::kNoSoundServerMessage;
    status.background = BackgroundType::audioSpectrum;
    status.away = true;
    status.whenAway = WhenAway::dim;
    const auto shown = lines(trayToolTip(status));
    EXPECT_EQ(shown.at(1), "\u25CF Running \u00B7 dimmed while away \u00B7 Audio Spectrum: no sound server");
    EXPECT_EQ(shown.at(2), "Background: Audio Spectrum \u00B7 Effect: None");
    EXPECT_EQ(statusLineFor(status.state, status.statusMessage), "\u25CF Running");
    status.away = false;
    EXPECT_EQ(lines(trayToolTip(status)).at(1), "\u25CF Running \u00B7 Audio Spectrum: no sound server");
}

} // namespace
} // namespace lumenkey
