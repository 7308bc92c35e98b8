#include "app/settings/JsonFileDefaultsStore.h"

#include "app/settings/SettingsFile.h"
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

std::string errnoText(int error) {
    return std::strerror(error);
}

std::optional<std::filesystem::path> settingsFileIn(const std::optional<std::filesystem::path>& configHome) {
    if (!configHome) {
        return std::nullopt;
    }
    return *configHome / "lumenkey" / "settings.json";
}

} // namespace

// The null tests come before the first character is read, and an empty string fails the '/' test.
// For example, "conf" with home "/home/u" gives "/home/u/.config".
std::optional<std::filesystem::path> configHomeFor(const char* xdgConfigHome, const char* home) {
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
        return std::filesystem::path(xdgConfigHome);
    }
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> settingsPathFor(const char* xdgConfigHome, const char* home) {
    return settingsFileIn(configHomeFor(xdgConfigHome, home));
}

std::optional<std::filesystem::path> userConfigHome() {
    const char* home = std::getenv("HOME");
    // Declared outside the block because `home` may point into it until configHomeFor has run.
    std::string fromPasswd;
    if (home == nullptr || home[0] == '\0') {
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when the user has no entry, leaving `found` null, so both are
        // tested. The directory is copied out because it points into `buffer`, which ends with
        // this block.
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr) {
            fromPasswd = found->pw_dir;
            home = fromPasswd.c_str();
        }
    }
    return configHomeFor(std::getenv("XDG_CONFIG_HOME"), home);
}

std::optional<std::filesystem::path> defaultSettingsPath() { return settingsFileIn(userConfigHome()); }

// A delay outside the range above 0 up to 1 second, NaN included, becomes 0, which means no
// gathering: 0.5 stays 0.5, while 5.0 becomes 0. The thread starts last, so load() can touch the
// file state before any other thread uses it.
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
    (void)flush();
}

void JsonFileDefaultsStore::load() {
    // Writes go where a symbolic link at the path leads; the link stays.
    const auto target = settingsWriteTarget(path_);
    if (target) {
        // Left by a write that was killed between writing and renaming.
        removeStaleTemporaryFiles(*target);
    }
    // At start nothing is being written by this program; an editor's save of
    // this very moment is judged as it is.
    const CurrentFile current = readCurrentFile(true);
    if (current.state == CurrentFile::State::object) {
        replaceAll(current.object);
    }
    mustWrite_ = false;  // nothing to keep yet: a file gone or moved aside stays so until a change
    if (current.state != CurrentFile::State::unusable && target) {
        warnIfFolderCannotBeWritten(target->parent_path());
    }
}

void JsonFileDefaultsStore::sayTrouble(const std::string& line) {
    // One line while a problem lasts, not one per slider movement or reload.
    if (!troubleSaid_) {
        logger_.log(line);
    }
    troubleSaid_ = true;
}

void JsonFileDefaultsStore::pathUsableAgain() {
    writable_ = true;
    if (!pathUnusable_) {
        return;
    }
    pathUnusable_ = false;
    // With changes to write, the write says it ("saved ... again").
    if (troubleSaid_ && version() <= writtenVersion_ && !mustWrite_) {
        logger_.log(strprintf("Lumenkey: settings file %s can be used again; changes to the settings are kept",
                              path_.c_str()));
        troubleSaid_ = false;
    }
}

