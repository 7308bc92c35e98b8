#include "tests/support/ProgramProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace lumenkey::testing {

namespace fs = std::filesystem;

std::string readTextFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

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
    for (const std::string& entry : environment) {
        if (entry.find('=') != std::string::npos) {
            env.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argStorage{executable};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStorage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (log.string() + ".out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ProgramProcess::~ProgramProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string ProgramProcess::log() const { return readTextFile(log_); }

std::string ProgramProcess::out() const { return readTextFile(log_.string() + ".out"); }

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

int ProgramProcess::wait() {
    if (reaped_) {
        return status_;
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) {
        return -1000;
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return status_;
}

bool ProgramProcess::ended() {
    if (reaped_) {
        return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return false;
    }
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return true;
}

} // namespace lumenkey::testing
