#include "app/shell/TerminalKeyboardView.h"

#include "app/shell/KeyboardPicture.h"
#include "platform/Format.h"

namespace lumenkey {

TerminalKeyboardView::TerminalKeyboardView(std::shared_ptr<emulator::KeyboardEmulator> keyboard, MainQueue& mainQueue,
                                           const Clock& clock, std::FILE* out)
    : keyboard_(std::move(keyboard)), clock_(clock), out_(out) {
    refresh();
    timer_ = mainQueue.scheduleRepeating(kInterval, [this] { refresh(); });
}

TerminalKeyboardView::~TerminalKeyboardView() {
    timer_.reset();
    if (drawnOnce_) {
        // Give the whole screen back to scrolling text.
        std::fputs("\x1b[0m\x1b[r", out_);
        std::fflush(out_);
    }
}

std::string TerminalKeyboardView::render(const emulator::LedMatrix& colours) {
    std::string text;
    for (int r = 0; r < emulator::kRows; ++r) {
        for (int c = firstKeyColumn(); c <= lastKeyColumn(); ++c) {
            // The LED of the cap that covers this cell, so wide keys show one colour.
            const KeyCap* owner = capAt(r, c);
            if (owner == nullptr) {
                text += "\x1b[0m  ";
                continue;
            }
            const auto& level = colours[static_cast<size_t>(owner->row)][static_cast<size_t>(owner->column)];
            if (isUnlit(level)) {
                text += kUnlitKey;  // a dark key as an outline, not a hole
                continue;
            }
            const auto led = ledToScreen(level);
            text += strprintf("\x1b[38;2;%d;%d;%dm\u2588\u2588", led.r, led.g, led.b);
        }
        text += "\x1b[0m\n";
    }
    return text;
}

void TerminalKeyboardView::refresh() {
    const uint64_t changes = keyboard_->changeCount();
    const auto snapshot = keyboard_->snapshot();
    const bool firmwareAnimates = snapshot.plugged && snapshot.mode == emulator::KeyboardMode::spectrum;
    if (changes == seenChanges_ && !firmwareAnimates && drawnOnce_) {
        return;
    }
    seenChanges_ = changes;
    std::string text;
    if (!drawnOnce_) {
        // The picture keeps the top lines; the program's log lines scroll in a
        // region below it, so they never push the picture around.
        text += strprintf("\x1b[2J\x1b[%d;r\x1b[%d;1H", kLogFirstLine, kLogFirstLine);
    }
    text += "\x1b" "7\x1b[1;1H";  // save the cursor (in the log region), go to the picture
    text += render(visibleColours(snapshot, clock_.uptime()));
    text += "\x1b" "8";  // back to where the log goes on
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
    drawnOnce_ = true;
}

} // namespace lumenkey
