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
class TrayPopupMenu;

// The windows of the tray mode, made with Qt when first asked for: the
// preferences window, the help on key-capture access, the tray menu drawn by
// the program, the tray icon's tooltip and the preview's virtual keyboard
// window. Main (GUI) thread only; destroyed before what its parts point to.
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
    // `x`, `y`: the point in the display's own pixels (as the X server counts them).
    void popUpMenu(TrayMenuModel& menu, int x, int y) override;
    void showToolTip(const std::string& text, int x, int y) override;
    void hideToolTip() override;
    void showVirtualKeyboard() override;

    // Null until first asked for.
    PreferencesWindowController* preferences() const { return preferences_.get(); }
    KeyColorsWindow* keyColors() const { return keyColors_.get(); }
    TrayPopupMenu* popupMenu() const { return popup_.get(); }
    QWidget* keyboardWindow() const { return keyboardWindow_.data(); }

private:
    Parts parts_;
    std::unique_ptr<PreferencesWindowController> preferences_;
    std::unique_ptr<KeyColorsWindow> keyColors_;
    std::unique_ptr<TrayPopupMenu> popup_;
    QPointer<QWidget> keyboardWindow_;
    QPointer<SaveProfileWindow> saveProfile_;
};

} // namespace lumenkey
