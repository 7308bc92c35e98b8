#include "app/gui/PreferencesView.h"

#include "app/gui/Contrast.h"
#include "app/gui/KeyboardPreview.h"
#include "app/gui/ProfileRulesGroup.h"
#include "app/gui/QtMainQueue.h"
#include "app/settings/PreferencesRows.h"
#include "app/settings/SettingsCatalog.h"
#include "app/gui/SliderRow.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace lumenkey {

namespace {

// The length is passed along because a string_view need not end with a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The stored name of what a choice setting reads as (an older or unknown name
// reads as one of the choices).
QString storedChoice(const EffectSettings& settings, const ChoiceRowSpec& definition) {
    const SettingInfo* info = findSetting(definition.key());
    if (info == nullptr) {
        return {};
    }
    const SettingValue value = readSetting(settings, *info);
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? QString::fromStdString(*text) : QString();
}

} // namespace

PreferencesView::PreferencesView(EffectSettings& settings, PreferencesFocus focus,
                                 std::shared_ptr<FrameSource> engine, ProfileList* profiles, QWidget* parent)
    : QWidget(parent), settings_(settings), focus_(focus), changes_(postToGuiThread, [this] { refresh(); }) {
    setObjectName(QStringLiteral("preferencesView"));
    // 420 points wide; at least as tall, and taller where the selected mode's
    // rows need it (fitHeight), so nothing is squeezed or cut.
    setFixedWidth(kSize);
    setMinimumHeight(kSize);

    auto* outer = new QVBoxLayout(this);
    section_ = new QGroupBox(sectionTitle(), this);
    section_->setObjectName(QStringLiteral("section"));
    outer->addWidget(section_, 0);
    outer->addWidget(buildGeneral(), 0);
    if (profiles != nullptr) {
        outer->addWidget(new ProfileRulesGroup(settings_, *profiles, this), 0);
    }
    if (engine) {
        outer->addWidget(new KeyboardPreview(std::move(engine), this), 1);
    } else {
        outer->addStretch(1);
    }

    sectionLayout_ = new QVBoxLayout(section_);
    caption_ = new QLabel(section_);
    caption_->setObjectName(QStringLiteral("selectedCaption"));
    caption_->setFont(QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont));
    sectionLayout_->addWidget(caption_);

    rebuildSection();

    // Settings may be written from any thread; the view is touched on its own,
    // once for a burst of writes (a drag).
    changes_.observe(settings_.changes());
}

void PreferencesView::fitHeight() {
    QLayout* outer = this->layout();
    if (outer == nullptr) {
        return;
    }
    outer->activate();
    const int needed = std::max(kSize, outer->sizeHint().height());
    setMinimumHeight(needed);
    setMaximumHeight(needed);
}

QString PreferencesView::sectionTitle() const {
    return focus_ == PreferencesFocus::currentEffect ? QStringLiteral("Current Effect Settings")
                                                     : QStringLiteral("Current Background Settings");
}

QString PreferencesView::selectedCaption() const { return caption_->text(); }

// The number has a meaning only within one focus: an effect and a background may share a value.
// Comparing it with shownMode_ works because focus_ does not change after construction.
int PreferencesView::selectedMode() const {
    return focus_ == PreferencesFocus::currentEffect ? static_cast<int>(settings_.effect())
                                                     : static_cast<int>(settings_.background());
}

void PreferencesView::refresh() {
    if (selectedMode() != shownMode_) {
        rebuildSection();
    } else {
        for (SliderRow* row : rows_) {
            row->refresh();
        }
    }
    // The General group follows every change, a hand edit that also picked
    // another mode too.
    for (SliderRow* row : generalRows_) {
        row->refresh();
    }
    for (const ChoiceBox& choice : choices_) {
        const int index = choice.box->findData(storedChoice(settings_, *choice.definition));
        if (index != choice.box->currentIndex()) {
            const QSignalBlocker quiet(choice.box);
            choice.box->setCurrentIndex(index);
        }
    }
}

QComboBox* PreferencesView::choiceFor(std::string_view key) const {
    for (const ChoiceBox& choice : choices_) {
        if (choice.definition->key() == key) {
            return choice.box;
        }
    }
    return nullptr;
}

