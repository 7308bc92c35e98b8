#pragma once

#include "app/settings/EffectSettings.h"
#include "app/ui/PreferencesRows.h"

#include <QWidget>

class QLabel;
class QSlider;

namespace lumenkey {

// One labelled slider bound to one setting: the label (120 wide), the slider
// (the rest), the value text (70 wide, trailing). Every movement of the slider,
// dragged or stepped, writes the setting at once, not only on release.
class SliderRow final : public QWidget {
    Q_OBJECT

public:
    SliderRow(EffectSettings& settings, const SliderRowSpec& definition, QWidget* parent = nullptr);

    // Shows the setting's current value; the slider is left alone while the user
    // drags it. A stored value outside the range shows as stored in the text.
    void refresh();

    QSlider* slider() const { return slider_; }
    QString valueText() const;
    const SliderRowSpec& definition() const { return definition_; }

    // The value at a slider position and the position that shows a value.
    double valueAt(int position) const;
    int positionOf(double value) const;

private:
    void onSliderMoved(int position);
    QString formatted() const;

    EffectSettings& settings_;
    SliderRowSpec definition_;
    QLabel* label_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
};

} // namespace lumenkey
