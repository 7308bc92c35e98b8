#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;

namespace lumenkey {

class KeyColorBoard;
struct KeyDefinition;

// The "Key Colors" window: the keyboard with its live lighting, on which the
// user paints keys with the current colour (the keyColors setting, stored at
// once and shown on the keyboard at the next frame); a colour button that opens
// the desktop's colour chooser, the last few colours used, a button for each
// group of keys, and "Clear All". Works from the keyboard alone: Tab moves
// between the keyboard picture and the buttons (see KeyColorBoard). Closing
// hides it; Esc and Ctrl+W close it, Ctrl+Q quits the program.
class KeyColorsWindow final : public QWidget {
    Q_OBJECT

public:
    // Asks for a colour starting from the current one; none when cancelled.
    using ColorChooser = std::function<std::optional<QColor>(const QColor& current, QWidget* parent)>;

    KeyColorsWindow(EffectSettings& settings, std::shared_ptr<FrameSource> engine, std::function<void()> quit = {});

    QColor currentColor() const { return current_; }
    // Makes `color` the one keys are painted with, first of the recent ones.
    void setCurrentColor(const QColor& color);
    // The recent colours, newest first (the current one among them).
    const std::vector<QColor>& recentColors() const { return recent_; }
    // In place of the desktop's colour chooser (tests).
    void setColorChooser(ColorChooser chooser) { chooser_ = std::move(chooser); }

    KeyColorBoard* board() const { return board_; }

    static constexpr size_t kRecentColors = 6;

private:
    void paint(const KeyDefinition& key);
    void clear(const KeyDefinition& key);
    void paintGroup(std::string_view group);
    void chooseColor();
    void showRecent();

    EffectSettings& settings_;
    KeyColorBoard* board_ = nullptr;
    QPushButton* colorButton_ = nullptr;
    std::vector<QPushButton*> recentButtons_;
    QColor current_{255, 0, 0};
    std::vector<QColor> recent_;
    ColorChooser chooser_;
};

} // namespace lumenkey
