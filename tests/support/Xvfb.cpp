#include "tests/support/Xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: its macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace lumenkey::testing {
namespace {

pid_t spawn(const std::vector<std::string>& args, char** envp, const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp) != 0) {
        return -1;
    }
    return pid;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

Xvfb::Xvfb(Options options) : options_(std::move(options)) {
    if (!options_.ownDisplayRange) {
        start({});
        return;
    }
    // Numbers from 600 up, spread by process id so that parallel runs of the
    // same test rarely try the same one; a number in use makes Xvfb exit.
    const int first = 600 + static_cast<int>(getpid() % 300);
    for (int n = first; n < first + 50 && display_.empty(); ++n) {
        start(":" + std::to_string(n));
    }
}

bool Xvfb::start(const std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Its chatter would only clutter the test output, and an inherited pipe
    // would keep a caller waiting if the test died before stopping it.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xvfb"};
    if (!display.empty()) {
        args.push_back(display);
    }
    for (const std::string& a : {std::string("-displayfd"), std::to_string(fds[1]), std::string("-nolisten"),
                                 std::string("tcp"), std::string("-noreset"), std::string("-screen"), std::string("0"),
                                 options_.screen}) {
        args.push_back(a);
    }
    args.insert(args.end(), options_.extraArguments.begin(), options_.extraArguments.end());
    pid_ = spawn(args, environ, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty() && waitUntilAccepting(":" + number)) {
        display_ = ":" + number;
        return true;
    }
    kill();
    return false;
}

bool Xvfb::restart() {
    const std::string display = display_;
    kill();
    display_.clear();
    return !display.empty() && start(display);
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

void Xvfb::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::kill(pid_, SIGCONT);  // a stopped server takes its SIGTERM once it runs
        waitExit(pid_);
        pid_ = -1;
    }
}

void Xvfb::stop() const {
    if (pid_ > 0) {
        ::kill(pid_, SIGSTOP);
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
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = spawn(command, envp.data());
    return pid > 0 && waitExit(pid) == 0;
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

} // namespace lumenkey::testing