JsonFileDefaultsStore::CurrentFile JsonFileDefaultsStore::readCurrentFile(bool judgeFreshText) {
    const auto read = readSettingsFile(path_);
    const char* reason = nullptr;
    switch (read.outcome) {
    case SettingsFileRead::Outcome::absent:
        pathUsableAgain();
        return {CurrentFile::State::gone, nlohmann::json::object(), {}};
    case SettingsFileRead::Outcome::unreadable:
        writable_ = false;
        pathUnusable_ = true;
        sayTrouble(strprintf("Lumenkey: cannot read the settings file %s (%s); changes to the settings will not be "
                             "kept until it can be read (tried again at each change)",
                             path_.c_str(), errnoText(read.error).c_str()));
        return {CurrentFile::State::unusable, {}, {}};
    case SettingsFileRead::Outcome::notRegular:
        // Not ours to move or replace: whatever it is, it stays as it is.
        writable_ = false;
        pathUnusable_ = true;
        sayTrouble(strprintf("Lumenkey: settings file %s is %s, not a regular file; the settings stay as they are, "
                             "and changes to the settings will not be kept until a regular file is there",
                             path_.c_str(), read.kind));
        return {CurrentFile::State::unusable, {}, {}};
    case SettingsFileRead::Outcome::tooLarge:
        reason = "it is larger than 1 MiB";
        break;
    case SettingsFileRead::Outcome::read: {
        auto parsed = parseSettingsText(read.text);
        if (parsed.object) {
            for (const auto& key : parsed.ignoredKeys) {
                logger_.log(strprintf("Lumenkey: settings file %s: ignored the value of \"%s\", a number beyond the "
                                      "range of a double; that setting reads as its default",
                                      path_.c_str(), key.c_str()));
            }
            pathUsableAgain();
            return {CurrentFile::State::object, std::move(*parsed.object), read.identity};
        }
        reason = parsed.problem;
        break;
    }
    }
    // Half a save: its writer may be writing the rest (in place, or in two steps).
    if (!judgeFreshText && read.changedSecondsAgo < kSettleSeconds) {
        return {CurrentFile::State::unsettled, {}, {}};
    }
    const auto target = settingsWriteTarget(path_);
    const std::filesystem::path file = target.value_or(path_);
    const SettingsAside aside = moveAsideOnce(file, read.text);
    switch (aside.outcome) {
    case SettingsAside::Outcome::moved:
        logger_.log(strprintf("Lumenkey: settings file %s was unusable (%s); moved it aside to %s, and the "
                              "settings stay as they were",
                              path_.c_str(), reason, aside.aside.c_str()));
        break;
    case SettingsAside::Outcome::alreadyKept:
        // Said when it was kept; the file stays until the state is written over it.
        pathUsableAgain();
        return {CurrentFile::State::movedAside, nlohmann::json::object(), read.identity};
    case SettingsAside::Outcome::failed:
        writable_ = false;
        pathUnusable_ = true;
        sayTrouble(strprintf("Lumenkey: settings file %s was unusable (%s) and could not be moved aside (%s); it "
                             "stays, and changes to the settings will not be kept until it can be",
                             path_.c_str(), reason, errnoText(aside.error).c_str()));
        return {CurrentFile::State::unusable, {}, {}};
    }
    pathUsableAgain();
    return {CurrentFile::State::movedAside, nlohmann::json::object(), {}};
}

bool JsonFileDefaultsStore::reload() {
    std::lock_guard fileLock(fileMutex_);
    CurrentFile current = readCurrentFile(true);
    bool changed = false;
    switch (current.state) {
    case CurrentFile::State::object: {
        // A key the file lacks keeps its value: a save never costs the user a
        // value, an editor's copy from before a change included.
        changed = mergeKeeping(current.object, writtenVersion_);
        // The file gets back what it left out.
        const nlohmann::json memory = snapshot();
        for (const auto& [key, value] : memory.items()) {
            if (!current.object.contains(key)) {
                mustWrite_ = true;
                break;
            }
        }
        break;
    }
    case CurrentFile::State::gone:
    case CurrentFile::State::movedAside:
        // The values stay; the file gets them back.
        mustWrite_ = true;
        break;
    case CurrentFile::State::unsettled:
    case CurrentFile::State::unusable:
        break;
    }
    // The folder changed: whatever could not be written before is tried again.
    if (mustWrite_ || troubleSaid_ || version() > writtenVersion_) {
        wakeWriter();
    }
    return changed;
}

void JsonFileDefaultsStore::warnIfFolderCannotBeWritten(const std::filesystem::path& folder) {
    // Said once, at start: the user learns it before changing anything, not at quit.
    const auto state = checkSettingsFolder(folder);
    switch (state.state) {
    case SettingsFolderState::State::writable:
        return;
    case SettingsFolderState::State::readOnly:
        sayTrouble(strprintf("Lumenkey: the settings folder %s cannot be written (%s); changes to the settings "
                             "will not be kept",
                             folder.c_str(), errnoText(state.error).c_str()));
        break;
    case SettingsFolderState::State::cannotCreate:
        sayTrouble(strprintf("Lumenkey: the settings folder %s cannot be created (%s: %s); changes to the "
                             "settings will not be kept",
                             folder.c_str(), state.folder.c_str(), errnoText(state.error).c_str()));
        break;
    }
}

void JsonFileDefaultsStore::didWrite() {
    const uint64_t v = version();
    {
        std::lock_guard lock(stateMutex_);
        // Threads may arrive out of order: if 7 is recorded before 6, the maximum keeps 7.
        pendingVersion_ = std::max(pendingVersion_, v);
    }
    stateChanged_.notify_all();
}

void JsonFileDefaultsStore::wakeWriter() {
    {
        std::lock_guard lock(stateMutex_);
        retryNow_ = true;
    }
    stateChanged_.notify_all();
}