QGroupBox* PreferencesView::buildGeneral() {
    auto* group = new QGroupBox(QStringLiteral("General"), this);
    group->setObjectName(QStringLiteral("general"));
    auto* layout = new QVBoxLayout(group);
    for (const SliderRowSpec& definition : generalRows()) {
        auto* slider = new SliderRow(settings_, definition, group);
        layout->addWidget(slider);
        generalRows_.push_back(slider);
        if (definition.key() == setting::brightness.key) {
            brightness_ = slider;
        }
    }

    // A drop-down for each text setting of the group, its label, choices and
    // tip from the table; a choice stores what the bus would store.
    for (const ChoiceRowSpec& definition : generalChoiceRows()) {
        const QString key = qs(definition.key());
        auto* row = new QWidget(group);
        row->setObjectName(QStringLiteral("row:") + key);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(4, 2, 4, 2);  // as a slider row's, so the labels line up
        auto* label = new QLabel(qs(definition.label), row);
        label->setFixedWidth(SliderRow::kLabelWidth);
        label->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        auto* box = new QComboBox(row);
        box->setObjectName(key);
        for (const ChoiceRowSpec::Choice& choice : definition.choices) {
            box->addItem(qs(choice.shown), qs(choice.stored));
        }
        box->setCurrentIndex(box->findData(storedChoice(settings_, definition)));
        if (!definition.hint.empty()) {
            box->setToolTip(qs(definition.hint));
        }
        label->setBuddy(box);
        rowLayout->addWidget(label);
        rowLayout->addWidget(box, 1);
        layout->addWidget(row);
        const ChoiceRowSpec* choice = &definition;
        connect(box, &QComboBox::activated, this, [this, choice, box](int index) {
            if (const SettingInfo* info = findSetting(choice->key())) {
                (void)writeSetting(settings_, *info, box->itemData(index).toString().toStdString());
            }
        });
        choices_.push_back({choice, box});
    }
    return group;
}

void PreferencesView::rebuildSection() {
    shownMode_ = selectedMode();
    rows_.clear();
    emptyText_ = nullptr;
    if (body_ != nullptr) {
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(section_);
    body_->setObjectName(QStringLiteral("rows"));
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);

    const std::vector<SliderRowSpec>* modeRows = nullptr;
    QString name;
    QString emptyText;
    if (focus_ == PreferencesFocus::currentEffect) {
        const EffectType effect = settings_.effect();
        name = qs(effect.rawValue());
        modeRows = &rowsFor(effect);
        emptyText = QStringLiteral("Effect is None. No settings available.");
    } else {
        const BackgroundType background = settings_.background();
        name = qs(background.displayName());
        modeRows = &rowsFor(background);
        emptyText = QStringLiteral("Background is Off. No settings available.");
    }
    caption_->setText(QStringLiteral("Selected: ") + name);

    if (modeRows->empty()) {
        auto* text = new QLabel(emptyText, body_);
        text->setObjectName(QStringLiteral("emptyText"));
        layout->addWidget(text);
        emptyText_ = text;
    }
    for (const SliderRowSpec& definition : *modeRows) {
        auto* row = new SliderRow(settings_, definition, body_);
        layout->addWidget(row);
        rows_.push_back(row);
    }
    sectionLayout_->addWidget(body_);
    fitHeight();
    body_->show();
    // Tab goes through the mode's sliders first, then the general ones.
    if (!rows_.empty() && brightness_ != nullptr) {
        QWidget::setTabOrder(rows_.back()->slider(), brightness_->slider());
        QWidget* previous = brightness_->slider();
        for (const ChoiceBox& choice : choices_) {
            QWidget::setTabOrder(previous, choice.box);
            previous = choice.box;
        }
    }
    applySecondaryColour();
}

void PreferencesView::applySecondaryColour() {
    // Quieter than the rows, yet readable: the disabled text colour of the usual
    // palettes is far too faint on the window colour for text that carries meaning.
    const QPalette base = palette();
    const QColor colour = secondaryTextColour(base.color(QPalette::Active, QPalette::WindowText),
                                              base.color(QPalette::Active, QPalette::Window));
    // Either label can be null: emptyText_ is whenever the mode has sliders. The colour goes into
    // each label's own palette, so the view's palette stays the base for the next calculation.
    for (QLabel* label : {caption_, emptyText_.data()}) {
        if (label != nullptr) {
            QPalette own = label->palette();
            own.setColor(QPalette::WindowText, colour);
            label->setPalette(own);
        }
    }
}

void PreferencesView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitHeight();  // a larger font needs more room for the same rows
    }
    if (event->type() == QEvent::PaletteChange) {
        applySecondaryColour();  // a switch between light and dark while open
    }
}

} // namespace lumenkey
