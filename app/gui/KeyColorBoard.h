#pragma once

#include "app/engine/EffectEngine.h"
#include "app/gui/KeyboardPainter.h"
#include "app/settings/EffectSettings.h"
#include "lowlevel/KeyTable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace lumenkey {

struct KeyCap;

// The keyboard picture of the Key Colors window, lit as the keyboard is (the
// frame the engine last sent, as the virtual keyboard draws it; the painted
// colours while no frame goes out), and the surface keys are painted on: a
// click paints a key, a drag paints every key it crosses, a right-click clears
// one. From the keyboard: the arrow keys move a focus over the keys, Space
// paints the focused key, Delete (or Backspace) clears it.
class KeyColorBoard final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const KeyDefinition&)> paint;
        std::function<void(const KeyDefinition&)> clear;
    };
    KeyColorBoard(std::shared_ptr<FrameSource> engine, EffectSettings& settings, Actions actions,
                  QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where a key is drawn, in the board's own coordinates; empty for a name
    // that is no key.
    QRectF keyBox(std::string_view name) const;
    // The key drawn at a point; null where there is none.
    const KeyDefinition* keyAt(const QPointF& point) const;
    // The key the keyboard focus is on.
    const KeyDefinition& focusKey() const { return *focus_; }

    static constexpr int kPollMilliseconds = 50;  // the engine's frame period

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QRectF area() const;
    void poll();
    void moveFocus(int rows, int columns);

    std::shared_ptr<FrameSource> engine_;
    EffectSettings& settings_;
    Actions actions_;
    std::optional<Frame> frame_;
    uint64_t paintedGeneration_ = 0;
    const KeyDefinition* focus_;
    const KeyDefinition* lastPainted_ = nullptr;  // during a drag
    bool dragging_ = false;
    KeyboardPainter painter_;
};

} // namespace lumenkey
