#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/PreferencesFocus.h"

#include <QPointer>
#include <QScrollArea>
#include <QSize>
#include <QWidget>

#include <functional>
#include <memory>

namespace lumenkey {

class ProfileList;

class PreferencesView;

// The one preferences window of the process. The first `show` creates it
// (title bar and close button only, content 420 x 420, centred); closing only
// hides it; every `show` replaces its content with a fresh view for the focus,
// sets the title and brings it to the front where the user left it.
//
// The window fits the screen it is on: where the screen's free area (its size
// in the desktop's scaled units, less panels) has no room for the whole
// content, the window takes what there is, its title bar on the screen, and the
// rows scroll. The user cannot resize it.
//
// Esc and Ctrl+W close the window (it is hidden, as by its close button); Ctrl+Q
// quits the program from it, as from the menu.
class PreferencesWindowController {
public:
    // `quit`: what Ctrl+Q does (the menu's quit); empty: nothing. `engine`: whose
    // frames the window's keyboard preview shows; none: no preview.
    explicit PreferencesWindowController(std::function<void()> quit = {}, std::shared_ptr<FrameSource> engine = {},
                                         ProfileList* profiles = nullptr);
    ~PreferencesWindowController();
    PreferencesWindowController(const PreferencesWindowController&) = delete;
    PreferencesWindowController& operator=(const PreferencesWindowController&) = delete;

    void show(EffectSettings& settings, PreferencesFocus focus);

    // Null until the first show; the same window from then on.
    QWidget* window() const { return window_; }
    PreferencesView* view() const;

    // The window's size for content of `content` size on a screen with `room`
    // for the window's inside: the content's own size where it fits, else the
    // room, widened by `scrollBarWidth` for the scroll bar when only the height
    // is short and the width allows.
    static QSize fittedSize(QSize content, QSize room, int scrollBarWidth);

private:
    // Sizes the window for its screen; with `centre`, centres it there.
    void fitToScreen(bool centre);

    std::function<void()> quit_;
    std::shared_ptr<FrameSource> engine_;
    ProfileList* profiles_ = nullptr;
    QPointer<QWidget> window_;
    QPointer<PreferencesView> view_;
    QPointer<QScrollArea> scroll_;
};

} // namespace lumenkey
