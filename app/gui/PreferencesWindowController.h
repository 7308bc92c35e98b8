#pragma once

#include "app/engine/EffectEngine.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/PreferencesFocus.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace lumenkey {

class PreferencesView;

// The one preferences window of the process. The first `show` creates it
// (title bar and close button only, content 420 x 420, centred); closing only
// hides it; every `show` replaces its content with a fresh view for the focus,
// sets the title and brings it to the front where the user left it.
//
// Esc and Ctrl+W close the window (it is hidden, as by its close button); Ctrl+Q
// quits the program from it, as from the menu.
class PreferencesWindowController {
public:
    // `quit`: what Ctrl+Q does (the menu's quit); empty: nothing. `engine`: whose
    // frames the window's keyboard preview shows; none: no preview.
    explicit PreferencesWindowController(std::function<void()> quit = {}, std::shared_ptr<EffectEngine> engine = {});
    ~PreferencesWindowController();
    PreferencesWindowController(const PreferencesWindowController&) = delete;
    PreferencesWindowController& operator=(const PreferencesWindowController&) = delete;

    void show(EffectSettings& settings, PreferencesFocus focus);

    // Null until the first show; the same window from then on.
    QWidget* window() const { return window_; }
    PreferencesView* view() const;

private:
    void addShortcuts(QWidget* window);

    std::function<void()> quit_;
    std::shared_ptr<EffectEngine> engine_;
    QPointer<QWidget> window_;
    QPointer<PreferencesView> view_;
};

} // namespace lumenkey
