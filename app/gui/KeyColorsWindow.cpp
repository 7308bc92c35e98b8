#include "app/gui/KeyColorsWindow.h"

#include "app/engine/PaintedKeys.h"
#include "app/gui/AppIcon.h"
#include "app/gui/KeyColorBoard.h"
#include "app/gui/WindowShortcuts.h"
#include "lowlevel/KeyTable.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace lumenkey {

namespace {

// The group buttons: the name a request takes, the text shown.
struct GroupButton {
    const char* group;
    const char* text;
};
constexpr GroupButton kGroupButtons[] = {
    {"letters", "&Letters"},  {"digits", "&Digits"},       {"fkeys", "&F1\u2013F12"}, {"arrows", "&Arrows"},
    {"numpad", "&Numpad"},    {"modifiers", "&Modifiers"}, {"all", "All &Keys"},
};

std::string hexOf(const QColor& color) { return color.name(QColor::HexRgb).toStdString(); }

QIcon swatch(const QColor& color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

} // namespace

KeyColorsWindow::KeyColorsWindow(EffectSettings& settings, std::shared_ptr<FrameSource> engine,
                                 std::function<void()> quit)
    : QWidget(nullptr, Qt::Window), settings_(settings),
      chooser_([](const QColor& current, QWidget* parent) -> std::optional<QColor> {
          const QColor chosen = QColorDialog::getColor(current, parent, QStringLiteral("Key Color"));
          return chosen.isValid() ? std::optional<QColor>(chosen) : std::nullopt;
      }) {
    setObjectName(QStringLiteral("keyColorsWindow"));
    setWindowTitle(QStringLiteral("Key Colors"));
    setWindowIcon(appIcon());
    setAttribute(Qt::WA_DeleteOnClose, false);  // closing hides; the next show brings it back
    addWindowShortcuts(this, std::move(quit));

    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(QStringLiteral("Click a key to paint it, drag across keys to paint each, right-click to "
                                           "clear one. From the keyboard: arrow keys move, Space paints, Delete "
                                           "clears."),
                            this);
    hint->setObjectName(QStringLiteral("keyColorsHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    board_ = new KeyColorBoard(std::move(engine), settings_,
                               {[this](const KeyDefinition& key) { paint(key); },
                                [this](const KeyDefinition& key) { clear(key); }},
                               this);
    layout->addWidget(board_, 1);

    auto* colors = new QHBoxLayout;
    colorButton_ = new QPushButton(QStringLiteral("&Color..."), this);
    colorButton_->setObjectName(QStringLiteral("keyColorsColor"));
    colorButton_->setToolTip(QStringLiteral("The colour keys are painted with"));
    connect(colorButton_, &QPushButton::clicked, this, &KeyColorsWindow::chooseColor);
    colors->addWidget(colorButton_);
    auto* recentLabel = new QLabel(QStringLiteral("Recent:"), this);
    colors->addWidget(recentLabel);
    for (size_t i = 0; i < kRecentColors; ++i) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("keyColorsRecent%1").arg(i));
        button->setFixedWidth(button->sizeHint().height() + 8);
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (i < recent_.size()) {
                setCurrentColor(recent_[i]);
            }
        });
        recentButtons_.push_back(button);
        colors->addWidget(button);
    }
    colors->addStretch(1);
    layout->addLayout(colors);

    auto* groups = new QHBoxLayout;
    for (const GroupButton& entry : kGroupButtons) {
        auto* button = new QPushButton(QString::fromUtf8(entry.text), this);
        button->setObjectName(QStringLiteral("keyColorsGroup-%1").arg(QLatin1String(entry.group)));
        button->setToolTip(QStringLiteral("Paint these keys with the current colour"));
        connect(button, &QPushButton::clicked, this, [this, group = entry.group] { paintGroup(group); });
        groups->addWidget(button);
    }
    groups->addStretch(1);
    auto* clearAll = new QPushButton(QStringLiteral("Clear All"), this);
    clearAll->setObjectName(QStringLiteral("keyColorsClearAll"));
    clearAll->setToolTip(QStringLiteral("Every key shows the background again"));
    connect(clearAll, &QPushButton::clicked, this, [this] { clearPaintedKeys(settings_); });
    groups->addWidget(clearAll);
    layout->addLayout(groups);

    setCurrentColor(current_);
    board_->setFocus();
}

void KeyColorsWindow::setCurrentColor(const QColor& color) {
    current_ = color;
    std::erase(recent_, color);
    recent_.insert(recent_.begin(), color);
    if (recent_.size() > kRecentColors) {
        recent_.resize(kRecentColors);
    }
    colorButton_->setIcon(swatch(color));
    colorButton_->setAccessibleDescription(QStringLiteral("Current colour %1").arg(color.name()));
    showRecent();
}

void KeyColorsWindow::showRecent() {
    for (size_t i = 0; i < recentButtons_.size(); ++i) {
        QPushButton* button = recentButtons_[i];
        button->setVisible(i < recent_.size());
        if (i < recent_.size()) {
            button->setIcon(swatch(recent_[i]));
            button->setToolTip(recent_[i].name());
            button->setAccessibleName(QStringLiteral("Recent colour %1").arg(recent_[i].name()));
        }
    }
}

void KeyColorsWindow::chooseColor() {
    if (const std::optional<QColor> chosen = chooser_(current_, this); chosen && chosen->isValid()) {
        setCurrentColor(*chosen);
    }
}

void KeyColorsWindow::paint(const KeyDefinition& key) {
    (void)paintKeys(settings_, {{std::string(key.name), hexOf(current_)}});
}

void KeyColorsWindow::clear(const KeyDefinition& key) { (void)paintKeys(settings_, {{std::string(key.name), ""}}); }

void KeyColorsWindow::paintGroup(std::string_view group) {
    (void)paintKeys(settings_, {{std::string(group), hexOf(current_)}});
}

} // namespace lumenkey
