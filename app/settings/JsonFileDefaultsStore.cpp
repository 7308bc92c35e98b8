#include "app/settings/JsonFileDefaultsStore.h"

#include "platform/Format.h"
#include "platform/Log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace lumenkey {

namespace {

// Far more levels than any settings file needs, and few enough to write back safely.
constexpr int kMaxSettingsNesting = 256;

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Closing is not retried on EINTR: on Linux the descriptor is gone either way.
    int reset() {
        int result = 0;
        if (fd_ >= 0) {
            result = ::close(fd_);
            fd_ = -1;
        }
        return result;
    }

private:
    int fd_;
};

std::string errnoText(int error) {
    return std::strerror(error);
}

// Reads the whole file; nullopt with errno set when it cannot.
std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::filesystem::path> settingsPathFor(const char* xdgConfigHome, const char* home) {
    std::filesystem::path base;
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        base = xdgConfigHome;
    } else if (home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / "lumenkey" / "settings.json";
}

std::optional<std::filesystem::path> defaultSettingsPath() {
    const char* home = std::getenv("HOME");
    std::string fromPasswd;
    if (home == nullptr || home[0] == '\0') {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            fromPasswd = found->pw_dir;
            home = fromPasswd.c_str();
        }
    }
    return settingsPathFor(std::getenv("XDG_CONFIG_HOME"), home);
}

JsonFileDefaultsStore::JsonFileDefaultsStore(std::filesystem::path path, Logger& logger, double writeDelaySeconds)
    : path_(std::move(path)), logger_(logger),
      writeDelaySeconds_(writeDelaySeconds > 0 && writeDelaySeconds <= 1.0 ? writeDelaySeconds : 0.0) {
    load();
    writer_ = std::thread([this] { writerLoop(); });
}

JsonFileDefaultsStore::~JsonFileDefaultsStore() {
    {
        std::lock_guard lock(stateMutex_);
        stopping_ = true;
    }
    stateChanged_.notify_all();
    writer_.join();
    flush();
}

ParsedSettings parseSettingsText(const std::string& text) {
    // The program writes a flat object. Writing back (or copying) a value nested
    // far deeper than that recurses once per level and would exhaust the stack,
    // so such a file is refused like one that does not parse.
    bool tooDeep = false;
    auto parsed = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) {
            if (depth > kMaxSettingsNesting) {
                tooDeep = true;
                return false;  // do not keep what lies below
            }
            return true;
        },
        /*allow_exceptions=*/false);
    ParsedSettings result;
    if (parsed.is_discarded()) {
        result.problem = "it does not parse as JSON";
    } else if (tooDeep) {
        result.problem = "it is nested too deeply";
    } else if (!parsed.is_object()) {
        result.problem = "it holds no JSON object";
    } else {
        result.object = std::move(parsed);
    }
    return result;
}

void JsonFileDefaultsStore::load() {
    errno = 0;
    auto text = readWholeFile(path_);
    if (!text) {
        const int error = errno;
        if (error != ENOENT) {
            writable_ = false;
            logger_.log(strprintf("Lumenkey: cannot read the settings file %s (%s); settings will not be saved",
                                  path_.c_str(), errnoText(error).c_str()));
        }
        return;
    }
    auto parsed = parseSettingsText(*text);
    if (parsed.object) {
        replaceAll(std::move(*parsed.object));
        return;
    }

    // Never overwrite what the user may want back: move it to a name that is free.
    const char* reason = parsed.problem;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path aside = path_;
        aside += attempt == 0 ? std::string(".corrupt") : strprintf(".corrupt.%d", attempt);
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            logger_.log(strprintf("Lumenkey: settings file %s was unusable (%s); moved it aside to %s",
                                  path_.c_str(), reason, aside.c_str()));
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int error = errno;
    writable_ = false;
    logger_.log(strprintf("Lumenkey: settings file %s was unusable (%s) and could not be moved aside (%s); "
                          "settings will not be saved",
                          path_.c_str(), reason, errnoText(error).c_str()));
}

void JsonFileDefaultsStore::didWrite() {
    const uint64_t v = version();
    {
        std::lock_guard lock(stateMutex_);
        pendingVersion_ = std::max(pendingVersion_, v);
    }
    stateChanged_.notify_all();
}

bool JsonFileDefaultsStore::flush() {
    return writeIfNeeded();
}

bool JsonFileDefaultsStore::waitUntilWritten(double timeoutSeconds) {
    const uint64_t target = version();
    std::unique_lock lock(stateMutex_);
    return stateChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                  [&] { return publishedWritten_ >= target; });
}

bool JsonFileDefaultsStore::writeIfNeeded() {
    std::lock_guard fileLock(fileMutex_);
    uint64_t v = 0;
    const nlohmann::json object = snapshot(&v);
    if (v <= writtenVersion_) {
        return true;
    }
    if (!writable_) {
        return false;
    }
    // Invalid UTF-8 in a stored string must not stop the file from being written.
    const std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (!writeFile(text)) {
        return false;
    }
    writtenVersion_ = v;
    {
        std::lock_guard lock(stateMutex_);
        publishedWritten_ = v;
    }
    stateChanged_.notify_all();
    return true;
}

bool JsonFileDefaultsStore::writeFile(const std::string& text) {
    const std::filesystem::path dir = path_.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    auto fail = [&](const char* step, int error, const std::string& tempPath) {
        if (!tempPath.empty()) {
            ::unlink(tempPath.c_str());
        }
        // One line per failure streak, not one per slider movement.
        if (!lastWriteFailed_) {
            logger_.log(strprintf("Lumenkey: cannot save the settings to %s: %s failed (%s)", path_.c_str(), step,
                                  errnoText(error).c_str()));
        }
        lastWriteFailed_ = true;
        return false;
    };

    std::string tempPath = (dir / ("." + path_.filename().string() + ".tmp-XXXXXX")).string();
    UniqueFd fd(::mkostemp(tempPath.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return fail("creating a temporary file", errno, {});
    }
    if (!writeAll(fd.get(), text)) {
        return fail("writing", errno, tempPath);
    }
    if (::fsync(fd.get()) != 0) {
        return fail("fsync", errno, tempPath);
    }
    if (fd.reset() != 0) {
        return fail("close", errno, tempPath);
    }
    if (::rename(tempPath.c_str(), path_.c_str()) != 0) {
        return fail("rename", errno, tempPath);
    }
    // The rename itself is durable only once the directory is synced.
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() >= 0) {
        (void)::fsync(dirFd.get());
    }
    if (lastWriteFailed_) {
        logger_.log(strprintf("Lumenkey: settings saved to %s again", path_.c_str()));
    }
    lastWriteFailed_ = false;
    return true;
}

void JsonFileDefaultsStore::writerLoop() {
    uint64_t attempted = 0;
    std::unique_lock lock(stateMutex_);
    for (;;) {
        stateChanged_.wait(lock, [&] { return stopping_ || pendingVersion_ > std::max(attempted, publishedWritten_); });
        if (stopping_) {
            return;  // the destructor writes what is left
        }
        if (writeDelaySeconds_ > 0) {
            // Gather a burst of writes (a slider being dragged) into one file write.
            stateChanged_.wait_for(lock, std::chrono::duration<double>(writeDelaySeconds_), [&] { return stopping_; });
            if (stopping_) {
                return;
            }
        }
        const uint64_t target = pendingVersion_;
        lock.unlock();
        writeIfNeeded();
        lock.lock();
        attempted = std::max(attempted, target);
    }
}

} // namespace lumenkey
