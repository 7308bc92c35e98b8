#pragma once

#include "app/settings/EffectSettings.h"
#include "app/settings/PreferencesRows.h"

#include <QWidget>

class QFontMetrics;
class QLabel;
class QSlider;

namespace lumenkey {

// The value text as it fits `width` pixels: `full` when it fits; else the value
// in short scientific form with the format's unit ("-1e+300 s"); else that, cut
// at the end with an ellipsis. The sign and the leading digits always show.
// `format` is the row's printf format, or nullptr for an integer row.
QString fitValueText(const QString& full, double value, const char* format, const QFontMetrics& metrics, int width);

// One labelled slider bound to one setting: the label (120 wide), the slider
// (the rest), the value text (70 wide, trailing). Every movement of the slider,
// dragged or stepped, writes the setting at once, not only on release.
//
// The slider takes the keyboard focus by Tab and by click; the arrow keys move it
// by one step, Page Up and Page Down by a tenth of the range; the row that has
// the focus is framed in the highlight colour. A value text too long for its box
// is shortened (fitValueText) and shown whole in its tooltip.
class SliderRow final : public QWidget {
    Q_OBJECT

public:
    SliderRow(EffectSettings& settings, const SliderRowSpec& definition, QWidget* parent = nullptr);

    // Shows the setting's current value; the slider is left alone while the user
    // drags it. A stored value outside the range shows as stored in the text.
    void refresh();

    QSlider* slider() const { return slider_; }
    QString valueText() const;
    // The whole formatted value, also when the text shows it shortened.
    QString fullValueText() const;
    // Whether the row shows the focus frame.
    bool showsFocus() const;

    static constexpr int kLabelWidth = 120;
    static constexpr int kValueWidth = 70;
    const SliderRowSpec& definition() const { return definition_; }

    // The value at a slider position and the position that shows a value.
    double valueAt(int position) const;
    int positionOf(double value) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onSliderMoved(int position);
    void showValue();
    double currentValue() const;
    QString formatted() const;

    EffectSettings& settings_;
    SliderRowSpec definition_;
    QLabel* label_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
};

} // namespace lumenkey
