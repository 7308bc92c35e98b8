#include "app/shell/WindowsHelper.h"

#include "app/bus/BusConnection.h"
#include "app/shell/HelperProcess.h"
#include "app/shell/PrivateFiles.h"
#include "app/shell/WindowsWire.h"
#include "app/tray/DbusMenuServer.h"
#include "app/tray/TrayMenuModel.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace lumenkey {

WindowsHelper::WindowsHelper(Parts parts, MainQueue& mainQueue, Logger& logger)
    : parts_(std::move(parts)), mainQueue_(mainQueue), logger_(logger) {}

WindowsHelper::~WindowsHelper() {
    menu_.reset();
    service_.reset();
    if (connection_) {
        // Closed without flushing: a helper that reads nothing never holds the
        // program's way out. The helper sees the connection close and ends.
        sd_bus_close(connection_->get());
    }
    connection_.reset();
}

std::string WindowsHelper::missing() {
    std::string problem;
    (void)findPrivateFile(windows_wire::kHelperFile, X_OK, problem);
    return problem;
}

std::optional<std::vector<std::string>> WindowsHelper::argumentsNotQts(const std::vector<std::string>& arguments,
                                                                        MainQueue& mainQueue, double seconds,
                                                                        int interruptFd, std::string& problem) {
    const auto program = findPrivateFile(windows_wire::kHelperFile, X_OK, problem);
    if (program.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> line{std::string(windows_wire::kConnectionOption) +
                                      std::to_string(HelperProcess::kChildSocketFd),
                                  std::string(windows_wire::kListOthersOption)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    UniqueFd socket;
    auto process = HelperProcess::start(program, line, mainQueue, {}, socket, problem);
    if (!process) {
        return std::nullopt;
    }
    // The helper writes its answer and ends: read to the end, within the time.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watched[2] = {{socket.get(), POLLIN, 0}, {interruptFd, POLLIN, 0}};
        const int ready = poll(watched, interruptFd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0 || (watched[1].revents & POLLIN) != 0) {
            problem = ready <= 0 ? "the windows did not answer in time" : "interrupted";
            (void)kill(process->pid(), SIGKILL);
            while (waitpid(process->pid(), nullptr, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t got = read(socket.get(), chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    int status = 0;
    while (waitpid(process->pid(), &status, 0) < 0 && errno == EINTR) {
    }
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        problem = "the windows " + HelperProcess::describeStatus(status);
        return std::nullopt;
    }
    std::vector<std::string> others;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        others.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return others;
}

pid_t WindowsHelper::helperPid() const { return process_ ? process_->pid() : -1; }

BusConnection* WindowsHelper::connection() {
    if (connection_) {
        return connection_.get();
    }
    std::string problem;
    const auto program = findPrivateFile(windows_wire::kHelperFile, X_OK, problem);
    if (program.empty()) {
        logger_.log("Lumenkey: cannot open windows (" + problem + ")");
        return nullptr;
    }
    std::vector<std::string> arguments{std::string(windows_wire::kConnectionOption) +
                                       std::to_string(HelperProcess::kChildSocketFd)};
    if (parts_.preview) {
        arguments.emplace_back(windows_wire::kPreviewOption);
    }
    arguments.insert(arguments.end(), parts_.qtOptions.begin(), parts_.qtOptions.end());
    UniqueFd socket;
    auto process = HelperProcess::start(program, arguments, mainQueue_,
                                        life_.guard<int>([this](int status) { helperEnded(status); }), socket, problem);
    if (!process) {
        logger_.log("Lumenkey: cannot start the windows (" + problem + ")");
        return nullptr;
    }
    auto bus = windows_wire::serveConnection(std::move(socket), problem);
    if (!bus) {
        logger_.log("Lumenkey: cannot talk to the windows (" + problem + ")");
        return nullptr;  // the helper ends when it finds no one at the other end
    }
    process_ = std::move(process);
    connection_ = BusConnection::adopt(std::move(bus), mainQueue_, logger_);
    connection_->setOnLost([this](int) { mainQueue_.post(life_.guard([this] { connectionLost(); })); });
    WindowsService::Parts service = parts_.service;
    service_ = std::make_unique<WindowsService>(std::move(service), *connection_);
    if (!service_->exportObject()) {
        logger_.log("Lumenkey: cannot serve the windows what they show");
    }
    return connection_.get();
}

void WindowsHelper::ask(const char* method, const std::function<int(sd_bus_message*)>& append) {
    BusConnection* bus = connection();
    if (bus == nullptr) {
        return;
    }
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus->get(), &raw, nullptr, windows_wire::kWindowsPath,
                                           windows_wire::kWindowsInterface, method);
    linux_platform::SdBusMessage call(raw);
    if (r >= 0 && append) {
        r = append(raw);
    }
    // The answer only says the helper is alive; one that never comes ends it.
    constexpr sd_bus_message_handler_t onAnswer = [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        if (error != nullptr && sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
            static_cast<WindowsHelper*>(userdata)->endUnanswering();
        }
        return 0;
    };
    if (r >= 0) {
        r = sd_bus_call_async(bus->get(), nullptr, raw, onAnswer, this, windows_wire::kCallTimeoutMicroseconds);
    }
    if (r < 0) {
        logger_.log(std::string("Lumenkey: cannot ask the windows for ") + method + " (" + std::strerror(-r) + ")");
    }
    bus->processSoon();
}

void WindowsHelper::endUnanswering() {
    if (!process_ || process_->ended()) {
        return;
    }
    logger_.log("Lumenkey: the windows do not answer; ending them (the next window starts them again)");
    // Our own child, not reaped yet: the pid is still its own.
    (void)kill(process_->pid(), SIGKILL);
}

void WindowsHelper::connectionLost() {
    menu_.reset();
    servedMenu_ = nullptr;
    service_.reset();
    connection_.reset();
    if (process_ && !process_->ended()) {
        leaving_ = std::move(process_);
    }
    process_.reset();
}

void WindowsHelper::helperEnded(int status) {
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        logger_.log("Lumenkey: the windows ended (" + HelperProcess::describeStatus(status) +
                    "); the lighting goes on, and the next window starts them again");
    }
    // Called by the process object being reaped: it goes on a later turn.
    mainQueue_.post(life_.guard([this] {
        if (leaving_ && leaving_->ended()) {
            leaving_.reset();
        }
        if (process_ && process_->ended()) {
            // Ended before its connection was seen closing.
            connectionLost();
            leaving_.reset();
        }
    }));
}

void WindowsHelper::showPreferences(PreferencesFocus focus) {
    const std::string name = windows_wire::focusName(focus);
    ask("ShowPreferences", [&name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); });
}

void WindowsHelper::openHelp(const std::string& section) {
    ask("OpenHelp", [&section](sd_bus_message* m) { return sd_bus_message_append(m, "s", section.c_str()); });
}

void WindowsHelper::showVirtualKeyboard() { ask("ShowVirtualKeyboard"); }

void WindowsHelper::popUpMenu(TrayMenuModel& menu, int x, int y) {
    BusConnection* bus = connection();
    if (bus == nullptr) {
        return;
    }
    if (servedMenu_ != &menu) {
        menu_ = std::make_unique<DbusMenuServer>(menu, *bus);
        servedMenu_ = menu_->exportObject() ? &menu : nullptr;
        if (servedMenu_ == nullptr) {
            logger_.log("Lumenkey: cannot serve the tray menu to the windows");
            menu_.reset();
            return;
        }
    }
    ask("PopUpMenu", [x, y](sd_bus_message* m) { return sd_bus_message_append(m, "ii", x, y); });
}

} // namespace lumenkey
