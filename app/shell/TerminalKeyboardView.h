#pragma once

#include "emulator/KeyboardEmulator.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <cstdio>
#include <memory>
#include <string>

namespace lumenkey {

// The virtual keyboard without a display: the LEDs as coloured blocks at the top
// of the terminal (24-bit ANSI colours), two character cells per key, redrawn in
// place whenever the picture changes, at most 10 times a second. Text written
// meanwhile (the log) scrolls in a region below the picture.
class TerminalKeyboardView {
public:
    TerminalKeyboardView(std::shared_ptr<emulator::KeyboardEmulator> keyboard, MainQueue& mainQueue,
                         const Clock& clock, std::FILE* out);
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
    // The first terminal line of the scrolling region: the picture's six lines
    // and one blank line above it.
    static constexpr int kLogFirstLine = emulator::kRows + 2;

private:
    std::shared_ptr<emulator::KeyboardEmulator> keyboard_;
    const Clock& clock_;
    std::FILE* out_;
    std::unique_ptr<Cancellable> timer_;
    uint64_t seenChanges_ = ~uint64_t{0};
    bool drawnOnce_ = false;
};

} // namespace lumenkey