bool JsonFileDefaultsStore::flush() {
    // A save being written this moment gets a moment to end; then the state
    // is written whatever text lies there (kept aside first).
    constexpr int kTries = 6;
    for (int attempt = 1;; ++attempt) {
        const WriteResult result = writeIfNeeded(attempt >= kTries - 1);
        if (result != WriteResult::unsettled) {
            return result != WriteResult::failed;
        }
        if (attempt == kTries) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    }
}

bool JsonFileDefaultsStore::waitUntilWritten(double timeoutSeconds) {
    // The goal is fixed on entry, so writes made during the wait do not extend it. A flush() from
    // another thread satisfies it too.
    const uint64_t target = version();
    std::unique_lock lock(stateMutex_);
    return stateChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                  [&] { return publishedWritten_ >= target; });
}

JsonFileDefaultsStore::WriteResult JsonFileDefaultsStore::writeIfNeeded(bool judgeFreshText) {
    std::lock_guard fileLock(fileMutex_);
    uint64_t v = 0;
    std::vector<std::string> changed;
    const nlohmann::json memory = snapshotChangedSince(writtenVersion_, &v, &changed);
    if (v <= writtenVersion_ && !mustWrite_) {
        return WriteResult::nothingToWrite;
    }
    // The state goes on top of the file as it is now, so that what an editor
    // or another program put there since it was read is kept.
    CurrentFile current = readCurrentFile(judgeFreshText);
    switch (current.state) {
    case CurrentFile::State::unsettled: return WriteResult::unsettled;
    case CurrentFile::State::unusable: return WriteResult::failed;
    case CurrentFile::State::object:
    case CurrentFile::State::gone:
    case CurrentFile::State::movedAside: break;
    }
    nlohmann::json object = std::move(current.object);
    for (const auto& [key, value] : memory.items()) {
        // A key the file holds and the program did not change keeps the
        // file's value: an edit not read yet.
        const bool changedHere = std::find(changed.begin(), changed.end(), key) != changed.end();
        if (changedHere || !object.contains(key)) {
            object[key] = value;
        }
    }
    // Invalid UTF-8 in a stored string must not stop the file from being written.
    const std::string text = object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    switch (writeFile(text, current.identity)) {
    case FileWrite::written: break;
    case FileWrite::changedMeanwhile: return WriteResult::unsettled;  // read it again, then write
    case FileWrite::failed: return WriteResult::failed;
    }
    writtenVersion_ = v;
    mustWrite_ = false;
    replaceKeeping(std::move(object), v);
    {
        std::lock_guard lock(stateMutex_);
        publishedWritten_ = v;
    }
    stateChanged_.notify_all();
    return WriteResult::written;
}

JsonFileDefaultsStore::FileWrite JsonFileDefaultsStore::writeFile(const std::string& text,
                                                                   const SettingsFileIdentity& expected) {
    std::optional<SettingsWriteFailure> failure;
    if (const auto target = settingsWriteTarget(path_)) {
        failure = replaceFileAtomically(*target, text, &expected);
    } else {
        failure = SettingsWriteFailure{"following its symbolic link", errno};
    }
    if (failure && failure->changedMeanwhile) {
        return FileWrite::changedMeanwhile;
    }
    if (failure) {
        const std::string why =
            failure->error != 0 ? failure->step + " failed (" + errnoText(failure->error) + ")" : failure->step;
        sayTrouble(strprintf("Lumenkey: cannot save the settings to %s: %s; changes to the settings will not be kept "
                             "until it works (tried again at each change)",
                             path_.c_str(), why.c_str()));
        return FileWrite::failed;
    }
    if (troubleSaid_) {
        logger_.log(strprintf("Lumenkey: settings saved to %s again", path_.c_str()));
    }
    troubleSaid_ = false;
    return FileWrite::written;
}

void JsonFileDefaultsStore::writerLoop() {
    uint64_t attempted = 0;
    std::unique_lock lock(stateMutex_);
    for (;;) {
        stateChanged_.wait(lock, [&] {
            return stopping_ || retryNow_ || pendingVersion_ > std::max(attempted, publishedWritten_);
        });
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
        retryNow_ = false;
        lock.unlock();
        const WriteResult result = writeIfNeeded(false);
        lock.lock();
        attempted = std::max(attempted, target);
        if (result == WriteResult::unsettled) {
            // Someone is writing the file: look again once they may be done.
            stateChanged_.wait_for(lock, std::chrono::duration<double>(kSettleSeconds), [&] { return stopping_; });
            retryNow_ = true;
        }
    }
}

} // namespace lumenkey
