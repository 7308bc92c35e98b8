#pragma once

#include "app/shell/TerminalEchoOff.h"
#include "emulator/KeyboardEmulator.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <cstdio>
#include <memory>
#include <string>

namespace lumenkey {

// The virtual keyboard without a display: the LEDs as coloured blocks at the top
// of the terminal (24-bit ANSI colours), two character cells per key, redrawn in
// place whenever the picture changes, at most 10 times a second, with a caption
// below that says how to quit. Text written meanwhile (the log) scrolls in a
// region below the caption, and each drawing goes out in one write, so no log
// line lands inside it. Keys typed on the terminal `input` are not echoed.
class TerminalKeyboardView {
public:
    TerminalKeyboardView(std::shared_ptr<emulator::KeyboardEmulator> keyboard, MainQueue& mainQueue,
                         const Clock& clock, std::FILE* out, int input);
    ~TerminalKeyboardView();
    TerminalKeyboardView(const TerminalKeyboardView&) = delete;
    TerminalKeyboardView& operator=(const TerminalKeyboardView&) = delete;

    // Draws now if anything changed since the last drawing.
    void refresh();

    // Six lines, one per matrix row, from the first to the last column that has
    // keys; cells without a key are blank, unlit keys are drawn as outlines.
    static std::string render(const emulator::LedMatrix& colours);
    static constexpr const char* kUnlitKey = "\x1b[38;2;112;117;128m[]";

    static constexpr double kInterval = 0.1;
    // Under the picture's six lines.
    static constexpr const char* kCaption = "Lumenkey's virtual keyboard \u2014 Ctrl+C quits";
    // The first terminal line of the scrolling region: below the picture, the
    // caption and one blank line.
    static constexpr int kLogFirstLine = emulator::kRows + 3;

private:
    std::shared_ptr<emulator::KeyboardEmulator> keyboard_;
    const Clock& clock_;
    std::FILE* out_;
    TerminalEchoOff echoOff_;
    std::unique_ptr<Cancellable> timer_;
    uint64_t seenChanges_ = ~uint64_t{0};
    bool drawnOnce_ = false;
};

} // namespace lumenkey
