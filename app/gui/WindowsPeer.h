#pragma once

#include "app/gui/ProgramStandIns.h"
#include "app/gui/SdBusQtPump.h"
#include "app/settings/EffectSettings.h"
#include "app/settings/MirroredDefaultsStore.h"
#include "platform/linux/SdBusHandles.h"

#include <QObject>
#include <QElapsedTimer>
#include <QTimer>

#include <deque>
#include <memory>

namespace lumenkey {

class DbusMenuPopup;
class Logger;
class QtGuiWindows;

// The windows' helper's side of its connection to the program: serves the
// windows to show (windows_wire::kWindowsPath), and the tray menu the program
// serves on the connection as a popup (an XEmbed tray's, or a panel's that
// draws none), and gives the windows what they read,
// asked of the program (ProgramStandIns), with a copy of the program's
// settings that follows the program's announcements and hands each write on.
// The helper's work ends when nothing is shown any more (the last window
// closed, the popup menu gone, a help page opened in the browser; looked at
// once a second), or when the program closes the connection (its windows
// close with it): then Qt's loop is ended. Main (GUI) thread; a QApplication exists.
class WindowsPeer final : public QObject {
    Q_OBJECT

public:
    // `bus`: the started connection; `settings`: the program's, as first asked.
    WindowsPeer(sd_bus* bus, nlohmann::json settings, bool preview, Logger& logger);
    ~WindowsPeer() override;
    WindowsPeer(const WindowsPeer&) = delete;
    WindowsPeer& operator=(const WindowsPeer&) = delete;

    bool exportObject();
    QtGuiWindows& windows() { return *windows_; }

private:
    struct Handlers;

    void sendWrite(const nlohmann::json& changed, uint64_t lastWrite);
    void writeAnswered();
    void takeSettings(sd_bus_message* signal);
    void callProgram(const char* method);
    bool somethingShown() const;

    Logger& logger_;
    SdBusQtPump pump_;
    MirroredDefaultsStore store_;
    EffectSettings settings_;
    std::shared_ptr<RemoteFrames> frames_;
    RemoteProfiles profiles_;
    std::shared_ptr<RemoteKeyboard> keyboard_;  // the preview's only
    std::unique_ptr<QtGuiWindows> windows_;
    std::unique_ptr<DbusMenuPopup> popup_;  // the tray menu, made when first asked for
    std::deque<uint64_t> writesOnTheirWay_;  // each SetValues's last write, in the order sent
    linux_platform::SdBusSlot object_;
    linux_platform::SdBusSlot settingsAnnounced_;
    QTimer lookAgain_;
    QElapsedTimer asked_;  // since the last request
};

} // namespace lumenkey
