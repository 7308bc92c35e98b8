// lumenkey-windows: the program's windows in a process of their own, started
// by the program with one end of a socket pair (see WindowsHelper). It takes
// Qt's options; nothing else but its own.
#include "app/gui/AppIcon.h"
#include "app/gui/WindowsPeer.h"
#include "app/shell/WindowsWire.h"
#include "platform/Log.h"
#include "platform/linux/SdBusHandles.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct HelperOptions {
    int connection = -1;
    bool preview = false;
    // Only to tell the program which of its arguments Qt does not take: they
    // are written to the connection, one a line, and the helper ends.
    bool listOthers = false;
};

// Takes the helper's own options out of argv (Qt sees the rest).
HelperOptions takeOwnOptions(int& argc, char** argv) {
    HelperOptions options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view word(argv[i]);
        if (word.starts_with(lumenkey::windows_wire::kConnectionOption)) {
            const std::string number(word.substr(lumenkey::windows_wire::kConnectionOption.size()));
            char* end = nullptr;
            const long fd = std::strtol(number.c_str(), &end, 10);
            options.connection = (end != number.c_str() && *end == '\0' && fd >= 0 && fd < 1024) ? static_cast<int>(fd) : -1;
        } else if (word == lumenkey::windows_wire::kPreviewOption) {
            options.preview = true;
        } else if (word == lumenkey::windows_wire::kListOthersOption) {
            options.listOthers = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return options;
}

// The program's settings, asked once before any window opens.
bool askSettings(sd_bus* bus, nlohmann::json& settings, std::string& problem) {
    lumenkey::linux_platform::SdBusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, nullptr, lumenkey::windows_wire::kProgramPath,
                                     lumenkey::windows_wire::kProgramInterface, "Settings", error.get(), &reply, "");
    lumenkey::linux_platform::SdBusMessage answer(reply);
    const char* text = nullptr;
    if (r < 0 || sd_bus_message_read(reply, "s", &text) < 0) {
        problem = error.message()[0] != '\0' ? error.message() : std::strerror(-r);
        return false;
    }
    settings = nlohmann::json::parse(text, nullptr, false);
    if (!settings.is_object()) {
        problem = "the settings are not a JSON object";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    lumenkey::SystemLogger logger;
    const HelperOptions options = takeOwnOptions(argc, argv);
    if (options.connection < 0) {
        std::fputs("lumenkey-windows is started by lumenkey, not by hand\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lumenkey"));
    QApplication::setApplicationVersion(QStringLiteral(LUMENKEY_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window carries the program's icon (the title bar, the task bar),
    // and on Wayland the compositor finds it by the desktop entry.
    QApplication::setWindowIcon(lumenkey::appIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("lumenkey"));

    const QStringList left = QCoreApplication::arguments();
    if (options.listOthers) {
        std::string lines;
        for (qsizetype i = 1; i < left.size(); ++i) {
            lines += left[i].toStdString() + "\n";
        }
        return lumenkey::windows_wire::writeAll(options.connection, lines) ? 0 : 1;
    }
    if (left.size() > 1) {
        std::fprintf(stderr, "lumenkey-windows: not an option of Qt's: %s\n", left[1].toLocal8Bit().constData());
        return 2;
    }

    std::string problem;
    lumenkey::linux_platform::SdBus bus = lumenkey::windows_wire::joinConnection(options.connection, problem);
    nlohmann::json settings;
    if (!bus || !askSettings(bus.get(), settings, problem)) {
        logger.log("Lumenkey: windows: the program does not answer (" + problem + ")");
        return 1;
    }
    lumenkey::WindowsPeer peer(bus.get(), std::move(settings), options.preview, logger);
    if (!peer.exportObject()) {
        logger.log("Lumenkey: windows: cannot serve the windows on the connection");
        return 1;
    }
    return QApplication::exec();
}
