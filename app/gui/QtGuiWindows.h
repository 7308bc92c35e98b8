#pragma once

#include "app/gui/PermissionHelp.h"
#include "app/shell/AppFront.h"

#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace lumenkey {

namespace emulator {
class KeyboardSnapshotSource;
}
class EffectSettings;
class KeyColorsWindow;
class PreferencesWindowController;
class FrameSource;
class ProfileList;
class SaveProfileWindow;

// The windows of the tray mode, made with Qt when first asked for: the
// preferences window, the help on key-capture access and the preview's
// virtual keyboard window. Main (GUI) thread only; destroyed before what its
// parts point to.
class QtGuiWindows final : public GuiWindows {
public:
    struct Parts {
        // What Ctrl+Q does in the windows (the menu's quit).
        std::function<void()> quit;
        std::shared_ptr<FrameSource> engine;  // whose frames the preferences preview shows
        EffectSettings* settings = nullptr;
        ProfileList* profiles = nullptr;  // null: no profiles to save
        // The preview's emulated keyboard, shown by showVirtualKeyboard.
        std::shared_ptr<emulator::KeyboardSnapshotSource> keyboard;
        // Runs when the user closes the virtual keyboard's window.
        std::function<void()> keyboardWindowClosed;
        PermissionHelp help;
    };

    explicit QtGuiWindows(Parts parts);
    ~QtGuiWindows() override;
    QtGuiWindows(const QtGuiWindows&) = delete;
    QtGuiWindows& operator=(const QtGuiWindows&) = delete;

    void showPreferences(PreferencesFocus focus) override;
    void openHelp(const std::string& section) override;
    void showVirtualKeyboard() override;

    // Null until first asked for.
    PreferencesWindowController* preferences() const { return preferences_.get(); }
    KeyColorsWindow* keyColors() const { return keyColors_.get(); }
    QWidget* keyboardWindow() const { return keyboardWindow_.data(); }

private:
    Parts parts_;
    std::unique_ptr<PreferencesWindowController> preferences_;
    std::unique_ptr<KeyColorsWindow> keyColors_;
    QPointer<QWidget> keyboardWindow_;
    QPointer<SaveProfileWindow> saveProfile_;
};

} // namespace lumenkey
