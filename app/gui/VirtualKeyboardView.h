#pragma once

#include "emulator/KeyboardEmulator.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace lumenkey {

// A window that shows the emulated keyboard's LEDs live, one cap per key of the
// real keyboard's layout. It polls the emulator from the GUI thread (the
// emulator is updated on the USB queue's thread, which must never wait on the
// GUI), and repaints only when the picture can have changed.
class VirtualKeyboardView final : public QWidget {
    Q_OBJECT

public:
    explicit VirtualKeyboardView(std::shared_ptr<emulator::KeyboardEmulator> keyboard, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // The text under the keys: what the keyboard is doing.
    QString statusText() const;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void poll();

    std::shared_ptr<emulator::KeyboardEmulator> keyboard_;
    emulator::KeyboardSnapshot snapshot_;
    QTimer timer_;
    QElapsedTimer clock_;
    uint64_t seenChanges_ = ~uint64_t{0};
};

} // namespace lumenkey
