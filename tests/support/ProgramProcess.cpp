#include "tests/support/ProgramProcess.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

extern char** environ;

namespace lumenkey::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so polling may begin before the child has
// written anything.
std::string readTextFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

// From /proc/PID/stat: the name, the state and the parent; false when gone.
bool readStat(pid_t pid, std::string& name, char& state, pid_t& parent) {
    const std::string stat = readTextFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    long parentNumber = 0;
    rest >> state >> parentNumber;
    parent = static_cast<pid_t>(parentNumber);
    return static_cast<bool>(rest);
}

} // namespace

pid_t runningChild(pid_t parent, const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string file = entry.path().filename().string();
        if (file.empty() || !std::all_of(file.begin(), file.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(file));
        std::string shown;
        char state = 0;
        pid_t of = 0;
        if (readStat(pid, shown, state, of) && of == parent && state != 'Z' && shown == name.substr(0, 15)) {
            return pid;
        }
    }
    return -1;
}

bool processEnded(pid_t pid) {
    std::string name;
    char state = 0;
    pid_t parent = 0;
    return !readStat(pid, name, state, parent) || state == 'Z';
}

namespace {

// Without '=' find() gives npos and substr() returns the whole entry: "HOME=/root" and a bare
// "HOME" both yield "HOME".
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

} // namespace

ProgramProcess::ProgramProcess(const std::string& executable, const std::vector<std::string>& args,
                               const fs::path& config, const fs::path& log, const std::string& display,
                               const std::vector<std::string>& environment)
    : log_(log) {
    std::vector<std::string> overridden{"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    for (const std::string& entry : environment) {
        overridden.push_back(nameOf(entry));
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (std::find(overridden.begin(), overridden.end(), nameOf(entry)) == overridden.end()) {
            env.push_back(entry);
        }
    }
    env.push_back("XDG_CONFIG_HOME=" + config.string());
    if (std::none_of(environment.begin(), environment.end(),
                     [](const std::string& entry) { return nameOf(entry) == "XDG_RUNTIME_DIR"; })) {
        // The copies of one test share it, and only they: the running copy is
        // recorded there.
        const fs::path runtime = config / "runtime";
        // mkdir() makes a single level, so `config` has to exist first. For a second copy with the
        // same `config` it fails because the folder is there, and that folder is used.
        std::error_code ignored;
        fs::create_directories(config, ignored);
        (void)::mkdir(runtime.c_str(), 0700);
        env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    }
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
        if (std::none_of(environment.begin(), environment.end(),
                         [](const std::string& entry) { return nameOf(entry) == "QT_QPA_PLATFORM"; })) {
            env.push_back("QT_QPA_PLATFORM=xcb");
        }
    }
    // A bare "NAME" did its work in the filter above and adds nothing here, while "NAME=" does
    // contain '=' and sets an empty value.
    for (const std::string& entry : environment) {
        if (entry.find('=') != std::string::npos) {
            env.push_back(entry);
        }
    }
    std::vector<std::string> command{executable};
    command.insert(command.end(), args.begin(), args.end());
    ChildOptions options;
    options.environment = std::move(env);
    options.standardOutput = log.string() + ".out";
    options.standardError = log.string();
    child_ = ChildProcess(command, options);
}

std::string ProgramProcess::log() const { return readTextFile(log_); }

std::string ProgramProcess::out() const { return readTextFile(log_.string() + ".out"); }

// Looks for `line` as a substring of the whole file, so part of a longer line matches and so does
// text written before the call. With zero or negative `seconds` it returns false without reading.
bool ProgramProcess::waitForLine(const std::string& line, double seconds, bool inOut) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if ((inOut ? out() : log()).find(line) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace lumenkey::testing
