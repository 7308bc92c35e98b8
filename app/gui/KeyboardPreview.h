#pragma once

#include "app/engine/EffectEngine.h"
#include "app/gui/KeyboardPainter.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace lumenkey {

// A small live picture of the keyboard for the preferences window: the frame the
// engine last sent to the keyboard, so a slider's effect shows beside it even
// with the keyboard out of sight. Unlit caps while the lighting is stopped or
// waits for the keyboard, with a line that says so.
class KeyboardPreview final : public QWidget {
    Q_OBJECT

public:
    explicit KeyboardPreview(std::shared_ptr<FrameSource> engine, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // The frame on show; none when the engine has none.
    const std::optional<Frame>& shownFrame() const { return frame_; }
    // The line under the picture ("" while frames arrive).
    QString note() const;

    static constexpr int kPollMilliseconds = 50;  // the engine's frame period

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void poll();

    std::shared_ptr<FrameSource> engine_;
    std::optional<Frame> frame_;
    KeyboardPainter painter_;
};

} // namespace lumenkey
