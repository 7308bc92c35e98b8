#include "app/gui/SliderRow.h"

#include "platform/Format.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumenkey {

namespace {

// What follows the conversion in a printf format: " s" of "%.2f s".
std::string unitOf(const char* format) {
    const char* percent = std::strchr(format, '%');
    if (percent == nullptr) {
        return {};
    }
    const char* end = std::strpbrk(percent + 1, "fFeEgGd");
    return end == nullptr ? std::string() : std::string(end + 1);
}

} // namespace

QString fitValueText(const QString& full, double value, const char* format, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(full) <= width) {
        return full;
    }
    const std::string unit = format != nullptr ? unitOf(format) : std::string();
    const QString compact = QString::fromStdString(strprintf("%.3g", value) + unit);
    if (metrics.horizontalAdvance(compact) <= width) {
        return compact;
    }
    return metrics.elidedText(compact, Qt::ElideRight, width);
}

SliderRow::SliderRow(EffectSettings& settings, const SliderRowSpec& definition, QWidget* parent)
    : QWidget(parent), settings_(settings), definition_(definition) {
    setObjectName(QStringLiteral("row:") + QString::fromUtf8(definition.key().data(), static_cast<qsizetype>(definition.key().size())));

    auto* layout = new QHBoxLayout(this);
    // Room for the focus frame around the row.
    layout->setContentsMargins(4, 2, 4, 2);

    label_ = new QLabel(QString::fromUtf8(definition.label.data(), static_cast<qsizetype>(definition.label.size())), this);
    label_->setObjectName(QStringLiteral("label"));
    label_->setFixedWidth(kLabelWidth);
    label_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName(QStringLiteral("slider"));
    slider_->setRange(0, definition.stepCount());
    slider_->setSingleStep(1);
    slider_->setPageStep(std::max(1, definition.stepCount() / 10));
    slider_->setTracking(true);  // valueChanged on every movement during a drag
    slider_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab reaches every slider whatever the style's habit (some leave sliders out).
    slider_->setFocusPolicy(Qt::StrongFocus);
    slider_->installEventFilter(this);
    label_->setBuddy(slider_);

    value_ = new QLabel(this);
    value_->setObjectName(QStringLiteral("value"));
    value_->setFixedWidth(kValueWidth);
    value_->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    // The caption size of the interface font: its digits are of equal width in
    // the usual desktop fonts, so the text does not jitter while it changes, and
    // "0.250 Hz" or "1.0 keys/s" fit the box, which a fixed-pitch font's do not.
    QFont font = value_->font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.85));
    value_->setFont(font);

    layout->addWidget(label_, 0, Qt::AlignVCenter);
    layout->addWidget(slider_, 1, Qt::AlignVCenter);
    layout->addWidget(value_, 0, Qt::AlignVCenter);

    refresh();
    connect(slider_, &QSlider::valueChanged, this, &SliderRow::onSliderMoved);
}

double SliderRow::valueAt(int position) const {
    // Rounded to the nanounit so that, say, the third 0.1 step is stored as 0.3
    // rather than 0.30000000000000004.
    return std::round((definition_.minimum + position * definition_.step) * 1e9) / 1e9;
}

int SliderRow::positionOf(double value) const {
    if (!std::isfinite(value)) {
        return value > 0 ? definition_.stepCount() : 0;
    }
    const double steps = std::round((value - definition_.minimum) / definition_.step);
    return static_cast<int>(std::clamp(steps, 0.0, static_cast<double>(definition_.stepCount())));
}

double SliderRow::currentValue() const {
    return definition_.isInteger() ? static_cast<double>(settings_.readInteger(definition_.integer()))
                                   : settings_.readDouble(definition_.number());
}

QString SliderRow::formatted() const {
    if (definition_.isInteger()) {
        return QString::number(static_cast<qlonglong>(settings_.readInteger(definition_.integer())));
    }
    return QString::fromStdString(
        strprintf(definition_.format, settings_.readDouble(definition_.number()) * definition_.shownScale));
}

QString SliderRow::valueText() const { return value_->text(); }

QString SliderRow::fullValueText() const { return formatted(); }

bool SliderRow::showsFocus() const { return slider_->hasFocus(); }

void SliderRow::showValue() {
    const QString full = formatted();
    const QString shown = fitValueText(full, currentValue(), definition_.isInteger() ? nullptr : definition_.format,
                                       value_->fontMetrics(), value_->contentsRect().width());
    value_->setText(shown);
    value_->setToolTip(shown == full ? QString() : full);
}

void SliderRow::refresh() {
    if (!slider_->isSliderDown()) {
        const QSignalBlocker block(slider_);
        slider_->setValue(positionOf(currentValue()));
    }
    showValue();
}

void SliderRow::onSliderMoved(int position) {
    const double value = valueAt(position);
    if (definition_.isInteger()) {
        settings_.writeInteger(definition_.integer(), static_cast<int64_t>(std::trunc(value)));
    } else {
        settings_.writeDouble(definition_.number(), value);
    }
    showValue();
}

bool SliderRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        update();  // the frame comes and goes with the focus
    }
    return QWidget::eventFilter(watched, event);
}

void SliderRow::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!showsFocus()) {
        return;
    }
    // A frame only, no fill: the texts keep the window colour behind them.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

} // namespace lumenkey
