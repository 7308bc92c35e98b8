#include "app/shell/TerminalKeyboardView.h"

#include "app/shell/KeyboardPicture.h"
#include "platform/Format.h"

#include <cerrno>
#include <unistd.h>

namespace lumenkey {

TerminalKeyboardView::TerminalKeyboardView(std::shared_ptr<emulator::KeyboardEmulator> keyboard, MainQueue& mainQueue,
                                           const Clock& clock, std::FILE* out, int input)
    : keyboard_(std::move(keyboard)), clock_(clock), out_(out), echoOff_(input) {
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
        // The picture and its caption keep the top lines; the program's log
        // lines scroll in a region below them, so they never push the picture
        // around.
        text += strprintf("\x1b[2J\x1b[%d;1H\x1b[0m%s\x1b[%d;r\x1b[%d;1H", emulator::kRows + 1, kCaption,
                          kLogFirstLine, kLogFirstLine);
    }
    text += "\x1b" "7\x1b[1;1H";  // save the cursor (in the log region), go to the picture
    text += render(visibleColours(snapshot, clock_.uptime()));
    text += "\x1b" "8";  // back to where the log goes on
    // One write: the log, written by other threads to the same terminal, comes
    // before or after the picture, never between its cursor moves.
    std::fflush(out_);
    const int fd = fileno(out_);
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // a terminal that went away: nothing more to draw on
        }
        done += static_cast<size_t>(n);
    }
    drawnOnce_ = true;
}

} // namespace lumenkey
