#include "tests/support/Xvfb.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <unistd.h>

// Last: its macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace lumenkey::testing {

Xvfb::Xvfb(Options options) : options_(std::move(options)) {
    if (!options_.ownDisplayRange) {
        if (!start({})) {
            sayWhyItDidNotStart();
        }
        return;
    }
    // Numbers from 600 up, spread by process id so that parallel runs of the
    // same test rarely try the same one; a number in use makes Xvfb exit.
    const int first = 600 + static_cast<int>(getpid() % 300);
    for (int n = first; n < first + 50 && display_.empty(); ++n) {
        start(":" + std::to_string(n));
    }
    if (display_.empty()) {
        sayWhyItDidNotStart();
    }
}

bool Xvfb::start(const std::string& display) {
    // Its chatter would only clutter the test output, and an inherited pipe
    // would keep a caller waiting if the test died before stopping it: it goes
    // to a file, shown only when the server does not start.
    const std::filesystem::path said = folder_.path() / "xvfb.log";
    ReadyLine ready;
    ChildOptions options;
    options.searchPath = true;
    options.standardOutput = "/dev/null";
    options.standardError = said.string();
    options.ready = &ready;
    std::vector<std::string> args{"Xvfb"};
    if (!display.empty()) {
        args.push_back(display);
    }
    for (const std::string& a : {std::string("-displayfd"), std::to_string(ready.writeEnd()), std::string("-nolisten"),
                                 std::string("tcp"), std::string("-noreset"), std::string("-screen"), std::string("0"),
                                 options_.screen}) {
        args.push_back(a);
    }
    args.insert(args.end(), options_.extraArguments.begin(), options_.extraArguments.end());
    server_ = ChildProcess(args, options);
    // Xvfb writes the display number once it accepts connections.
    const std::string number = server_.started() ? ready.read() : std::string();
    if (!number.empty() && waitUntilAccepting(":" + number)) {
        display_ = ":" + number;
        return true;
    }
    kill();
    return false;
}

void Xvfb::sayWhyItDidNotStart() const {
    std::ifstream log(folder_.path() / "xvfb.log");
    std::cerr << "Xvfb did not start; it said:\n" << log.rdbuf() << std::endl;
}

bool Xvfb::restart() {
    const std::string display = display_;
    kill();
    display_.clear();
    if (display.empty()) {
        return false;
    }
    if (!start(display)) {
        sayWhyItDidNotStart();
        return false;
    }
    return true;
}

bool Xvfb::waitUntilAccepting(const std::string& display) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (Display* probe = XOpenDisplay(display.c_str())) {
            XCloseDisplay(probe);
            return true;
        }
        poll(nullptr, 0, 20);
    }
    return false;
}

void Xvfb::kill() { server_.stop(SIGTERM); }

void Xvfb::stop() const {
    if (server_.running()) {
        ::kill(server_.pid(), SIGSTOP);
    }
}

void Xvfb::resume() const {
    if (server_.running()) {
        ::kill(server_.pid(), SIGCONT);
    }
}

bool Xvfb::type(const std::vector<std::string>& keys) const {
    std::vector<std::string> command{"xdotool", "key", "--delay", "0"};
    command.insert(command.end(), keys.begin(), keys.end());
    return run(command);
}

bool Xvfb::run(const std::vector<std::string>& command) const {
    std::vector<std::string> env{"DISPLAY=" + display_};
    if (const char* path = std::getenv("PATH")) {
        env.push_back(std::string("PATH=") + path);
    }
    ChildOptions options;
    options.environment = std::move(env);
    options.searchPath = true;
    ChildProcess program(command, options);
    return program.started() && program.wait() == 0;
}

bool Xvfb::fakeKey(unsigned x11Keycode, bool press) const {
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) {
        return false;
    }
    const bool sent = XTestFakeKeyEvent(display, x11Keycode, press ? True : False, CurrentTime) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

bool Xvfb::keyboardGrabbed() const {
    Display* display = XOpenDisplay(display_.c_str());
    if (display == nullptr) {
        return false;
    }
    // A grab of our own is refused while another client holds one.
    const int result =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) {
        XUngrabKeyboard(display, CurrentTime);
    }
    XCloseDisplay(display);
    return result == AlreadyGrabbed;
}

} // namespace lumenkey::testing
