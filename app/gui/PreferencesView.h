#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/PreferencesFocus.h"
#include "app/settings/PreferencesRows.h"
#include "platform/QueuedObserver.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string_view>
#include <vector>

class QComboBox;
class QGroupBox;
class QVBoxLayout;

namespace lumenkey {

class SliderRow;
class ProfileList;

// The window's content: one grouped section for the focus, headed "Current
// Background Settings" or "Current Effect Settings", with the caption
// "Selected: <mode>" and the rows of the selected mode (or the text that says the
// mode has none). Under it, in both focuses, the "General" group: the
// "Brightness" slider (0-100 %) and the "When away" choice. It follows the
// settings while it is shown: values refresh in place, and a change of the
// selected mode rebuilds the rows.
class PreferencesView final : public QWidget {
    Q_OBJECT

public:
    // The width, and the least height: a mode with more rows makes it taller.
    static constexpr int kSize = 420;

    // With an engine, the space below the section shows a live preview of the
    // keyboard (KeyboardPreview).
    // With profiles, a "Profiles" group under "General" holds the rules that
    // pick one by the application in front (ProfileRulesGroup).
    PreferencesView(EffectSettings& settings, PreferencesFocus focus, std::shared_ptr<FrameSource> engine = {},
                    ProfileList* profiles = nullptr, QWidget* parent = nullptr);

    PreferencesFocus focus() const { return focus_; }
    QString sectionTitle() const;
    QString selectedCaption() const;
    std::vector<SliderRow*> rows() const { return rows_; }
    SliderRow* brightnessSlider() const { return brightness_; }
    // The drop-down of a text setting of the General group (whenAway); null
    // when the group has none for `key`.
    QComboBox* choiceFor(std::string_view key) const;
    QComboBox* whenAwayChoice() const { return choiceFor(setting::whenAway.key); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applySecondaryColour();
    void refresh();
    void rebuildSection();
    // Fixes the height at what the rows, the General group and the preview
    // need at this width, and never below kSize.
    void fitHeight();
    QGroupBox* buildGeneral();
    int selectedMode() const;

    EffectSettings& settings_;
    PreferencesFocus focus_;
    QGroupBox* section_ = nullptr;
    QVBoxLayout* sectionLayout_ = nullptr;
    QLabel* caption_ = nullptr;
    QPointer<QLabel> emptyText_;
    QWidget* body_ = nullptr;
    std::vector<SliderRow*> rows_;
    std::vector<SliderRow*> generalRows_;  // the General group's sliders, in the table's order
    SliderRow* brightness_ = nullptr;
    // The General group's drop-downs, in the table's order.
    struct ChoiceBox {
        const ChoiceRowSpec* definition;
        QComboBox* box;
    };
    std::vector<ChoiceBox> choices_;
    int shownMode_ = -1;
    QueuedObserver changes_;  // last: ends before the rows it refreshes go
};

} // namespace lumenkey
