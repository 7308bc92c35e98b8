/*
 * Starts a child process from the constructor and then watches it through two files that its
 * output streams are redirected to. Callers poll those files for expected text, signal the child
 * through its pid, and collect its exit with a blocking wait. A child that was not collected by
 * then is killed and reaped when the object goes out of scope.
 */
#pragma once

// The lumenkey program (or a helper program) run as a separate process with a
// private XDG_CONFIG_HOME and display, its standard error (the log) and standard
// output captured in files.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumenkey::testing {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so polling may begin before the child has
// created its output.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Program {
public:
    // `extraEnv`: "NAME=value" to set, "-NAME" to leave out.
    Program(const std::vector<std::string>& args, const fs::path& config, const fs::path& log,
            const std::string& display = {}, const char* executable = LUMENKEY_BINARY,
            const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            // The caller's display and config folder are dropped, so a child given no display
            // cannot reach the desktop running the tests. The "=" in each prefix limits the match
            // to that exact name.
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
                entry.rfind("XDG_CONFIG_HOME=", 0) != 0) {
                env.push_back(entry);
            }
        }
        env.push_back("XDG_CONFIG_HOME=" + config.string());
        if (!display.empty()) {
            env.push_back("DISPLAY=" + display);
            env.push_back("QT_QPA_PLATFORM=xcb");
        }
        // Extras come last, so they also override the values set above. "A=1" erases an inherited
        // "A=0" and is then added; "-A" only erases; "AB=2" stays in both cases.
        for (const auto& extra : extraEnv) {
            const std::string name = extra.substr(extra[0] == '-' ? 1 : 0, extra.find('=')) + "=";
            std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name, 0) == 0; });
            if (extra[0] != '-') {
                env.push_back(extra);
            }
        }
        // These pointers borrow the strings in env, which must stay unchanged until the spawn.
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
        // Truncating keeps text from an earlier run with the same log path from matching.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (log.string() + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, executable, &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        log_ = log;
    }
    ~Program() {
        // A reaped pid may already belong to another process, so it must not be signalled.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    std::string log() const { return readFile(log_); }
    std::string out() const { return readFile(log_.string() + ".out"); }

    // Waits (with a deadline) until the log (or standard output) holds `line`.
    bool waitForLine(const std::string& line, double seconds = 20.0, bool inOut = false) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            // Matches text anywhere in the output so far, including lines written before this
            // call.
            if ((inOut ? out() : log()).find(line) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The exit status, or -signal when a signal ended it.
    int wait() {
        int status = 0;
        // Blocks with no deadline; -1000 means that waitpid failed.
        if (waitpid(pid_, &status, 0) != pid_) {
            return -1000;
        }
        reaped_ = true;
        // Exit code 2 gives 2, while death by SIGKILL gives -9.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    fs::path log_;
};

} // namespace lumenkey::testing
