#include "app/gui/QtGuiWindows.h"

#include "app/gui/AppIcon.h"
#include "app/gui/KeyColorsWindow.h"
#include "app/gui/PreferencesWindowController.h"
#include "app/gui/SaveProfileWindow.h"
#include "app/gui/VirtualKeyboardView.h"


namespace lumenkey {

QtGuiWindows::QtGuiWindows(Parts parts) : parts_(std::move(parts)) {}

QtGuiWindows::~QtGuiWindows() {
    delete keyboardWindow_.data();
    delete saveProfile_.data();
    keyColors_.reset();
    preferences_.reset();
}

void QtGuiWindows::showPreferences(PreferencesFocus focus) {
    if (focus == PreferencesFocus::saveProfile) {
        if (parts_.profiles == nullptr) {
            return;
        }
        if (!saveProfile_) {
            saveProfile_ = new SaveProfileWindow(*parts_.profiles);
            saveProfile_->setAttribute(Qt::WA_DeleteOnClose, false);
        }
        saveProfile_->showAgain();
        return;
    }
    if (parts_.settings == nullptr) {
        return;
    }
    if (focus == PreferencesFocus::keyColors) {
        if (!keyColors_) {
            keyColors_ = std::make_unique<KeyColorsWindow>(*parts_.settings, parts_.engine, parts_.quit);
            keyColors_->resize(keyColors_->sizeHint());
        }
        keyColors_->show();
        keyColors_->raise();
        keyColors_->activateWindow();
        return;
    }
    if (!preferences_) {
        preferences_ = std::make_unique<PreferencesWindowController>(parts_.quit, parts_.engine, parts_.profiles);
    }
    preferences_->show(*parts_.settings, focus);
}

void QtGuiWindows::openHelp(const std::string& section) { parts_.help.open(QString::fromStdString(section)); }

void QtGuiWindows::showVirtualKeyboard() {
    if (keyboardWindow_) {
        keyboardWindow_->show();
        keyboardWindow_->raise();
        keyboardWindow_->activateWindow();
        return;
    }
    auto* view = new VirtualKeyboardView(parts_.keyboard, parts_.quit);
    view->setWindowTitle(QStringLiteral("Lumenkey Preview \u2014 Virtual Keyboard"));
    view->setWindowIcon(previewIcon(appIcon()));
    view->setAttribute(Qt::WA_DeleteOnClose, false);
    QObject::connect(view, &VirtualKeyboardView::closed, view, [this] {
        if (parts_.keyboardWindowClosed) {
            parts_.keyboardWindowClosed();
        }
    });
    view->show();
    keyboardWindow_ = view;
}

} // namespace lumenkey
