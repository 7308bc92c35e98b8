#include "app/gui/WindowsPeer.h"

#include "app/gui/DbusMenuPopup.h"
#include "app/gui/QtGuiWindows.h"
#include "app/tray/DbusMenuServer.h"
#include "app/shell/WindowsWire.h"
#include "platform/Log.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace lumenkey {

namespace {

// How often the helper looks whether anything is still shown. A window asked
// for shows at once; a popup menu says while it waits for the program's menu.
constexpr int kLookEveryMilliseconds = 1000;

} // namespace

struct WindowsPeer::Handlers {
    static WindowsPeer& self(void* userdata) { return *static_cast<WindowsPeer*>(userdata); }

    static int showPreferences(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        const char* name = nullptr;
        if (int r = sd_bus_message_read(call, "s", &name); r < 0) {
            return r;
        }
        const auto focus = windows_wire::focusNamed(name);
        if (!focus) {
            return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no window \"%s\"", name);
        }
        WindowsPeer& peer = self(userdata);
        peer.asked_.start();
        peer.windows_->showPreferences(*focus);
        return sd_bus_reply_method_return(call, "");
    }

    static int openHelp(sd_bus_message* call, void* userdata, sd_bus_error*) {
        const char* section = nullptr;
        if (int r = sd_bus_message_read(call, "s", &section); r < 0) {
            return r;
        }
        WindowsPeer& peer = self(userdata);
        peer.asked_.start();
        peer.windows_->openHelp(section);
        return sd_bus_reply_method_return(call, "");
    }

    // The tray menu, as the program serves it on this connection.
    static int popUpMenu(sd_bus_message* call, void* userdata, sd_bus_error*) {
        int32_t x = 0;
        int32_t y = 0;
        if (int r = sd_bus_message_read(call, "ii", &x, &y); r < 0) {
            return r;
        }
        WindowsPeer& peer = self(userdata);
        peer.asked_.start();
        if (!peer.popup_) {
            peer.popup_ = std::make_unique<DbusMenuPopup>(peer.pump_, std::string(), DbusMenuServer::kObjectPath,
                                                          peer.logger_);
        }
        peer.popup_->popUp(x, y);
        return sd_bus_reply_method_return(call, "");
    }

    static int showVirtualKeyboard(sd_bus_message* call, void* userdata, sd_bus_error*) {
        WindowsPeer& peer = self(userdata);
        peer.asked_.start();
        peer.windows_->showVirtualKeyboard();
        return sd_bus_reply_method_return(call, "");
    }
};

WindowsPeer::WindowsPeer(sd_bus* bus, nlohmann::json settings, bool preview, Logger& logger)
    : logger_(logger),
      pump_(bus, [](int) { QCoreApplication::exit(0); }),
      store_(std::move(settings), [this](const nlohmann::json& changed, uint64_t lastWrite) { sendWrite(changed, lastWrite); }),
      settings_(store_, &logger_), frames_(std::make_shared<RemoteFrames>(pump_)), profiles_(pump_) {
    if (preview) {
        keyboard_ = std::make_shared<RemoteKeyboard>(pump_);
    }
    QtGuiWindows::Parts parts;
    parts.quit = [this] { callProgram("Quit"); };
    parts.engine = frames_;
    parts.settings = &settings_;
    parts.profiles = &profiles_;
    parts.keyboard = keyboard_;
    parts.keyboardWindowClosed = [this] { callProgram("KeyboardWindowClosed"); };
    windows_ = std::make_unique<QtGuiWindows>(std::move(parts));

    constexpr sd_bus_message_handler_t onSettings = [](sd_bus_message* signal, void* userdata, sd_bus_error*) {
        static_cast<WindowsPeer*>(userdata)->takeSettings(signal);
        return 0;
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(pump_.bus(), &slot, nullptr, windows_wire::kProgramPath, windows_wire::kProgramInterface,
                            "SettingsChanged", onSettings, this) >= 0) {
        settingsAnnounced_.reset(slot);
    }
    asked_.start();
    connect(&lookAgain_, &QTimer::timeout, this, [this] {
        if (!somethingShown() && asked_.elapsed() >= kLookEveryMilliseconds) {
            QCoreApplication::exit(0);
        }
    });
    lookAgain_.start(kLookEveryMilliseconds);
}

WindowsPeer::~WindowsPeer() {
    popup_.reset();
    windows_.reset();
    object_.reset();
    settingsAnnounced_.reset();
}

bool WindowsPeer::exportObject() {
    static const sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("ShowPreferences", "s", "", &Handlers::showPreferences, 0),
        SD_BUS_METHOD("OpenHelp", "s", "", &Handlers::openHelp, 0),
        SD_BUS_METHOD("ShowVirtualKeyboard", "", "", &Handlers::showVirtualKeyboard, 0),
        SD_BUS_METHOD("PopUpMenu", "ii", "", &Handlers::popUpMenu, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(pump_.bus(), &slot, windows_wire::kWindowsPath, windows_wire::kWindowsInterface,
                                 kVtable, this) < 0) {
        return false;
    }
    object_.reset(slot);
    pump_.processSoon();
    return true;
}

void WindowsPeer::sendWrite(const nlohmann::json& changed, uint64_t lastWrite) {
    constexpr sd_bus_message_handler_t onAnswer = [](sd_bus_message*, void* userdata, sd_bus_error*) {
        static_cast<WindowsPeer*>(userdata)->writeAnswered();
        return 0;
    };
    const std::string text = changed.dump();
    // Floating: every answer is taken, in the order the writes went.
    if (sd_bus_call_method_async(pump_.bus(), nullptr, nullptr, windows_wire::kProgramPath, windows_wire::kProgramInterface,
                                 "SetValues", onAnswer, this, "s", text.c_str()) < 0) {
        logger_.log("Lumenkey: windows: cannot hand a setting to the program");
        store_.acknowledged(lastWrite);  // nothing on its way: the program's value is the one
        return;
    }
    writesOnTheirWay_.push_back(lastWrite);
    pump_.processSoon();
}

void WindowsPeer::writeAnswered() {
    if (writesOnTheirWay_.empty()) {
        return;
    }
    // Stored or refused: either way the program's value is the one from now on.
    store_.acknowledged(writesOnTheirWay_.front());
    writesOnTheirWay_.pop_front();
}

void WindowsPeer::takeSettings(sd_bus_message* signal) {
    const char* text = nullptr;
    if (sd_bus_message_read(signal, "s", &text) < 0) {
        return;
    }
    nlohmann::json values = nlohmann::json::parse(text, nullptr, false);
    if (values.is_object() && store_.takeTheirs(std::move(values))) {
        settings_.changes().notify();
    }
}

void WindowsPeer::callProgram(const char* method) {
    (void)sd_bus_call_method_async(pump_.bus(), nullptr, nullptr, windows_wire::kProgramPath, windows_wire::kProgramInterface,
                                   method, nullptr, nullptr, "");
    pump_.processSoon();
}

bool WindowsPeer::somethingShown() const {
    if (popup_ && popup_->asking()) {
        return true;  // the menu opens once the program's layout comes
    }
    const auto widgets = QApplication::topLevelWidgets();
    return std::any_of(widgets.begin(), widgets.end(), [](const QWidget* widget) { return widget->isVisible(); });
}

} // namespace lumenkey
