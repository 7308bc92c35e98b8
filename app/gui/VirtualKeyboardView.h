#pragma once

#include "app/gui/KeyboardPainter.h"
#include "emulator/KeyboardEmulator.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace lumenkey {

// A window that shows the emulated keyboard's LEDs live, one cap per key of the
// real keyboard's layout. It polls the emulator from the GUI thread (the
// emulator is updated on the USB queue's thread, which must never wait on the
// GUI) and repaints only the caps whose colour changed (and the status line
// when it changed).
//
// Esc and Ctrl+W close the window; Ctrl+Q quits the program from it.
class VirtualKeyboardView final : public QWidget {
    Q_OBJECT

public:
    // `quit`: what Ctrl+Q does (the menu's quit); empty: nothing.
    explicit VirtualKeyboardView(std::shared_ptr<emulator::KeyboardSnapshotSource> keyboard,
                                 std::function<void()> quit = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // The text under the keys: what the keyboard is doing.
    QString statusText() const;

    // Where a cap is drawn in the window now (its LED's row and column).
    QRect capRect(int row, int column) const;

    static constexpr int kPollMilliseconds = 33;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void poll();
    QRectF keysArea() const;
    QRect statusRect() const;

    std::shared_ptr<emulator::KeyboardSnapshotSource> keyboard_;
    std::function<void()> quit_;
    emulator::KeyboardSnapshot snapshot_;
    emulator::LedMatrix shown_{};  // the colours painted, or asked to be
    KeyboardPainter painter_;
    QString shownStatus_;
    QTimer timer_;
    QElapsedTimer clock_;
    uint64_t seenChanges_ = ~uint64_t{0};
};

} // namespace lumenkey
